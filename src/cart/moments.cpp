/*
 * Combines weighted means and scores a split from the total and its left side alone, deriving the
 * right side from the two.
 */
#include "cart/moments.h"

#include "foundation/tolerances.h"

namespace cart_800 {

void Moments::Merge(const Moments& other, bool add) {
  const double s = add ? 1.0 : -1.0;
  count += add ? other.count : -other.count;
  double w = weight + s * other.weight;
  // A merge that leaves less weight than the tolerance leaves an empty side.
  if (w < VxTree_800::kTolerance) w = 0.0;
  if (w >= VxTree_800::kTolerance) {
    // Removing weight 1, mean 0 from weight 4, mean 3 gives 3 - (0 - 3) / 3 = 4.
    mean += s * other.weight * (other.mean - mean) / w;
  } else {
    mean = 0.0;
  }
  weight = w;
}

double Moments::Improvement(const Moments& left, double scale) const {
  const double right = weight - left.weight;
  if (!(left.weight > 0.0) || !(right > 0.0) || !(scale > 0.0)) return 0.0;
  const double d = mean - left.mean;
  // Here d is the mean difference times W_R / W_T. Left weight 1, mean 0 and right weight 3, mean
  // 4 give d = 3 and 4 * 9 * 1 / 3 = 12 at scale 1.
  return (weight / scale) * d * d * left.weight / right;
}

void Moments::Majority(const Moments& left, int& child, double& share) const {
  if (!(weight > 0.0)) {
    child = 1;
    share = 0.0;
    return;
  }
  const double fraction = left.weight / weight;
  if (weight < 2.0 * left.weight) {
    child = 0;
    share = fraction;
  } else {
    child = 1;
    share = 1.0 - fraction;
  }
}

}  // namespace cart_800
