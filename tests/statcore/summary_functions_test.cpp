#include "statcore/summary_functions.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

#include "cartree/missing.h"
#include "model/cost_imp.h"
#include "model/priors_imp.h"
#include "statcore/stat_cls_info_imp.h"

using statcom_800::StatClsInfoImp;
using tree_800::SystemMissing;

namespace {

StatClsInfoImp Summary(const std::vector<double>& counts) {
  StatClsInfoImp info;
  info.SetClassNumber(static_cast<int>(counts.size()));
  for (std::size_t j = 0; j < counts.size(); ++j) {
    if (counts[j] > 0) info.AddCase(static_cast<int>(j), counts[j]);
  }
  return info;
}

// Equal priors for the classes of the root, prepared as growth prepares them.
tree_800::PriorsImp EqualPriors(const std::vector<double>& rootCounts) {
  tree_800::PriorsImp priors;
  int present = 0;
  for (double c : rootCounts) present += c > 0 ? 1 : 0;
  priors.Prepare(static_cast<int>(rootCounts.size()), present, rootCounts.data(), nullptr);
  return priors;
}

// Root {30, 10}, node {20, 2}, equal priors: b = {1/3, 1/10}, p(t) = 13/30.
class ThirtyTenNode : public ::testing::Test {
 protected:
  ThirtyTenNode() : root(Summary({30, 10})), node(Summary({20, 2})), priors(EqualPriors({30, 10})) {
    cost.CheckSize(2);
  }
  StatClsInfoImp root;
  StatClsInfoImp node;
  tree_800::PriorsImp priors;
  tree_800::CostImp cost;
};

TEST_F(ThirtyTenNode, UnitCostsPredictTheLargerShare) {
  statcom_800::UpdateClassPrediction(node, root, nullptr, nullptr, priors, cost);
  EXPECT_EQ(node.GetPredictedClass(), 0);
  EXPECT_NEAR(node.GetClassProbability(0), (1.0 / 3) / (13.0 / 30), 1e-12);  // 0.7692
  EXPECT_NEAR(node.GetClassProbability(1), 0.1 / (13.0 / 30), 1e-12);        // 0.2308
  EXPECT_NEAR(node.GetNodeProbability(), 13.0 / 30, 1e-12);                  // 0.4333

  const double* p = priors.GetSet(1);
  const int n = priors.GetSetLength(1);
  EXPECT_NEAR(statcom_800::NodeProbability(node, root, p, n), 13.0 / 30, 1e-12);
  EXPECT_NEAR(statcom_800::ClassProbabilityWithPriors(node, root, p, n, 0), 10.0 / 13, 1e-12);
  EXPECT_NEAR(statcom_800::ClassProbabilityWithPriors(node, root, p, n, 1), 3.0 / 13, 1e-12);
  EXPECT_NEAR(statcom_800::CountRatio(node, root, 0), 2.0 / 3, 1e-12);
  EXPECT_NEAR(statcom_800::CountRatio(node, root, 1), 0.2, 1e-12);
  // Predicting 0 misclassifies the class-1 share.
  EXPECT_NEAR(statcom_800::WithinNodeRisk(node, root, p, n, cost.GetMatrix(1)), 3.0 / 13, 1e-12);
  // The root itself has p(t) = 1.
  EXPECT_NEAR(statcom_800::NodeProbability(root, root, p, n), 1.0, 1e-12);
}

TEST_F(ThirtyTenNode, ACostlyMistakeFlipsThePrediction) {
  ASSERT_TRUE(cost.SetCost(0, 1, 5.0));
  statcom_800::UpdateClassPrediction(node, root, nullptr, nullptr, priors, cost);
  // G_0 = 5 x 0.1 = 0.5 > G_1 = 1/3.
  EXPECT_EQ(node.GetPredictedClass(), 1);
  // Costs do not change the probabilities.
  EXPECT_NEAR(node.GetClassProbability(0), 10.0 / 13, 1e-12);
  EXPECT_NEAR(node.GetNodeProbability(), 13.0 / 30, 1e-12);
  // Predicting 1 misclassifies the class-0 share at unit cost.
  EXPECT_NEAR(statcom_800::WithinNodeRisk(node, root, priors.GetSet(1), priors.GetSetLength(1),
                                          cost.GetMatrix(1)),
              10.0 / 13, 1e-12);
}

// A unit-cost 2 x 2 matrix with cost(0, 1) given.
tree_800::CostMatrix TwoByTwo(double cost01) {
  tree_800::CostMatrix m;
  m.MakeUnit(2);
  m.At(0, 1) = cost01;
  return m;
}

TEST(PredictClass, TiesGoToTheLowerClassUnlessItHasNoRecords) {
  struct Case {
    const char* what;
    std::vector<double> weighted;  // counts the costs are computed from
    std::vector<double> plain;     // the summary's own counts, which break ties
    double cost01;
    int predicted;
  };
  const Case cases[] = {
      {"equal shares", {5, 5}, {5, 5}, 1.0, 0},
      // cost(0, 1) = 0 makes G_0 = 0 = G_1 when class 0 is absent.
      {"lower class absent", {0, 4}, {0, 4}, 0.0, 1},
      // Absent by weight only: the plain count decides the tie.
      {"lower class weighted to 0", {0, 4}, {2, 4}, 0.0, 0},
      {"both classes absent", {0, 0}, {0, 0}, 1.0, 0},
  };
  const double root[] = {10, 10};
  const double priors[] = {0.5, 0.5};
  for (const Case& c : cases) {
    statcom_800::ClassPrediction out = statcom_800::PredictClass(
        c.weighted.data(), root, 2, priors, 2, TwoByTwo(c.cost01), c.plain.data());
    EXPECT_EQ(out.fPredictedClass, c.predicted) << c.what;
  }
}

// Expected costs within K x 1e-10 of each other are a tie.
TEST(PredictClass, TheTieToleranceGrowsWithTheClassCount) {
  struct Case {
    int k;
    double excess;  // G_0 - G_1
    int predicted;
  };
  const Case cases[] = {{2, 1.5e-10, 0}, {2, 2.5e-10, 1}, {3, 2.5e-10, 0}, {3, 3.5e-10, 1}};
  for (const Case& c : cases) {
    // Root and node hold one record of classes 0 and 1 (and none of class 2):
    // b = {1, 1, 0}, G_0 = cost(0, 1), G_1 = cost(1, 0) = 1.
    std::vector<double> node(c.k, 0.0), root(c.k, 0.0), priors(c.k, 1.0);
    node[0] = node[1] = root[0] = root[1] = 1.0;
    tree_800::CostMatrix m;
    m.MakeUnit(c.k);
    m.At(0, 1) = 1.0 + c.excess;
    statcom_800::ClassPrediction out = statcom_800::PredictClass(
        node.data(), root.data(), c.k, priors.data(), c.k, m, node.data());
    EXPECT_EQ(out.fPredictedClass, c.predicted) << c.k << " " << c.excess;
  }
}

// A cost of infinity for an error the node cannot make (its class has no
// weight here) must not poison the expected cost of the other classes.
TEST(PredictClass, InfiniteCostOfAnAbsentClassIsHarmless) {
  const double inf = std::numeric_limits<double>::infinity();
  tree_800::CostMatrix m;
  m.MakeUnit(2);
  m.At(0, 1) = inf;
  m.At(1, 0) = inf;
  const double node[] = {5, 0};
  const double root[] = {5, 5};
  const double priors[] = {0.5, 0.5};
  statcom_800::ClassPrediction out = statcom_800::PredictClass(node, root, 2, priors, 2, m, node);
  EXPECT_EQ(out.fPredictedClass, 0);
  EXPECT_EQ(out.fExpectedCosts[0], 0.0);

  // Every prediction infinitely costly: still a class, not -1.
  const double mixed[] = {5, 5};
  out = statcom_800::PredictClass(mixed, root, 2, priors, 2, m, mixed);
  EXPECT_EQ(out.fPredictedClass, 0);
}

TEST(SummaryFunctions, MissingWhereNothingCanBeFormed) {
  const double priors[] = {0.5, 0.5};
  StatClsInfoImp emptyRoot = Summary({0, 0});
  StatClsInfoImp root = Summary({4, 0});
  StatClsInfoImp emptyNode = Summary({0, 0});
  StatClsInfoImp node = Summary({2, 0});
  EXPECT_EQ(statcom_800::NodeProbability(node, emptyRoot, priors, 2), SystemMissing());
  EXPECT_EQ(statcom_800::ClassProbabilityWithPriors(node, emptyRoot, priors, 2, 0),
            SystemMissing());
  // p(t) = 0 for an empty node.
  EXPECT_EQ(statcom_800::NodeProbability(emptyNode, root, priors, 2), 0.0);
  EXPECT_EQ(statcom_800::ClassProbabilityWithPriors(emptyNode, root, priors, 2, 0),
            SystemMissing());
  // A class absent from a non-empty node has probability 0.
  EXPECT_EQ(statcom_800::ClassProbabilityWithPriors(node, root, priors, 2, 1), 0.0);
  EXPECT_EQ(statcom_800::ClassProbabilityWithPriors(node, root, priors, 2, 0), 1.0);
  EXPECT_EQ(statcom_800::CountRatio(node, root, 1), SystemMissing());
  EXPECT_EQ(statcom_800::CountRatio(node, root, 0), 0.5);
  // The risk of an empty node leaves out its missing terms.
  tree_800::CostMatrix unit;
  unit.MakeUnit(2);
  EXPECT_EQ(statcom_800::WithinNodeRisk(emptyNode, root, priors, 2, unit), 0.0);
  EXPECT_EQ(statcom_800::NodeRiskShare(SystemMissing(), 1.0), SystemMissing());
  EXPECT_EQ(statcom_800::NodeRiskShare(0.5, SystemMissing()), SystemMissing());
  EXPECT_EQ(statcom_800::NodeRiskShare(0.5, 0.25), 0.125);
}

// Two roads to the same figure on random nodes: the within-node risk from
// the class probabilities with priors, and the least expected cost of the
// class prediction over p(t) (both sum b_j terms; p(t) is their total).
TEST(SummaryFunctions, RiskOfThePredictionMatchesItsExpectedCost) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> classes(2, 5);
  std::uniform_int_distribution<int> count(0, 20);
  std::uniform_real_distribution<double> share(0.05, 1.0);
  std::uniform_real_distribution<double> price(0.0, 4.0);
  for (int round = 0; round < 200; ++round) {
    const int k = classes(rng);
    std::vector<double> nodeCounts(k), rootCounts(k), priors(k);
    double sum = 0;
    for (int j = 0; j < k; ++j) {
      nodeCounts[j] = count(rng);
      rootCounts[j] = nodeCounts[j] + count(rng);
      priors[j] = share(rng);
      sum += priors[j];
    }
    for (double& p : priors) p /= sum;
    tree_800::CostMatrix m;
    m.MakeUnit(k);
    for (int a = 0; a < k; ++a)
      for (int b = 0; b < k; ++b)
        if (a != b) m.At(a, b) = price(rng);

    statcom_800::ClassPrediction out = statcom_800::PredictClass(
        nodeCounts.data(), rootCounts.data(), k, priors.data(), k, m, nodeCounts.data());
    StatClsInfoImp node = Summary(nodeCounts);
    StatClsInfoImp root = Summary(rootCounts);
    const double pt = statcom_800::NodeProbability(node, root, priors.data(), k);
    if (!(pt > 0)) {
      EXPECT_FALSE(out.fHasProbabilities);
      continue;
    }
    ASSERT_TRUE(out.fHasProbabilities);
    ASSERT_GE(out.fPredictedClass, 0);
    node.SetPredictedClass(out.fPredictedClass);
    const double best = out.fExpectedCosts[out.fPredictedClass];
    for (int c = 0; c < k; ++c) EXPECT_LE(best, out.fExpectedCosts[c] + k * 1e-10);
    EXPECT_NEAR(statcom_800::WithinNodeRisk(node, root, priors.data(), k, m), best / pt, 1e-9);
    for (int j = 0; j < k; ++j) {
      double pj = statcom_800::ClassProbabilityWithPriors(node, root, priors.data(), k, j);
      EXPECT_NEAR(pj, out.fProbabilities[j], 1e-12);
    }
  }
}

}  // namespace
