/*
 * Merges weighted target sums and scores splits from them, taking the right side as total minus
 * left so that a sweep need keep just one side.
 */
#include "cart/moments.h"

#include "foundation/tolerances.h"

namespace cart_800 {

void Moments::Merge(const Moments& other, bool add) {
  count += add ? other.count : -other.count;
  if (add) {
    fWeight.Add(other.fWeight);
    fWeighted.Add(other.fWeighted);
  } else {
    fWeight.Subtract(other.fWeight);
    fWeighted.Subtract(other.fWeighted);
  }
  // A merge that leaves less weight than the tolerance leaves an empty side.
  if (fWeight.Read() < VxTree_800::kTolerance) {
    fWeight.Clear();
    fWeighted.Clear();
  }
}

double Moments::Mean() const {
  const double w = fWeight.Read();
  return w > 0.0 ? fWeighted.Read() / w : 0.0;
}

double Moments::Improvement(const Moments& left, double scale, double weight, double mean) const {
  const double leftWeight = left.Weight();
  const double right = VxTree_800::ExactSum::Difference(fWeight, left.fWeight);
  if (!(leftWeight > 0.0) || !(right > 0.0) || !(scale > 0.0)) return 0.0;
  const double d = mean - left.Mean();
  // Since d equals W_R * (mean_R - mean_L) / W_T, the right weight ends up as the divisor. Left
  // weight 1 at mean 0 and right weight 3 at mean 4 give a total mean of 3 and, for scale 1, 4 * 9
  // * 1 / 3 = 12.
  return (weight / scale) * d * d * leftWeight / right;
}

void Moments::Majority(const Moments& left, int& child, double& share) const {
  const double weight = Weight();
  if (!(weight > 0.0)) {
    child = 1;
    share = 0.0;
    return;
  }
  const double leftWeight = left.Weight();
  const double fraction = leftWeight / weight;
  // Left weight 2 of 4 tests 4 < 4, so child 1 wins with share 0.5.
  if (weight < 2.0 * leftWeight) {
    child = 0;
    share = fraction;
  } else {
    child = 1;
    share = 1.0 - fraction;
  }
}

}  // namespace cart_800
