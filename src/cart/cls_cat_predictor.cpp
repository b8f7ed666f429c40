#include "cart/cls_cat_predictor.h"

#include <algorithm>
#include <memory>
#include <vector>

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
  fRows = 0;
  fBlocks = BlocksForRole(primaryHasMissing);
  fColumns =
      fClassCount > 0 ? fClassCount : (fpCountTable != nullptr ? fpCountTable->ClassCount() : 0);
  if (fBlocks > 0 && fColumns > 0) {
    fTable.assign(fPresent.size() * static_cast<std::size_t>(fBlocks * fColumns), 0.0);
  }
  return true;
}

bool ClsCatPredictor::Step(double x, double target, double weight, int primaryBranch) {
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
  double* left = state.fLeftClassProb.data();
  double* right = state.fRightClassProb.data();
  SubsetWalker walker(m - 1);
  std::vector<int> bestBits(static_cast<std::size_t>(m - 1), 0);
  double best = -1.0;
  int bestChild = -1;
  double bestShare = -1.0;
  for (int s = walker.Next(); s != 0; s = walker.Next()) {
    const double* p = probs.data() + static_cast<std::size_t>(walker.Changed() * k);
    const double sign = s < 0 ? -1.0 : 1.0;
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
    const double score = fpEngine->Improvement(state);
    if (VxTree_800::BeatsBest(score, best)) {
      best = score;
      std::copy(walker.Bits().begin(), walker.Bits().end(), bestBits.begin());
      fpEngine->MajorityBranch(state, bestChild, bestShare);
    }
  }
  if (best < 0.0) return nullptr;
  tree_800::NSplitRule* rule = MakeRule(cats, bestBits, false);
  rule->SetStatistic(tree_800::ImprovementStatistic, best);
  rule->SetMajority(bestChild, bestShare);
  return rule;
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
  SubsetWalker walker(m - 1);
  std::vector<int> sameBits(static_cast<std::size_t>(m - 1), 0);
  std::vector<int> reverseBits(sameBits.size(), 0);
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
