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
// The pair totals are not kept for every pair, which would take n(n-1)/2 rows:
// a pair with a predictor that is never missing has the valid totals of the
// other, bit for bit (the same records, summed exactly). For pairs of
// predictors that have missing values the table keeps a log of the records
// from the first missing value on and works out the totals of a primary
// predictor against every other when a surrogate search first asks for them;
// a log that would outgrow the full table of those pairs is replayed into that
// table once, which then counts the records that follow. Either way every
// total is the exact sum that a full table would hold, read as the nearest
// double, whatever the order of the records.
//
// The valid totals are stored class-minor with one stride for all rows, so a
// row is a contiguous array of ClassCount() doubles (zeros up to the stride).
// Rows move when a record brings a new highest class: take the pointers after
// the records are in. PairTotals may be called from several threads at once.
#ifndef CARTREE_CART_CLASS_COUNT_TABLE_H
#define CARTREE_CART_CLASS_COUNT_TABLE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "foundation/exact_sum.h"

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
  ClassCountTable(const ClassCountTable&) = delete;
  ClassCountTable& operator=(const ClassCountTable&) = delete;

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
  const double* ClassCounts() const;
  // FW x CW per class with case weights, else FW per class.
  const double* ClassTotals() const;
  // Row v of the valid table (weighted with case weights); null out of range.
  const double* ValidTotals(int v) const;
  // Whether PairTotals answers for u and v.
  bool HasPairTotals(int u, int v) const;
  // The totals of the unordered pair {u, v} (FW x CW per class over the
  // records valid on both; for u == v the valid totals of u, which is what
  // "valid on both" means then), ClassCount() of them, into out. False, with
  // out emptied, out of range. The totals of every u against one v are worked
  // out together: a surrogate search asks with v its primary's predictor.
  bool PairTotals(int u, int v, std::vector<double>& out) const;

  int PredictorCount() const { return fPredictorCount; }
  int FrequencyColumn() const { return fFrequencyColumn; }
  int CaseWeightColumn() const { return fCaseWeightColumn; }

  // What the pair totals take: the doubles of the pair table or of the
  // primaries' rows held, and the bytes of the record log.
  std::int64_t PairCells() const;
  std::int64_t LogBytes() const;
  // Whether the pairs are counted in a table (rather than replayed from the log).
  bool CountsPairs() const { return fCountingPairs; }
  // The log size beyond which the pairs are counted in a table; by default
  // the size of that table for every pair of predictors.
  void SetLogLimit(std::int64_t bytes) { fLogLimit = bytes; }

 private:
  void GrowClasses(int classCode);
  template <typename T>
  T* Row(std::vector<T>& table, std::int64_t row) const {
    return table.data() + row * fStride;
  }
  template <typename T>
  const T* Row(const std::vector<T>& table, std::int64_t row) const {
    return table.data() + row * fStride;
  }
  // Reads the exact sums into the doubles the accessors hand out, once
  // after records came in.
  void Settle() const;
  // Row v of the valid table, unchecked.
  const double* ValidRow(int v) const;
  // The ranks of the predictors with missing values that a record with the
  // given missing predictors has valid, ascending, into ranks; mark is
  // scratch of PredictorCount() zeros, left so.
  void ValidRanks(const std::int32_t* missing, std::size_t count, std::vector<std::uint8_t>& mark,
                  std::vector<std::int32_t>& ranks) const;
  // Replays the log into a table of every pair of predictors with missing
  // values, which counts the records from then on.
  void StartCountingPairs();
  // Adds a record's weight to the pairs of the ranks it has valid.
  void CountPairs(const std::vector<std::int32_t>& ranks, int classCode, double weight);
  // The totals of every predictor with missing values against the one of
  // rank r, rank after rank; computed from the log when not held. Under fMutex.
  const std::vector<double>& PrimaryRow(std::int32_t r) const;
  std::int64_t LogLimit() const;

  std::int32_t fPredictorCount;
  std::int32_t fMaxClass;
  std::int32_t fFrequencyColumn;
  std::int32_t fCaseWeightColumn;
  std::vector<double> fMissingCodes;
  // The totals as exact sums, so that they do not depend on the order of the
  // records, and their doubles, read when first asked for after a record.
  std::vector<VxTree_800::ExactSum> fClassCountSums;
  std::vector<VxTree_800::ExactSum> fClassWeightSums;
  std::vector<VxTree_800::ExactSum> fValidCountSums;
  std::vector<VxTree_800::ExactSum> fValidWeightSums;
  mutable std::vector<double> fClassCounts;
  mutable std::vector<double> fClassWeights;
  mutable std::vector<double> fValidCounts;
  mutable std::vector<double> fValidWeights;
  mutable std::atomic<bool> fSettled;
  mutable std::mutex fSettleMutex;
  std::int64_t fStride;  // cells per row, at least ClassCount()

  // The predictors that have had a missing value, by rank (the order in
  // which they had their first); -1 for the others.
  std::vector<std::int32_t> fRank;
  std::vector<std::int32_t> fRanked;
  // FW x CW per class over the records before the first missing value, where
  // every pair total starts.
  std::vector<VxTree_800::ExactSum> fStart;
  // The log of the records from the first missing value on: class, FW x CW
  // (empty without weights, where it is 1), the number of missing predictors
  // and those predictors, record after record.
  bool fLogging;
  std::vector<std::uint16_t> fLogClass;
  std::vector<double> fLogWeight;
  std::vector<std::uint32_t> fLogMissingCount;
  std::vector<std::int32_t> fLogMissing;
  std::int64_t fLogLimit;  // 0: the default
  // The pair table once counted: for rank r, the totals against ranks
  // 0..r-1, fStride cells each.
  bool fCountingPairs;
  std::vector<std::vector<VxTree_800::ExactSum>> fPairRows;

  // The primaries' rows worked out from the log, the least recently used
  // given up first beyond a budget.
  struct PrimaryEntry {
    std::int32_t rank;
    std::uint64_t used;
    std::vector<double> cells;
  };
  mutable std::mutex fMutex;
  mutable std::vector<PrimaryEntry> fPrimaries;
  mutable std::uint64_t fUses;

  // Scratch of AddRecord.
  std::vector<std::int32_t> fMissingNow;
  std::vector<std::uint8_t> fMark;
  std::vector<std::int32_t> fValidRanks;
};

}  // namespace cart_800

#endif
