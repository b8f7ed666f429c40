#include "cart/twoing_engine.h"

#include <cmath>

namespace cart_800 {

TwoingEngine::~TwoingEngine() {}

double TwoingEngine::Improvement(const SplitState& state) const {
  // An empty side has no class distribution to compare: no improvement,
  // rather than the infinity or NaN the ratios would give.
  if (HasEmptySide(state)) return 0.0;
  const int n = Classes(state);
  const double pL = state.fLeftProb;
  const double pR = state.fRightProb;
  const double* left = state.fLeftClassProb.data();
  const double* right = state.fRightClassProb.data();
  double s = 0.0;
  for (int j = 0; j < n; ++j) s += std::fabs(left[j] / pL - right[j] / pR);
  return (pR / state.fNodeProb) * (s * pL) * s;
}

}  // namespace cart_800
