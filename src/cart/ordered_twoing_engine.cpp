#include "cart/ordered_twoing_engine.h"

#include <cmath>

namespace cart_800 {

OrderedTwoingEngine::~OrderedTwoingEngine() {}

double OrderedTwoingEngine::Improvement(const SplitState& state) const {
  // As for twoing: an empty side compares nothing and scores 0.
  if (HasEmptySide(state)) return 0.0;
  const int n = Classes(state);
  const double pL = state.fLeftProb;
  const double pR = state.fRightProb;
  const double* left = state.fLeftClassProb.data();
  const double* right = state.fRightClassProb.data();
  double running = 0.0;
  double largest = -1.0;  // any |c_k| beats it, so one class gives |c_0|
  for (int j = 0; j < n; ++j) {
    running += left[j] / pL - right[j] / pR;
    const double a = std::fabs(running);
    if (a > largest) largest = a;
  }
  return (pR / state.fNodeProb) * (largest * largest * pL);
}

}  // namespace cart_800
