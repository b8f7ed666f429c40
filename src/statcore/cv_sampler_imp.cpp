/*
 * Deals weight units to folds under per-fold quotas and reports how many fall to training or to
 * the held-out fold. The constructor sets the quotas; Assign then spends them and advances the
 * random stream, so its answers depend on the order of the calls. Recall draws nothing and reads
 * back only what Assign stored under keep.
 */
#include "statcore/cv_sampler_imp.h"

#include <cmath>

namespace statcom_800 {

CVSamplerImp::CVSamplerImp(double total, int recordCount, std::int64_t seed, int folds,
                           int heldOutFold, bool keep, bool weighted)
    : fTotal(total),
      fRandom(seed),
      fRecordCount(recordCount > 0 ? recordCount : 0),
      fFolds(folds > 0 ? folds : 1),
      fHeldOutFold(heldOutFold) {
  if (keep) {
    if (weighted) {
      fKeptWeights.assign(static_cast<std::size_t>(fRecordCount), 0.0);
    } else {
      fKeptCounts.assign(static_cast<std::size_t>(fRecordCount), 0);
    }
  }
  const double q = std::floor(fTotal / fFolds);
  // With a total of 10 and 3 folds, q is 3 and r is 1, so the quotas are 4, 3 and 3.
  const double r = fTotal - fFolds * q;
  fQuota.resize(static_cast<std::size_t>(fFolds));
  for (int f = 0; f < fFolds; ++f) fQuota[static_cast<std::size_t>(f)] = r > f ? q + 1.0 : q;
}

CVSamplerImp::~CVSamplerImp() {}

double CVSamplerImp::Assign(double weight, int position, int part) {
  double count = 0.0;
  for (double c = 0.0; c < weight; c += 1.0) {
    double u = fRandom.NextUniform();
    if (u < 0.0) u = 0.0;
    if (u >= 1.0) u = u - std::floor(u);
    int f = static_cast<int>(fFolds * u);
    if (f >= fFolds) f = fFolds - 1;
    // More units than quotas (weights that outgrow the total the sampler was
    // made with) would search forever; the drawn fold then takes the unit.
    int drawn = f;
    int tried = 0;
    while (fQuota[static_cast<std::size_t>(f)] <= 0.0 && tried < fFolds) {
      f = f + 1 == fFolds ? 0 : f + 1;
      ++tried;
    }
    if (tried == fFolds) f = drawn;
    fQuota[static_cast<std::size_t>(f)] -= 1.0;
    // Held-out units use up draws and quota too, so the part asked for never alters the sequence.
    if (f != fHeldOutFold) count += 1.0;
  }
  if (position >= 0 && position < fRecordCount) {
    const std::size_t at = static_cast<std::size_t>(position);
    if (!fKeptWeights.empty()) fKeptWeights[at] = count;
    // Counts above 255 are stored as 255, so byte storage suits only small weights.
    if (!fKeptCounts.empty())
      fKeptCounts[at] = static_cast<std::uint8_t>(count > 255.0 ? 255 : count);
  }
  return part == 0 ? count : weight - count;
}

double CVSamplerImp::Recall(double weight, int position, int part) {
  double count = 0.0;
  if (position >= 0 && position < fRecordCount) {
    const std::size_t at = static_cast<std::size_t>(position);
    if (!fKeptWeights.empty()) count = fKeptWeights[at];
    if (!fKeptCounts.empty()) count = fKeptCounts[at];
  }
  // Without a stored count, part 1 yields the full weight.
  return part == 0 ? count : weight - count;
}

double CVSamplerImp::GetQuota(int f) const {
  return f >= 0 && f < fFolds ? fQuota[static_cast<std::size_t>(f)] : 0.0;
}

}  // namespace statcom_800
