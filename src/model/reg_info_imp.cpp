/*
 * Summarises a numeric target by count, mean, range, histogram bins and a packed array of optional
 * statistics. SetUp resets everything and decides which optional keys exist, and the getters fall
 * back to a plain field or a given default when a key is absent. The error measures are worked out
 * from stored raw moments around the prediction, so they need no second pass over the records.
 */
#include "model/reg_info_imp.h"

#include <limits>

#include "cartree/missing.h"

namespace tree_800 {

namespace {
// The union of the RegExtraKey bits, 1 up to 64. IsKey refuses a bit outside it, so a new key
// needs a wider mask.
constexpr std::uint32_t kAllKeys = 127;
}

RegInfoImp::RegInfoImp()
    : fCount(0.0),
      fMean(0.0),
      fMax(-std::numeric_limits<double>::infinity()),
      fMin(std::numeric_limits<double>::infinity()),
      fExtraKeys(0) {}

RegInfoImp::~RegInfoImp() {}

double RegInfoImp::GetMean() const {
  return fMean;
}

double RegInfoImp::GetMin() const {
  return fMin;
}

double RegInfoImp::GetMax() const {
  return fMax;
}

double RegInfoImp::GetSpread() const {
  return GetExtra(StoredSpread, 0.0);
}

double RegInfoImp::GetPrediction() const {
  return GetExtra(WeightedMean, fMean);
}

int RegInfoImp::GetBinCount() const {
  return fBins.GetLength();
}

double RegInfoImp::GetBinValue(int i) const {
  return fBins.Get(i);
}

double RegInfoImp::GetBinLower(int i) const {
  int bins = GetBinCount();
  // Before any record the range is empty (min above max).
  if (bins <= 0 || !(fMin <= fMax)) return SystemMissing();
  // Bins have equal width: a range of 0 to 10 in 5 bins puts bin 1 at 2 to 4. GetBinUpper(i) uses
  // the same expression with i + 1, so neighbouring bins share exactly the same edge.
  return fMin + (fMax - fMin) * i / bins;
}

double RegInfoImp::GetBinUpper(int i) const {
  int bins = GetBinCount();
  if (bins <= 0 || !(fMin <= fMax)) return SystemMissing();
  return fMin + (fMax - fMin) * (i + 1) / bins;
}

double RegInfoImp::GetCount() const {
  return fCount;
}

double RegInfoImp::GetRecordCount() const {
  return GetExtra(RecordCount, fCount);
}

void RegInfoImp::SetCount(double n) {
  fCount = n;
}

void RegInfoImp::SetUp(int bins, bool hasFrequencyWeight, bool hasCaseWeight, int sample) {
  fCount = 0.0;
  fMean = 0.0;
  fMin = std::numeric_limits<double>::infinity();
  fMax = -std::numeric_limits<double>::infinity();
  fExtra.Free();
  fExtraKeys = 0;
  fBins.Free();
  // The weighted mean and weight sum exist only for the learning sample; elsewhere GetPrediction
  // answers fMean and GetWeightedCount answers fCount.
  bool learning = sample == 0;
  if (hasCaseWeight && learning) SetExtra(WeightedMean, 0.0);
  if (hasFrequencyWeight) SetExtra(RecordCount, 0.0);
  SetExtra(MeanSquare, 0.0);
  SetExtra(MeanCube, 0.0);
  SetExtra(MeanFourth, 0.0);
  if (hasCaseWeight && learning) SetExtra(WeightSum, 0.0);
  fBins.SetLength(bins);
}

bool RegInfoImp::IsKey(std::uint32_t key) {
  // key & (key - 1) drops the lowest set bit, so it is 0 only for a single bit; 12 leaves 8 and is
  // refused.
  return key != 0 && (key & kAllKeys) == key && (key & (key - 1)) == 0;
}

int RegInfoImp::ExtraPosition(std::uint32_t key) const {
  // Keeps only the present keys below this one and counts them. With keys 4, 8 and 64 present the
  // mask is 76, and for key 64 the value 76 & 63 = 12 has two bits, so the position is 2.
  std::uint32_t below = fExtraKeys & (key - 1);
  int position = 0;
  for (; below != 0; below &= below - 1) ++position;
  return position;
}

bool RegInfoImp::SetExtra(std::uint32_t key, double value) {
  if (!IsKey(key)) return false;
  int position = ExtraPosition(key);
  if ((fExtraKeys & key) == 0) {
    // Open a slot at the key's position; later keys move up by one.
    int length = fExtra.GetLength();
    fExtra.SetLength(length + 1);
    // Runs from the end downwards so that no value is overwritten before it has moved.
    for (int i = length; i > position; --i) fExtra[i] = fExtra[i - 1];
    fExtraKeys |= key;
  }
  fExtra[position] = value;
  return true;
}

double RegInfoImp::GetExtra(std::uint32_t key, double absent) const {
  if (!HasExtra(key)) return absent;
  return fExtra[ExtraPosition(key)];
}

double RegInfoImp::GetWeightedCount() const {
  return GetExtra(WeightSum, fCount);
}

double RegInfoImp::GetSquaredError() const {
  if (!HasExtra(MeanSquare)) return SystemMissing();
  double p = GetPrediction();
  // The mean of (y - p)^2, multiplied out. For y = 1 and 3 the mean is 2 and the mean square 5, so
  // p = 2 gives 5 - 8 + 4 = 1.
  return GetExtra(MeanSquare, 0.0) - 2.0 * p * fMean + p * p;
}

double RegInfoImp::GetFourthMoment() const {
  if (!HasExtra(MeanSquare) || !HasExtra(MeanCube) || !HasExtra(MeanFourth)) {
    return SystemMissing();
  }
  double p = GetPrediction();
  double p2 = p * p;
  // The same expansion for (y - p)^4. For y = 1 and 3 with p = 2 it is 41 - 112 + 120 - 64 + 16 =
  // 1.
  return GetExtra(MeanFourth, 0.0) - 4.0 * p * GetExtra(MeanCube, 0.0) +
         6.0 * p2 * GetExtra(MeanSquare, 0.0) - 4.0 * p2 * p * fMean + p2 * p2;
}

}  // namespace tree_800
