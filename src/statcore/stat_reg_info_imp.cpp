/*
 * Collects a node's target values in exact sums and rewrites the count, mean and moments of the
 * base summary from them after each record. SetUp must come before a new sample, since it empties
 * the sums along with the base summary. AddCase takes the records, while the histogram is filled
 * separately through AddBin with an index from BinOf.
 */
#include "statcore/stat_reg_info_imp.h"

#include <cmath>

#include "cartree/missing.h"

namespace statcom_800 {

using tree_800::MeanCube;
using tree_800::MeanFourth;
using tree_800::MeanSquare;
using tree_800::RecordCount;
using tree_800::WeightedMean;
using tree_800::WeightSum;

StatRegInfoImp::StatRegInfoImp() {}

StatRegInfoImp::~StatRegInfoImp() {}

double StatRegInfoImp::GetSpread() const {
  double n = fCount;
  if (n <= 1.0 || !HasExtra(MeanSquare)) return tree_800::SystemMissing();
  // The values 1 and 3 have mean 2 and mean square 5, so v is 1 and the result is the square root
  // of 2 * 1 / 1, about 1.414. Rounding can push v slightly below zero when the values are nearly
  // equal, hence the next test.
  double v = GetExtra(MeanSquare, 0.0) - fMean * fMean;
  if (v <= 0.0) return 0.0;
  return std::sqrt(n * v / (n - 1.0));
}

void StatRegInfoImp::SetUp(int bins, bool hasFrequencyWeight, bool hasCaseWeight, int sample) {
  tree_800::RegInfoImp::SetUp(bins, hasFrequencyWeight, hasCaseWeight, sample);
  fSumF.Clear();
  fSumFY.Clear();
  fSumFY2.Clear();
  fSumFY3.Clear();
  fSumFY4.Clear();
  fSumFW.Clear();
  fSumFWY.Clear();
  fBinSums.clear();
}

bool StatRegInfoImp::AddBin(int i, double frequency) {
  if (i < 0 || i >= fBins.GetLength()) return false;
  if (fBinSums.size() != static_cast<std::size_t>(fBins.GetLength())) {
    // Bins set from outside are where the sums start.
    fBinSums.assign(static_cast<std::size_t>(fBins.GetLength()), VxTree_800::ExactSum());
    for (int b = 0; b < fBins.GetLength(); ++b) fBinSums[static_cast<std::size_t>(b)].Add(fBins[b]);
  }
  VxTree_800::ExactSum& bin = fBinSums[static_cast<std::size_t>(i)];
  bin.Add(frequency);
  fBins[i] = bin.Read();
  return true;
}

// The range widens for a record of weight 0 too, although such a record adds nothing to the sums.
void StatRegInfoImp::AddCase(double y, double f, double w) {
  if (y < fMin) fMin = y;
  if (y > fMax) fMax = y;
  const double y2 = y * y;
  const bool square = HasExtra(MeanSquare);
  const bool cube = HasExtra(MeanCube);
  const bool fourth = HasExtra(MeanFourth);
  fSumF.Add(f);
  fSumFY.Add(f * y);
  if (square) fSumFY2.Add(f * y2);
  if (cube) fSumFY3.Add(f * (y2 * y));
  if (fourth) fSumFY4.Add(f * (y2 * y2));
  fCount = fSumF.Read();
  // Records of weight 0 alone leave n at 0: nothing to average.
  if (fCount > 0.0) {
    fMean = fSumFY.Read() / fCount;
    if (square) SetExtra(MeanSquare, fSumFY2.Read() / fCount);
    if (cube) SetExtra(MeanCube, fSumFY3.Read() / fCount);
    if (fourth) SetExtra(MeanFourth, fSumFY4.Read() / fCount);
  }
  if (HasExtra(RecordCount)) SetExtra(RecordCount, GetExtra(RecordCount, 0.0) + 1.0);

  // r divides the weighted mean: the sum of f * w when that is kept, otherwise the plain count,
  // which is the same number when each w is 1.
  double r = fCount;
  if (HasExtra(WeightSum)) {
    fSumFW.Add(f * w);
    r = fSumFW.Read();
    SetExtra(WeightSum, r);
  }
  if (HasExtra(WeightedMean)) {
    fSumFWY.Add(f * w * y);
    if (r > 0.0) SetExtra(WeightedMean, fSumFWY.Read() / r);
  }
}

int StatRegInfoImp::BinOf(double y, double low, double high, int bins) {
  // NaN needs its own test because it fails both range comparisons and would otherwise reach the
  // cast to int.
  if (bins <= 1 || std::isnan(y) || y <= low || low == high) return 0;
  if (y >= high) return bins - 1;
  // Over the range 0 to 10 with 5 bins, 3.9 gives 0.39 * 5 = 1.95 and so bin 1.
  double b = std::floor((y - low) / (high - low) * bins);
  // Rounding can lift a value just below high onto the upper edge.
  if (!(b < bins - 1)) return bins - 1;
  if (b < 0.0) return 0;
  return static_cast<int>(b);
}

}  // namespace statcom_800
