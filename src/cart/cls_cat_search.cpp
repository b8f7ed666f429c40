// The search of a nominal predictor of a classification tree: the node
// probabilities of each category present, then the best grouping by the
// walk over every grouping or by the exact search, made into the rule.
#include <algorithm>
#include <vector>

#include "cart/class_count_table.h"
#include "cart/cls_cat_predictor.h"
#include "cart/cls_engine.h"
#include "cart/split_state.h"
#include "cart/subset_walker.h"
#include "foundation/tolerances.h"
#include "model/n_split_rule.h"

namespace cart_800 {

tree_800::SplitRuleImp* ClsCatPredictor::Search() {
  const double* validTotals = fpCountTable->ValidTotals(fVariableIndex);
  if (validTotals == nullptr) return nullptr;
  const int k = SweepClassCount();
  std::vector<int> cats;
  ListCategories(1, cats);
  const int m = static_cast<int>(cats.size());
  if (m <= 1 || m > fMaxCategories) return nullptr;

  std::vector<double> totals(static_cast<std::size_t>(fColumns), 0.0);
  for (int c : cats) {
    const double* row = Row(c, 0);
    for (int j = 0; j < fColumns; ++j) totals[static_cast<std::size_t>(j)] += row[j];
  }
  // One class only: every grouping scores nothing.
  if (std::count_if(totals.begin(), totals.end(), [](double w) { return w > 0.0; }) <= 1) {
    return nullptr;
  }

  SplitState state(validTotals, totals.data(), fColumns, k);
  fpEngine->PrepareNode(state);
  // Each category's node probabilities, p(j, c) = prior_j * w_j(c) / N_j,
  // computed once: a step then adds or takes them off as the engine's
  // MoveClasses would, value for value, without its divisions.
  const double* priors = fpEngine->Priors();
  std::vector<double> probs(static_cast<std::size_t>(m) * static_cast<std::size_t>(k), 0.0);
  for (int i = 0; i < m; ++i) {
    const double* row = Row(cats[static_cast<std::size_t>(i)], 0);
    for (int j = 0; j < k; ++j) {
      if (priors[j] > 0.0 && validTotals[j] > 0.0) {
        probs[static_cast<std::size_t>(i * k + j)] = row[j] / validTotals[j] * priors[j];
      }
    }
  }
  bool proven = true;
  const ChildMinimum minimum = SearchMinimum();
  const std::vector<double> counts = CountsOf(cats);
  const GroupingResult found = fExactSearch
                                   ? SearchExact(state, probs, m, k, counts, minimum, proven)
                                   : WalkAll(state, probs, m, k, counts, minimum);
  if (found.score < 0.0) return nullptr;
  tree_800::NSplitRule* rule = MakeRule(cats, found.bits, false);
  rule->SetStatistic(tree_800::ImprovementStatistic, found.score);
  rule->SetMajority(found.majorityChild, found.majorityShare);
  rule->SetProvenBest(proven);
  return rule;
}

GroupingResult ClsCatPredictor::WalkAll(SplitState& state, const std::vector<double>& probs, int m,
                                        int k, const std::vector<double>& counts,
                                        const ChildMinimum& minimum) const {
  double* left = state.fLeftClassProb.data();
  double* right = state.fRightClassProb.data();
  SubsetWalker walker(m - 1);
  GroupingResult found;
  found.bits.assign(static_cast<std::size_t>(m - 1), 0);
  double totalCount = 0.0;
  for (double c : counts) totalCount += c;
  double leftCount = 0.0;
  for (int s = walker.Next(); s != 0; s = walker.Next()) {
    const double* p = probs.data() + static_cast<std::size_t>(walker.Changed() * k);
    const double sign = s < 0 ? -1.0 : 1.0;
    leftCount += sign * counts[static_cast<std::size_t>(walker.Changed())];
    // The side totals in registers: the class arrays could alias them for
    // all the compiler knows.
    double leftProb = state.fLeftProb;
    double rightProb = state.fRightProb;
    for (int j = 0; j < k; ++j) {
      const double x = p[j] * sign;
      rightProb -= x;
      leftProb += x;
      left[j] += x;
      right[j] -= x;
    }
    state.fLeftProb = leftProb;
    state.fRightProb = rightProb;
    if (!minimum.Allows(leftCount, totalCount - leftCount)) continue;
    const double score = fpEngine->Improvement(state);
    if (VxTree_800::BeatsBest(score, found.score)) {
      found.score = score;
      std::copy(walker.Bits().begin(), walker.Bits().end(), found.bits.begin());
      fpEngine->MajorityBranch(state, found.majorityChild, found.majorityShare);
    }
  }
  return found;
}

}  // namespace cart_800
