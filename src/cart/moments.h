// The weighted target sums of a set of observations: the statistics of the
// least-squares split measure. Sides of a split are accumulators that
// observations or other accumulators are added to and taken from. The sums
// are exact (ExactSum), so a side's statistics depend on the observations it
// holds, not on the order they came in; the mean is formed when asked for.
#ifndef CARTREE_CART_MOMENTS_H
#define CARTREE_CART_MOMENTS_H

#include <cstdint>

#include "foundation/exact_sum.h"

namespace cart_800 {

class Moments {
 public:
  // One observation with target y and weight fw x cw: the terms w and w y,
  // each rounded once.
  void Add(double y, double fw, double cw) {
    const double w = fw * cw;
    ++count;
    fWeight.Add(w);
    fWeighted.Add(w * y);
  }

  // Adds (add) or removes another accumulator's observations.
  void Merge(const Moments& other, bool add);

  // The sum of fw x cw.
  double Weight() const { return fWeight.Read(); }
  // The weighted mean of the target, 0 without weight.
  double Mean() const;

  // Called on the total T of a node side pair with `left` one side: the
  // decrease of the weighted sum of squared deviations from the mean that the
  // split causes, divided by scale:
  //   W_T * W_L * (mean_T - mean_L)^2 / (W_R * scale),
  // with W_R = W_T - W_L rounded once. 0 when either side (or the scale) has
  // no weight.
  double Improvement(const Moments& left, double scale) const {
    return Improvement(left, scale, Weight(), Mean());
  }
  // The same with the total's weight and mean given (a sweep reads them once).
  double Improvement(const Moments& left, double scale, double weight, double mean) const;

  // The heavier side of the pair (child 0 is `left`) and its share of the
  // total; ties go right.
  void Majority(const Moments& left, int& child, double& share) const;

  std::int64_t count = 0;  // observations added, net of removals

 private:
  VxTree_800::ExactSum fWeight;    // sum of w
  VxTree_800::ExactSum fWeighted;  // sum of w y
};

}  // namespace cart_800

#endif
