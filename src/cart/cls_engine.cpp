/*
 * Keeps the class priors and turns a node's class weights into the probabilities that splits are
 * scored on. Init copies the priors and must come before PrepareNode, which puts the whole node on
 * the right side and leaves the left empty. Callers then move categories across in the same
 * SplitState, and MajorityBranch compares the two side totals that result.
 */
#include "cart/cls_engine.h"

#include <algorithm>

#include "cartree/alg_settings.h"
#include "cartree/status.h"
#include "model/priors_imp.h"
#include "model/settings_queries.h"

namespace cart_800 {

ClsEngine::~ClsEngine() {}

int ClsEngine::Init(tree_800::AlgSettings& settings) {
  const tree_800::Priors* priors = tree_800::PriorsOf(settings);
  if (priors == nullptr) return VxTree_800::kInvalidArgument;
  const int classCount = tree_800::ClassCountOf(settings);
  // The search priors: set 2, or the nearest set below it that was made.
  const auto* imp = dynamic_cast<const tree_800::PriorsImp*>(priors);
  if (imp != nullptr) {
    SetUp(imp->GetSet(2), imp->GetSetLength(2), classCount);
  } else {
    std::vector<double> plain(static_cast<std::size_t>(std::max(classCount, 0)));
    for (int j = 0; j < classCount; ++j) plain[static_cast<std::size_t>(j)] = priors->GetPrior(j);
    SetUp(plain.data(), classCount, classCount);
  }
  return VxTree_800::kSuccess;
}

// Classes past the priors given keep prior 0, so with 2 priors for 3 classes the third adds no
// probability in PrepareNode.
void ClsEngine::SetUp(const double* priors, int priorCount, int classCount) {
  fClassCount = std::max(classCount, 0);
  fPriors.assign(static_cast<std::size_t>(fClassCount), 0.0);
  const int n = priors == nullptr ? 0 : std::min(std::max(priorCount, 0), fClassCount);
  std::copy(priors, priors + n, fPriors.begin());
  fpPriors = fPriors.data();
}

void ClsEngine::PrepareNode(SplitState& state) const {
  const int n = Classes(state);
  double* right = state.fRightClassProb.data();
  double* left = state.fLeftClassProb.data();
  double sum = 0.0;
  bool exact = state.fWholeWeights;
  for (int j = 0; j < n; ++j) {
    const auto u = static_cast<std::size_t>(j);
    // Doubles hold whole numbers exactly up to 2^53, so one wide or larger class weight clears the
    // flag for the whole node.
    exact = exact && !state.fNodeWeight[u].IsWide() &&
            std::fabs(state.fNodeWeight[u].Read()) < 9007199254740992.0;
    const double total = state.fpClassTotals[j];
    const double prior = fpPriors[j];
    // Probability per unit of weight: prior 0.5 over a total of 200 gives 0.0025, so a node weight
    // of 40 becomes 0.1. The tests avoid dividing by zero.
    const double f = prior > 0.0 && total > 0.0 ? prior / total : 0.0;
    state.fFactor[u] = f;
    state.fLeftWeight[u].Clear();
    right[j] = f * state.fNodeWeight[u].Read();
    left[j] = 0.0;
    sum += right[j];
  }
  // Classes the engine does not know of carry no probability.
  for (int j = n; j < state.ClassCount(); ++j) {
    right[j] = left[j] = 0.0;
    state.fFactor[static_cast<std::size_t>(j)] = 0.0;
  }
  state.fNodeProb = sum;
  state.fRightProb = sum;
  state.fLeftProb = 0.0;
  state.fExactAdds = exact;
}

double ClsEngine::MajorityBranch(const SplitState& state, int& branch, double& fraction) const {
  // A tie goes to the right, branch 1.
  branch = state.fLeftProb > state.fRightProb ? 0 : 1;
  const double larger = std::max(state.fLeftProb, state.fRightProb);
  // A node without probability mass has no majority; rounding in the moves can
  // push the heavier side a hair above the node.
  fraction = state.fNodeProb > 0.0 ? std::min(1.0, larger / state.fNodeProb) : 0.0;
  return fraction;
}

}  // namespace cart_800
