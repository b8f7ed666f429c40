// The subtree table against references worked out in the test: every
// subtree of the main tree and of every fold tree is enumerated, the one of
// least R(T) + a |T| picked directly, and each fold tree's held-out fold
// scored on its picked subtree through the public statistics of the fold
// tree cut back to it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "cartree/alg_settings.h"
#include "cartree/environment.h"
#include "cartree/factory.h"
#include "cartree/missing.h"
#include "cartree/node.h"
#include "cartree/priors.h"
#include "cartree/progress.h"
#include "cartree/statistics.h"
#include "cartree/status.h"
#include "cartree/subtrees.h"
#include "cartree/tree_algorithm.h"
#include "foundation/scratch_dir.h"
#include "statcore/cv_fixture.h"
#include "statcore/stat_node_imp.h"

namespace {

using cartree_test::CvSettings;
using cartree_test::CvSetup;
using cartree_test::CvTree;
using cartree_test::NoisyRows;
using cartree_test::ReferenceFolds;
using cartree_test::Row;
using cartree_test::Rows;
using tree_800::Node;
using tree_800::SubtreeTable;
using Leaves = std::vector<const Node*>;

constexpr int kLearning = SubtreeTable::kLearningSample;
constexpr int kTest = SubtreeTable::kTestSample;
constexpr int kCv = SubtreeTable::kCrossValidation;

struct TableCase {
  const char* name;
  CvSetup setup;
  // cost(0, 1) and cost(1, 0) of a two-class tree; 0: unit costs.
  double cost01;
  double cost10;
  int records;
  // The fold trees are known to need no pruning at complexity 0.
  bool firstRowUnpruned;
};

std::unique_ptr<tree_800::AlgSettings> Settings(const TableCase& c, int method) {
  std::unique_ptr<tree_800::AlgSettings> settings = CvSettings(c.setup, method);
  auto* cls = dynamic_cast<tree_800::CCartSettings*>(settings.get());
  if (cls != nullptr && c.cost01 > 0) {
    cls->GetCost()->SetCost(0, 1, c.cost01);
    cls->GetCost()->SetCost(1, 0, c.cost10);
  }
  return settings;
}

double Cost(const TableCase& c, int predicted, int actual) {
  if (predicted == actual) return 0.0;
  if (c.cost01 <= 0) return 1.0;
  return predicted == 0 ? c.cost01 : c.cost10;
}

double NodeRisk(const Node* node, int sample) {
  return static_cast<const statcom_800::StatNodeImp*>(node)->GetRisk(sample);
}

double RiskOf(const Leaves& leaves, int sample) {
  double r = 0;
  for (const Node* leaf : leaves) r += NodeRisk(leaf, sample);
  return r;
}

// Every subtree rooted at the node, as its list of leaves.
std::vector<Leaves> Subtrees(const Node* node) {
  std::vector<Leaves> out{{node}};
  if (node->GetChildCount() == 0) return out;
  const std::vector<Leaves> left = Subtrees(node->GetChild(0));
  const std::vector<Leaves> right = Subtrees(node->GetChild(1));
  for (const Leaves& l : left) {
    for (const Leaves& r : right) {
      Leaves both = l;
      both.insert(both.end(), r.begin(), r.end());
      out.push_back(both);
    }
  }
  return out;
}

// The smallest subtree of least learning R(T) + alpha |T|.
Leaves BestAt(const Node* root, double alpha) {
  Leaves best;
  double bestCost = 0;
  for (const Leaves& s : Subtrees(root)) {
    const double cost = RiskOf(s, 0) + alpha * static_cast<double>(s.size());
    const double slack = 1e-10 * std::max(1.0, std::fabs(cost));
    if (best.empty() || cost < bestCost - slack ||
        (cost <= bestCost + slack && s.size() < best.size())) {
      best = s;
      bestCost = cost;
    }
  }
  return best;
}

int LeafCount(const Node* node) {
  if (node->GetChildCount() == 0) return 1;
  int n = 0;
  for (int i = 0; i < node->GetChildCount(); ++i) n += LeafCount(node->GetChild(i));
  return n;
}

bool Below(const Node* node, const Node* top) {
  for (; node != nullptr; node = node->GetParent()) {
    if (node == top) return true;
  }
  return false;
}

// The complexity values the folds are pruned at: the geometric mean of each
// row's value and the next one's; the last row, best from its value to
// infinity, at infinity (every fold tree cut to its root).
std::vector<double> PruneAt(const SubtreeTable& table) {
  std::vector<double> out;
  const int n = table.GetSubtreeCount();
  for (int j = 0; j < n; ++j) {
    out.push_back(j + 1 < n ? std::sqrt(table.GetComplexity(j) * table.GetComplexity(j + 1))
                            : std::numeric_limits<double>::infinity());
  }
  return out;
}

struct Column {
  std::vector<double> risk;
  std::vector<double> se;
  bool firstRowUnpruned = true;
};

// The cross-validated column, fold tree by fold tree: each grown by the
// public entry point on its training units with its held-out units as test
// sample, cut back (CollapseNode) to its enumerated best subtree at every
// pruning value in turn, and read through ComputeStatistics(1).
Column ReferenceColumn(const TableCase& c, const Rows& rows, const std::vector<double>& pruneAt) {
  const CvSetup& s = c.setup;
  const auto folds = ReferenceFolds(rows, s.fw, s.folds, s.seed);
  const std::size_t n = pruneAt.size();
  const bool matrix = !s.regression && s.priors != tree_800::DataPriors;
  double classWeight[2];
  const double N = cartree_test::SampleWeights(rows, s.fw, s.regression, classWeight);
  std::vector<double> M(n * 4, 0.0), risk(n, 0.0), A(n, 0.0);
  Column out;
  for (int i = 0; i < s.folds; ++i) {
    Rows train, test;
    cartree_test::SplitByFold(rows, folds, s.fw, i, train, test);
    CvTree fold(Settings(c, 1), train, &test);
    fold.GrowFully();
    EXPECT_TRUE(fold.Tree().ApplyTestSample(nullptr).IsOK());
    const Node* root = fold.Tree().GetRoot();
    std::vector<Leaves> picked;
    for (double alpha : pruneAt) picked.push_back(BestAt(root, alpha));
    if (static_cast<int>(picked[0].size()) != LeafCount(root)) out.firstRowUnpruned = false;
    // Larger values pick nested subtrees, so one cut-back after another
    // keeps every later pick in the tree.
    for (std::size_t j = 1; j < n; ++j) {
      for (const Node* leaf : picked[j - 1]) {
        bool covered = false;
        for (const Node* top : picked[j]) covered = covered || Below(leaf, top);
        if (!covered) {
          ADD_FAILURE() << "fold " << i << ": the pick of row " << j << " is not nested";
          return out;
        }
      }
    }
    for (std::size_t j = 0; j < n; ++j) {
      for (const Node* leaf : picked[j]) {
        if (leaf->GetChildCount() > 0) {
          EXPECT_TRUE(fold.Tree().CollapseNode(const_cast<Node*>(leaf)).IsOK());
        }
      }
      EXPECT_EQ(LeafCount(root), static_cast<int>(picked[j].size()));
      tree_800::TreeStatistics statistics;
      EXPECT_TRUE(fold.Tree().ComputeStatistics(1, statistics).IsOK());
      if (matrix) {
        for (int p = 0; p < 2; ++p) {
          for (int a = 0; a < 2; ++a) M[j * 4 + p * 2 + a] += statistics.GetCell(p, a);
        }
      } else {
        const double Ni = root->GetCount(1);
        const double Ri = statistics.GetRisk();
        const double Si = statistics.GetRiskSE();
        risk[j] += Ri * Ni / N;
        A[j] += Ri * Ri * Ni + Si * Si * Ni * Ni;
      }
    }
  }
  for (std::size_t j = 0; j < n; ++j) {
    double V;
    if (matrix) {
      // Equal priors: pi_j = 1/2 in every set.
      double P2 = 0;
      for (int a = 0; a < 2; ++a) {
        double Pa = 0;
        for (int p = 0; p < 2; ++p) {
          const double m = M[j * 4 + p * 2 + a];
          const double w = 0.5 * Cost(c, p, a);
          risk[j] += w * m / classWeight[a];
          A[j] += w * w * m / (classWeight[a] * classWeight[a]);
          Pa += w * m / std::pow(classWeight[a], 1.5);
        }
        P2 += Pa * Pa;
      }
      V = A[j] - P2;
    } else {
      V = (A[j] - N * risk[j] * risk[j]) / (N * N);
    }
    out.risk.push_back(risk[j]);
    out.se.push_back(V < 0 ? 0.0 : std::sqrt(V));
  }
  return out;
}

// The pruning rule's choice among these risks, written out: the minimum
// (the later row on a tie), then the last row within one standard error.
int ChooseBySE(const SubtreeTable& table, int sample) {
  int best = 0;
  for (int j = 1; j < table.GetSubtreeCount(); ++j) {
    if (table.GetRisk(sample, j) <= table.GetRisk(sample, best)) best = j;
  }
  const double threshold = table.GetRisk(sample, best) + table.GetRiskSE(sample, best);
  int chosen = best;
  for (int j = best + 1; j < table.GetSubtreeCount(); ++j) {
    if (table.GetRisk(sample, j) <= threshold) chosen = j;
  }
  return chosen;
}

// Every row is the enumerated best subtree at its own complexity value and
// at its pruning value; leaves fall, values rise, the last row is the root.
void ExpectRowsAreBestSubtrees(const SubtreeTable& table, const Node* root, int sample) {
  const int n = table.GetSubtreeCount();
  ASSERT_GT(n, 1);
  const std::vector<double> pruneAt = PruneAt(table);
  EXPECT_EQ(table.GetComplexity(0), 0.0);
  EXPECT_EQ(table.GetLeafCount(n - 1), 1);
  for (int j = 0; j < n; ++j) {
    if (j > 0) {
      EXPECT_LT(table.GetLeafCount(j), table.GetLeafCount(j - 1));
      EXPECT_GE(table.GetComplexity(j), table.GetComplexity(j - 1));
    }
    EXPECT_EQ(table.GetSplitCount(j), table.GetLeafCount(j) - 1);
    for (double alpha : {table.GetComplexity(j), pruneAt[static_cast<std::size_t>(j)]}) {
      const Leaves best = BestAt(root, alpha);
      EXPECT_EQ(static_cast<int>(best.size()), table.GetLeafCount(j)) << "row " << j;
      EXPECT_NEAR(RiskOf(best, kLearning), table.GetRisk(kLearning, j), 1e-12) << "row " << j;
      if (sample == kTest) {
        EXPECT_NEAR(RiskOf(best, kTest), table.GetRisk(kTest, j), 1e-12) << "row " << j;
      }
    }
  }
}

class SubtreeTableCv : public ::testing::TestWithParam<TableCase> {};

TEST_P(SubtreeTableCv, EveryRowMatchesFoldTreesPrunedByEnumeration) {
  const TableCase& c = GetParam();
  const Rows rows = NoisyRows(c.records, c.setup.fw, 11, c.setup.regression);
  CvTree tree(Settings(c, 2), rows);
  tree.GrowFully();
  ASSERT_TRUE(tree.Tree().CrossValidate().IsOK());
  SubtreeTable table;
  ASSERT_TRUE(tree_800::ComputeSubtrees(tree.Tree(), table).IsOK());
  EXPECT_TRUE(table.HasRisk(kCv));
  EXPECT_FALSE(table.HasRisk(kTest));
  EXPECT_EQ(table.GetRisk(kTest, 0), tree_800::SystemMissing());
  EXPECT_EQ(table.GetChosenBy(), kCv);
  ExpectRowsAreBestSubtrees(table, tree.Tree().GetRoot(), kLearning);

  const Column expected = ReferenceColumn(c, rows, PruneAt(table));
  ASSERT_EQ(static_cast<int>(expected.risk.size()), table.GetSubtreeCount());
  for (int j = 0; j < table.GetSubtreeCount(); ++j) {
    EXPECT_NEAR(table.GetRisk(kCv, j), expected.risk[j], 1e-12) << "row " << j;
    EXPECT_NEAR(table.GetRiskSE(kCv, j), expected.se[j], 1e-12) << "row " << j;
  }
  // Same folds: when no fold tree is cut at complexity 0, the first row is
  // the whole tree's cross-validated estimate.
  tree_800::TreeStatistics whole;
  ASSERT_TRUE(tree.Tree().ComputeStatistics(2, whole).IsOK());
  EXPECT_EQ(expected.firstRowUnpruned, c.firstRowUnpruned);
  if (expected.firstRowUnpruned) {
    EXPECT_NEAR(table.GetRisk(kCv, 0), whole.GetRisk(), 1e-12);
    EXPECT_NEAR(table.GetRiskSE(kCv, 0), whole.GetRiskSE(), 1e-12);
  }

  // Prune() keeps the row the one-SE rule picks on the cross-validated risks.
  const int chosen = ChooseBySE(table, kCv);
  EXPECT_EQ(table.GetChosen(), chosen);
  ASSERT_TRUE(tree.Tree().Prune().IsOK());
  EXPECT_EQ(LeafCount(tree.Tree().GetRoot()), table.GetLeafCount(chosen));
  // The pruned tree's sequence is the tail of the table, risks included.
  SubtreeTable after;
  ASSERT_TRUE(tree_800::ComputeSubtrees(tree.Tree(), kCv, after).IsOK());
  ASSERT_EQ(after.GetSubtreeCount(), table.GetSubtreeCount() - chosen);
  for (int j = 0; j < after.GetSubtreeCount(); ++j) {
    EXPECT_EQ(after.GetLeafCount(j), table.GetLeafCount(chosen + j));
    EXPECT_EQ(after.GetRisk(kCv, j), table.GetRisk(kCv, chosen + j));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SubtreeTableCv,
    ::testing::Values(
        TableCase{"EqualPriors", {tree_800::EqualPriors, false, 5, 2000000}, 0, 0, 60, false},
        TableCase{
            "EqualPriorsUnequalCosts", {tree_800::EqualPriors, false, 4, 77}, 2.5, 1, 60, false},
        TableCase{
            "DataPriorsUnequalCostsWeights", {tree_800::DataPriors, true, 5, 31}, 1, 3, 45, false},
        TableCase{
            "RegressionWithWeights", {tree_800::EqualPriors, true, 5, 31, true}, 0, 0, 40, true}),
    [](const ::testing::TestParamInfo<TableCase>& info) { return info.param.name; });

// Each weight unit draws its fold in record order, so a record of frequency
// weight w gives the table of w copies of it in a row.
TEST(SubtreeTable, AFrequencyWeightActsAsThatManyCopies) {
  for (bool regression : {false, true}) {
    const Rows rows = NoisyRows(40, true, 17, regression);
    Rows copies;
    for (const Row& r : rows) {
      for (int k = 0; k < r[3]; ++k) copies.push_back({r[0], r[1], r[2]});
    }
    SubtreeTable tables[2];
    for (int k = 0; k < 2; ++k) {
      CvSetup setup{tree_800::EqualPriors, k == 0, 5, 2000000, regression};
      CvTree tree(setup, k == 0 ? rows : copies);
      tree.GrowFully();
      ASSERT_TRUE(tree.Tree().CrossValidate().IsOK());
      ASSERT_TRUE(tree_800::ComputeSubtrees(tree.Tree(), tables[k]).IsOK());
    }
    ASSERT_EQ(tables[0].GetSubtreeCount(), tables[1].GetSubtreeCount());
    ASSERT_GT(tables[0].GetSubtreeCount(), 2);
    for (int j = 0; j < tables[0].GetSubtreeCount(); ++j) {
      EXPECT_EQ(tables[0].GetLeafCount(j), tables[1].GetLeafCount(j));
      EXPECT_NEAR(tables[0].GetComplexity(j), tables[1].GetComplexity(j), 1e-12);
      for (int sample : {kLearning, kCv}) {
        EXPECT_NEAR(tables[0].GetRisk(sample, j), tables[1].GetRisk(sample, j), 1e-12);
        EXPECT_NEAR(tables[0].GetRiskSE(sample, j), tables[1].GetRiskSE(sample, j), 1e-12);
      }
    }
    EXPECT_EQ(tables[0].GetChosen(), tables[1].GetChosen());
  }
}

// With a test sample the rows carry the enumerated subtrees' test risks, the
// test sample chooses, and the learning sample can still be asked to.
TEST(SubtreeTable, TestSampleColumnAndTheChoiceOfSample) {
  const TableCase c{"", {tree_800::EqualPriors, false, 5, 2000000}, 2, 1, 70, false};
  const Rows rows = NoisyRows(70, false, 23);
  const Rows test = NoisyRows(50, false, 24);
  CvTree byTest(Settings(c, 1), rows, &test);
  CvTree byLearning(Settings(c, 1), rows, &test);
  for (CvTree* tree : {&byTest, &byLearning}) {
    tree->GrowFully();
    ASSERT_TRUE(tree->Tree().ApplyTestSample(nullptr).IsOK());
  }
  // Choosing by the test sample, the splits that lower no test risk go
  // before the sequence starts.
  SubtreeTable table;
  ASSERT_TRUE(tree_800::ComputeSubtrees(byTest.Tree(), table).IsOK());
  EXPECT_TRUE(table.HasRisk(kTest));
  EXPECT_FALSE(table.HasRisk(kCv));
  EXPECT_EQ(table.GetChosenBy(), kTest);
  EXPECT_EQ(table.GetChosen(), ChooseBySE(table, kTest));
  ASSERT_TRUE(byTest.Tree().Prune().IsOK());
  EXPECT_EQ(LeafCount(byTest.Tree().GetRoot()), table.GetLeafCount(table.GetChosen()));

  // By the learning sample: the smallest row within one standard error of
  // the first row's risk, counting from the last row that matches it.
  SubtreeTable learning;
  ASSERT_TRUE(tree_800::ComputeSubtrees(byLearning.Tree(), kLearning, learning).IsOK());
  EXPECT_EQ(learning.GetChosenBy(), kLearning);
  EXPECT_TRUE(learning.HasRisk(kTest));
  ExpectRowsAreBestSubtrees(learning, byLearning.Tree().GetRoot(), kTest);
  int t = 0;
  while (t + 1 < learning.GetSubtreeCount() &&
         !(learning.GetRisk(kLearning, t + 1) > learning.GetRisk(kLearning, 0))) {
    ++t;
  }
  const double threshold = learning.GetRisk(kLearning, 0) + learning.GetRiskSE(kLearning, t);
  int chosen = t;
  for (int j = t + 1; j < learning.GetSubtreeCount(); ++j) {
    if (learning.GetRisk(kLearning, j) <= threshold) chosen = j;
  }
  EXPECT_EQ(learning.GetChosen(), chosen);
  ASSERT_TRUE(tree_800::PruneBy(byLearning.Tree(), kLearning).IsOK());
  EXPECT_EQ(LeafCount(byLearning.Tree().GetRoot()), learning.GetLeafCount(chosen));
}

// Two flipped records, one at each end of x, each cut off by a split of its
// own: with data priors both links are 1/40. The sequence keeps both steps,
// at one value for pruning; the subtree between them is a row.
TEST(SubtreeTable, KeepsEveryStepOfEquallyWeakLinks) {
  CvSetup setup;
  setup.priors = tree_800::DataPriors;
  std::unique_ptr<tree_800::AlgSettings> settings = CvSettings(setup, 0);
  settings->GetStopRule()->SetMinParentCases(2);
  settings->GetStopRule()->SetMinChildCases(1);
  Rows rows;
  for (int x = 0; x < 40; ++x)
    rows.push_back({(x < 15) != (x == 0 || x == 39) ? 0.0 : 1.0, double(x), 0.0});
  CvTree tree(std::move(settings), rows);
  tree.GrowFully();
  SubtreeTable table;
  ASSERT_TRUE(tree_800::ComputeSubtrees(tree.Tree(), table).IsOK());
  ASSERT_EQ(table.GetSubtreeCount(), 4);
  const int leaves[] = {4, 3, 2, 1};
  const double risks[] = {0.0, 1.0 / 40, 2.0 / 40, 15.0 / 40};
  for (int j = 0; j < 4; ++j) {
    EXPECT_EQ(table.GetLeafCount(j), leaves[j]) << j;
    EXPECT_NEAR(table.GetRisk(kLearning, j), risks[j], 1e-12) << j;
  }
  EXPECT_NEAR(table.GetComplexity(1), 1.0 / 40, 1e-12);
  EXPECT_TRUE(tree_800::SameComplexity(table.GetComplexity(1), table.GetComplexity(2)));
  EXPECT_FALSE(tree_800::SameComplexity(table.GetComplexity(2), table.GetComplexity(3)));
}

// Values pruning cannot tell apart: within 1e-10, relative above 1.
TEST(SubtreeTable, SameComplexityUsesThePruningTolerance) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double a;
    double b;
    bool same;
  };
  const Case cases[] = {
      {0.0049999999999999975, 0.0050000000000000044, true},
      {0.0, 3e-17, true},
      {0.01, 0.01 + 0.9e-10, true},
      {0.01, 0.01 + 1.1e-10, false},
      {4e6, 4e6 * (1 + 5e-11), true},
      {4e6, 4e6 + 1e-3, false},
      {inf, inf, true},
      {inf, 1e300, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tree_800::SameComplexity(c.a, c.b), c.same) << c.a << " " << c.b;
    EXPECT_EQ(tree_800::SameComplexity(c.b, c.a), c.same) << c.b << " " << c.a;
  }
}

TEST(SubtreeTable, RefusalsLeaveTheTreeAsItIs) {
  const Rows rows = NoisyRows(50, false, 5);
  CvSetup setup;
  CvTree tree(setup, rows);
  SubtreeTable table;
  EXPECT_EQ(tree_800::ComputeSubtrees(tree.Tree(), table).GetCode(), VxTree_800::kNoTree);
  EXPECT_EQ(tree_800::PruneBy(tree.Tree(), kLearning).GetCode(), VxTree_800::kNoTree);
  tree.GrowFully();
  const int leaves = LeafCount(tree.Tree().GetRoot());
  struct Refusal {
    int sample;
    int code;
  };
  for (Refusal r :
       {Refusal{kCv, VxTree_800::kNotCrossValidation},
        Refusal{kTest, VxTree_800::kNotTestSampleValidation},
        Refusal{3, VxTree_800::kInvalidArgument}, Refusal{-2, VxTree_800::kInvalidArgument}}) {
    VxTree_800::VxStatus status = tree_800::ComputeSubtrees(tree.Tree(), r.sample, table);
    EXPECT_EQ(status.GetCode(), r.code) << r.sample;
    EXPECT_TRUE(status.IsError());
    EXPECT_EQ(table.GetSubtreeCount(), 0);
    EXPECT_EQ(table.GetChosen(), -1);
    EXPECT_EQ(tree_800::PruneBy(tree.Tree(), r.sample).GetCode(), r.code) << r.sample;
    EXPECT_EQ(LeafCount(tree.Tree().GetRoot()), leaves);
  }
  // Before cross-validation the learning sample chooses.
  ASSERT_TRUE(tree_800::ComputeSubtrees(tree.Tree(), table).IsOK());
  EXPECT_EQ(table.GetChosenBy(), kLearning);
  ExpectRowsAreBestSubtrees(table, tree.Tree().GetRoot(), kLearning);
}

// A tree cut by hand after its cross-validation into a tree of no row of
// its sequence is no longer the tree the risks were found for: it has no
// cross-validated rows, and cross-validation cannot choose for it. The cut
// keeps the root child that the sequence cuts first (Y) and cuts the other
// (X): in every row where X is a leaf, Y is one too.
TEST(SubtreeTable, AnEditedTreeLosesItsCrossValidatedChoice) {
  CvSetup setup;
  setup.regression = true;
  CvTree tree(setup, NoisyRows(60, false, 12, true));
  tree.GrowFully();
  ASSERT_TRUE(tree.Tree().CrossValidate().IsOK());
  SubtreeTable table;
  ASSERT_TRUE(tree_800::ComputeSubtrees(tree.Tree(), table).IsOK());
  const int n = table.GetSubtreeCount();
  ASSERT_GE(n, 4);
  ASSERT_EQ(table.GetLeafCount(n - 3), 3);
  Node* root = tree.Tree().GetRoot();
  const Leaves three = BestAt(root, table.GetComplexity(n - 3));
  const Leaves first = BestAt(root, 0.0);
  int x = -1;
  for (int i = 0; i < 2; ++i) {
    int below = 0;
    for (const Node* leaf : three) below += Below(leaf, root->GetChild(i)) ? 1 : 0;
    if (below == 2) x = i;
  }
  ASSERT_GE(x, 0);
  int yLeaves = 0;
  for (const Node* leaf : first) yLeaves += Below(leaf, root->GetChild(1 - x)) ? 1 : 0;
  ASSERT_GT(yLeaves, 1);
  Node* cut = root->GetChild(x);
  ASSERT_TRUE(tree.Tree().CollapseNode(cut).IsOK());
  EXPECT_EQ(tree_800::ComputeSubtrees(tree.Tree(), kCv, table).GetCode(),
            VxTree_800::kNotCrossValidation);
  ASSERT_TRUE(tree_800::ComputeSubtrees(tree.Tree(), table).IsOK());
  EXPECT_EQ(table.GetChosenBy(), kLearning);
  EXPECT_FALSE(table.HasRisk(kCv));
}

// The records of the last fold are the only ones of class 1, so the last
// fold tree sees one class and its growth fails: the tree keeps its shape,
// gets no cross-validated rows, no fold tree's files remain, and pruning
// chooses by the learning sample.
TEST(SubtreeTable, AFailingFoldLeavesNoCrossValidatedRows) {
  CvSetup setup;
  setup.folds = 4;
  CvTree tree(setup, cartree_test::OnlyTheLastFoldInClassOne(setup));
  tree.GrowFully();
  SubtreeTable before;
  ASSERT_TRUE(tree_800::ComputeSubtrees(tree.Tree(), before).IsOK());
  const std::size_t files = tree.Files();
  EXPECT_EQ(tree.Tree().CrossValidate().GetCode(), VxTree_800::kConstantTarget);
  EXPECT_EQ(tree.Files(), files);
  SubtreeTable table;
  EXPECT_EQ(tree_800::ComputeSubtrees(tree.Tree(), kCv, table).GetCode(),
            VxTree_800::kNotCrossValidation);
  ASSERT_TRUE(tree_800::ComputeSubtrees(tree.Tree(), table).IsOK());
  EXPECT_FALSE(table.HasRisk(kCv));
  EXPECT_EQ(table.GetChosenBy(), kLearning);
  ASSERT_EQ(table.GetSubtreeCount(), before.GetSubtreeCount());
  for (int j = 0; j < table.GetSubtreeCount(); ++j) {
    EXPECT_EQ(table.GetLeafCount(j), before.GetLeafCount(j));
    EXPECT_EQ(table.GetRisk(kLearning, j), before.GetRisk(kLearning, j));
  }
}

}  // namespace

// Answers true at its n-th call only.
class StopAtCall : public tree_800::InterruptPoller {
 public:
  explicit StopAtCall(int n) : fN(n) {}
  bool ShouldStop() override { return ++calls == fN; }
  int calls = 0;

 private:
  int fN;
};

// A stop while the fold trees grow leaves no cross-validated rows and the
// tree as it was; the cross-validation that then runs gives the table of a
// tree never stopped.
TEST(SubtreeTable, AStopDuringTheFoldTreesLeavesNoCrossValidatedRows) {
  CvSetup setup;
  setup.folds = 4;
  const Rows rows = NoisyRows(50, false, 31);
  CvTree plain(setup, rows);
  plain.GrowFully();
  ASSERT_TRUE(plain.Tree().CrossValidate().IsOK());
  SubtreeTable expected;
  ASSERT_TRUE(tree_800::ComputeSubtrees(plain.Tree(), expected).IsOK());

  CvTree tree(setup, rows);
  tree.GrowFully();
  SubtreeTable before;
  ASSERT_TRUE(tree_800::ComputeSubtrees(tree.Tree(), before).IsOK());
  const std::size_t files = tree.Files();
  StopAtCall counter(-1);
  {
    // How many polls one cross-validation makes, on a third tree.
    CvTree counted(setup, rows);
    counted.GrowFully();
    counted.Tree().SetInterruptPoller(&counter);
    ASSERT_TRUE(counted.Tree().CrossValidate().IsOK());
    counted.Tree().SetInterruptPoller(nullptr);
  }
  ASSERT_GT(counter.calls, 4);
  StopAtCall poller(counter.calls * 3 / 4);
  tree.Tree().SetInterruptPoller(&poller);
  EXPECT_EQ(tree.Tree().CrossValidate().GetCode(), VxTree_800::kInterrupted);
  tree.Tree().SetInterruptPoller(nullptr);
  EXPECT_EQ(tree.Files(), files);
  SubtreeTable table;
  EXPECT_EQ(tree_800::ComputeSubtrees(tree.Tree(), kCv, table).GetCode(),
            VxTree_800::kNotCrossValidation);
  ASSERT_TRUE(tree_800::ComputeSubtrees(tree.Tree(), table).IsOK());
  EXPECT_FALSE(table.HasRisk(kCv));
  ASSERT_EQ(table.GetSubtreeCount(), before.GetSubtreeCount());
  for (int j = 0; j < table.GetSubtreeCount(); ++j) {
    EXPECT_EQ(table.GetLeafCount(j), before.GetLeafCount(j));
  }

  ASSERT_TRUE(tree.Tree().CrossValidate().IsOK());
  ASSERT_TRUE(tree_800::ComputeSubtrees(tree.Tree(), table).IsOK());
  ASSERT_EQ(table.GetSubtreeCount(), expected.GetSubtreeCount());
  for (int j = 0; j < table.GetSubtreeCount(); ++j) {
    EXPECT_EQ(table.GetRisk(kCv, j), expected.GetRisk(kCv, j));
    EXPECT_EQ(table.GetRiskSE(kCv, j), expected.GetRiskSE(kCv, j));
  }
  EXPECT_EQ(table.GetChosen(), expected.GetChosen());
}

// Every thread count grows the same trees, fold trees included: the table
// is the same to the last bit.
TEST(SubtreeTable, IsTheSameForAnyThreadCount) {
  const TableCase c{"", {tree_800::EqualPriors, false, 5, 2000000}, 2, 1, 80, false};
  const Rows rows = NoisyRows(80, false, 41);
  SubtreeTable tables[3];
  const int threads[3] = {1, 2, 5};
  for (int k = 0; k < 3; ++k) {
    CvTree tree(Settings(c, 2), rows, nullptr, threads[k]);
    tree.GrowFully();
    ASSERT_TRUE(tree.Tree().CrossValidate().IsOK());
    ASSERT_TRUE(tree_800::ComputeSubtrees(tree.Tree(), tables[k]).IsOK());
  }
  ASSERT_GT(tables[0].GetSubtreeCount(), 2);
  for (int k = 1; k < 3; ++k) {
    ASSERT_EQ(tables[k].GetSubtreeCount(), tables[0].GetSubtreeCount());
    for (int j = 0; j < tables[0].GetSubtreeCount(); ++j) {
      EXPECT_EQ(tables[k].GetComplexity(j), tables[0].GetComplexity(j));
      EXPECT_EQ(tables[k].GetLeafCount(j), tables[0].GetLeafCount(j));
      for (int sample : {kLearning, kCv}) {
        EXPECT_EQ(tables[k].GetRisk(sample, j), tables[0].GetRisk(sample, j));
        EXPECT_EQ(tables[k].GetRiskSE(sample, j), tables[0].GetRiskSE(sample, j));
      }
    }
    EXPECT_EQ(tables[k].GetChosen(), tables[0].GetChosen());
  }
}

// From 5000 learning records on, the fold trees grow at once on the tree's
// workers. They give the table and the whole tree's estimate of one fold
// tree after another, to the last bit; a stop asked by the host's poller, or
// a fold tree that fails, leaves the tree as it was, not cross-validated,
// with no fold tree's files left.
TEST(SubtreeTable, ParallelFoldTreesGiveTheSameTable) {
  CvSetup setup;
  setup.folds = 3;
  const Rows rows = NoisyRows(5000, false, 51);
  SubtreeTable tables[2];
  double risk[2], se[2];
  for (int k = 0; k < 2; ++k) {
    CvTree tree(CvSettings(setup, 2), rows, nullptr, k == 0 ? 1 : 4);
    tree.GrowFully();
    ASSERT_TRUE(tree.Tree().CrossValidate().IsOK());
    ASSERT_TRUE(tree_800::ComputeSubtrees(tree.Tree(), tables[k]).IsOK());
    tree_800::TreeStatistics whole;
    ASSERT_TRUE(tree.Tree().ComputeStatistics(2, whole).IsOK());
    risk[k] = whole.GetRisk();
    se[k] = whole.GetRiskSE();
  }
  EXPECT_EQ(risk[0], risk[1]);
  EXPECT_EQ(se[0], se[1]);
  ASSERT_GT(tables[0].GetSubtreeCount(), 2);
  ASSERT_EQ(tables[1].GetSubtreeCount(), tables[0].GetSubtreeCount());
  for (int j = 0; j < tables[0].GetSubtreeCount(); ++j) {
    EXPECT_EQ(tables[1].GetRisk(kCv, j), tables[0].GetRisk(kCv, j));
    EXPECT_EQ(tables[1].GetRiskSE(kCv, j), tables[0].GetRiskSE(kCv, j));
  }

  CvTree stopped(CvSettings(setup, 2), rows, nullptr, 4);
  stopped.GrowFully();
  const std::size_t files = stopped.Files();
  StopAtCall poller(2);
  stopped.Tree().SetInterruptPoller(&poller);
  EXPECT_EQ(stopped.Tree().CrossValidate().GetCode(), VxTree_800::kInterrupted);
  stopped.Tree().SetInterruptPoller(nullptr);
  EXPECT_EQ(stopped.Files(), files);
  SubtreeTable none;
  EXPECT_EQ(tree_800::ComputeSubtrees(stopped.Tree(), kCv, none).GetCode(),
            VxTree_800::kNotCrossValidation);
  ASSERT_TRUE(stopped.Tree().CrossValidate().IsOK());
  ASSERT_TRUE(tree_800::ComputeSubtrees(stopped.Tree(), none).IsOK());
  EXPECT_EQ(none.GetRisk(kCv, 0), tables[0].GetRisk(kCv, 0));

  CvTree failing(CvSettings(setup, 2), cartree_test::OnlyTheLastFoldInClassOne(setup, 5000),
                 nullptr, 4);
  failing.GrowFully();
  const std::size_t before = failing.Files();
  EXPECT_EQ(failing.Tree().CrossValidate().GetCode(), VxTree_800::kConstantTarget);
  EXPECT_EQ(failing.Files(), before);
  EXPECT_EQ(tree_800::ComputeSubtrees(failing.Tree(), kCv, none).GetCode(),
            VxTree_800::kNotCrossValidation);
}

namespace {

// The tree's leaves with every node of step 0 to j cut back to a leaf.
int LeavesAtRow(const Node* node, const std::vector<std::pair<const Node*, int>>& steps, int j) {
  for (const auto& s : steps) {
    if (s.first == node && s.second <= j) return 1;
  }
  if (node->GetChildCount() == 0) return 1;
  int n = 0;
  for (int i = 0; i < node->GetChildCount(); ++i) n += LeavesAtRow(node->GetChild(i), steps, j);
  return n;
}

void CollectLeaves(const Node* node, Leaves& out) {
  if (node->GetChildCount() == 0) {
    out.push_back(node);
    return;
  }
  for (int i = 0; i < node->GetChildCount(); ++i) CollectLeaves(node->GetChild(i), out);
}

}  // namespace

// Pruning where the host points, against the subtree of least R(T) + a |T|
// found by enumeration: each row's own value, a value a few ulps below it
// (rounding must not lose the row), a value halfway to the next row, and a
// value below the row by more than the tolerance (the row before it).
TEST(SubtreeTable, PruningAtAComplexityKeepsTheBestSubtree) {
  for (bool regression : {false, true}) {
    CvSetup setup;
    setup.regression = regression;
    const Rows rows = NoisyRows(60, false, 7, regression);
    CvTree probe(setup, rows, 0);
    probe.GrowFully();
    SubtreeTable table;
    ASSERT_TRUE(ComputeSubtrees(probe.Tree(), kLearning, table).IsOK());
    const int n = table.GetSubtreeCount();
    ASSERT_GT(n, 3) << regression;
    std::vector<std::pair<const Node*, int>> steps;
    ASSERT_TRUE(tree_800::ComputePruningSteps(probe.Tree(), steps).IsOK());
    for (int j = 0; j < n; ++j) {
      EXPECT_EQ(LeavesAtRow(probe.Tree().GetRoot(), steps, j), table.GetLeafCount(j)) << j;
    }
    for (int j = 0; j < n; ++j) {
      const double c = table.GetComplexity(j);
      const double next = j + 1 < n ? table.GetComplexity(j + 1) : 2 * c + 1;
      double fewUlps = c;
      for (int u = 0; u < 4; ++u) fewUlps = std::nextafter(fewUlps, 0.0);
      struct Point {
        double alpha;
        int row;
      };
      std::vector<Point> points = {{c, j}, {fewUlps, j}, {(c + next) / 2, j}};
      if (j > 0 && !tree_800::SameComplexity(c, table.GetComplexity(j - 1))) {
        points.push_back({c - 1e-8 * std::max(1.0, c), j - 1});
      }
      for (const Point& p : points) {
        EXPECT_EQ(tree_800::SubtreeAtComplexity(table, p.alpha), p.row) << j << " " << p.alpha;
      }
      // Cut a fresh tree back to the row; its leaves are the enumerated best.
      CvTree tree(setup, rows, 0);
      tree.GrowFully();
      const Leaves best = BestAt(tree.Tree().GetRoot(), (c + next) / 2);
      ASSERT_TRUE(tree_800::PruneToSubtree(tree.Tree(), j).IsOK()) << j;
      Leaves leaves;
      CollectLeaves(tree.Tree().GetRoot(), leaves);
      EXPECT_EQ(leaves, best) << "row " << j;
      tree_800::TreeStatistics statistics;
      ASSERT_TRUE(tree.Tree().ComputeStatistics(0, statistics).IsOK());
      EXPECT_NEAR(statistics.GetRisk(), table.GetRisk(kLearning, j), 1e-12) << j;
    }
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(tree_800::SubtreeAtComplexity(table, inf), n - 1);
    EXPECT_EQ(tree_800::SubtreeAtComplexity(table, -1e-300), -1);
    EXPECT_EQ(tree_800::SubtreeAtComplexity(table, std::nan("")), -1);
    for (int leaves = 1; leaves <= table.GetLeafCount(0) + 1; ++leaves) {
      // Distinct values here: the largest row within the count.
      int expected = n - 1;
      for (int j = n - 1; j >= 0; --j) {
        if (table.GetLeafCount(j) <= leaves) expected = j;
      }
      EXPECT_EQ(tree_800::SubtreeWithLeaves(table, leaves), expected) << leaves;
    }
    EXPECT_EQ(tree_800::SubtreeWithLeaves(table, 0), -1);
  }
}

// The steps of equally weak links go at once: the row inside the run is no
// subtree a complexity value keeps, nor one a leaf count picks.
TEST(SubtreeTable, PruningAtAComplexityTakesEquallyWeakLinksTogether) {
  CvSetup setup;
  setup.priors = tree_800::DataPriors;
  std::unique_ptr<tree_800::AlgSettings> settings = CvSettings(setup, 0);
  settings->GetStopRule()->SetMinParentCases(2);
  settings->GetStopRule()->SetMinChildCases(1);
  Rows rows;
  for (int x = 0; x < 40; ++x)
    rows.push_back({(x < 15) != (x == 0 || x == 39) ? 0.0 : 1.0, double(x), 0.0});
  CvTree tree(std::move(settings), rows);
  tree.GrowFully();
  SubtreeTable table;
  ASSERT_TRUE(ComputeSubtrees(tree.Tree(), kLearning, table).IsOK());
  ASSERT_EQ(table.GetSubtreeCount(), 4);  // 4, 3, 2, 1 leaves; rows 1 and 2 tied
  EXPECT_EQ(tree_800::SubtreeAtComplexity(table, 0.0), 0);
  EXPECT_EQ(tree_800::SubtreeAtComplexity(table, table.GetComplexity(1)), 2);
  EXPECT_EQ(tree_800::SubtreeAtComplexity(table, table.GetComplexity(2)), 2);
  const int byLeaves[] = {-1, 3, 2, 2, 0, 0};
  for (int leaves = 0; leaves <= 5; ++leaves) {
    EXPECT_EQ(tree_800::SubtreeWithLeaves(table, leaves), byLeaves[leaves]) << leaves;
  }
  std::vector<std::pair<const Node*, int>> steps;
  ASSERT_TRUE(tree_800::ComputePruningSteps(tree.Tree(), steps).IsOK());
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0].first, tree.Tree().GetRoot());
  EXPECT_EQ(steps[0].second, 3);
}

// A split that lowers no risk is a leaf of every row (step 0): both children
// of the depth-1 tree predict class 0.
TEST(SubtreeTable, ASplitThatLowersNoRiskIsCutAtRowZero) {
  CvSetup setup;
  setup.priors = tree_800::DataPriors;
  std::unique_ptr<tree_800::AlgSettings> settings = CvSettings(setup, 0);
  settings->GetStopRule()->SetMinParentCases(2);
  settings->GetStopRule()->SetMinChildCases(1);
  settings->GetStopRule()->SetMaxDepth(1);
  Rows rows;
  for (int x = 0; x < 40; ++x)
    rows.push_back({x == 0 || x == 3 || x == 6 ? 1.0 : 0.0, double(x), 0.0});
  CvTree tree(std::move(settings), rows);
  tree.GrowFully();
  ASSERT_EQ(LeafCount(tree.Tree().GetRoot()), 2);
  std::vector<std::pair<const Node*, int>> steps;
  ASSERT_TRUE(tree_800::ComputePruningSteps(tree.Tree(), steps).IsOK());
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].second, 0);
  SubtreeTable table;
  ASSERT_TRUE(ComputeSubtrees(tree.Tree(), kLearning, table).IsOK());
  ASSERT_EQ(table.GetSubtreeCount(), 1);
  EXPECT_EQ(tree_800::SubtreeAtComplexity(table, 0.0), 0);
  ASSERT_TRUE(tree_800::PruneToSubtree(tree.Tree(), 0).IsOK());
  EXPECT_EQ(LeafCount(tree.Tree().GetRoot()), 1);
}

TEST(SubtreeTable, PruningToARowRefusesWhatItCannotDo) {
  const Rows rows = NoisyRows(50, false, 5);
  CvSetup setup;
  CvTree tree(setup, rows, 0);
  std::vector<std::pair<const Node*, int>> steps;
  EXPECT_EQ(tree_800::PruneToSubtree(tree.Tree(), 0).GetCode(), VxTree_800::kNoTree);
  EXPECT_EQ(tree_800::ComputePruningSteps(tree.Tree(), steps).GetCode(), VxTree_800::kNoTree);
  tree.GrowFully();
  const int leaves = LeafCount(tree.Tree().GetRoot());
  SubtreeTable table;
  ASSERT_TRUE(ComputeSubtrees(tree.Tree(), kLearning, table).IsOK());
  for (int row : {-1, table.GetSubtreeCount()}) {
    VxTree_800::VxStatus status = tree_800::PruneToSubtree(tree.Tree(), row);
    EXPECT_EQ(status.GetCode(), VxTree_800::kInvalidArgument) << row;
    EXPECT_TRUE(status.IsError());
    EXPECT_EQ(LeafCount(tree.Tree().GetRoot()), leaves);
  }
  // The last row is the root alone; pruning again to it changes nothing.
  ASSERT_TRUE(tree_800::PruneToSubtree(tree.Tree(), table.GetSubtreeCount() - 1).IsOK());
  EXPECT_EQ(LeafCount(tree.Tree().GetRoot()), 1);
  ASSERT_TRUE(tree_800::PruneToSubtree(tree.Tree(), 0).IsOK());
  EXPECT_EQ(LeafCount(tree.Tree().GetRoot()), 1);
  EXPECT_EQ(tree_800::SubtreeAtComplexity(SubtreeTable(), 0.0), -1);
  EXPECT_EQ(tree_800::SubtreeWithLeaves(SubtreeTable(), 3), -1);
}
