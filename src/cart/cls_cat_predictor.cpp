#include "cart/cls_cat_predictor.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "cart/category_orderings.h"
#include "cart/class_count_table.h"
#include "cart/cls_engine.h"
#include "cart/split_state.h"
#include "cart/subset_walker.h"
#include "cart/surrogate_state.h"
#include "foundation/tolerances.h"
#include "model/n_split_rule.h"
#include "storage/observation.h"

namespace cart_800 {

ClsCatPredictor::~ClsCatPredictor() {}

void ClsCatPredictor::CopyFrom(const statcom_800::StatPredictor& prototype) {
  CatPredictor::CopyFrom(prototype);
  const auto* cls = dynamic_cast<const ClsCatPredictor*>(&prototype);
  fpEngine = cls != nullptr ? cls->fpEngine : nullptr;
  fTable.clear();
  fBlocks = fColumns = fRows = 0;
}

statcom_800::StatPredictor* ClsCatPredictor::Clone() const {
  auto* copy = new ClsCatPredictor();
  copy->CopyFrom(*this);
  return copy;
}

bool ClsCatPredictor::SetEngine(ClsEngine* engine) {
  if (fpEngine != nullptr) return false;
  fpEngine = engine;
  return true;
}

bool ClsCatPredictor::BeginPass(dqg_800::ViewTemplate* view, int role,
                                tree_800::SplitRuleImp* givenRule, bool primaryHasMissing) {
  if (!BeginCommon(view, role, givenRule)) return false;
  AllocatePresent();
  fTable.clear();
  fCounts.clear();
  fRows = 0;
  fBlocks = BlocksForRole(primaryHasMissing);
  fColumns =
      fClassCount > 0 ? fClassCount : (fpCountTable != nullptr ? fpCountTable->ClassCount() : 0);
  if (fBlocks > 0 && fColumns > 0) {
    fTable.assign(fPresent.size() * static_cast<std::size_t>(fBlocks * fColumns), 0.0);
  }
  return true;
}

bool ClsCatPredictor::Step(double x, double target, double weight, double count,
                           int primaryBranch) {
  const int c = CategoryOf(x);
  if (fBlocks == 0) {
    Mark(c);
    return true;
  }
  const int j =
      target >= 0.0 && target <= ClassCountTable::kMaxClassCode ? static_cast<int>(target) : -1;
  // The root tallies before the class count is known: the table grows.
  if (j >= fColumns && fBlocks > 0) GrowColumns(j + 1);
  const int block = BlockOf(primaryBranch, fBlocks);
  if (c < 0 || j < 0 || block < 0) return true;
  const std::size_t row = static_cast<std::size_t>(fBlocks) * static_cast<std::size_t>(fColumns);
  const std::size_t need = (static_cast<std::size_t>(c) + 1) * row;
  if (fTable.size() < need) fTable.resize(std::max(need, 2 * fTable.size()), 0.0);
  fTable[static_cast<std::size_t>(c) * row + static_cast<std::size_t>(block * fColumns + j)] +=
      weight;
  if (fBlocks == 1) AddCount(c, count);
  fRows = std::max(fRows, c + 1);
  return true;
}

void ClsCatPredictor::GrowColumns(int columns) {
  const std::size_t oldRow = static_cast<std::size_t>(fBlocks) * static_cast<std::size_t>(fColumns);
  const std::size_t rows = oldRow == 0 ? fPresent.size() : fTable.size() / oldRow;
  std::vector<double> table(rows * static_cast<std::size_t>(fBlocks * columns), 0.0);
  for (std::size_t r = 0; r < rows && oldRow > 0; ++r) {
    for (int b = 0; b < fBlocks; ++b) {
      for (int j = 0; j < fColumns; ++j) {
        table[(r * fBlocks + b) * columns + j] = fTable[(r * fBlocks + b) * fColumns + j];
      }
    }
  }
  fTable.swap(table);
  fColumns = columns;
}

double ClsCatPredictor::TableAt(int c, int block, int j) const {
  if (c < 0 || block < 0 || block >= fBlocks || j < 0 || j >= fColumns) return 0.0;
  const std::size_t at =
      (static_cast<std::size_t>(c) * static_cast<std::size_t>(fBlocks) + block) * fColumns + j;
  return at < fTable.size() ? fTable[at] : 0.0;
}

int ClsCatPredictor::SweepClassCount() const {
  if (fpEngine == nullptr || fpCountTable == nullptr) return 0;
  const int k = std::min(std::min(fpEngine->ClassCount(), fpCountTable->ClassCount()), fColumns);
  return std::max(k, 0);
}

bool ClsCatPredictor::HasWeight(int c, int blocks) const {
  const double* row = Row(c, 0);
  const int width = blocks * fColumns;
  for (int i = 0; i < width; ++i) {
    if (row[i] > 0.0) return true;
  }
  return false;
}

tree_800::SplitRuleImp* ClsCatPredictor::TakeResult(dqg_800::ViewTemplate* view) {
  if (view == nullptr || !IsBoundTo(view)) return nullptr;
  if (fBlocks == 0 || fColumns == 0 || SweepClassCount() == 0) return nullptr;
  if (HasRole(Bit::RoleSearch)) return Search();
  if (HasRole(Bit::RoleSurrogate)) return Surrogate();
  return nullptr;
}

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
    std::fill(state.fRunningDiff.begin(), state.fRunningDiff.end(), 0.0);
    for (int i = 0; i < n; ++i) {
      if (bits[static_cast<std::size_t>(i)] == 0) continue;
      const int c = cats[static_cast<std::size_t>(i)];
      state.AddDifference(Row(c, 0), Row(c, 1), false);
    }
    return state.Agreement(state.fRunningDiff.data());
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

void ClsCatPredictor::FinishTally() {
  if (fBlocks > 0 && fColumns > 0) {
    const std::size_t row = static_cast<std::size_t>(fBlocks) * static_cast<std::size_t>(fColumns);
    const std::size_t categories = static_cast<std::size_t>(fRows);
    std::vector<double> classes(static_cast<std::size_t>(fColumns), 0.0);
    fPresent.assign(std::max(categories, fPresent.size()), 0);
    for (std::size_t c = 0; c < categories; ++c) {
      for (std::size_t i = 0; i < row; ++i) {
        const double w = fTable[c * row + i];
        if (w > 0.0) {
          fPresent[c] = 1;
          classes[i % static_cast<std::size_t>(fColumns)] += w;
        }
      }
    }
    const auto withWeight =
        std::count_if(classes.begin(), classes.end(), [](double w) { return w > 0.0; });
    if (withWeight <= 1) fState |= Bit::SingleClass;
  }
  FlagPresent();
}

void ClsCatPredictor::EndPass(dqg_800::ViewTemplate* view) {
  if (view == nullptr || !IsBoundTo(view)) return;
  if (!TallyDone()) FinishTally();
  fTable.clear();
  fBlocks = 0;
  fRows = 0;
  CatPredictor::EndPass(view);
}

}  // namespace cart_800
