// The regression summary a node holds: the frequency-weighted count and mean,
// the range, a histogram, and optional statistics kept in a packed array.
// Optional statistic k (a single key bit) sits at the position equal to the
// number of present keys below k, so the array holds only what exists.
#ifndef CARTREE_MODEL_REG_INFO_IMP_H
#define CARTREE_MODEL_REG_INFO_IMP_H

#include <cstdint>

#include "cartree/summaries.h"
#include "foundation/double_array.h"

namespace tree_800 {

// Keys of the optional statistics.
enum RegExtraKey : std::uint32_t {
  StoredSpread = 1,  // a standard deviation given from outside
  WeightedMean = 2,  // mean weighted by frequency x case weight; the prediction
  RecordCount = 4,   // number of records added
  MeanSquare = 8,    // frequency-weighted mean of y^2
  MeanCube = 16,     // frequency-weighted mean of y^3
  MeanFourth = 32,   // frequency-weighted mean of y^4
  WeightSum = 64     // sum of frequency x case weight
};

class RegInfoImp : public RegInfo {
 public:
  RegInfoImp();
  ~RegInfoImp() override;

  double GetMean() const override;
  double GetMin() const override;
  double GetMax() const override;
  // The stored spread, 0 without one.
  double GetSpread() const override;
  double GetPrediction() const override;
  int GetBinCount() const override;
  double GetBinValue(int i) const override;
  // The system-missing value without bins or before any record.
  double GetBinLower(int i) const override;
  double GetBinUpper(int i) const override;

  virtual double GetCount() const;
  virtual double GetRecordCount() const;
  virtual void SetCount(double n);

  // Clears everything and makes the optional statistics a sample needs
  // (sample 0 learning, 1 test), then `bins` zero bins.
  void SetUp(int bins, bool hasFrequencyWeight, bool hasCaseWeight, int sample);
  // Stores a value under a key, making the key when absent. False for a value
  // that is not a single known key.
  bool SetExtra(std::uint32_t key, double value);
  bool HasExtra(std::uint32_t key) const { return (fExtraKeys & key) != 0 && IsKey(key); }
  // The value of a key, or `absent` when it does not exist.
  double GetExtra(std::uint32_t key, double absent) const;
  std::uint32_t GetExtraKeys() const { return fExtraKeys; }
  // WeightSum when present, else n.
  double GetWeightedCount() const;
  // Mean squared deviation from the prediction; system-missing without MeanSquare.
  double GetSquaredError() const;
  // Mean fourth power of the deviation from the prediction; system-missing
  // without the moments.
  double GetFourthMoment() const;

 protected:
  static bool IsKey(std::uint32_t key);
  // Position of a present key in fExtra.
  int ExtraPosition(std::uint32_t key) const;

  double fCount;
  double fMean;
  double fMax;
  double fMin;
  VxTree_800::DoubleArray fBins;
  VxTree_800::DoubleArray fExtra;
  std::uint32_t fExtraKeys;
};

}  // namespace tree_800

#endif
