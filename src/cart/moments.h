// A running weighted mean of the target: the statistics of the least-squares
// split measure. Sides of a split are accumulators that observations or other
// accumulators are added to and taken from; the mean is kept, not the sum, so
// that the difference of two means stays accurate when the targets are large.
#ifndef CARTREE_CART_MOMENTS_H
#define CARTREE_CART_MOMENTS_H

#include <cstdint>

namespace cart_800 {

class Moments {
 public:
  // One observation with target y and weight fw x cw.
  void Add(double y, double fw, double cw) {
    const double w = fw * cw;
    ++count;
    const double total = weight + w;
    // Observations of zero weight count but move nothing.
    if (total > 0.0) mean += (y - mean) * w / total;
    weight = total;
  }

  // Adds (add) or removes another accumulator's observations.
  void Merge(const Moments& other, bool add);

  // Called on the total T of a node side pair with `left` one side: the
  // decrease of the weighted sum of squared deviations from the mean that the
  // split causes, divided by scale:
  //   W_L * W_R * (mean_L - mean_R)^2 / (W_T * scale).
  // 0 when either side (or the scale) has no weight.
  double Improvement(const Moments& left, double scale) const;

  // The heavier side of the pair (child 0 is `left`) and its share of the
  // total; ties go right.
  void Majority(const Moments& left, int& child, double& share) const;

  double weight = 0.0;     // sum of fw x cw
  double mean = 0.0;       // weighted mean of the target
  std::int64_t count = 0;  // observations added, net of removals
};

}  // namespace cart_800

#endif
