// Twoing: with S = sum_j |p(j, tL) / p(tL) - p(j, tR) / p(tR)|, the score is
// p(tL) p(tR) S^2 / p(t). That is the textbook P_L P_R S^2 / 4 times 4 p(t):
// on the absolute scale, without the factor 1/4.
#ifndef CARTREE_CART_TWOING_ENGINE_H
#define CARTREE_CART_TWOING_ENGINE_H

#include "cart/cls_engine.h"

namespace cart_800 {

class TwoingEngine : public ClsEngine {
 public:
  TwoingEngine() : ClsEngine(Measure::kTwoing) {}
  ~TwoingEngine() override;
  double Improvement(const SplitState& state) const override;
};

}  // namespace cart_800

#endif
