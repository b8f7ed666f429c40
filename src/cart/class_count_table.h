// Learning-sample class totals of a classification tree, filled while the
// training records are first read: per class, per class and predictor over the
// records where that predictor is valid (not its missing code), and per class
// and pair of predictors over the records valid on both. The node
// probabilities of a split on predictor v divide by the totals of v, so records
// missing v count in neither numerator nor denominator.
//
// A raw record: element 0 the class code, 1..n the predictor values, then the
// frequency weight and the case weight when the data have them (1 otherwise).
// Class counts sum FW; class weights sum FW x CW (kept only with case weights).
//
// Every table is stored class-minor with one stride for all rows, so a row is
// a contiguous array of ClassCount() doubles (zeros up to the stride). Rows
// move when a record brings a new highest class: take the pointers after the
// records are in.
#ifndef CARTREE_CART_CLASS_COUNT_TABLE_H
#define CARTREE_CART_CLASS_COUNT_TABLE_H

#include <cstdint>
#include <vector>

namespace tree_800 {
class CoreSettings;
}

namespace cart_800 {

class ClassCountTable {
 public:
  // Highest class code a record may carry. Codes are dense from 0, and the
  // growth refuses a tree with more than 1000 classes anyway; the bound keeps a
  // stray code from asking for tables of billions of cells.
  static constexpr int kMaxClassCode = 65535;

  ClassCountTable();

  // Reads the predictor count, the weight columns and every predictor's
  // missing-value code; empties the tables.
  void Setup(tree_800::CoreSettings& core);
  // The same from plain values; missingCodes has predictorCount entries.
  void Setup(int predictorCount, bool hasFrequencyWeight, bool hasCaseWeight,
             const double* missingCodes);

  // Counts one raw record. False, with nothing counted, when its class code is
  // not a number in 0..kMaxClassCode.
  bool AddRecord(const double* record);

  int ClassCount() const { return fMaxClass + 1; }
  // Classes with a positive frequency-weighted count.
  int ClassesPresent() const;
  const double* ClassCounts() const { return fClassCounts.data(); }
  // FW x CW per class with case weights, else FW per class.
  const double* ClassTotals() const;
  // Row v of the valid table (weighted with case weights); null out of range.
  const double* ValidTotals(int v) const;
  // Row of the unordered pair {u, v}; for u == v the valid totals of u, which
  // is what "valid on both" means then. Null out of range.
  const double* PairTotals(int u, int v) const;

  int PredictorCount() const { return fPredictorCount; }
  int FrequencyColumn() const { return fFrequencyColumn; }
  int CaseWeightColumn() const { return fCaseWeightColumn; }
  // Row of the pair u < v: (0,1), (0,2), ..., (0,n-1), (1,2), ...
  static std::int64_t PairRow(int u, int v, int n);

 private:
  void GrowClasses(int classCode);
  double* Row(std::vector<double>& table, std::int64_t row) { return table.data() + row * fStride; }
  const double* Row(const std::vector<double>& table, std::int64_t row) const {
    return table.data() + row * fStride;
  }

  std::int32_t fPredictorCount;
  std::int32_t fMaxClass;
  std::int32_t fFrequencyColumn;
  std::int32_t fCaseWeightColumn;
  std::vector<double> fMissingCodes;
  std::vector<double> fClassCounts;
  std::vector<double> fClassWeights;
  std::vector<double> fValidCounts;
  std::vector<double> fValidWeights;
  std::vector<double> fPairWeights;
  std::int64_t fStride;     // cells per row, at least ClassCount()
  std::vector<int> fValid;  // scratch: the predictors valid in the current record
};

}  // namespace cart_800

#endif
