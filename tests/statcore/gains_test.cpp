// Gains tables on small trees built by hand, whose leaf figures are worked
// out below from the counts, the priors and the profits.
#include "cartree/gains.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "cart/tree_reference.h"
#include "cartree/alg_settings.h"
#include "cartree/core_settings.h"
#include "cartree/environment.h"
#include "cartree/factory.h"
#include "cartree/missing.h"
#include "cartree/node.h"
#include "cartree/status.h"
#include "cartree/stop_rule.h"
#include "cartree/summaries.h"
#include "cartree/tree_algorithm.h"
#include "foundation/growth_threads.h"
#include "foundation/scratch_dir.h"
#include "model/o_split_rule.h"
#include "model/priors_imp.h"
#include "statcore/gains_imp.h"
#include "statcore/stat_node_imp.h"

namespace {

using statcom_800::ComputeGainsTable;
using statcom_800::StatNodeImp;
using statcom_800::TreeContext;
using tree_800::Gains;
using tree_800::GainsSpec;
using tree_800::Node;

const double kMissing = tree_800::SystemMissing();

class TestNode : public StatNodeImp {
 public:
  explicit TestNode(TreeContext* context) : StatNodeImp(context) {}
  explicit TestNode(const TestNode& parent) : StatNodeImp(parent) {}
  StatNodeImp* CreateChild() override { return new TestNode(*this); }
  int Expand(statcom_800::StopState&, tree_800::ProgressListener*, statcom_800::TreeProgressReport*,
             const tree_800::SplitRuleImp*) override {
    return 0;
  }
};

void Split(StatNodeImp* node) {
  auto* rule = new tree_800::OSplitRule(kMissing, 0);
  rule->SetCut(1.0);
  rule->SetStatistic(tree_800::ImprovementStatistic, 0.1);
  rule->SetMajority(0, 0.5);
  node->AddSplit(rule, false);
  node->MakeChildren();
}

StatNodeImp* Child(StatNodeImp* node, int i) {
  return static_cast<StatNodeImp*>(node->GetChild(i));
}

// A classification tree over three classes with equal priors:
//   root {40, 40, 20} -> A {30, 5, 5}, X {10, 35, 15}; X -> B {5, 30, 5}, C {5, 5, 10}.
// p(t) = (n0/40 + n1/40 + n2/20) / 3: A 0.375, B 0.375, C 0.25.
// p(j | t) = n_j / N_j / 3 / p(t):
//   A {2/3, 1/9, 2/9}, B {1/9, 2/3, 2/9}, C {1/6, 1/6, 2/3}, root {1/3, 1/3, 1/3}.
struct ClassTree {
  explicit ClassTree(int validation = 0) {
    std::unique_ptr<tree_800::CoreSettings> core(cart_800::AlgorithmFactory::CreateCoreSettings());
    core->GetTarget()->SetMeasurementLevel(0);
    core->GetTarget()->SetCategoryCount(3);
    core->AddPredictor()->SetMeasurementLevel(2);
    settings = cart_800::AlgorithmFactory::CreateAlgSettings(*core);
    if (validation != 0) settings->GetValidationSpec()->SetMethod(validation);
    context.SetSettings(settings);
    const double rootCounts[3] = {40, 40, 20};
    dynamic_cast<tree_800::PriorsImp&>(
        *dynamic_cast<tree_800::CCartSettings&>(*settings).GetPriors())
        .Prepare(3, 3, rootCounts, nullptr);
    root.reset(new TestNode(&context));
    Split(root.get());
    Split(Child(root.get(), 1));
    a = Child(root.get(), 0);
    b = Child(Child(root.get(), 1), 0);
    c = Child(Child(root.get(), 1), 1);
    Fill(a, {30, 5, 5});
    Fill(b, {5, 30, 5});
    Fill(c, {5, 5, 10});
    Predict(root.get());
  }

  void Fill(StatNodeImp* leaf, const std::vector<double>& counts) {
    for (StatNodeImp* node = leaf; node != nullptr;
         node = static_cast<StatNodeImp*>(node->GetParent())) {
      for (std::size_t j = 0; j < counts.size(); ++j) {
        if (counts[j] > 0) node->AddTrainingCase(static_cast<double>(j), counts[j], 1.0);
      }
    }
  }

  void Predict(StatNodeImp* node) {
    node->UpdateClassPrediction();
    for (int i = 0; i < node->GetChildCount(); ++i) Predict(Child(node, i));
  }

  // Test records: A {10, 0, 0}, B {0, 10, 10}, C none.
  void PassTestSample() {
    Reset(root.get());
    for (int k = 0; k < 10; ++k) {
      AddTest(a, 0);
      AddTest(b, 1);
      AddTest(b, 2);
    }
    Finish(root.get());
  }
  void Reset(StatNodeImp* node) {
    node->ResetTestSummary();
    for (int i = 0; i < node->GetChildCount(); ++i) Reset(Child(node, i));
  }
  void AddTest(StatNodeImp* leaf, int y) {
    for (StatNodeImp* node = leaf; node != nullptr;
         node = static_cast<StatNodeImp*>(node->GetParent())) {
      node->AddTestCase(y, 1.0);
    }
  }
  void Finish(StatNodeImp* node) {
    node->FinishTestPass();
    for (int i = 0; i < node->GetChildCount(); ++i) Finish(Child(node, i));
  }

  VxTree_800::VxStatus Compute(const GainsSpec& spec, Gains& out) {
    return ComputeGainsTable(root.get(), settings, spec, out);
  }

  TreeContext context;
  tree_800::AlgSettings* settings;
  std::unique_ptr<StatNodeImp> root;
  StatNodeImp* a;
  StatNodeImp* b;
  StatNodeImp* c;
};

void ExpectStatus(const VxTree_800::VxStatus& status, int code, int severity) {
  EXPECT_EQ(status.GetCode(), code);
  EXPECT_EQ(status.GetSeverity(), severity);
}

// Checks the table cell by cell: expected[row][i] is column columns[i].
void ExpectTable(const Gains& gains, const std::vector<int>& columns,
                 const std::vector<std::vector<double>>& expected, bool allRows = true) {
  if (allRows) {
    ASSERT_EQ(gains.GetRowCount(), static_cast<int>(expected.size()));
  } else {
    ASSERT_GE(gains.GetRowCount(), static_cast<int>(expected.size()));
  }
  for (std::size_t r = 0; r < expected.size(); ++r) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const double want = expected[r][i];
      const double got = gains.GetValue(static_cast<int>(r), columns[i]);
      if (want == kMissing) {
        EXPECT_EQ(got, kMissing) << "row " << r << " column " << columns[i];
      } else {
        EXPECT_NEAR(got, want, 1e-9) << "row " << r << " column " << columns[i];
      }
    }
  }
}

std::vector<int> PresentColumns(const Gains& gains) {
  std::vector<int> present;
  for (int c = -1; c <= 14; ++c) {
    if (gains.IsColumnPresent(c)) present.push_back(c);
  }
  return present;
}

std::vector<const Node*> Nodes(const Gains& gains, int row) {
  std::vector<const Node*> nodes;
  for (int i = 0; i < gains.GetNodeCount(row); ++i) nodes.push_back(gains.GetNode(row, i));
  return nodes;
}

// Target category 1: response p(1 | t) = A 1/9, B 2/3, C 1/6, root 1/3; rows
// by decreasing response B, C, A.
TEST(Gains, TargetCategoryNodeByNode) {
  ClassTree tree;
  GainsSpec spec;
  spec.SetTargetCategory(1);
  Gains gains;
  // The profits were left empty: category 1's was 0, not 1.
  ExpectStatus(tree.Compute(spec, gains), VxTree_800::kGainsValuesReplaced, 1);
  EXPECT_EQ(PresentColumns(gains), (std::vector<int>{0, 1, 2, 3, 4, 5, 8, 9, 10}));
  ExpectTable(gains, {0, 1, 2, 3, 4, 5, 8, 9, 10},
              {
                  {40, 37.5, 30, 75, 200.0 / 3, 200, 30, 75, 200.0 / 3},
                  {20, 25, 5, 12.5, 100.0 / 6, 50, 5, 12.5, 100.0 / 6},
                  {40, 37.5, 5, 12.5, 100.0 / 9, 100.0 / 3, 5, 12.5, 100.0 / 9},
              });
  EXPECT_EQ(Nodes(gains, 0), (std::vector<const Node*>{tree.b}));
  EXPECT_EQ(Nodes(gains, 1), (std::vector<const Node*>{tree.c}));
  EXPECT_EQ(Nodes(gains, 2), (std::vector<const Node*>{tree.a}));
  EXPECT_EQ(gains.GetValue(3, 0), kMissing);
  EXPECT_EQ(gains.GetValue(0, 11), kMissing);
  EXPECT_EQ(gains.GetNode(0, 1), nullptr);
  EXPECT_EQ(gains.GetNodeCount(-1), 0);

  // Profits 0, 1, 0 already: no warning, same table; reversed on request.
  GainsSpec given;
  given.SetTargetCategory(1);
  given.SetProfit(1, 1.0);
  given.SetDescending(0);
  ExpectStatus(tree.Compute(given, gains), VxTree_800::kSuccess, 0);
  ASSERT_EQ(gains.GetRowCount(), 3);
  EXPECT_EQ(Nodes(gains, 0), (std::vector<const Node*>{tree.a}));
  EXPECT_EQ(Nodes(gains, 2), (std::vector<const Node*>{tree.b}));
}

// Running sums over B, C, A; the mean response weighted by p(t):
// 2/3; 2/3 + (1/6 - 2/3) x 0.25 / 0.625 = 7/15; 7/15 + (1/9 - 7/15) x 0.375 = 1/3.
// The index divides by the prior of category 1, 1/3.
TEST(Gains, TargetCategoryCumulative) {
  ClassTree tree;
  GainsSpec spec;
  spec.SetTargetCategory(1);
  spec.SetCumulative(true);
  Gains gains;
  tree.Compute(spec, gains);
  ExpectTable(gains, {0, 1, 2, 3, 4, 5},
              {
                  {40, 37.5, 30, 75, 200.0 / 3, 200},
                  {60, 62.5, 35, 87.5, 700.0 / 15, 140},
                  {100, 100, 40, 100, 100.0 / 3, 100},
              });
  EXPECT_EQ(Nodes(gains, 1), (std::vector<const Node*>{tree.c}));
}

// Percentiles of N = 100 over B (40), C (20), A (40). At w: P = s + (w - u)
// l / m, D = g + (h - g)(P - s) / P, E = t + (w - u) e / m.
TEST(Gains, TargetCategoryPercentiles) {
  ClassTree tree;
  GainsSpec spec;
  spec.SetTargetCategory(1);
  spec.SetPercentiles(true);
  Gains gains;
  tree.Compute(spec, gains);
  EXPECT_EQ(PresentColumns(gains), (std::vector<int>{2, 3, 4, 5, 6, 7, 8, 9, 10}));
  const double h = 2.0 / 3;
  // w = 70: inside A after B and C: P = 0.625 + 10 x 0.375 / 40 = 0.71875.
  const double d70 = 7.0 / 15 + (1.0 / 9 - 7.0 / 15) * 0.09375 / 0.71875;
  const double d80 = 7.0 / 15 + (1.0 / 9 - 7.0 / 15) * 0.1875 / 0.8125;
  const double d90 = 7.0 / 15 + (1.0 / 9 - 7.0 / 15) * 0.28125 / 0.90625;
  ExpectTable(gains, {6, 7, 2, 3, 4, 5},
              {
                  {10, 10, 7, 18.75, 100 * h, 200},
                  {20, 20, 15, 37.5, 100 * h, 200},
                  {30, 30, 22, 56.25, 100 * h, 200},
                  {40, 40, 30, 75, 100 * h, 200},
                  // w = 50: P = 0.375 + 10 x 0.25 / 20 = 0.5; E = 30 + 2.5.
                  {50, 50, 32, 81.25, 100 * (h + (1.0 / 6 - h) * 0.125 / 0.5),
                   300 * (h + (1.0 / 6 - h) * 0.125 / 0.5)},
                  {60, 60, 35, 87.5, 700.0 / 15, 140},
                  {70, 70, 36, 90.625, 100 * d70, 300 * d70},
                  {80, 80, 37, 93.75, 100 * d80, 300 * d80},
                  {90, 90, 38, 96.875, 100 * d90, 300 * d90},
                  {100, 100, 40, 100, 100.0 / 3, 100},
              });
  // The 50% row lies wholly in C: B ended exactly at 40%.
  EXPECT_EQ(Nodes(gains, 4), (std::vector<const Node*>{tree.c}));
  EXPECT_EQ(Nodes(gains, 5), (std::vector<const Node*>{tree.c}));
  EXPECT_EQ(Nodes(gains, 6), (std::vector<const Node*>{tree.a}));

  // Step 30: 30, 60, 90; the 60% row spans the end of B and all of C.
  spec.SetPercentileStep(30);
  tree.Compute(spec, gains);
  ExpectTable(gains, {6, 7, 2, 3, 4, 5},
              {
                  {30, 30, 22, 56.25, 100 * h, 200},
                  {60, 60, 35, 87.5, 700.0 / 15, 140},
                  {90, 90, 38, 96.875, 100 * d90, 300 * d90},
              });
  EXPECT_EQ(Nodes(gains, 0), (std::vector<const Node*>{tree.b}));
  EXPECT_EQ(Nodes(gains, 1), (std::vector<const Node*>{tree.b, tree.c}));
  EXPECT_EQ(Nodes(gains, 2), (std::vector<const Node*>{tree.a}));
}

// Revenues {10, 0, 5}, expenses 2 each: profits {8, -2, 3}. Average profit
// sum_j p(j | t) profit_j: A 16/3 - 2/9 + 2/3 = 52/9, B 8/9 - 4/3 + 2/3 = 2/9,
// C 4/3 - 1/3 + 2 = 3, root 3. Average expense 2 everywhere.
TEST(Gains, ProfitsNodeByNodeAndPercentiles) {
  ClassTree tree;
  GainsSpec spec;
  for (int j = 0; j < 3; ++j) spec.SetExpense(j, 2.0);
  spec.SetRevenue(0, 10.0);
  spec.SetRevenue(2, 5.0);
  Gains gains;
  ExpectStatus(tree.Compute(spec, gains), VxTree_800::kSuccess, 0);
  EXPECT_EQ(PresentColumns(gains), (std::vector<int>{0, 1, 4, 5, 11, 12, 13}));
  ExpectTable(gains, {0, 1, 4, 5, 11, 12, 13},
              {
                  {40, 37.5, 52.0 / 9, 100 * 52.0 / 27, 52.0 / 9, 2, 100 * 26.0 / 9},
                  {20, 25, 3, 100, 3, 2, 150},
                  {40, 37.5, 2.0 / 9, 100 * 2.0 / 27, 2.0 / 9, 2, 100.0 / 9},
              });
  EXPECT_EQ(Nodes(gains, 0), (std::vector<const Node*>{tree.a}));

  // The percentile table's 50% row: A fully (s = 0.375, g = 52/9), then 10 of
  // C's 20: P = 0.5, D = 52/9 + (3 - 52/9) x 0.125 / 0.5; the index divides by
  // the root's average profit 3.
  spec.SetPercentiles(true);
  tree.Compute(spec, gains);
  ASSERT_EQ(gains.GetRowCount(), 10);
  const double d = 52.0 / 9 + (3 - 52.0 / 9) * 0.25;
  ExpectTable(gains, {6, 7, 4, 5, 11, 12},
              {{10, 10, 52.0 / 9, 100 * 52.0 / 27, 52.0 / 9, 2},
               {20, 20, 52.0 / 9, 100 * 52.0 / 27, 52.0 / 9, 2},
               {30, 30, 52.0 / 9, 100 * 52.0 / 27, 52.0 / 9, 2},
               {40, 40, 52.0 / 9, 100 * 52.0 / 27, 52.0 / 9, 2},
               {50, 50, d, 100 * d / 3, d, 2}},
              false);
  EXPECT_FALSE(gains.IsColumnPresent(0));
}

// Expenses that differ by class, {1, 3, 2}, with revenues {10, 0, 5}: profits
// {9, -3, 3}. Per node, sum_j p(j | t) x: expense A 2/3 + 1/3 + 4/9 = 13/9,
// B 1/9 + 2 + 4/9 = 23/9, C 1/6 + 1/2 + 4/3 = 2; profit A 6 - 1/3 + 2/3 = 19/3,
// B 1 - 2 + 2/3 = -1/3, C 3/2 - 1/2 + 2 = 3; root 2 and 3. Rows A, C, B; the
// cumulative rows average over p(t) (0.375, 0.25, 0.375), never sum:
//   A: profit 19/3, expense 13/9, return 100 x 57/13;
//   A + C: profit (0.375 x 19/3 + 0.25 x 3) / 0.625 = 5, expense
//   (0.375 x 13/9 + 0.25 x 2) / 0.625 = 5/3, return 300;
//   all: profit 3, expense 2, return 150.
TEST(Gains, CumulativeExpensesThatDifferByClass) {
  ClassTree tree;
  GainsSpec spec;
  const double revenue[3] = {10, 0, 5}, expense[3] = {1, 3, 2};
  for (int j = 0; j < 3; ++j) {
    spec.SetRevenue(j, revenue[j]);
    spec.SetExpense(j, expense[j]);
  }
  Gains gains;
  ExpectStatus(tree.Compute(spec, gains), VxTree_800::kSuccess, 0);
  ExpectTable(gains, {0, 1, 4, 5, 11, 12, 13},
              {
                  {40, 37.5, 19.0 / 3, 100 * 19.0 / 9, 19.0 / 3, 13.0 / 9, 100 * 57.0 / 13},
                  {20, 25, 3, 100, 3, 2, 150},
                  {40, 37.5, -1.0 / 3, -100.0 / 9, -1.0 / 3, 23.0 / 9, -100.0 * 3 / 23},
              });
  spec.SetCumulative(true);
  ExpectStatus(tree.Compute(spec, gains), VxTree_800::kSuccess, 0);
  ExpectTable(gains, {0, 1, 4, 5, 11, 12, 13},
              {
                  {40, 37.5, 19.0 / 3, 100 * 19.0 / 9, 19.0 / 3, 13.0 / 9, 100 * 57.0 / 13},
                  {60, 62.5, 5, 100 * 5.0 / 3, 5, 5.0 / 3, 300},
                  {100, 100, 3, 100, 3, 2, 150},
              });
}

// A regression tree: root {1, 5, 7, 0.5, 1.5, 1}, mean 8/3; leaves
// L1 {1} (mean 1), L2 {5, 7} (mean 6), L3 {0.5, 1.5, 1} (mean 1). L1 and L3
// tie on the response and the larger count comes first.
TEST(Gains, RegressionTreeShowsCountsMeansAndIndexOnly) {
  TreeContext context;
  std::unique_ptr<tree_800::CoreSettings> core(cart_800::AlgorithmFactory::CreateCoreSettings());
  core->GetTarget()->SetMeasurementLevel(2);
  core->AddPredictor()->SetMeasurementLevel(2);
  tree_800::AlgSettings* settings = cart_800::AlgorithmFactory::CreateAlgSettings(*core);
  context.SetSettings(settings);
  TestNode root(&context);
  Split(&root);
  Split(Child(&root, 1));
  StatNodeImp* l1 = Child(&root, 0);
  StatNodeImp* l2 = Child(Child(&root, 1), 0);
  StatNodeImp* l3 = Child(Child(&root, 1), 1);
  auto add = [](StatNodeImp* leaf, double y) {
    for (StatNodeImp* node = leaf; node != nullptr;
         node = static_cast<StatNodeImp*>(node->GetParent())) {
      node->AddTrainingCase(y, 1.0, 1.0);
    }
  };
  add(l1, 1);
  add(l2, 5);
  add(l2, 7);
  add(l3, 0.5);
  add(l3, 1.5);
  add(l3, 1);

  GainsSpec spec;
  Gains gains;
  ExpectStatus(ComputeGainsTable(&root, settings, spec, gains), VxTree_800::kSuccess, 0);
  EXPECT_EQ(PresentColumns(gains), (std::vector<int>{0, 1, 4, 5, 11}));
  ExpectTable(gains, {0, 1, 4, 5, 11},
              {{2, 100.0 / 3, 6, 225, 6}, {3, 50, 1, 37.5, 1}, {1, 100.0 / 6, 1, 37.5, 1}});
  EXPECT_EQ(Nodes(gains, 0), (std::vector<const Node*>{l2}));
  EXPECT_EQ(Nodes(gains, 1), (std::vector<const Node*>{l3}));
  EXPECT_EQ(Nodes(gains, 2), (std::vector<const Node*>{l1}));

  spec.SetCumulative(true);
  ComputeGainsTable(&root, settings, spec, gains);
  // Running means 6; 6 + (1 - 6) x 0.5 / (5/6) = 3; 3 + (1 - 3) x (1/6) = 8/3.
  ExpectTable(gains, {0, 1, 4, 5},
              {{2, 100.0 / 3, 6, 225}, {5, 250.0 / 3, 3, 112.5}, {6, 100, 8.0 / 3, 100}});

  // A target category on a regression tree is refused and the table kept.
  GainsSpec target;
  target.SetTargetCategory(0);
  ExpectStatus(ComputeGainsTable(&root, settings, target, gains),
               VxTree_800::kGainsCategoryOnRegression, -1);
  EXPECT_EQ(gains.GetRowCount(), 3);
  EXPECT_NEAR(gains.GetValue(2, 4), 8.0 / 3, 1e-12);
}

// Test records A {10, 0, 0}, B {0, 10, 10}, C none: p_test(t) = A 1/3, B 2/3,
// C 0; p_test(1 | B) = 1/2, p_test(1 | A) = 0, C has none.
TEST(Gains, TestSampleRowsSortByTheLearningResponseUnlessTestOnly) {
  ClassTree tree(1);
  GainsSpec spec;
  spec.SetTargetCategory(1);
  spec.SetProfit(1, 1.0);
  spec.SetSample(1);
  Gains gains;
  ExpectStatus(tree.Compute(spec, gains), VxTree_800::kTestSampleUnusable, -1);
  EXPECT_FALSE(gains.HasTable());

  tree.PassTestSample();
  ExpectStatus(tree.Compute(spec, gains), VxTree_800::kSuccess, 0);
  // Learning order B, C, A.
  ExpectTable(gains, {0, 1, 2, 3, 4, 5},
              {{20, 200.0 / 3, 10, 100, 50, 150},
               {0, 0, 0, 0, kMissing, kMissing},
               {10, 100.0 / 3, 0, 0, 0, 0}});
  EXPECT_EQ(Nodes(gains, 1), (std::vector<const Node*>{tree.c}));

  spec.SetTestOnly(1);
  tree.Compute(spec, gains);
  // By the test response: B, A, then C without one.
  EXPECT_EQ(Nodes(gains, 0), (std::vector<const Node*>{tree.b}));
  EXPECT_EQ(Nodes(gains, 1), (std::vector<const Node*>{tree.a}));
  EXPECT_EQ(Nodes(gains, 2), (std::vector<const Node*>{tree.c}));
  EXPECT_EQ(gains.GetValue(1, 4), 0.0);
}

TEST(Gains, RefusalsAndWarnings) {
  ClassTree learning;
  Gains gains;
  GainsSpec first;
  first.SetTargetCategory(1);
  learning.Compute(first, gains);
  ASSERT_EQ(gains.GetRowCount(), 3);

  struct Case {
    const char* name;
    int sample;
    int testOnly;
    int target;
    int code;
    int severity;
  };
  const Case cases[] = {
      {"test sample without test validation", 1, 0, -1, VxTree_800::kGainsNotTestSample, -1},
      {"test-only on the learning sample", 0, 1, -1, VxTree_800::kGainsTestOptionCleared, 1},
      {"the later warning wins", 0, 1, 2, VxTree_800::kGainsValuesReplaced, 1},
      {"target category outside the classes", 0, 0, 3, VxTree_800::kInvalidArgument, -1},
  };
  for (const Case& c : cases) {
    Gains out(gains);
    GainsSpec spec;
    spec.SetSample(c.sample);
    spec.SetTestOnly(c.testOnly);
    spec.SetTargetCategory(c.target);
    VxTree_800::VxStatus status = learning.Compute(spec, out);
    EXPECT_EQ(status.GetCode(), c.code) << c.name;
    EXPECT_EQ(status.GetSeverity(), c.severity) << c.name;
    if (c.severity < 0) {
      // The table held before is untouched.
      EXPECT_EQ(out.GetValue(0, 4), gains.GetValue(0, 4)) << c.name;
      EXPECT_TRUE(out.IsColumnPresent(8)) << c.name;
    } else {
      EXPECT_EQ(out.GetRowCount(), 3) << c.name;
    }
  }
  // The learning table after the cleared option: no reference cells, so the
  // columns sit where the learning table has them.
  GainsSpec cleared;
  cleared.SetTestOnly(1);
  learning.Compute(cleared, gains);
  EXPECT_NEAR(gains.GetValue(0, 0), 40, 1e-12);
  // No profits given: every average profit is 0, and so is the root's.
  EXPECT_EQ(gains.GetValue(0, 11), 0.0);
  EXPECT_EQ(gains.GetValue(0, 5), kMissing);

  ExpectStatus(ComputeGainsTable(nullptr, learning.settings, first, gains), VxTree_800::kNoTree,
               -1);
}

}  // namespace

// ---------------------------------------------------------------------------
// Gains of grown trees through the tree-algorithm interface, against the
// leaves' class counts read from the nodes.

namespace {

using Rows = std::vector<std::vector<double>>;

Rows ThreeClassRows(int count, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Rows rows;
  for (int i = 0; i < count; ++i) {
    double x0 = std::round(u(rng) * 50) / 50;
    double x1 = std::round(u(rng) * 50) / 50;
    double y = x0 < 0.3 ? 0 : (x1 < 0.5 ? 1 : 2);
    if (u(rng) < 0.25) y = std::floor(u(rng) * 3);
    rows.push_back({y, x0, x1});
  }
  return rows;
}

void Leaves(const Node* node, std::vector<const Node*>& out) {
  if (node->GetChildCount() == 0) {
    out.push_back(node);
    return;
  }
  for (int i = 0; i < node->GetChildCount(); ++i) Leaves(node->GetChild(i), out);
}

TEST(Gains, GrownTreeMatchesTheLeavesCounts) {
  const Rows rows = ThreeClassRows(300, 4);
  const Rows testRows = ThreeClassRows(150, 5);
  for (int sample : {0, 1}) {
    cartree_test::ScratchDir scratch;
    VxTree_800::EnvironmentSettings env;
    env.SetTempDirectory(scratch.Path().c_str());
    env.SetThreadCount(cartree_test::kGrowthThreads);
    std::unique_ptr<tree_800::CoreSettings> core(cart_800::AlgorithmFactory::CreateCoreSettings());
    core->GetTarget()->SetMeasurementLevel(0);
    core->AddPredictor()->SetMeasurementLevel(2);
    core->AddPredictor()->SetMeasurementLevel(2);
    std::unique_ptr<tree_800::AlgSettings> settings(
        cart_800::AlgorithmFactory::CreateAlgSettings(*core));
    settings->GetStopRule()->SetMinParentCases(20);
    settings->GetStopRule()->SetMinChildCases(10);
    if (sample == 1) settings->GetValidationSpec()->SetMethod(1);
    cartree_test::TableIterator train(&rows);
    cartree_test::TableIterator test(&testRows);
    std::unique_ptr<tree_800::TreeAlgorithm> tree(cart_800::AlgorithmFactory::CreateTree(
        *settings, train, sample == 1 ? &test : nullptr, &env));
    ASSERT_NE(tree, nullptr);
    ASSERT_FALSE(tree->Grow().IsError());
    tree->GrowBranch(nullptr);
    if (sample == 1) {
      ASSERT_TRUE(tree->ApplyTestSample(nullptr).IsOK());
    }

    // Equal priors 1/3: p(t) = sum_j n_j / N_j / 3, p(j | t) = n_j / N_j / 3 / p(t).
    const double profit[3] = {4, -1, 2};
    const Node* root = tree->GetRoot();
    const tree_800::ClsInfo* rootInfo = root->GetClsInfo(sample);
    auto response = [&](const Node* node) {
      const tree_800::ClsInfo* info = node->GetClsInfo(sample);
      double pt = 0;
      for (int j = 0; j < 3; ++j) pt += info->GetClassCount(j) / rootInfo->GetClassCount(j) / 3;
      if (pt == 0) return kMissing;
      double r = 0;
      for (int j = 0; j < 3; ++j) {
        r += info->GetClassCount(j) / rootInfo->GetClassCount(j) / 3 / pt * profit[j];
      }
      return r;
    };
    std::vector<const Node*> leaves;
    Leaves(root, leaves);
    ASSERT_GE(leaves.size(), 3u);

    GainsSpec spec;
    spec.SetSample(sample);
    // The test rows sort by their own response.
    spec.SetTestOnly(sample);
    for (int j = 0; j < 3; ++j) spec.SetProfit(j, profit[j]);
    Gains gains;
    ASSERT_TRUE(tree->ComputeGains(spec, gains).IsOK());
    ASSERT_EQ(gains.GetRowCount(), static_cast<int>(leaves.size()));
    std::vector<const Node*> seen;
    for (int r = 0; r < gains.GetRowCount(); ++r) {
      const Node* leaf = gains.GetNode(r, 0);
      seen.push_back(leaf);
      EXPECT_NEAR(gains.GetValue(r, 4), response(leaf), 1e-12) << "sample " << sample;
      EXPECT_NEAR(gains.GetValue(r, 0), leaf->GetCount(sample), 1e-12);
      EXPECT_NEAR(gains.GetValue(r, 5), 100 * response(leaf) / response(root), 1e-9);
      if (r > 0) {
        EXPECT_GE(gains.GetValue(r - 1, 4), gains.GetValue(r, 4) - 1e-10);
      }
    }
    std::sort(seen.begin(), seen.end());
    std::sort(leaves.begin(), leaves.end());
    EXPECT_EQ(seen, leaves);

    // The last cumulative row and the 100% row are the whole sample.
    spec.SetCumulative(true);
    ASSERT_TRUE(tree->ComputeGains(spec, gains).IsOK());
    const int last = gains.GetRowCount() - 1;
    EXPECT_NEAR(gains.GetValue(last, 0), root->GetCount(sample), 1e-9);
    EXPECT_NEAR(gains.GetValue(last, 1), 100, 1e-9);
    EXPECT_NEAR(gains.GetValue(last, 4), response(root), 1e-9);
    EXPECT_NEAR(gains.GetValue(last, 5), 100, 1e-9);
    spec.SetPercentiles(true);
    spec.SetPercentileStep(25);
    ASSERT_TRUE(tree->ComputeGains(spec, gains).IsOK());
    ASSERT_EQ(gains.GetRowCount(), 4);
    EXPECT_NEAR(gains.GetValue(3, 4), response(root), 1e-9);
    EXPECT_EQ(gains.GetValue(3, 7), root->GetCount(sample));
  }
}

}  // namespace
