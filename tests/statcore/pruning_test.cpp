// Cost-complexity pruning against a brute-force reference: on random
// hand-built trees the reference recomputes every internal node's link
// strength from the current leaves at every step, builds the weakest-link
// sequence itself, computes the standard errors record by record, and picks
// the subtree by each rule on each sample; the pruned tree must keep exactly
// its leaves. The edge cases are checked by hand.
#include "statcore/pruning.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <set>

#include "cartree/core_settings.h"
#include "cartree/environment.h"
#include "cartree/missing.h"
#include "cartree/statistics.h"
#include "cartree/variable_settings.h"
#include "foundation/growth_threads.h"
#include "foundation/scratch_dir.h"
#include "hand_tree.h"

namespace {

using handtree::HandAlgorithm;
using handtree::Options;
using handtree::Row;
using handtree::RowIterator;
using handtree::Shape;
using statcom_800::CostComplexityPruner;
using statcom_800::StatNodeImp;
using tree_800::Node;

constexpr double kEps = 1e-10;
const double kInf = std::numeric_limits<double>::infinity();

double RiskOf(const Node* node, int sample) {
  return static_cast<const StatNodeImp*>(node)->GetRisk(sample);
}

// The reference: the tree as it stands plus a set of nodes treated as leaves.
class Reference {
 public:
  Reference(const Node* root, const Options& options, std::vector<Row> train, std::vector<Row> test)
      : fpRoot(root), fOptions(options), fTrain(std::move(train)), fTest(std::move(test)) {}

  bool IsLeaf(const Node* node, const std::set<const Node*>& cut) const {
    return node->GetChildCount() == 0 || cut.count(node) > 0;
  }
  double SubtreeRisk(const Node* node, const std::set<const Node*>& cut, int sample) const {
    if (IsLeaf(node, cut)) return RiskOf(node, sample);
    double sum = 0.0;
    for (int i = 0; i < node->GetChildCount(); ++i) {
      sum += SubtreeRisk(node->GetChild(i), cut, sample);
    }
    return sum;
  }
  int LeafCount(const Node* node, const std::set<const Node*>& cut) const {
    if (IsLeaf(node, cut)) return 1;
    int n = 0;
    for (int i = 0; i < node->GetChildCount(); ++i) n += LeafCount(node->GetChild(i), cut);
    return n;
  }
  double Strength(const Node* node, const std::set<const Node*>& cut) const {
    int n = LeafCount(node, cut);
    if (n == 1) return kInf;
    return std::max(0.0, (RiskOf(node, 0) - SubtreeRisk(node, cut, 0)) / (n - 1));
  }
  // The smallest strength in the node's current subtree, every one recomputed.
  double MinStrength(const Node* node, const std::set<const Node*>& cut) const {
    if (IsLeaf(node, cut)) return kInf;
    double m = Strength(node, cut);
    for (int i = 0; i < node->GetChildCount(); ++i) {
      m = std::min(m, MinStrength(node->GetChild(i), cut));
    }
    return m;
  }

  // Splits whose children, all leaves, do not lower the risk go, until none is left.
  void RemoveUseless(int sample) {
    for (bool changed = true; changed;) {
      changed = false;
      std::vector<const Node*> nodes;
      PreOrder(fpRoot, fUseless, nodes);
      for (const Node* node : nodes) {
        if (IsLeaf(node, fUseless)) continue;
        bool allLeaves = true;
        double sum = 0.0;
        for (int i = 0; i < node->GetChildCount(); ++i) {
          const Node* child = node->GetChild(i);
          allLeaves = allLeaves && IsLeaf(child, fUseless) && RiskOf(child, sample) >= 0.0;
          sum += RiskOf(child, sample);
        }
        if (allLeaves && sum + kEps >= RiskOf(node, sample)) {
          fUseless.insert(node);
          changed = true;
        }
      }
    }
  }

  // The weakest-link sequence from the tree left by RemoveUseless.
  void BuildSequence() {
    std::set<const Node*> cut = fUseless;
    fCuts.assign(1, cut);
    do {
      fRisks.push_back(SubtreeRisk(fpRoot, cut, 0));
      fLeaves.push_back(LeafCount(fpRoot, cut));
      // Down the subtree that holds the smallest strength, left first; stop
      // at a strength that is (near) zero or (near) the smallest.
      const Node* node = fpRoot;
      const double b = MinStrength(fpRoot, cut);
      for (;;) {
        double a = Strength(node, cut);
        if (!(a > kEps && a - b > std::max(a, b) * kEps) || IsLeaf(node, cut)) break;
        const Node* next = node->GetChild(node->GetChildCount() - 1);
        for (int i = 0; i + 1 < node->GetChildCount(); ++i) {
          if (MinStrength(node->GetChild(i), cut) == b) {
            next = node->GetChild(i);
            break;
          }
        }
        node = next;
      }
      fPruned.push_back(node);
      cut.insert(node);
      fCuts.push_back(cut);
    } while (LeafCount(fpRoot, cut) != 1);
    fRisks.push_back(SubtreeRisk(fpRoot, cut, 0));
    fLeaves.push_back(LeafCount(fpRoot, cut));
  }

  // The leaf of subtree j that a record reaches.
  const Node* LeafFor(double x, int j) const {
    const Node* node = fpRoot;
    while (!IsLeaf(node, fCuts[j])) {
      node = node->GetChild(static_cast<const StatNodeImp*>(node)->Route(&x));
    }
    return node;
  }

  // The standard error of subtree j's risk, record by record.
  double StandardError(int sample, int j) const {
    const std::vector<Row>& rows = sample == 0 ? fTrain : fTest;
    double total = 0.0;
    if (fOptions.classes == 0) {
      double s2 = 0.0;
      double s4 = 0.0;
      for (const Row& row : rows) {
        double d = row.y - LeafFor(row.x, j)->GetPrediction();
        total += row.w;
        s2 += row.w * d * d;
        s4 += row.w * d * d * d * d;
      }
      double m2 = s2 / total;
      return std::sqrt(std::max(0.0, (s4 / total - m2 * m2) / total));
    }
    const int k = fOptions.classes;
    std::vector<double> n(k, 0.0), c1(k, 0.0), c2(k, 0.0);
    for (const Row& row : rows) {
      int actual = static_cast<int>(row.y);
      double c = Cost(static_cast<int>(LeafFor(row.x, j)->GetPrediction()), actual);
      n[actual] += row.w;
      c1[actual] += row.w * c;
      c2[actual] += row.w * c * c;
      total += row.w;
    }
    if (fOptions.priorsType == tree_800::DataPriors) {
      double s1 = 0.0;
      double s2 = 0.0;
      for (int i = 0; i < k; ++i) {
        s1 += c1[i];
        s2 += c2[i];
      }
      double mean = s1 / total;
      return std::sqrt(std::max(0.0, (s2 / total - mean * mean) / total));
    }
    // Equal priors over the classes of the learning sample, for both samples.
    std::vector<double> learn(k, 0.0);
    for (const Row& row : fTrain) learn[static_cast<int>(row.y)] += row.w;
    int present = 0;
    for (int i = 0; i < k; ++i) present += learn[i] > 0 ? 1 : 0;
    double v = 0.0;
    for (int i = 0; i < k; ++i) {
      if (!(n[i] > 0) || !(learn[i] > 0)) continue;
      double pi = 1.0 / present;
      double mean = c1[i] / n[i];
      v += pi * pi * (c2[i] / n[i] - mean * mean) / n[i];
    }
    return std::sqrt(std::max(0.0, v));
  }

  int SelectLearning() const {
    const double v = fRisks[0];
    int t = 0;
    while (t + 1 < static_cast<int>(fRisks.size()) && !(fRisks[t + 1] > v)) ++t;
    if (!fOptions.minimumRisk) {
      double threshold = fOptions.seMultiplier * StandardError(0, t) + v;
      for (int j = t; j < static_cast<int>(fRisks.size()); ++j) {
        if (fRisks[j] <= threshold) t = std::max(t, j);
      }
    }
    return t;
  }

  int SelectTest() const {
    std::vector<double> risks;
    for (const auto& cut : fCuts) risks.push_back(SubtreeRisk(fpRoot, cut, 1));
    double m = *std::min_element(risks.begin(), risks.end());
    int best = 0;
    for (int j = 0; j < static_cast<int>(risks.size()); ++j) {
      if (risks[j] == m) best = j;
    }
    if (!fOptions.minimumRisk) {
      double threshold = fOptions.seMultiplier * StandardError(1, best) + m;
      for (int j = best; j < static_cast<int>(risks.size()); ++j) {
        if (risks[j] <= threshold) best = j;
      }
    }
    return best;
  }

  std::vector<int> LeafNumbersOf(int j) const {
    std::vector<const Node*> nodes;
    PreOrder(fpRoot, fCuts[j], nodes);
    std::vector<int> out;
    for (const Node* node : nodes) {
      if (IsLeaf(node, fCuts[j])) out.push_back(node->GetNodeNumber());
    }
    return out;
  }

  std::vector<double> fRisks;
  std::vector<int> fLeaves;
  std::vector<const Node*> fPruned;

 private:
  double Cost(int predicted, int actual) const {
    for (const auto& c : fOptions.costs) {
      if (static_cast<int>(c[0]) == predicted && static_cast<int>(c[1]) == actual) return c[2];
    }
    return predicted == actual ? 0.0 : 1.0;
  }
  void PreOrder(const Node* node, const std::set<const Node*>& cut,
                std::vector<const Node*>& out) const {
    out.push_back(node);
    if (IsLeaf(node, cut)) return;
    for (int i = 0; i < node->GetChildCount(); ++i) PreOrder(node->GetChild(i), cut, out);
  }

  const Node* fpRoot;
  Options fOptions;
  std::vector<Row> fTrain;
  std::vector<Row> fTest;
  std::set<const Node*> fUseless;
  std::vector<std::set<const Node*>> fCuts;
};

// A random case: shape, training and test rows over `cells` cells. A
// symmetric case mirrors the right half of the shape and of the data onto
// the left, so that link strengths tie between a left and a right subtree.
struct RandomCase {
  Options options;
  std::unique_ptr<Shape> shape;
  std::vector<Row> train;
  std::vector<Row> test;
};

std::unique_ptr<Shape> Mirror(const Shape& shape, double cells) {
  if (shape.IsLeaf()) return handtree::Leaf();
  return handtree::Split(cells - 1 - shape.cut, Mirror(*shape.right, cells),
                         Mirror(*shape.left, cells));
}

RandomCase MakeCase(int round, std::mt19937& rng) {
  RandomCase c;
  const int kinds[] = {2, 3, 0, 2};
  c.options.classes = kinds[round % 4];
  c.options.priorsType = (round / 4) % 2 == 0 ? tree_800::EqualPriors : tree_800::DataPriors;
  c.options.withFrequencyWeight = round % 3 == 0;
  c.options.minimumRisk = (round / 2) % 2 == 1;
  const double multipliers[] = {1.0, 0.0, 0.5, 2.0};
  c.options.seMultiplier = multipliers[(round / 3) % 4];
  if (c.options.classes > 0 && round % 5 == 1) c.options.costs = {{0, 1, 3.0}, {1, 0, 0.5}};
  const bool symmetric = round % 6 == 5;
  const int half = 2 + static_cast<int>(rng() % 5);
  const int cells = symmetric ? 2 * half : half + static_cast<int>(rng() % 7);
  if (symmetric) {
    c.shape = handtree::Split(
        half - 0.5, Mirror(*handtree::RandomShape(half, cells, 0.9, rng), cells), nullptr);
    c.shape->right = Mirror(*c.shape->left, cells);
  } else {
    c.shape = handtree::RandomShape(0, cells, 0.85, rng);
  }
  std::uniform_int_distribution<int> weight(1, 3);
  std::uniform_int_distribution<int> size(3, 12);
  std::normal_distribution<double> noise(0.0, 1.0);
  // Each cell leans towards a class (or a mean) of its own, by a random
  // margin, so that splits of every strength occur.
  std::vector<double> lean(static_cast<std::size_t>(cells));
  std::vector<double> purity(static_cast<std::size_t>(cells));
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int x = 0; x < cells; ++x) {
    // Neighbours mostly lean apart: cuts between them are worth something.
    int k = c.options.classes;
    lean[x] = k > 0 ? (unit(rng) < 0.7 ? x % k : rng() % k) : std::round(8.0 * unit(rng));
    purity[x] = 0.4 + 0.6 * unit(rng);
  }
  auto target = [&](int x) {
    if (c.options.classes == 0) return std::round(lean[x] + 3.0 * noise(rng));
    if (unit(rng) < purity[x]) return lean[x];
    return static_cast<double>(rng() % c.options.classes);
  };
  auto fill = [&](std::vector<Row>& rows) {
    for (int x = 0; x < (symmetric ? half : cells); ++x) {
      int n = size(rng);
      for (int i = 0; i < n; ++i) {
        double w = c.options.withFrequencyWeight ? weight(rng) : 1.0;
        double y = target(x);
        rows.push_back({y, static_cast<double>(x), w});
        if (symmetric) rows.push_back({y, static_cast<double>(cells - 1 - x), w});
      }
    }
  };
  fill(c.train);
  fill(c.test);
  return c;
}

TEST(Pruning, MatchesTheBruteForceSequenceAndChoice) {
  std::mt19937 rng(2024);
  for (int round = 0; round < 400; ++round) {
    RandomCase c = MakeCase(round, rng);
    const bool useTest = round % 2 == 1;
    c.options.validation = useTest ? 1 : 0;
    SCOPED_TRACE("round " + std::to_string(round));

    // The sequence, step by step, on one copy of the tree.
    HandAlgorithm steps(c.options, *c.shape, c.train);
    ASSERT_TRUE(steps.Grow().IsOK());
    RowIterator stepsTest(c.test, c.options.withFrequencyWeight);
    if (useTest) {
      ASSERT_TRUE(steps.ApplyTestSample(&stepsTest).IsOK());
    }
    Reference reference(steps.GetRoot(), c.options, c.train, c.test);
    reference.RemoveUseless(useTest ? 1 : 0);
    reference.BuildSequence();
    const int expected = useTest ? reference.SelectTest() : reference.SelectLearning();
    const std::vector<int> expectedLeaves = reference.LeafNumbersOf(expected);
    std::vector<int> prunedNumbers;
    for (const Node* node : reference.fPruned) prunedNumbers.push_back(node->GetNodeNumber());

    CostComplexityPruner pruner(
        steps.Root(), [&steps](Node* node) { return steps.CollapseNode(node).GetCode(); });
    ASSERT_EQ(pruner.RemoveUselessSplits(useTest ? 1 : 0), 0);
    pruner.BuildEntries(0);
    pruner.BuildSequence();
    const auto& sequence = pruner.GetSequence();
    ASSERT_EQ(sequence.size(), reference.fRisks.size());
    for (std::size_t j = 0; j < sequence.size(); ++j) {
      EXPECT_EQ(sequence[j].fSubtreeRisk, reference.fRisks[j]) << "step " << j;
      EXPECT_EQ(sequence[j].fLeafCount, reference.fLeaves[j]) << "step " << j;
    }
    // The standard error of every subtree of the sequence, for both samples.
    for (std::size_t j = 0; j < sequence.size(); ++j) {
      for (int sample = 0; sample < (useTest ? 2 : 1); ++sample) {
        double expectedSE = reference.StandardError(sample, static_cast<int>(j));
        EXPECT_NEAR(statcom_800::SubtreeRiskSE(*steps.Root(), &pruner.GetEntries(), sample,
                                               static_cast<int>(j)),
                    expectedSE, 1e-12 * std::max(1.0, expectedSE))
            << "step " << j << " sample " << sample;
      }
    }
    ASSERT_EQ(pruner.GetPrunedNodes().size(), prunedNumbers.size());
    for (std::size_t j = 0; j < prunedNumbers.size(); ++j) {
      EXPECT_EQ(pruner.GetPrunedNodes()[j]->GetNodeNumber(), prunedNumbers[j]) << "step " << j;
    }

    // The public operation on a second copy keeps the reference's leaves.
    HandAlgorithm algorithm(c.options, *c.shape, c.train);
    ASSERT_TRUE(algorithm.Grow().IsOK());
    RowIterator test(c.test, c.options.withFrequencyWeight);
    algorithm.SetTestIterator(&test);
    ASSERT_TRUE(algorithm.Prune().IsOK());
    EXPECT_EQ(handtree::LeafNumbers(algorithm.GetRoot()), expectedLeaves) << "subtree " << expected;
  }
}

// The standard error of the whole tree, against the record-by-record one.
TEST(Pruning, StandardErrorOfTheWholeTree) {
  std::mt19937 rng(77);
  for (int round = 0; round < 48; ++round) {
    RandomCase c = MakeCase(round, rng);
    c.options.validation = 1;
    HandAlgorithm algorithm(c.options, *c.shape, c.train);
    ASSERT_TRUE(algorithm.Grow().IsOK());
    RowIterator test(c.test, c.options.withFrequencyWeight);
    ASSERT_TRUE(algorithm.ApplyTestSample(&test).IsOK());
    Reference reference(algorithm.GetRoot(), c.options, c.train, c.test);
    reference.BuildSequence();
    for (int sample : {0, 1}) {
      double se = statcom_800::SubtreeRiskSE(*algorithm.Root(), nullptr, sample, 0);
      double expected = reference.StandardError(sample, 0);
      EXPECT_NEAR(se, expected, 1e-12 * std::max(1.0, expected)) << round << " " << sample;
    }
  }
}

// Four cells; the right half mirrors the left with the classes swapped, so
// both inner nodes have the same link strength, 1/28 (equal priors, root
// {14, 14}: the left child {10, 4} risks 4/28 as a leaf, its cells {8, 1} and
// {2, 3} 1/28 + 2/28), below the root's (14/28 - 6/28) / 3. The left one
// goes first, then the right one, then the root.
TEST(Pruning, TiedLinksGoLeftFirst) {
  Options options;
  auto shape = handtree::Split(1.5, handtree::Split(0.5, handtree::Leaf(), handtree::Leaf()),
                               handtree::Split(2.5, handtree::Leaf(), handtree::Leaf()));
  std::vector<Row> rows;
  const int counts[4][2] = {{8, 1}, {2, 3}, {3, 2}, {1, 8}};
  for (int x = 0; x < 4; ++x) {
    for (int y = 0; y < 2; ++y) {
      for (int i = 0; i < counts[x][y]; ++i) rows.push_back({double(y), double(x), 1.0});
    }
  }
  HandAlgorithm algorithm(options, *shape, rows);
  ASSERT_TRUE(algorithm.Grow().IsOK());
  CostComplexityPruner pruner(algorithm.Root(),
                              [&](Node* n) { return algorithm.CollapseNode(n).GetCode(); });
  ASSERT_EQ(pruner.RemoveUselessSplits(0), 0);
  pruner.BuildEntries(0);
  pruner.BuildSequence();
  const Node* left = algorithm.GetRoot()->GetChild(0);
  const Node* right = algorithm.GetRoot()->GetChild(1);
  EXPECT_EQ(statcom_800::LinkStrength(pruner.GetEntries().at(left)),
            statcom_800::LinkStrength(pruner.GetEntries().at(right)));
  ASSERT_EQ(pruner.GetPrunedNodes().size(), 3u);
  EXPECT_EQ(pruner.GetPrunedNodes()[0], left);
  EXPECT_EQ(pruner.GetPrunedNodes()[1], right);
  EXPECT_EQ(pruner.GetPrunedNodes()[2], algorithm.GetRoot());
  // Leaf counts 4, 3, 2, 1 along the sequence.
  ASSERT_EQ(pruner.GetSequence().size(), 4u);
  for (int j = 0; j < 4; ++j) EXPECT_EQ(pruner.GetSequence()[j].fLeafCount, 4 - j);
}

int LeafCount(const Node& node) {
  if (node.GetChildCount() == 0) return 1;
  int n = 0;
  for (int i = 0; i < node.GetChildCount(); ++i) n += LeafCount(*node.GetChild(i));
  return n;
}

// The tree of the previous case collapsed to its root (3 steps), with the
// k-th collapse failing as a collapse that cannot rebuild a node's data
// does: what stays is the subtree of the sequence before the failing step,
// the left child made a leaf before the right one is touched.
TEST(Pruning, AFailedCollapseLeavesATreeOfTheSequence) {
  for (int failAt = 1; failAt <= 4; ++failAt) {
    SCOPED_TRACE(failAt);
    Options options;
    auto shape = handtree::Split(1.5, handtree::Split(0.5, handtree::Leaf(), handtree::Leaf()),
                                 handtree::Split(2.5, handtree::Leaf(), handtree::Leaf()));
    std::vector<Row> rows;
    const int counts[4][2] = {{8, 1}, {2, 3}, {3, 2}, {1, 8}};
    for (int x = 0; x < 4; ++x) {
      for (int y = 0; y < 2; ++y) {
        for (int i = 0; i < counts[x][y]; ++i) rows.push_back({double(y), double(x), 1.0});
      }
    }
    HandAlgorithm algorithm(options, *shape, rows);
    ASSERT_TRUE(algorithm.Grow().IsOK());
    int calls = 0;
    CostComplexityPruner pruner(algorithm.Root(), [&](Node* n) {
      if (++calls == failAt) return static_cast<int>(VxTree_800::kCachingFailed);
      return algorithm.CollapseNode(n).GetCode();
    });
    pruner.BuildEntries(0);
    pruner.BuildSequence();
    ASSERT_EQ(pruner.GetPrunedNodes().size(), 3u);
    const Node* left = algorithm.GetRoot()->GetChild(0);
    const int code = pruner.CollapseUpTo(3);
    const int done = std::min(failAt - 1, 3);
    EXPECT_EQ(code, failAt <= 3 ? VxTree_800::kCachingFailed : 0);
    // T_done: leaf counts 4, 3, 2, 1 along the sequence.
    EXPECT_EQ(LeafCount(*algorithm.GetRoot()), pruner.GetSequence()[done].fLeafCount);
    if (done == 1) {
      EXPECT_EQ(left->GetChildCount(), 0);
      EXPECT_EQ(algorithm.GetRoot()->GetChild(1)->GetChildCount(), 2);
    }
  }
}

TEST(Pruning, RootOnlyTreeHasTwoEqualSubtreesAndStays) {
  Options options;
  auto shape = handtree::Leaf();
  HandAlgorithm algorithm(options, *shape, {{0, 0, 1}, {1, 0, 1}, {1, 0, 1}});
  ASSERT_TRUE(algorithm.Grow().IsOK());
  CostComplexityPruner pruner(algorithm.Root(), [](Node*) { return 0; });
  pruner.BuildEntries(0);
  pruner.BuildSequence();
  ASSERT_EQ(pruner.GetSequence().size(), 2u);
  EXPECT_EQ(pruner.GetSequence()[0].fSubtreeRisk, pruner.GetSequence()[1].fSubtreeRisk);
  EXPECT_EQ(pruner.GetSequence()[0].fLeafCount, 1);
  ASSERT_EQ(pruner.GetPrunedNodes().size(), 1u);
  EXPECT_EQ(pruner.GetPrunedNodes()[0], algorithm.GetRoot());
  EXPECT_TRUE(algorithm.Prune().IsOK());
  EXPECT_EQ(algorithm.GetRoot()->GetChildCount(), 0);
}

// Hand-built cases with data priors, so that a risk is the share of records
// misclassified. Cells 0 and 1 sit under the left child (cut 0.5 inside it),
// cell 2 on the right. With the training cells {6, 1}, {3, 4}, {0, 12}
// (N = 26): T_0 misclassifies 1 + 3 + 0, the left child as a leaf 5, the
// root 9; g(left) = 1/26 < g(root) = (9 - 4) / 26 / 2, so T_1 is the root
// over the left child and cell 2 (risk 5/26), T_2 the root alone (9/26).
// SE(T_0) = sqrt(p (1 - p) / 26) with p = 4/26, about 0.0708.
TEST(Pruning, HandCheckedChoices) {
  const std::vector<std::vector<int>> grown = {{6, 1}, {3, 4}, {0, 12}};
  struct Case {
    const char* what;
    std::vector<std::vector<int>> train;
    std::vector<std::vector<int>> test;  // empty: no test sample
    bool minimumRisk;
    double multiplier;
    int leaves;
  };
  const Case cases[] = {
      // Children with the parent's class mix add up to its risk: removed first.
      {"useless splits", {{2, 2}, {2, 2}, {4, 4}}, {}, true, 1.0, 1},
      // The smallest subtree whose learning risk equals T_0's is T_0.
      {"minimum risk, learning", grown, {}, true, 1.0, 3},
      // Multiplier 0: the smallest subtree at the minimum, T_0 again.
      {"multiplier 0", grown, {}, false, 0.0, 3},
      // 4/26 + 0.0708 = 0.2246 takes T_1 (0.1923) but not T_2 (0.3462).
      {"multiplier 1", grown, {}, false, 1.0, 2},
      {"multiplier 2", grown, {}, false, 2.0, 2},
      // 4/26 + 3 x 0.0708 = 0.3661 takes the root alone.
      {"multiplier 3", grown, {}, false, 3.0, 1},
      // The test sample agrees with the training data: T_0 has the smallest
      // test risk and nothing smaller ties it.
      {"test best is full", grown, grown, true, 1.0, 3},
      // Test cells {5, 1}, {5, 1}, {0, 10}: splitting the left child costs
      // 6 test errors against its 2 as a leaf, so it goes.
      {"test joins cells", grown, {{5, 1}, {5, 1}, {0, 10}}, true, 1.0, 2},
      // Test cells {2, 2}, {1, 3}, {1, 7}: T_0 and the root alone both make
      // 4 of 16 test errors (T_1 makes 6); the tie goes to the smaller
      // subtree. Sixteen records with priors 1/4 and 3/4 keep the risks exact.
      {"test tie", grown, {{2, 2}, {1, 3}, {1, 7}}, true, 1.0, 1},
  };
  for (const Case& c : cases) {
    Options options;
    options.priorsType = tree_800::DataPriors;
    options.validation = c.test.empty() ? 0 : 1;
    options.minimumRisk = c.minimumRisk;
    options.seMultiplier = c.multiplier;
    auto shape = handtree::Split(1.5, handtree::Split(0.5, handtree::Leaf(), handtree::Leaf()),
                                 handtree::Leaf());
    auto rows = [](const std::vector<std::vector<int>>& cells) {
      std::vector<Row> out;
      for (std::size_t x = 0; x < cells.size(); ++x) {
        for (std::size_t y = 0; y < cells[x].size(); ++y) {
          for (int i = 0; i < cells[x][y]; ++i) out.push_back({double(y), double(x), 1.0});
        }
      }
      return out;
    };
    HandAlgorithm algorithm(options, *shape, rows(c.train));
    ASSERT_TRUE(algorithm.Grow().IsOK());
    RowIterator test(rows(c.test), false);
    if (!c.test.empty()) algorithm.SetTestIterator(&test);
    EXPECT_TRUE(algorithm.Prune().IsOK()) << c.what;
    EXPECT_EQ(handtree::LeafNumbers(algorithm.GetRoot()).size(), static_cast<std::size_t>(c.leaves))
        << c.what;
  }
}

// A test pass that brought no weight gives no test risks: the learning
// sample decides, exactly as without a test sample.
TEST(Pruning, EmptyTestSampleFallsBackToTheLearningSample) {
  std::mt19937 rng(9);
  for (int round = 0; round < 24; ++round) {
    RandomCase c = MakeCase(round, rng);
    c.options.validation = 0;
    HandAlgorithm plain(c.options, *c.shape, c.train);
    ASSERT_TRUE(plain.Grow().IsOK());
    ASSERT_TRUE(plain.Prune().IsOK());
    c.options.validation = 1;
    HandAlgorithm empty(c.options, *c.shape, c.train);
    ASSERT_TRUE(empty.Grow().IsOK());
    RowIterator none({}, c.options.withFrequencyWeight);
    empty.SetTestIterator(&none);
    ASSERT_TRUE(empty.Prune().IsOK());
    EXPECT_EQ(handtree::LeafNumbers(empty.GetRoot()), handtree::LeafNumbers(plain.GetRoot()))
        << round;
  }
}

// Trees grown by the library itself on one continuous predictor: the pruned
// tree keeps the reference's leaves, and the statistics of the pruned tree
// add up over its leaves.
TEST(Pruning, GrownTreesMatchTheReference) {
  std::mt19937 rng(31);
  for (int round = 0; round < 16; ++round) {
    Options options;
    const int kinds[] = {2, 3, 0};
    options.classes = kinds[round % 3];
    options.priorsType = round % 2 == 0 ? tree_800::EqualPriors : tree_800::DataPriors;
    options.validation = (round / 2) % 2 == 0 ? 1 : 0;
    options.minimumRisk = round % 5 == 0;
    options.seMultiplier = round % 4 == 3 ? 0.5 : 1.0;
    SCOPED_TRACE("round " + std::to_string(round));

    std::unique_ptr<tree_800::CoreSettings> core(cart_800::AlgorithmFactory::CreateCoreSettings());
    core->GetTarget()->SetMeasurementLevel(options.classes > 0 ? 0 : 2);
    core->AddPredictor()->SetMeasurementLevel(2);
    std::unique_ptr<tree_800::AlgSettings> settings(
        cart_800::AlgorithmFactory::CreateAlgSettings(*core));
    settings->GetStopRule()->SetMinParentCases(8);
    settings->GetStopRule()->SetMinChildCases(3);
    settings->GetStopRule()->SetMaxDepth(7);
    if (options.validation == 1) settings->GetValidationSpec()->SetMethod(1);
    auto* cart = dynamic_cast<tree_800::CartSettings*>(settings.get());
    cart->GetPruningSpec()->SetMinimumRisk(options.minimumRisk);
    cart->GetPruningSpec()->SetSEMultiplier(options.seMultiplier);
    if (options.classes > 0 && options.priorsType != tree_800::EqualPriors) {
      tree_800::PriorsOf(*settings)->SetType(options.priorsType);
    }

    // Noisy steps of the target along x.
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> steps;
    for (int i = 0; i < 6; ++i) steps.push_back(std::floor(unit(rng) * 4.0));
    auto draw = [&](std::vector<Row>& rows, int n) {
      for (int i = 0; i < n; ++i) {
        double x = std::round(unit(rng) * 600.0) / 10.0;
        double lean = steps[static_cast<std::size_t>(x / 10.01)];
        double y = options.classes == 0
                       ? lean * 3.0 + std::round(unit(rng) * 40.0) / 10.0
                       : (unit(rng) < 0.7 ? std::fmod(lean, options.classes)
                                          : std::floor(unit(rng) * options.classes));
        rows.push_back({y, x, 1.0});
      }
    };
    std::vector<Row> train;
    std::vector<Row> test;
    draw(train, 160);
    draw(test, 120);
    RowIterator trainIterator(train, false);
    RowIterator testIterator(test, false);
    cartree_test::ScratchDir scratch;
    VxTree_800::EnvironmentSettings environment;
    environment.SetTempDirectory(scratch.Path().c_str());
    environment.SetThreadCount(cartree_test::kGrowthThreads);
    std::unique_ptr<tree_800::TreeAlgorithm> tree(cart_800::AlgorithmFactory::CreateTree(
        *settings, trainIterator, options.validation == 1 ? &testIterator : nullptr, &environment));
    ASSERT_NE(tree, nullptr);
    ASSERT_FALSE(tree->Grow().IsError());
    ASSERT_FALSE(tree->GrowBranch(nullptr).IsError());
    if (options.validation == 1) {
      ASSERT_TRUE(tree->ApplyTestSample(nullptr).IsOK());
    }

    Reference reference(tree->GetRoot(), options, train, test);
    reference.RemoveUseless(options.validation == 1 ? 1 : 0);
    reference.BuildSequence();
    const int expected =
        options.validation == 1 ? reference.SelectTest() : reference.SelectLearning();
    const std::vector<int> expectedLeaves = reference.LeafNumbersOf(expected);
    ASSERT_TRUE(tree->Prune().IsOK());
    EXPECT_EQ(handtree::LeafNumbers(tree->GetRoot()), expectedLeaves) << "subtree " << expected;

    for (int sample = 0; sample <= options.validation; ++sample) {
      tree_800::TreeStatistics statistics;
      ASSERT_TRUE(tree->ComputeStatistics(sample, statistics).IsOK());
      std::vector<const Node*> leaves;
      handtree::Leaves(tree->GetRoot(), leaves);
      double risk = 0.0;
      for (const Node* leaf : leaves) risk += RiskOf(leaf, sample);
      EXPECT_NEAR(statistics.GetRisk(), risk, 1e-12);
      if (options.classes > 0) {
        double sum = 0.0;
        for (int p = 0; p < statistics.GetCategoryCount(); ++p) {
          for (int a = 0; a < statistics.GetCategoryCount(); ++a) sum += statistics.GetCell(p, a);
        }
        EXPECT_DOUBLE_EQ(sum, static_cast<double>(sample == 0 ? train.size() : test.size()));
      }
    }
    tree.reset();
    EXPECT_TRUE(scratch.Entries().empty()) << "temporary files left behind";
  }
}

// Pruning again works on the pruned tree: the minimum-risk subtree of the
// learning sample keeps only useful splits, so a second pruning keeps it.
TEST(Pruning, SecondPruningByMinimumRiskKeepsTheTree) {
  std::mt19937 rng(3);
  for (int round = 0; round < 24; ++round) {
    RandomCase c = MakeCase(round, rng);
    c.options.validation = 0;
    c.options.minimumRisk = true;
    HandAlgorithm algorithm(c.options, *c.shape, c.train);
    ASSERT_TRUE(algorithm.Grow().IsOK());
    ASSERT_TRUE(algorithm.Prune().IsOK());
    const std::vector<int> once = handtree::LeafNumbers(algorithm.GetRoot());
    ASSERT_TRUE(algorithm.Prune().IsOK());
    EXPECT_EQ(handtree::LeafNumbers(algorithm.GetRoot()), once) << round;
  }
}

TEST(Pruning, NoTree) {
  Options options;
  auto shape = handtree::Leaf();
  HandAlgorithm algorithm(options, *shape, {});
  VxTree_800::VxStatus status = algorithm.Prune();
  EXPECT_EQ(status.GetCode(), VxTree_800::kNoTree);
  EXPECT_TRUE(status.IsError());
}

}  // namespace
