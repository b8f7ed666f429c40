// The exact search of a nominal predictor of a classification tree: the
// orderings of the categories that hold the best grouping for the
// engine's measure, the walk where they do not and it fits the grouping
// budget, else the best of a few orderings; and the fall-back when the
// best grouping leaves a side too small.
#include <cmath>
#include <vector>

#include "cart/category_orderings.h"
#include "cart/cls_cat_predictor.h"
#include "cart/cls_engine.h"
#include "cart/split_state.h"

namespace cart_800 {

namespace {

// A grouping of the listed categories scored by the engine: moving a
// category left moves its node probabilities as the walk does.
class ClassScorer : public GroupingScorer {
 public:
  ClassScorer(const ClsEngine& engine, const SplitState& prepared, const std::vector<double>& probs,
              int k)
      : fEngine(engine), fPrepared(prepared), fState(prepared), fProbs(probs), fK(k) {}
  void Clear() override { fState = fPrepared; }
  void MoveLeft(int i) override {
    const double* p = fProbs.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(fK);
    double* left = fState.fLeftClassProb.data();
    double* right = fState.fRightClassProb.data();
    for (int j = 0; j < fK; ++j) {
      fState.fRightProb -= p[j];
      fState.fLeftProb += p[j];
      left[j] += p[j];
      right[j] -= p[j];
    }
  }
  double Score() const override { return fEngine.Improvement(fState); }
  void Majority(int& child, double& share) const override {
    fEngine.MajorityBranch(fState, child, share);
  }

 private:
  const ClsEngine& fEngine;
  const SplitState& fPrepared;
  SplitState fState;
  const std::vector<double>& fProbs;
  int fK;
};

}  // namespace

GroupingResult ClsCatPredictor::SearchExact(const SplitState& state,
                                            const std::vector<double>& probs, int m, int k,
                                            const std::vector<double>& counts,
                                            const ChildMinimum& minimum, bool& proven) const {
  proven = true;
  // The classes that hold probability in the node, and the categories that
  // hold none (all their weight in classes of prior 0): those move no score.
  std::vector<int> classes;
  for (int j = 0; j < k; ++j) {
    double mass = 0.0;
    for (int i = 0; i < m; ++i) mass += probs[static_cast<std::size_t>(i * k + j)];
    if (mass > 0.0) classes.push_back(j);
  }
  std::vector<unsigned char> free(static_cast<std::size_t>(m), 0);
  for (int i = 0; i < m; ++i) {
    bool none = true;
    for (int j = 0; j < k && none; ++j) none = !(probs[static_cast<std::size_t>(i * k + j)] > 0.0);
    free[static_cast<std::size_t>(i)] = none ? 1 : 0;
  }
  const int present = static_cast<int>(classes.size());
  const double walkCost = std::ldexp(1.0, m - 1) * k;
  const double orderingCost = m * (k + std::log2(static_cast<double>(m)) + 1.0);

  // Superclasses, as flags per class: ordering t sorts by the share of
  // superclass t; one more ordering past them, when `principal`, by the
  // first principal component.
  std::vector<std::vector<unsigned char>> supers;
  bool principal = false;
  auto superOf = [&](unsigned mask) {
    // Bit b of mask puts classes[b + 1] in the superclass; classes[0] stays out.
    std::vector<unsigned char> in(static_cast<std::size_t>(k), 0);
    for (int b = 0; b + 1 < present; ++b) {
      if ((mask >> b) & 1u)
        in[static_cast<std::size_t>(classes[static_cast<std::size_t>(b + 1)])] = 1;
    }
    return in;
  };
  const ClsEngine::Measure measure = fpEngine->GetMeasure();
  if (present <= 2) {
    // Two classes: one ordering, by the share of the second.
    if (present == 2) supers.push_back(superOf(1u));
  } else if (measure == ClsEngine::Measure::kOrderedTwoing) {
    // The superclasses of ordered twoing: the classes up to each code.
    for (int t = 0; t + 1 < present; ++t) {
      std::vector<unsigned char> in(static_cast<std::size_t>(k), 0);
      for (int b = 0; b <= t; ++b)
        in[static_cast<std::size_t>(classes[static_cast<std::size_t>(b)])] = 1;
      supers.push_back(in);
    }
  } else if (measure == ClsEngine::Measure::kTwoing && present <= 31 &&
             (std::ldexp(1.0, present - 1) - 1.0) * orderingCost <= fGroupingBudget) {
    // Every grouping of the classes into two superclasses.
    const unsigned count = (1u << static_cast<unsigned>(present - 1)) - 1u;
    for (unsigned mask = 1; mask <= count; ++mask) supers.push_back(superOf(mask));
  } else if (walkCost <= fGroupingBudget) {
    SplitState walked(state);
    return WalkAll(walked, probs, m, k, counts, minimum);
  } else {
    // Too many groupings to try: the best of a few good orderings (each
    // class against the rest, and the principal component), which the rule
    // says is not proven best.
    for (int j : classes) {
      std::vector<unsigned char> in(static_cast<std::size_t>(k), 0);
      in[static_cast<std::size_t>(j)] = 1;
      supers.push_back(in);
    }
    principal = true;
    proven = false;
  }

  std::vector<double> principalKeys;
  if (principal) {
    principalKeys.assign(static_cast<std::size_t>(m), 0.0);
    PrincipalKeys(probs, k, principalKeys);
  }
  const int orderings = static_cast<int>(supers.size()) + (principal ? 1 : 0);
  auto keysOf = [&](int t, std::vector<double>& keys) {
    if (t < static_cast<int>(supers.size())) {
      SuperclassKeys(probs, k, supers[static_cast<std::size_t>(t)], keys);
    } else {
      keys = principalKeys;
    }
  };
  ClassScorer scorer(*fpEngine, state, probs, k);
  const OrderingSearch search(free, TieRule::kAtLeastTolerance);
  GroupingResult found = search.Run(orderings, keysOf, scorer);
  if (GroupingAllowed(found.bits, counts, minimum)) return found;
  // The best grouping leaves a side too small, and the best of the others
  // need not be a prefix of any ordering: walk them all while they fit the
  // budget, else take the best allowed prefix, which is not proven best.
  if (walkCost <= fGroupingBudget) {
    SplitState walked(state);
    proven = true;
    return WalkAll(walked, probs, m, k, counts, minimum);
  }
  proven = false;
  return search.RunRestricted(orderings, keysOf, scorer, counts, minimum);
}

}  // namespace cart_800
