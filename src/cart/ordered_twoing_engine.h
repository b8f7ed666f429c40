// Ordered twoing, for an ordinal target: the classes are only ever grouped as
// {0..k} against {k+1..K-1}. With the running sums
// c_k = sum_{j <= k} (p(j, tL) / p(tL) - p(j, tR) / p(tR)) and M = max_k |c_k|,
// the score is p(tL) p(tR) M^2 / p(t): the best two-superclass twoing score
// P_L P_R M^2 times p(t).
#ifndef CARTREE_CART_ORDERED_TWOING_ENGINE_H
#define CARTREE_CART_ORDERED_TWOING_ENGINE_H

#include "cart/cls_engine.h"

namespace cart_800 {

class OrderedTwoingEngine : public ClsEngine {
 public:
  OrderedTwoingEngine() : ClsEngine(Measure::kOrderedTwoing) {}
  ~OrderedTwoingEngine() override;
  double Improvement(const SplitState& state) const override;
};

}  // namespace cart_800

#endif
