/*
 * Folds regression records into running figures one at a time, so no record has to be kept.
 * AddCase updates the count, range and means, GetSpread derives a deviation from them on demand,
 * and BinOf yields an index that AddBin accepts. Extras are updated only where already present, so
 * they must be enabled before the first record.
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
  // Variance is the mean square less the squared mean: targets 1 and 3 give 5 - 4 = 1, which n /
  // (n - 1) scales to 2.
  double v = GetExtra(MeanSquare, 0.0) - fMean * fMean;
  if (v <= 0.0) return 0.0;
  return std::sqrt(n * v / (n - 1.0));
}

bool StatRegInfoImp::AddBin(int i, double frequency) {
  if (i < 0 || i >= fBins.GetLength()) return false;
  fBins[i] += frequency;
  return true;
}

void StatRegInfoImp::AddCase(double y, double f, double w) {
  fCount += f;
  // A record of weight 0 as the first one leaves n at 0: nothing to average.
  bool weighted = fCount > 0.0;
  // fCount must already include f: mean 4 over count 3, then y = 8 with f = 1, gives 4 + 4 / 4 =
  // 5.
  if (weighted) fMean += (y - fMean) * f / fCount;
  if (y < fMin) fMin = y;
  if (y > fMax) fMax = y;

  if (weighted) {
    double y2 = y * y;
    if (HasExtra(MeanSquare)) {
      double m = GetExtra(MeanSquare, 0.0);
      SetExtra(MeanSquare, m + (y2 - m) * f / fCount);
    }
    if (HasExtra(MeanCube)) {
      double m = GetExtra(MeanCube, 0.0);
      SetExtra(MeanCube, m + (y2 * y - m) * f / fCount);
    }
    if (HasExtra(MeanFourth)) {
      double m = GetExtra(MeanFourth, 0.0);
      SetExtra(MeanFourth, m + (y2 * y2 - m) * f / fCount);
    }
  }
  if (HasExtra(RecordCount)) SetExtra(RecordCount, GetExtra(RecordCount, 0.0) + 1.0);

  double r = fCount;
  if (HasExtra(WeightSum)) {
    r = GetExtra(WeightSum, 0.0) + f * w;
    SetExtra(WeightSum, r);
  }
  if (HasExtra(WeightedMean) && r > 0.0) {
    double m = GetExtra(WeightedMean, 0.0);
    SetExtra(WeightedMean, m + f * w * (y - m) / r);
  }
}

int StatRegInfoImp::BinOf(double y, double low, double high, int bins) {
  if (bins <= 1 || std::isnan(y) || y <= low || low == high) return 0;
  if (y >= high) return bins - 1;
  // For 5 bins over 0 to 10, y = 5 gives floor(2.5) = 2.
  double b = std::floor((y - low) / (high - low) * bins);
  // Rounding can lift a value just below high onto the upper edge.
  if (!(b < bins - 1)) return bins - 1;
  if (b < 0.0) return 0;
  return static_cast<int>(b);
}

}  // namespace statcom_800
