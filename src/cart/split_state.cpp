#include "cart/split_state.h"

#include <algorithm>

namespace cart_800 {

SplitState::SplitState(const double* classTotals, const double* weights, int classCount)
    : SplitState(classTotals, weights, classCount, classCount) {}

SplitState::SplitState(const double* classTotals, const double* weights, int weightCount,
                       int classCount)
    : fNodeProb(0.0),
      fLeftProb(0.0),
      fRightProb(0.0),
      fNodeImpurity(0.0),
      fLeftClassProb(static_cast<std::size_t>(std::max(classCount, 0)), 0.0),
      fRightClassProb(static_cast<std::size_t>(std::max(classCount, 0)), 0.0),
      fpClassTotals(classTotals),
      fClassCount(std::max(classCount, 0)) {
  if (weights == nullptr) return;
  const int n = std::min(std::max(weightCount, 0), fClassCount);
  std::copy(weights, weights + n, fRightClassProb.begin());
}

}  // namespace cart_800
