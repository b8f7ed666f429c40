// The surrogate search of a nominal predictor of a classification tree:
// the grouping that best reproduces the node's primary split, in either
// direction, by the walk or found directly, then scored as a split of its
// own.
#include <algorithm>
#include <memory>
#include <vector>

#include "cart/class_count_table.h"
#include "cart/cls_cat_predictor.h"
#include "cart/cls_engine.h"
#include "cart/split_state.h"
#include "cart/subset_walker.h"
#include "cart/surrogate_state.h"
#include "foundation/tolerances.h"
#include "model/n_split_rule.h"

namespace cart_800 {

tree_800::SplitRuleImp* ClsCatPredictor::Surrogate() {
  if (fBlocks < 2 || fGiven.rule == nullptr) return nullptr;
  const double* validTotals = fpCountTable->ValidTotals(fVariableIndex);
  std::vector<double> pairTotals;
  if (validTotals == nullptr ||
      !fpCountTable->PairTotals(fVariableIndex, fGiven.variable, pairTotals)) {
    return nullptr;
  }
  const int k = SweepClassCount();
  std::vector<int> cats;
  ListCategories(2, cats);
  const int m = static_cast<int>(cats.size());
  if (m <= 1 || m > fMaxCategories) return nullptr;

  SurrogateState state(fpEngine->Priors(), pairTotals.data(), k, fGiven.majorityShare, false);
  for (int c : cats) {
    const double* left = Row(c, 0);
    const double* right = Row(c, 1);
    for (int j = 0; j < k; ++j) state.AddPrimary(j, left[j], right[j]);
  }
  std::vector<int> sameBits(static_cast<std::size_t>(m - 1), 0);
  std::vector<int> reverseBits(sameBits.size(), 0);
  if (fExactSearch) {
    BestSurrogatePatterns(cats, state, sameBits, reverseBits);
  } else {
    SubsetWalker walker(m - 1);
    for (int s = walker.Next(); s != 0; s = walker.Next()) {
      const int c = cats[static_cast<std::size_t>(walker.Changed())];
      state.AddDifference(Row(c, 0), Row(c, 1), s < 0);
      const int r = state.Step();
      if (r == SurrogateState::kSame || r == SurrogateState::kBoth) {
        std::copy(walker.Bits().begin(), walker.Bits().end(), sameBits.begin());
      }
      if (r == SurrogateState::kReverse || r == SurrogateState::kBoth) {
        std::copy(walker.Bits().begin(), walker.Bits().end(), reverseBits.begin());
      }
    }
  }
  // On a tie the direction whose best grouping came first in the walk wins.
  const bool preferSame = CompareGray(m - 1, sameBits.data(), reverseBits.data()) < 1;
  bool same = true;
  const double association = state.Choose(preferSame, same);
  if (association <= VxTree_800::kTolerance) return nullptr;

  std::unique_ptr<tree_800::NSplitRule> rule(MakeRule(cats, same ? sameBits : reverseBits, !same));
  rule->SetStatistic(tree_800::AssociationStatistic, association);

  // The surrogate scored as a split of its own, over every observation of
  // its categories, also those the primary split cannot place.
  std::vector<double> total(static_cast<std::size_t>(fColumns), 0.0);
  std::vector<double> left(total.size(), 0.0);
  for (int c : cats) {
    const bool toLeft = rule->GetCategoryChild(c) == 0;
    for (int b = 0; b < fBlocks; ++b) {
      const double* row = Row(c, b);
      for (int j = 0; j < fColumns; ++j) {
        total[static_cast<std::size_t>(j)] += row[j];
        if (toLeft) left[static_cast<std::size_t>(j)] += row[j];
      }
    }
  }
  SplitState split(validTotals, total.data(), fColumns, k);
  fpEngine->PrepareNode(split);
  fpEngine->MoveClasses(split, left.data(), false);
  int branch = -1;
  double fraction = 0.0;
  fpEngine->MajorityBranch(split, branch, fraction);
  rule->SetStatistic(tree_800::ImprovementStatistic, std::max(0.0, fpEngine->Improvement(split)));
  rule->SetMajority(branch, fraction);
  return rule.release();
}

void ClsCatPredictor::BestSurrogatePatterns(const std::vector<int>& cats, SurrogateState& state,
                                            std::vector<int>& sameBits,
                                            std::vector<int>& reverseBits) const {
  // A grouping's agreement difference is the sum of its categories' own:
  // the best same-direction grouping takes every category that adds to it,
  // the best reverse one every category that takes from it.
  const int n = static_cast<int>(cats.size()) - 1;
  const int k = state.ClassCount();
  std::vector<double> diff(static_cast<std::size_t>(k), 0.0);
  std::vector<double> delta(static_cast<std::size_t>(n), 0.0);
  for (int i = 0; i < n; ++i) {
    const double* left = Row(cats[static_cast<std::size_t>(i)], 0);
    const double* right = Row(cats[static_cast<std::size_t>(i)], 1);
    for (int j = 0; j < k; ++j) diff[static_cast<std::size_t>(j)] = left[j] - right[j];
    delta[static_cast<std::size_t>(i)] = state.Agreement(diff.data());
  }
  const double zero = VxTree_800::kTolerance / (2.0 * n);
  std::vector<double> negated(delta.size());
  for (std::size_t i = 0; i < delta.size(); ++i) negated[i] = -delta[i];
  const std::vector<int> same = BestSumPattern(delta, zero);
  const std::vector<int> reverse = BestSumPattern(negated, zero);
  // Each scored as the walk scores its groupings, and kept only where the
  // walk would have moved its running extremes off their start values.
  auto differenceOf = [&](const std::vector<int>& bits) {
    state.ClearDifference();
    for (int i = 0; i < n; ++i) {
      if (bits[static_cast<std::size_t>(i)] == 0) continue;
      const int c = cats[static_cast<std::size_t>(i)];
      state.AddDifference(Row(c, 0), Row(c, 1), false);
    }
    return state.Agreement(state.fRunningDiff);
  };
  const double high = differenceOf(same);
  if (VxTree_800::StrictlyBeatsBest(high, state.fMaxDiff)) {
    state.fMaxDiff = high;
    sameBits = same;
  }
  const double low = differenceOf(reverse);
  if (VxTree_800::StrictlyUndercutsBest(low, state.fMinDiff)) {
    state.fMinDiff = low;
    reverseBits = reverse;
  }
}

}  // namespace cart_800
