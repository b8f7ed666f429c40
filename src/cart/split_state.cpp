/*
 * Sets up a node's split state with all its weight on the right: the two constructors taking plain
 * doubles delegate to the one taking exact sums, which sizes every per-class vector.
 */
#include "cart/split_state.h"

#include <algorithm>

namespace cart_800 {

SplitState::SplitState(const double* classTotals, const double* weights, int classCount)
    : SplitState(classTotals, weights, classCount, classCount) {}

SplitState::SplitState(const double* classTotals, const double* weights, int weightCount,
                       int classCount)
    : SplitState(classTotals, static_cast<const VxTree_800::ExactSum*>(nullptr), 0, classCount) {
  // The typed null above selects the exact-sum constructor, which has sized the vectors and left
  // them zero by the time this body runs.
  if (weights == nullptr) return;
  const int n = std::min(std::max(weightCount, 0), fClassCount);
  for (int j = 0; j < n; ++j) {
    fNodeWeight[static_cast<std::size_t>(j)].Add(weights[j]);
    fRightClassProb[static_cast<std::size_t>(j)] = weights[j];
  }
}

// The clamp is repeated because fClassCount is declared last and so is not yet set when the
// vectors are built. With 5 weights and 3 classes, 3 are taken; a negative count acts as zero.
SplitState::SplitState(const double* classTotals, const VxTree_800::ExactSum* weights,
                       int weightCount, int classCount)
    : fNodeProb(0.0),
      fLeftProb(0.0),
      fRightProb(0.0),
      fNodeImpurity(0.0),
      fLeftClassProb(static_cast<std::size_t>(std::max(classCount, 0)), 0.0),
      fRightClassProb(static_cast<std::size_t>(std::max(classCount, 0)), 0.0),
      fpClassTotals(classTotals),
      fNodeWeight(static_cast<std::size_t>(std::max(classCount, 0))),
      fLeftWeight(static_cast<std::size_t>(std::max(classCount, 0))),
      fFactor(static_cast<std::size_t>(std::max(classCount, 0)), 0.0),
      fClassCount(std::max(classCount, 0)) {
  if (weights == nullptr) return;
  const int n = std::min(std::max(weightCount, 0), fClassCount);
  for (int j = 0; j < n; ++j) {
    fNodeWeight[static_cast<std::size_t>(j)] = weights[j];
    fRightClassProb[static_cast<std::size_t>(j)] = weights[j].Read();
  }
}

}  // namespace cart_800
