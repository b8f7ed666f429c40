// The minimum child rule: the settings object, and the restricted search
// against a brute-force reference that scores every cut and grouping of the
// root directly and passes over those leaving a side below the minimum.
#include "cartree/min_child_rule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "cart/search_reference.h"
#include "cart/tree_reference.h"
#include "cartree/alg_settings.h"
#include "cartree/category_search.h"
#include "cartree/core_settings.h"
#include "cartree/environment.h"
#include "cartree/factory.h"
#include "cartree/missing.h"
#include "cartree/node.h"
#include "cartree/split_rule.h"
#include "cartree/stop_rule.h"
#include "cartree/tree_algorithm.h"
#include "cartree/variable_settings.h"
#include "foundation/scratch_dir.h"
#include "model/o_split_rule.h"

namespace {

using cart_800::AlgorithmFactory;
using Rows = std::vector<std::vector<double>>;
const double kMiss = tree_800::SystemMissing();
constexpr int kImprovement = 257;

std::unique_ptr<tree_800::AlgSettings> MakeSettings(int targetLevel, const std::vector<int>& levels,
                                                    bool weights) {
  std::unique_ptr<tree_800::CoreSettings> core(AlgorithmFactory::CreateCoreSettings());
  core->GetTarget()->SetMeasurementLevel(targetLevel);
  for (int level : levels) core->AddPredictor()->SetMeasurementLevel(level);
  core->SetHasFrequencyWeight(weights);
  core->SetHasCaseWeight(weights);
  return std::unique_ptr<tree_800::AlgSettings>(AlgorithmFactory::CreateAlgSettings(*core));
}

TEST(MinChildRule, DefaultsToUndoAcceptsTheTwoModesAndTravelsWithTheSettings) {
  auto settings = MakeSettings(tree_800::Nominal, {tree_800::Continuous}, false);
  tree_800::MinChildRule* rule = tree_800::GetMinChildRule(*settings);
  ASSERT_NE(rule, nullptr);
  EXPECT_EQ(rule->GetMode(), tree_800::UndoSmallChild);
  EXPECT_FALSE(rule->SetMode(2));
  EXPECT_FALSE(rule->SetMode(-1));
  EXPECT_EQ(rule->GetMode(), tree_800::UndoSmallChild);
  EXPECT_TRUE(rule->SetMode(tree_800::RestrictSmallChild));
  EXPECT_EQ(rule->GetMode(), tree_800::RestrictSmallChild);

  std::unique_ptr<tree_800::MinChildRule> copy(rule->Clone());
  EXPECT_EQ(copy->GetMode(), tree_800::RestrictSmallChild);
  std::unique_ptr<tree_800::AlgSettings> clone(settings->Clone());
  EXPECT_EQ(tree_800::GetMinChildRule(*clone)->GetMode(), tree_800::RestrictSmallChild);
  auto other = MakeSettings(tree_800::Nominal, {tree_800::Continuous}, false);
  other->CopyFrom(*settings);
  EXPECT_EQ(tree_800::GetMinChildRule(*other)->GetMode(), tree_800::RestrictSmallChild);
  const tree_800::AlgSettings& constant = *other;
  EXPECT_EQ(tree_800::GetMinChildRule(constant)->GetMode(), tree_800::RestrictSmallChild);
}

struct Grown {
  cartree_test::ScratchDir scratch;
  Rows rows;
  std::unique_ptr<cartree_test::TableIterator> records;
  std::unique_ptr<tree_800::AlgSettings> settings;
  VxTree_800::EnvironmentSettings environment;
  std::unique_ptr<tree_800::TreeAlgorithm> tree;
  VxTree_800::VxStatus status;

  Grown(int targetLevel, const std::vector<int>& levels, const Rows& table, bool weights, int mode,
        int minChild, double minChildPercent = 0.0, int impurity = 0, bool exact = false)
      : rows(table) {
    settings = MakeSettings(targetLevel, levels, weights);
    if (auto* cls = dynamic_cast<tree_800::CCartSettings*>(settings.get())) {
      cls->SetImpurityMeasure(impurity);
    }
    if (exact) tree_800::GetCategorySearch(*settings)->SetMethod(tree_800::ExactCategorySearch);
    tree_800::GetMinChildRule(*settings)->SetMode(mode);
    tree_800::StopRule* stop = settings->GetStopRule();
    stop->SetMaxDepth(1);
    stop->SetMinParentCases(2);
    stop->SetMinChildCases(minChild);
    stop->SetMinChildPercent(minChildPercent);
    records.reset(new cartree_test::TableIterator(&rows));
    environment.SetTempDirectory(scratch.Path().c_str());
    tree.reset(AlgorithmFactory::CreateTree(*settings, *records, nullptr, &environment));
    if (tree != nullptr) status = tree->Grow();
  }
  ~Grown() {
    tree.reset();
    EXPECT_TRUE(scratch.Entries().empty()) << "temporary files left behind";
  }
};

// The improvement of the root's rule on predictor v, or -1 without one.
double RootImprovementOf(const tree_800::Node& root, int v) {
  for (int i = 0; i < root.GetSplitCount(); ++i) {
    std::unique_ptr<tree_800::SplitRule> s(root.GetSplit(i));
    if (s->GetVariable() != v) continue;
    double e = -1.0;
    EXPECT_TRUE(s->GetStatistic(kImprovement, e));
    return e;
  }
  return -1.0;
}

// Rows [y, x0 (continuous, few distinct values), x1 (nominal), FW, CW], with
// missing values on both predictors.
Rows RandomRows(std::mt19937& gen, int n, int classes, bool regression, int categories) {
  std::uniform_int_distribution<int> value(0, 11);
  std::uniform_int_distribution<int> category(0, categories - 1);
  std::uniform_int_distribution<int> frequency(1, 3);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Rows rows;
  for (int i = 0; i < n; ++i) {
    const double x0 = unit(gen) < 0.1 ? kMiss : static_cast<double>(value(gen));
    const double x1 = unit(gen) < 0.1 ? kMiss : static_cast<double>(category(gen));
    double y = 0.0;
    const double signal = (x0 == kMiss ? 5.0 : x0) / 11.0 + (x1 == kMiss ? 0.0 : 0.1 * x1);
    if (regression) {
      y = 3.0 * signal + unit(gen);
    } else {
      y = static_cast<double>(
          std::min(classes - 1, static_cast<int>((signal + unit(gen)) * classes / 2.0)));
    }
    rows.push_back({y, x0, x1, static_cast<double>(frequency(gen)), 0.5 + unit(gen)});
  }
  return rows;
}

// The best root split of predictor v over every cut (v = 0) or grouping
// (v = 1) whose sides each hold at least `minimum` in frequency weight of the
// rows valid on v; -1 when none. Classification with equal priors, scored by
// SplitScoreOf; regression by the least-squares decrease over the learning
// sample's weight.
double BruteBest(const Rows& rows, int v, bool regression, int classes, int kind, double minimum) {
  const std::size_t col = static_cast<std::size_t>(1 + v);
  std::vector<int> all;
  for (int i = 0; i < static_cast<int>(rows.size()); ++i) all.push_back(i);
  const std::vector<double> xs = cartree_test::ValidValues(rows, all, v);
  double rootWeight = 0.0;
  std::vector<double> totals(static_cast<std::size_t>(classes), 0.0);
  for (const auto& r : rows) {
    rootWeight += r[3] * r[4];
    if (!regression && !cartree_test::MissingAt(r, v))
      totals[static_cast<std::size_t>(r[0])] += r[3] * r[4];
  }
  const std::vector<double> priors(totals.size(), regression ? 0.0 : 1.0 / classes);
  double best = -1.0;
  for (const auto& goesLeft : cartree_test::SplitCandidates(v == 1, xs)) {
    double countL = 0.0, countR = 0.0;
    long double wl = 0, sl = 0, wr = 0, sr = 0;
    std::vector<double> cl(totals.size(), 0.0), cr(totals.size(), 0.0);
    for (const auto& r : rows) {
      if (cartree_test::MissingAt(r, v)) continue;
      const double w = r[3] * r[4];
      const bool left = goesLeft(r[col]);
      (left ? countL : countR) += r[3];
      (left ? wl : wr) += w;
      (left ? sl : sr) += w * r[0];
      if (!regression) (left ? cl : cr)[static_cast<std::size_t>(r[0])] += w;
    }
    if (countL < minimum || countR < minimum) continue;
    double score = 0.0;
    if (regression) {
      const long double d = sl / wl - sr / wr;
      score = static_cast<double>(wl * wr * d * d / ((wl + wr) * rootWeight));
    } else {
      score = cartree_test::SplitScoreOf(kind, priors, totals, {}, cl, cr);
    }
    best = std::max(best, score);
  }
  return best;
}

struct RestrictCase {
  bool regression;
  int classes;
  int kind;  // impurity measure
  bool exact;
};

class RestrictedSearch : public ::testing::TestWithParam<RestrictCase> {};

TEST_P(RestrictedSearch, EveryPredictorsBestIsTheBestSplitLeavingNoSmallChild) {
  const RestrictCase c = GetParam();
  std::mt19937 gen(c.regression ? 41u : 40u + static_cast<unsigned>(c.kind + 3 * c.exact));
  const int target = c.regression ? tree_800::Continuous : tree_800::Nominal;
  const std::vector<int> levels = {tree_800::Continuous, tree_800::Nominal};
  int restricted = 0;
  for (int round = 0; round < 24; ++round) {
    const Rows rows = RandomRows(gen, 40 + round, c.classes, c.regression, 6);
    for (int minChild : {1, 15, 30, 45}) {
      SCOPED_TRACE(testing::Message() << "round " << round << " min child " << minChild);
      Grown grown(target, levels, rows, true, tree_800::RestrictSmallChild, minChild, 0.0, c.kind,
                  c.exact);
      ASSERT_NE(grown.tree, nullptr);
      const tree_800::Node& root = *grown.tree->GetRoot();
      for (int v = 0; v < 2; ++v) {
        const double want = BruteBest(rows, v, c.regression, c.classes, c.kind, minChild);
        const double unrestricted = BruteBest(rows, v, c.regression, c.classes, c.kind, 0.0);
        if (want >= 0.0 && want < unrestricted - 1e-9) ++restricted;
        const double got = RootImprovementOf(root, v);
        SCOPED_TRACE(testing::Message() << "predictor " << v);
        if (want < 0.0) {
          EXPECT_LT(got, 0.0) << "a split leaving a small child was kept";
        } else {
          EXPECT_NEAR(got, want, cartree_test::ReferenceTolerance(want));
        }
      }
    }
  }
  // The restriction changed the best split of many predictors.
  EXPECT_GT(restricted, 10);
}

INSTANTIATE_TEST_SUITE_P(Cases, RestrictedSearch,
                         ::testing::Values(RestrictCase{false, 2, cartree_test::kGini, false},
                                           RestrictCase{false, 3, cartree_test::kGini, false},
                                           RestrictCase{false, 3, cartree_test::kTwoing, false},
                                           RestrictCase{false, 2, cartree_test::kGini, true},
                                           RestrictCase{false, 3, cartree_test::kTwoing, true},
                                           RestrictCase{true, 0, 0, false},
                                           RestrictCase{true, 0, 0, true}));

// Eight records in one predictor: targets 0 0 0 0 0 0 1 1 at x = 1..8
// (unit weights). The best cut, between 6 and 7, leaves 2 records on the
// right. With a minimum child of 3 the documented rule makes the root a
// leaf; the restricted search takes the best cut leaving 3 on each side or
// more: between 5 and 6 (left 0 0 0 0 0, right 0 1 1).
TEST(MinChildRule, UndoLeavesALeafWhereRestrictSplitsAtTheBestAllowedCut) {
  Rows rows;
  for (int i = 1; i <= 8; ++i) rows.push_back({i >= 7 ? 1.0 : 0.0, static_cast<double>(i)});
  const std::vector<int> levels = {tree_800::Continuous};
  {
    Grown undo(tree_800::Nominal, levels, rows, false, tree_800::UndoSmallChild, 3);
    ASSERT_NE(undo.tree, nullptr);
    undo.tree->GrowBranch(nullptr);
    EXPECT_EQ(undo.tree->GetRoot()->GetChildCount(), 0);
  }
  Grown restrict(tree_800::Nominal, levels, rows, false, tree_800::RestrictSmallChild, 3);
  ASSERT_NE(restrict.tree, nullptr);
  const tree_800::Node& root = * restrict.tree->GetRoot();
  ASSERT_GE(root.GetSplitCount(), 1);
  std::unique_ptr<tree_800::SplitRule> split(root.GetSplit(0));
  const auto* ordered = dynamic_cast<const tree_800::OSplitRule*>(split->GetImp());
  ASSERT_NE(ordered, nullptr);
  const double cut = ordered->GetFirstBound();
  EXPECT_DOUBLE_EQ(cut, 5.5);
  // Equal priors: p(0) = 1/2, p(1) = 1/2; left 5/6 of class 0's half, right
  // 1/6 of class 0 and all of class 1. Gini decrease by hand:
  // node 1/2; left pL = 5/12, pure; right pR = 7/12 with shares 1/7, 6/7.
  const double want = 0.5 - (7.0 / 12.0) * (1.0 - (1.0 / 49.0 + 36.0 / 49.0));
  double e = 0.0;
  ASSERT_TRUE(split->GetStatistic(kImprovement, e));
  EXPECT_NEAR(e, want, 1e-12);
  restrict.tree->GrowBranch(nullptr);
  ASSERT_EQ(root.GetChildCount(), 2);
  EXPECT_EQ(root.GetChild(0)->GetCount(0), 5.0);
  EXPECT_EQ(root.GetChild(1)->GetCount(0), 3.0);
}

// The percentage minimum restricts alike: 40% of 8 records leaves cuts with
// at least 4 on each side, the middle one here.
TEST(MinChildRule, ThePercentMinimumRestrictsAsTheCountDoes) {
  Rows rows;
  for (int i = 1; i <= 8; ++i) rows.push_back({i >= 7 ? 1.0 : 0.0, static_cast<double>(i)});
  Grown restrict(tree_800::Nominal, {tree_800::Continuous}, rows, false,
                 tree_800::RestrictSmallChild, 0, 40.0);
  ASSERT_NE(restrict.tree, nullptr);
  std::unique_ptr<tree_800::SplitRule> split(restrict.tree->GetRoot()->GetSplit(0));
  const auto* ordered = dynamic_cast<const tree_800::OSplitRule*>(split->GetImp());
  ASSERT_NE(ordered, nullptr);
  const double cut = ordered->GetFirstBound();
  EXPECT_DOUBLE_EQ(cut, 4.5);
}

// With no split leaving both children large enough the restricted root is a
// leaf too, with no split left.
TEST(MinChildRule, RestrictWithNoAllowedSplitLeavesALeaf) {
  Rows rows;
  for (int i = 1; i <= 8; ++i) rows.push_back({i >= 7 ? 1.0 : 0.0, static_cast<double>(i)});
  Grown restrict(tree_800::Nominal, {tree_800::Continuous}, rows, false,
                 tree_800::RestrictSmallChild, 5);
  ASSERT_NE(restrict.tree, nullptr);
  EXPECT_EQ(restrict.tree->GetRoot()->GetSplitCount(), 0);
  restrict.tree->GrowBranch(nullptr);
  EXPECT_EQ(restrict.tree->GetRoot()->GetChildCount(), 0);
}

}  // namespace
