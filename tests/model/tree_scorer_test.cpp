// The scorer against the library's own routing: scoring the learning records
// reproduces the learning-sample table and every node's membership, scoring
// a test file the test-sample ones, on grown trees with missing values, NaNs,
// nominal predictors with stray codes, surrogates, priors, costs and weights;
// snapshots stay valid across Prune and CollapseNode; concurrent scoring gives
// the serial answers; damaged models are refused with a message.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cartree/alg_settings.h"
#include "cartree/core_settings.h"
#include "cartree/environment.h"
#include "cartree/factory.h"
#include "cartree/missing.h"
#include "cartree/node.h"
#include "cartree/priors.h"
#include "cartree/scorer.h"
#include "cartree/statistics.h"
#include "cartree/stop_rule.h"
#include "cartree/summaries.h"
#include "cartree/tree_algorithm.h"
#include "cartree/value_sets.h"
#include "cartree/variable_settings.h"
#include "foundation/scratch_dir.h"
#include "model/hand_split_tree.h"
#include "model/n_split_rule.h"
#include "model/node_imp.h"
#include "model/o_split_rule.h"

namespace {

using cart_800::AlgorithmFactory;
using Rows = std::vector<std::vector<double>>;
using tree_800::ScoreResult;
using tree_800::TreeModel;
using tree_800::TreeScorer;

// Predictors after the first use this value as their missing code; predictor 0 has the code set by
// its case.
const double kMiss = tree_800::SystemMissing();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
// Predictor 0 has a missing code of its own, below every real value, so that
// a scorer that forgot it would send the record left.
const double kOwnMissing = handsplit::kOwnMissing;

// Feeds rows held elsewhere to the library without copying them. The record points straight into
// the current row, so the rows must outlive the iterator and must not be resized while a pass is
// running.
class RowIterator : public VxTree_800::AMultiPassIterator<VxTree_800::TRecord<double>> {
 public:
  explicit RowIterator(const Rows* rows) : fpRows(rows) {}
  // The memory belongs to the rows, so the record lets go of its pointer before it is destroyed
  // itself.
  ~RowIterator() override { fRecord.fpData = nullptr; }
  // Returns 0 when a record was loaded and 1 once the rows are used up.
  int Next() override {
    if (fNext >= fpRows->size()) return 1;
    const std::vector<double>& row = (*fpRows)[fNext++];
    // The record's data pointer is not const, hence the cast; this class does not write through
    // it.
    fRecord.fpData = const_cast<double*>(row.data());
    fRecord.fSize = static_cast<std::int32_t>(row.size());
    return 0;
  }
  VxTree_800::TRecord<double>* Current() override { return &fRecord; }
  int Status() override { return 0; }
  // Rewinds for another pass. The record keeps pointing at the last row until Next() is called
  // again.
  bool Reset() override {
    fNext = 0;
    return true;
  }

 private:
  const Rows* fpRows;
  std::size_t fNext = 0;
  VxTree_800::TRecord<double> fRecord;
};

// One setup for a generated sample and its tree. A row is laid out as target, then one value per
// entry of levels, then the frequency weight if fw, then the case weight if cw; RandomRows writes
// this order and Weight reads it back.
struct Case {
  const char* name;
  int classes;  // 0: regression
  std::vector<int> levels;
  bool fw;
  bool cw;
  int priors;
  bool costs;
  double missing;   // share of missing values per predictor
  double oddities;  // share of NaNs and, for nominal predictors, values that are no code
  int surrogates;
  double missingCode0 = kOwnMissing;  // predictor 0's missing-value code
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// Records whose class depends on the first predictors through noisy
// thresholds; later predictors partly copy earlier ones, so surrogates exist.
Rows RandomRows(std::mt19937& rng, const Case& c, int n) {
  // Every random choice below draws from the one generator handed in, so adding, removing or
  // reordering a draw changes all the values that follow it.
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const int p = static_cast<int>(c.levels.size());
  Rows rows;
  for (int i = 0; i < n; ++i) {
    std::vector<double> row(1 + p);
    double signal = 0.0;
    for (int v = 0; v < p; ++v) {
      // Gives 0, 0.5, up to 9.5: twenty distinct values, so ties are frequent and cut points can
      // fall exactly on data.
      const double x = std::floor(unit(rng) * 20.0) / 2.0;
      // Column 0 is the target, so row[v] is the predictor just before row[1 + v]. About half the
      // time it is copied, which makes neighbouring predictors agree well enough to stand in for
      // each other.
      row[1 + v] = (v > 0 && unit(rng) < 0.5) ? row[v] : x;
      signal += (v + 1) * row[1 + v];
    }
    // The weights 1 to p add up to p(p+1)/2, so this turns the sum into a weighted mean between 0
    // and 9.5. With three predictors the divisor is 6.
    signal /= p * (p + 1) / 2.0;
    if (c.classes > 0) {
      // Cuts the range 0 to 10 into equal class bands: with three classes a signal of 7 gives 2.1,
      // hence class 2.
      int cls = static_cast<int>(signal / 10.0 * c.classes);
      // One record in five, on average, gets a random class, so the classes do not separate
      // perfectly.
      if (unit(rng) < 0.2) cls = static_cast<int>(unit(rng) * c.classes);
      row[0] = std::min(std::max(cls, 0), c.classes - 1);
    } else {
      row[0] = signal * signal + unit(rng) * 5.0;
    }
    // Spoils the predictors after the target was computed from their intact values; a missing
    // value therefore hides information instead of changing the class.
    for (int v = 0; v < p; ++v) {
      double& x = row[1 + v];
      // Nominal predictors need whole codes: 0 to 9.5 becomes 0 to 4.
      if (c.levels[v] == tree_800::Nominal) x = std::floor(x / 2.0);
      // A single draw decides between missing, odd and intact, so the shares add up. With 0.1 and
      // 0.08, a draw below 0.1 is missing, one from there to 0.18 is odd, and the rest stay as
      // they are.
      const double u = unit(rng);
      if (u < c.missing) {
        x = v == 0 ? c.missingCode0 : kMiss;
      } else if (u < c.missing + c.oddities) {
        // For nominal predictors these are four ways of not being a code: not a number, a
        // fraction, a negative, and a number too large for a 32-bit integer. The record index
        // picks the kind, so two odd nominal values in one record are alike.
        const double odd[] = {kNaN, 2.5, -1.0, 1e12};
        x = c.levels[v] == tree_800::Nominal ? odd[i % 4] : kNaN;
      }
    }
    // A few records the library leaves out: no usable target.
    if (i % 97 == 5) row[0] = kNaN;
    // Hits records 7, 96, 185 and so on, giving the system-missing target besides the NaN target
    // above.
    if (i % 89 == 7) row[0] = kMiss;
    if (c.fw) row.push_back(std::floor(unit(rng) * 4.0));  // 0 .. 3, zero included
    // Case weights lie between 0.5 and 1.5, so none is zero.
    if (c.cw) row.push_back(0.5 + unit(rng));
    rows.push_back(row);
  }
  return rows;
}

// Builds the settings to match the rows RandomRows makes for the same case. The core settings are
// complete before the algorithm settings are created from them, and they are gone when this
// function returns.
std::unique_ptr<tree_800::AlgSettings> MakeSettings(const Case& c) {
  std::unique_ptr<tree_800::CoreSettings> core(AlgorithmFactory::CreateCoreSettings());
  core->GetTarget()->SetMeasurementLevel(c.classes > 0 ? tree_800::Nominal : tree_800::Continuous);
  for (int level : c.levels) core->AddPredictor()->SetMeasurementLevel(level);
  // Must be the same code RandomRows writes for predictor 0; otherwise its missing values would be
  // routed as ordinary numbers.
  core->GetPredictor(0)->SetMissingValue(c.missingCode0);
  core->SetHasFrequencyWeight(c.fw);
  core->SetHasCaseWeight(c.cw);
  std::unique_ptr<tree_800::AlgSettings> settings(AlgorithmFactory::CreateAlgSettings(*core));
  auto& cart = dynamic_cast<tree_800::CartSettings&>(*settings);
  cart.SetMaxSurrogates(c.surrogates);
  // The cast gives null for a regression tree, which skips priors and costs altogether.
  if (auto* cls = dynamic_cast<tree_800::CCartSettings*>(settings.get())) {
    if (c.priors == tree_800::CustomPriors) {
      cls->GetPriors()->SetType(tree_800::CustomPriors);
      // Priors 1, 2, 3 and so on, deliberately uneven and not adding up to one.
      for (int j = 0; j < c.classes; ++j) cls->GetPriors()->SetPrior(j, 1.0 + j);
    } else {
      cls->GetPriors()->SetType(c.priors);
    }
    if (c.costs) {
      for (int a = 0; a < c.classes; ++a) {
        for (int b = 0; b < c.classes; ++b) {
          // Gives unequal costs that also depend on direction: with three classes the pair (0, 1)
          // costs 3 and the pair (1, 0) costs 2. The diagonal is left alone.
          if (a != b) cls->GetCost()->SetCost(a, b, 1.0 + (a + 2 * b) % 3);
        }
      }
    }
  }
  settings->GetValidationSpec()->SetMethod(tree_800::TestSample);
  tree_800::StopRule* stop = settings->GetStopRule();
  // Small limits let samples of a few hundred records grow several levels.
  stop->SetMaxDepth(6);
  stop->SetMinParentCases(20);
  stop->SetMinChildCases(5);
  return settings;
}

// A tree grown on learning rows with a test file, in a scratch directory.
class Grown {
 public:
  // Takes the rows by value and moves them into members, then points the iterators at those
  // members. The iterators therefore refer to this object's own copies, whatever the caller does
  // with its rows.
  Grown(const Case& c, Rows learn, Rows test)
      : fCase(c),
        fLearn(std::move(learn)),
        fTest(std::move(test)),
        fLearnIt(&fLearn),
        fTestIt(&fTest) {
    fSettings = MakeSettings(c);
    fEnvironment.SetTempDirectory(fScratch.Path().c_str());
    fTree.reset(AlgorithmFactory::CreateTree(*fSettings, fLearnIt, &fTestIt, &fEnvironment));
  }
  // Warnings (priors normalised, say) are fine; the first error code is not.
  int GrowAll() {
    // The factory may return no tree; -1 makes that show up as a failed comparison with 0.
    if (!fTree) return -1;
    VxTree_800::VxStatus status = fTree->Grow();
    // Grow() alone leaves the root unsplit, which other tests rely on to put in a split of their
    // own; GrowBranch(nullptr) then grows the tree below it.
    if (!status.IsError()) status = fTree->GrowBranch(nullptr);
    if (status.IsError()) return status.GetCode();
    fTree->RenumberNodes();
    // Sends the test file down the finished tree, which gives the nodes their counts for sample 1.
    // It has to come after growing.
    return fTree->ApplyTestSample(nullptr).GetCode();
  }
  tree_800::TreeAlgorithm& Tree() { return *fTree; }
  const Rows& Learn() const { return fLearn; }
  const Rows& Test() const { return fTest; }
  const Case& GetCase() const { return fCase; }

 private:
  // The order of these members matters. Rows come before the iterators that point at them, and the
  // tree comes last, so it is destroyed before the settings, environment, iterators, rows and
  // scratch directory it was created with.
  Case fCase;
  cartree_test::ScratchDir fScratch;
  Rows fLearn;
  Rows fTest;
  RowIterator fLearnIt;
  RowIterator fTestIt;
  std::unique_ptr<tree_800::AlgSettings> fSettings;
  VxTree_800::EnvironmentSettings fEnvironment;
  std::unique_ptr<tree_800::TreeAlgorithm> fTree;
};

// Appends a node ahead of its children, and the children in order. The model lists its nodes the
// same way, so position i here and model.nodes[i] mean the same node.
void PreOrder(const tree_800::Node* node, std::vector<const tree_800::Node*>& out) {
  out.push_back(node);
  for (int i = 0; i < node->GetChildCount(); ++i) PreOrder(node->GetChild(i), out);
}

// What the library counts of a record: its frequency weight (rounded as the
// learning pass rounds it), or 0 when the record is left out.
double Weight(const Case& c, const std::vector<double>& row, bool learning) {
  const double y = row[0];
  // A number that differs from itself is NaN.
  if (y != y || y == kMiss) return 0.0;
  // Written as a negated range so that anything not provably inside it is left out. With three
  // classes, 3 is already outside.
  if (c.classes > 0 && !(y >= 0.0 && y < c.classes)) return 0.0;
  const std::size_t p = c.levels.size();
  const double f = c.fw ? row[1 + p] : 1.0;
  // The case weight follows the frequency weight when there is one: with three predictors it is at
  // index 5 with a frequency weight and at index 4 without.
  const double w = c.cw ? row[1 + p + (c.fw ? 1 : 0)] : 1.0;
  // The negated comparisons also catch NaN, which a plain test for below zero would let through.
  if (!(f >= 0.0) || !(w >= 0.0)) return 0.0;
  // The case weight decides whether a record counts but does not enter the result, since node
  // counts are sums of frequencies. Learning weights are rounded half up, 2.5 to 3; test weights
  // are taken as they are.
  return learning ? std::floor(f + 0.5) : f;
}

// Scores every row and checks, per node of the tree (pre-order, as the model
// lists them), the weight of the records whose path passes through it
// against the node's count of the sample, and the classification table
// against ComputeStatistics(sample).
void ExpectScoresMatch(const Grown& g, tree_800::TreeAlgorithm& tree, const TreeScorer& scorer,
                       int sample) {
  const Case& c = g.GetCase();
  const Rows& rows = sample == 0 ? g.Learn() : g.Test();
  const TreeModel& model = scorer.GetModel();
  std::vector<const tree_800::Node*> nodes;
  PreOrder(tree.GetRoot(), nodes);
  // Fatal on purpose: the leaf indices from the scorer are used on this vector below.
  ASSERT_EQ(nodes.size(), model.nodes.size());
  const int k = c.classes;
  std::vector<double> reached(nodes.size(), 0.0);
  std::vector<double> sums(nodes.size(), 0.0);
  // Predicted class by row, actual class by column; empty for regression, where k is 0.
  std::vector<double> table(static_cast<std::size_t>(k * k), 0.0);
  for (const std::vector<double>& row : rows) {
    const double w = Weight(c, row, sample == 0);
    // Leaves out records the library does not count, including those with a frequency weight of
    // zero.
    if (w == 0.0) continue;
    ScoreResult r = scorer.Score(row.data(), static_cast<int>(row.size()), true);
    ASSERT_GE(r.leaf, 0);
    EXPECT_FALSE(r.stoppedEarly);
    // Number, prediction and probabilities are compared exactly, since the snapshot should carry
    // the node's own figures and not recompute them.
    EXPECT_EQ(r.nodeNumber, nodes[static_cast<std::size_t>(r.leaf)]->GetNodeNumber());
    EXPECT_EQ(r.prediction, nodes[static_cast<std::size_t>(r.leaf)]->GetPrediction());
    // Climbs from the leaf to the root, whose parent is negative, and credits each node on the
    // way. A wrong turn anywhere then shows up in the counts of the nodes it affected.
    for (int at = r.leaf; at >= 0; at = model.nodes[static_cast<std::size_t>(at)].parent) {
      reached[static_cast<std::size_t>(at)] += w;
      sums[static_cast<std::size_t>(at)] += w * row[0];
    }
    if (k > 0) {
      ASSERT_EQ(r.classCount, k);
      ASSERT_NE(r.probabilities, nullptr);
      const tree_800::ClsInfo* info = nodes[static_cast<std::size_t>(r.leaf)]->GetClsInfo(0);
      for (int j = 0; j < k; ++j) EXPECT_EQ(r.probabilities[j], info->GetClassProbability(j));
      // With three classes, predicted 2 and actual 1 land in cell 2 * 3 + 1 = 7.
      table[static_cast<std::size_t>(static_cast<int>(r.prediction) * k +
                                     static_cast<int>(row[0]))] += w;
    } else {
      EXPECT_EQ(r.probabilities, nullptr);
    }
  }
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    EXPECT_NEAR(reached[i], nodes[i]->GetCount(sample), 1e-9)
        << "node " << nodes[i]->GetNodeNumber() << " sample " << sample;
    // The sums here carry frequency weights alone, so they give the node's mean just for learning
    // records without case weights. Empty nodes are skipped to avoid dividing by zero.
    if (k == 0 && sample == 0 && !c.cw && reached[i] > 0.0) {
      EXPECT_NEAR(sums[i] / reached[i], nodes[i]->GetRegInfo(0)->GetMean(),
                  1e-9 * std::max(1.0, std::fabs(sums[i] / reached[i])))
          << "node " << nodes[i]->GetNodeNumber();
    }
  }
  if (k == 0) return;
  tree_800::TreeStatistics statistics;
  ASSERT_TRUE(tree.ComputeStatistics(sample, statistics).IsOK());
  ASSERT_EQ(statistics.GetCategoryCount(), k);
  for (int row = 0; row < k; ++row) {
    for (int column = 0; column < k; ++column) {
      EXPECT_NEAR(table[static_cast<std::size_t>(row * k + column)],
                  statistics.GetCell(row, column), 1e-9)
          << "sample " << sample << " cell " << row << "," << column;
    }
  }
}

// Counts the nodes that have children; used to make sure a tree is big enough for its test to mean
// something.
int SplitNodes(const TreeModel& model) {
  int n = 0;
  for (const tree_800::ScoringNode& node : model.nodes) n += node.children.empty() ? 0 : 1;
  return n;
}

// A node's first rule is the primary split and those after it are surrogates, so a node with three
// rules adds two.
int SurrogateRules(const TreeModel& model) {
  int n = 0;
  for (const tree_800::ScoringNode& node : model.nodes) {
    n += node.rules.empty() ? 0 : static_cast<int>(node.rules.size()) - 1;
  }
  return n;
}

class ScoresAgainstTheLibrary : public ::testing::TestWithParam<Case> {};

// Both samples come from one generator, so the test rows differ from the learning rows. Two seeds
// give two different trees per case.
TEST_P(ScoresAgainstTheLibrary, LearningAndTestTablesAndNodeMembership) {
  const Case& c = GetParam();
  for (unsigned seed = 1; seed <= 2; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    Rows learn = RandomRows(rng, c, 500);
    Rows test = RandomRows(rng, c, 250);
    Grown g(c, learn, test);
    ASSERT_EQ(g.GrowAll(), 0);
    TreeScorer scorer(g.Tree());
    // A tree that hardly splits would pass the comparison without exercising the routing, so fewer
    // than three splits counts as a failure.
    ASSERT_GE(SplitNodes(scorer.GetModel()), 3) << "the tree is too small to show anything";
    // Asks for surrogates just where the case allows them and has missing values for them to
    // handle.
    if (c.surrogates > 0 && c.missing > 0.0) {
      EXPECT_GT(SurrogateRules(scorer.GetModel()), 0);
    }
    EXPECT_EQ(scorer.GetModel().classification, c.classes > 0);
    ExpectScoresMatch(g, g.Tree(), scorer, 0);
    ExpectScoresMatch(g, g.Tree(), scorer, 1);
  }
}

using L = std::vector<int>;
const int C = tree_800::Continuous;
const int O = tree_800::Ordinal;
const int N = tree_800::Nominal;

// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores. Cases that leave out the last field get predictor 0's usual missing code.
INSTANTIATE_TEST_SUITE_P(
    Trees, ScoresAgainstTheLibrary,
    ::testing::Values(
        Case{"plain", 2, L{C, C, C}, false, false, tree_800::EqualPriors, false, 0.0, 0.0, 5},
        Case{"missing_and_surrogates", 3, L{C, O, C, C}, false, false, tree_800::EqualPriors, false,
             0.15, 0.0, 5},
        Case{"nan_values", 2, L{C, C, O}, false, false, tree_800::DataPriors, false, 0.05, 0.1, 3},
        Case{"nominal_with_stray_codes", 3, L{N, C, N, O}, false, false, tree_800::EqualPriors,
             false, 0.1, 0.08, 5},
        Case{"priors_costs_weights", 3, L{C, N, C}, true, true, tree_800::CustomPriors, true, 0.1,
             0.05, 5},
        Case{"no_surrogates", 2, L{O, C, N}, true, false, tree_800::DataPriors, false, 0.2, 0.05,
             0},
        Case{"regression", 0, L{C, N, C}, true, false, 0, false, 0.1, 0.05, 5},
        Case{"regression_case_weights", 0, L{O, C}, false, true, 0, false, 0.1, 0.05, 2}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Every record's answer, for comparing scorers.
std::vector<int> Leaves(const TreeScorer& scorer, const Rows& rows) {
  // The indices refer to the scorer's own node list, so they can be compared between calls on one
  // snapshot but not between snapshots of different trees. Rows without a usable target are scored
  // as well.
  std::vector<int> out;
  for (const std::vector<double>& row : rows) {
    out.push_back(scorer.Score(row.data(), static_cast<int>(row.size()), true).leaf);
  }
  return out;
}

// Two classes, three predictors and no weights, so a row holds four values: the target and the
// predictors.
Case EditCase() {
  return Case{"edit", 2, L{C, C, N}, false, false, tree_800::EqualPriors, false, 0.1, 0.05, 3};
}

TEST(TreeScorer, SnapshotsOutliveEditsAndNewOnesScoreTheEditedTree) {
  std::mt19937 rng(11);
  const Case c = EditCase();
  Grown g(c, RandomRows(rng, c, 800), RandomRows(rng, c, 400));
  ASSERT_EQ(g.GrowAll(), 0);
  TreeScorer before(g.Tree());
  // Recorded before the first edit; the same snapshot must give these answers after each later
  // edit.
  const std::vector<int> answers = Leaves(before, g.Learn());
  const std::size_t nodesBefore = before.GetModel().nodes.size();

  ASSERT_TRUE(g.Tree().Prune().IsOK());
  // Snapshots carry node numbers, which are compared with the live tree, so renumbering comes
  // before taking the next one.
  g.Tree().RenumberNodes();
  TreeScorer pruned(g.Tree());
  EXPECT_EQ(Leaves(before, g.Learn()), answers) << "a snapshot follows the live tree";
  // Not strictly smaller, because pruning may find nothing to remove.
  EXPECT_LE(pruned.GetModel().nodes.size(), nodesBefore);
  ExpectScoresMatch(g, g.Tree(), pruned, 0);
  ExpectScoresMatch(g, g.Tree(), pruned, 1);

  // Collapse the first split child of the root: its subtree becomes a leaf.
  tree_800::Node* root = g.Tree().GetRoot();
  tree_800::Node* target = nullptr;
  for (int i = 0; i < root->GetChildCount() && target == nullptr; ++i) {
    if (root->GetChild(i)->GetChildCount() > 0) target = root->GetChild(i);
  }
  // When the root's children are leaves, the root itself is collapsed.
  if (target == nullptr) target = root;
  ASSERT_TRUE(g.Tree().CollapseNode(target).IsOK());
  g.Tree().RenumberNodes();
  TreeScorer after(g.Tree());
  EXPECT_LT(after.GetModel().nodes.size(), pruned.GetModel().nodes.size());
  EXPECT_EQ(Leaves(before, g.Learn()), answers);
  ExpectScoresMatch(g, g.Tree(), after, 0);
  // Refreshes the test-sample figures of the edited tree before they are compared; the learning
  // counts were checked without this.
  ASSERT_TRUE(g.Tree().ApplyTestSample(nullptr).IsOK());
  ExpectScoresMatch(g, g.Tree(), after, 1);

  // A null node collapses the whole tree to its root, so a record can end nowhere but in node 0.
  ASSERT_TRUE(g.Tree().CollapseNode(nullptr).IsOK());
  TreeScorer stump(g.Tree());
  ASSERT_EQ(stump.GetModel().nodes.size(), 1u);
  EXPECT_EQ(stump.Score(g.Learn()[0].data(), static_cast<int>(g.Learn()[0].size()), true).leaf, 0);
}

TEST(TreeScorer, AHostGroupingCannotGiveTheMissingCodeAChild) {
  // x0 is nominal with the missing code 3; the class is x0 in {0, 4}.
  Case c{"host", 2, L{N, C}, false, false, tree_800::EqualPriors, false, 0.0, 0.0, 1};
  // The missing code lies in the middle of the real codes 0 to 4, so a rule could name it by
  // mistake as an ordinary category.
  c.missingCode0 = 3.0;
  Rows rows;
  for (int i = 0; i < 200; ++i) {
    // Codes 0 to 4 come up 40 times each, so 40 of the 200 records are missing on x0.
    const double x0 = i % 5;
    rows.push_back({x0 == 0 || x0 == 4 ? 1.0 : 0.0, x0, double(i % 7)});
  }
  Grown g(c, rows, rows);
  // Grows just the root, leaving it free for the host's split.
  ASSERT_FALSE(g.Tree().Grow().IsError());
  tree_800::Node* root = g.Tree().GetRoot();
  tree_800::NSplitRule withMissing(0, 5);
  // Differs from the accepted grouping below by code 3 alone, so the refusal can be put down to
  // that code.
  for (int code : {0, 3, 4}) withMissing.AssignCategory(code, 0);
  for (int code : {1, 2}) withMissing.AssignCategory(code, 1);
  EXPECT_EQ(g.Tree().SplitByRule(tree_800::SplitRule(&withMissing), root).GetCode(),
            VxTree_800::kInvalidSplitRule);
  // A refused rule must leave the tree as it was.
  EXPECT_EQ(root->GetChildCount(), 0);

  tree_800::NSplitRule grouping(0, 5);
  for (int code : {0, 4}) grouping.AssignCategory(code, 0);
  for (int code : {1, 2}) grouping.AssignCategory(code, 1);
  ASSERT_EQ(g.Tree().SplitByRule(tree_800::SplitRule(&grouping), root).GetCode(),
            VxTree_800::kSuccess);
  ASSERT_EQ(root->GetChildCount(), 2);
  // The records with the missing code go by the surrogate or the majority,
  // in the library and in the scorer alike.
  ExpectScoresMatch(g, g.Tree(), TreeScorer(g.Tree()), 0);
}

TEST(TreeScorer, ConcurrentScoringGivesTheSerialAnswers) {
  std::mt19937 rng(5);
  const Case c = EditCase();
  Grown g(c, RandomRows(rng, c, 800), RandomRows(rng, c, 50));
  ASSERT_EQ(g.GrowAll(), 0);
  // One scorer is shared by the threads without a lock; Score is called on a const object.
  const TreeScorer scorer(g.Tree());
  Rows rows = RandomRows(rng, c, 4000);
  std::vector<ScoreResult> serial;
  for (const auto& row : rows) serial.push_back(scorer.Score(row.data(), 4, true));
  const int threads = 4;
  // The result slots exist before the threads start, and each thread writes to its own vector, so
  // no two of them touch the same element.
  std::vector<std::vector<ScoreResult>> got(threads, std::vector<ScoreResult>(rows.size()));
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    // The thread number is captured by value because the loop goes on changing t; the rest is
    // shared by reference and outlives the joins below.
    workers.emplace_back([&, t] {
      // Each thread walks the records in its own order (no step shares a factor with 4000).
      const std::size_t steps[] = {1, 3, 7, 11};
      for (std::size_t i = 0; i < rows.size(); ++i) {
        // A step without a common factor visits each index exactly once. With step 3 the walk goes
        // 0, 3, up to 3999, then wraps to 2.
        const std::size_t at = (i * steps[t]) % rows.size();
        got[static_cast<std::size_t>(t)][at] = scorer.Score(rows[at].data(), 4, true);
      }
    });
  }
  // Results are read only after the threads have finished.
  for (std::thread& w : workers) w.join();
  for (int t = 0; t < threads; ++t) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const ScoreResult& a = serial[i];
      const ScoreResult& b = got[static_cast<std::size_t>(t)][i];
      ASSERT_EQ(a.leaf, b.leaf) << "thread " << t << " record " << i;
      // Compares where the probabilities are stored, not their values: both results must refer to
      // the same array.
      ASSERT_EQ(a.probabilities, b.probabilities);
      ASSERT_EQ(a.prediction, b.prediction);
    }
  }
}

// --- a hand-built tree: routing rules one by one ------------------------------------

using handsplit::HandTree;

TEST(TreeScorer, HandTreeRoutesEachKindOfValueAsTheLibrary) {
  std::unique_ptr<tree_800::NodeImp> root = HandTree();
  TreeModel model;
  // The 3 is the number of predictors a record must supply.
  ASSERT_TRUE(TreeModel::FromRoot(*root, 3, model).IsOK());
  EXPECT_EQ(model.Check(), "");
  ASSERT_EQ(model.nodes.size(), 5u);
  EXPECT_FALSE(model.classification);  // the nodes carry no class summaries
  TreeScorer scorer(model);
  struct Probe {
    const char* what;
    double x0, x1, x2;
    int number;
  };
  // Each row gives x0, x1, x2 and the number of the node expected at the end. For example, with x0
  // missing and x1 = 3 the root's surrogate sends the record left, where category 2 of x2 leads to
  // node 13.
  const Probe probes[] = {
      {"left, category 1 goes right", 4.0, 9.0, 1.0, 14},
      {"a value equal to the cut goes left", 5.0, 9.0, 0.0, 13},
      {"right", 6.0, 0.0, 0.0, 12},
      {"NaN is above every cut", kNaN, 0.0, 0.0, 12},
      {"x0's own missing code: the reversed surrogate sends x1 <= 2 right", kOwnMissing, 2.0, 0.0,
       12},
      {"x0 missing, x1 > 2 goes left", kOwnMissing, 3.0, 2.0, 13},
      {"both missing: the majority child", kOwnMissing, kMiss, 0.0, 12},
      {"the system-missing value is no missing value of x0", kMiss, 0.0, 1.0, 14},
      {"a fractional code is missing: x0 <= 1 surrogate", 0.5, 9.0, 1.5, 13},
      {"a code beyond the table is missing: surrogate right", 4.0, 9.0, 3.0, 14},
      {"a negative code and x0 missing: the majority child", kOwnMissing, 9.0, -1.0, 13},
      {"NaN code, surrogate x0 <= 1", 1.0, 9.0, kNaN, 13},
      {"a code that is missing, x0 above 1: surrogate right", 3.0, 9.0, kMiss, 14},
  };
  for (const Probe& p : probes) {
    const double record[] = {p.x0, p.x1, p.x2};
    // The library's own routing, node by node, as the test-sample pass does it.
    const tree_800::Node* node = root.get();
    for (;;) {
      const auto* imp = static_cast<const tree_800::NodeImp*>(node);
      // Route gives the position of the child to go to, or a negative number where the record
      // stays.
      const int branch = imp->Route(record);
      if (branch < 0) break;
      node = node->GetChild(branch);
    }
    ScoreResult r = scorer.Score(record, 3, false);
    EXPECT_EQ(r.nodeNumber, p.number) << p.what;
    EXPECT_EQ(node->GetNodeNumber(), p.number) << p.what << " (library)";
    // The same predictors behind a target value; the last argument of Score says the first column
    // is the target, which must not affect the route.
    const double withTarget[] = {7.0, p.x0, p.x1, p.x2};
    EXPECT_EQ(scorer.Score(withTarget, 4, true).nodeNumber, p.number) << p.what;
  }
  // A record that cannot be scored gives leaf -1.
  EXPECT_EQ(scorer.Score(nullptr, 3, false).leaf, -1);
  const double shortRecord[] = {1.0, 2.0};
  EXPECT_EQ(scorer.Score(shortRecord, 2, false).leaf, -1) << "a short record is refused";
  // Counting the target, three values leave two predictors where the model needs three. The array
  // holds just two numbers, so the refusal has to come from the stated length.
  EXPECT_EQ(scorer.Score(shortRecord, 3, true).leaf, -1);
}

TEST(TreeScorer, AHostRuleMissesTheSystemMissingValueByDefault) {
  // A model a host writes itself: a rule without a missing code of its own
  // treats the system-missing value as missing, and 0 as a value.
  TreeModel model;
  model.classification = false;
  model.predictorCount = 1;
  model.nodes.resize(3);
  // Children are indices into the node list, while the majority child and the children named by
  // rules are positions in this list. Majority child 1 therefore means node 2.
  model.nodes[0].children = {1, 2};
  model.nodes[0].majorityChild = 1;
  model.nodes[1].parent = model.nodes[2].parent = 0;
  tree_800::ScoringRule rule;
  EXPECT_EQ(rule.missingCode, kMiss);
  rule.variable = 0;
  rule.cuts = {2.5};
  rule.cutChildren = {0};
  rule.rightChild = 1;
  model.nodes[0].rules.push_back(rule);
  TreeScorer scorer(model);
  const double zero[] = {0.0};
  const double missing[] = {kMiss};
  // 0 is not above the cut 2.5, so it takes position 0, node 1. The missing value finds no rule to
  // route it and follows the majority to node 2.
  EXPECT_EQ(scorer.Score(zero, 1, false).leaf, 1);
  EXPECT_EQ(scorer.Score(missing, 1, false).leaf, 2);
}

// A root with two leaves split by `rule` alone, majority child 0: a value the
// rule cannot route lands in leaf 1, child 1 in leaf 2.
TreeModel OneRuleModel(const tree_800::ScoringRule& rule) {
  // Two predictors, because the rules tried with it split on column 0 or column 1.
  TreeModel model;
  model.classification = false;
  model.predictorCount = 2;
  model.nodes.resize(3);
  model.nodes[0].children = {1, 2};
  model.nodes[0].majorityChild = 0;
  model.nodes[1].parent = model.nodes[2].parent = 0;
  model.nodes[0].rules.push_back(rule);
  return model;
}

// The same rule as a library node: the rule class's own routing, and the
// snapshot the library takes of it.
std::unique_ptr<tree_800::NodeImp> OneRuleNode(tree_800::SplitRuleImp* rule) {
  // Builds the library's counterpart of OneRuleModel: a root, two leaves and the same majority
  // child. Callers pass a clone, so setting the majority here does not alter their own rule.
  std::unique_ptr<tree_800::NodeImp> root(new tree_800::NodeImp());
  for (int i = 0; i < 2; ++i) {
    auto* leaf = new tree_800::NodeImp();
    leaf->SetParent(root.get());
    root->AddChild(leaf);
  }
  rule->SetMajority(0, 0.5);
  root->AppendSplit(rule);
  return root;
}

TEST(TreeScorer, AHostModelsRulesRouteAsTheLibrarysRules) {
  // An ordered rule with a gap: x <= 3 to child 0, x > 6 to child 1, and
  // (3, 6] without a child of its own, which the library sends right.
  tree_800::OSplitRule gap(kMiss, 0);
  tree_800::OValueSet low;
  low.SetUpper(3.0);
  tree_800::OValueSet high;
  high.SetLower(6.0);
  high.SetLowerExcluded(true);
  ASSERT_TRUE(gap.SetFromValueSet(low));
  ASSERT_TRUE(gap.SetFromValueSet(high));
  ASSERT_EQ(gap.GetCutCount(), 2);
  // The stretch between the two value sets becomes a cut of its own, marked -1 for having no
  // child.
  ASSERT_EQ(gap.GetCut(1).fChild, -1);
  tree_800::ScoringRule ordered;
  ordered.variable = 0;
  ordered.cuts = {3.0, 6.0};
  // One entry per cut: up to 3 goes to child 0, above 3 up to 6 has no child, and anything higher
  // falls to rightChild.
  ordered.cutChildren = {0, -1};
  ordered.rightChild = 1;

  // A nominal rule: categories 0 and 2 to child 0, 3 to child 1, category 1
  // without a child; missing values join child 1.
  tree_800::NSplitRule groups(1, 4);
  groups.AssignCategory(0, 0);
  groups.AssignCategory(2, 0);
  groups.AssignCategory(3, 1);
  groups.SetMissingChild(false);
  // Confirms that the call above put missing values in child 1, which the host rule must copy to
  // be its equal.
  ASSERT_EQ(groups.GetMissingChild(), 1);
  tree_800::ScoringRule nominal;
  nominal.variable = 1;
  nominal.nominal = true;
  nominal.categoryChild = {0, -1, 0, 1};
  nominal.missingChild = 1;

  struct Kind {
    const char* name;
    // A reference, so the library rule must outlive the table; it is cloned for each tree.
    const tree_800::SplitRuleImp& library;
    tree_800::ScoringRule host;
    std::vector<double> values;
    int column;
  };
  const Kind kinds[] = {
      {"ordered with a gap", gap, ordered, {-1e300, 2.0, 3.0, 3.5, 4.5, 6.0, 6.5, kNaN, kMiss}, 0},
      {"nominal with a category without a child",
       groups,
       nominal,
       {0.0, 1.0, 2.0, 3.0, 4.0, -1.0, 0.5, 1e12, kNaN, kMiss},
       1},
  };
  // Three routes are compared for each value: the library's node, a snapshot of that node, and the
  // model written by hand.
  for (const Kind& kind : kinds) {
    const TreeScorer host(OneRuleModel(kind.host));
    std::unique_ptr<tree_800::NodeImp> root = OneRuleNode(kind.library.Clone());
    TreeModel snapshot;
    ASSERT_TRUE(TreeModel::FromRoot(*root, 2, snapshot).IsOK());
    const TreeScorer library(snapshot);
    for (double value : kind.values) {
      double record[2] = {0.0, 0.0};
      record[kind.column] = value;
      const int branch = root->Route(record);
      ASSERT_GE(branch, 0);
      // The leaves are nodes 1 and 2, so child 0 is leaf 1 and child 1 is leaf 2.
      EXPECT_EQ(host.Score(record, 2, false).leaf, 1 + branch) << kind.name << ", value " << value;
      EXPECT_EQ(library.Score(record, 2, false).leaf, 1 + branch)
          << kind.name << " (snapshot), value " << value;
    }
  }
  // The values that show the point go to child 1, not to the majority child.
  const double inGap[] = {4.5, 0.0};
  // 4.5 falls under the second cut, whose child is -1, and so goes to the right child. The
  // majority would have given leaf 1.
  EXPECT_EQ(TreeScorer(OneRuleModel(ordered)).Score(inGap, 2, false).leaf, 2);
  const double noChild[] = {0.0, 1.0};
  EXPECT_EQ(TreeScorer(OneRuleModel(nominal)).Score(noChild, 2, false).leaf, 2);
  // The snapshot of the library's rule names the right child for the gap.
  std::unique_ptr<tree_800::NodeImp> root = OneRuleNode(gap.Clone());
  TreeModel snapshot;
  ASSERT_TRUE(TreeModel::FromRoot(*root, 2, snapshot).IsOK());
  // Where the library's rule has -1 for the gap, the snapshot already holds the resolved child 1.
  EXPECT_EQ(snapshot.nodes[0].rules[0].cutChildren, (std::vector<int>{0, 1}));
}

TEST(TreeScorer, AHostSplitWithAGapScoresAsTheGrowthRoutedIt) {
  // x0 <= 3 to child 0, x0 > 6 to child 1: the growth sends (3, 6] right.
  Case c{"gap", 2, L{C, C}, false, false, tree_800::EqualPriors, false, 0.1, 0.05, 1};
  std::mt19937 rng(3);
  const Rows rows = RandomRows(rng, c, 400);
  Grown g(c, rows, rows);
  ASSERT_FALSE(g.Tree().Grow().IsError());
  // The rule must use predictor 0's own missing code, the one the rows contain.
  tree_800::OSplitRule rule(kOwnMissing, 0);
  tree_800::OValueSet low;
  low.SetUpper(3.0);
  tree_800::OValueSet high;
  high.SetLower(6.0);
  high.SetLowerExcluded(true);
  ASSERT_TRUE(rule.SetFromValueSet(low));
  ASSERT_TRUE(rule.SetFromValueSet(high));
  tree_800::Node* root = g.Tree().GetRoot();
  ASSERT_EQ(g.Tree().SplitByRule(tree_800::SplitRule(&rule), root).GetCode(), VxTree_800::kSuccess);
  ASSERT_EQ(root->GetChildCount(), 2);
  int inGap = 0;
  // Index 1 is x0. NaN and the missing code, which lies below the real values, fail the comparison
  // and are not counted.
  for (const std::vector<double>& row : rows) inGap += row[1] > 3.0 && row[1] <= 6.0 ? 1 : 0;
  // Six of the twenty possible values, 3.5 to 6, lie in the gap. With 15 percent missing or NaN,
  // about 100 of 400 records are expected there, so 50 leaves room for chance.
  ASSERT_GT(inGap, 50);
  const TreeScorer scorer(g.Tree());
  EXPECT_EQ(scorer.GetModel().nodes[0].rules[0].cutChildren, (std::vector<int>{0, 1}));
  ExpectScoresMatch(g, g.Tree(), scorer, 0);
  // The leading 9 is the target; x0 is 4.5, inside the gap.
  const double record[] = {9.0, 4.5, 0.0};
  EXPECT_EQ(scorer.Score(record, 3, true).nodeNumber, root->GetChild(1)->GetNodeNumber());
}

TEST(TreeScorer, ANodeWithoutMajorityChildStopsTheRecordThere) {
  std::unique_ptr<tree_800::NodeImp> root = HandTree();
  TreeModel model;
  ASSERT_TRUE(TreeModel::FromRoot(*root, 3, model).IsOK());
  // With x0 and x1 both missing, neither the root's rule nor its surrogate can decide. The
  // majority child would normally take over; without one the record ends at the root and is
  // flagged as stopped early.
  model.nodes[0].majorityChild = -1;
  TreeScorer scorer(model);
  const double record[] = {kOwnMissing, kMiss, 0.0};
  ScoreResult r = scorer.Score(record, 3, false);
  EXPECT_EQ(r.leaf, 0);
  EXPECT_TRUE(r.stoppedEarly);
}

TEST(TreeModel, FromTreeWithoutATreeIsRefused) {
  std::mt19937 rng(2);
  const Case c = EditCase();
  Grown g(c, RandomRows(rng, c, 50), RandomRows(rng, c, 10));
  TreeModel model;
  // Filled beforehand to show that a refusal empties the model and does not leave old nodes
  // behind.
  model.nodes.resize(3);
  VxTree_800::VxStatus status = TreeModel::FromTree(g.Tree(), model);
  EXPECT_EQ(status.GetCode(), VxTree_800::kNoTree);
  EXPECT_TRUE(model.nodes.empty());
  // The scorer's constructor has no status to return, so the same refusal arrives as an exception.
  EXPECT_THROW(TreeScorer{g.Tree()}, std::invalid_argument);
}

TEST(TreeModel, CheckRefusesDamagedModels) {
  std::unique_ptr<tree_800::NodeImp> root = HandTree();
  TreeModel sound;
  ASSERT_TRUE(TreeModel::FromRoot(*root, 3, sound).IsOK());
  // The hand-built tree has no class summaries. Adding two classes and probabilities lets the
  // checks on them run too.
  sound.classification = true;
  sound.classCount = 2;
  for (auto& node : sound.nodes) node.probabilities = {0.25, 0.75};
  // The undamaged model must pass, otherwise the refusals below would say nothing about the
  // damage.
  ASSERT_EQ(sound.Check(), "");
  // Pre-order: 0 root, 1 left, 2 left-left, 3 left-right, 4 right.
  struct Damage {
    // A damage is a plain function pointer, so the lambdas in the table may not capture anything.
    const char* what;
    void (*apply)(TreeModel&);
    const char* message;  // a part of the expected message
  };
  const Damage damages[] = {
      {"child index out of range", [](TreeModel& m) { m.nodes[1].children[1] = 9; },
       "out of range"},
      {"a negative child index", [](TreeModel& m) { m.nodes[0].children[0] = -2; }, "out of range"},
      {"a cycle back to the root", [](TreeModel& m) { m.nodes[3].children = {0}; },
       "does not come after its parent"},
      {"a node listed by two parents",
       [](TreeModel& m) {
         // Node 3 is already a child of node 1. Node 2 also gets rules, so that the message is
         // about the second parent and not about a split node without rules.
         m.nodes[2].children = {3};
         m.nodes[2].rules = m.nodes[1].rules;
       },
       "child of both"},
      {"a parent link that disagrees", [](TreeModel& m) { m.nodes[2].parent = 0; },
       "as its parent"},
      {"an orphan",
       [](TreeModel& m) {
         // The copy names the root as its parent, but the root does not list it as a child.
         m.nodes.push_back(m.nodes[4]);
         m.nodes.back().parent = 0;
       },
       "no child of any node"},
      {"the root with a parent", [](TreeModel& m) { m.nodes[0].parent = 2; }, "root has a parent"},
      {"wrong probability count", [](TreeModel& m) { m.nodes[3].probabilities = {1.0}; },
       "1 class probabilities for 2 classes"},
      {"rule variable out of range", [](TreeModel& m) { m.nodes[0].rules[1].variable = 3; },
       "variable 3 outside 0..2"},
      {"negative rule variable", [](TreeModel& m) { m.nodes[1].rules[0].variable = -1; },
       "variable -1"},
      {"rule child out of range", [](TreeModel& m) { m.nodes[0].rules[0].rightChild = 2; },
       "child 2 of 2"},
      {"category child out of range",
       [](TreeModel& m) { m.nodes[1].rules[0].categoryChild[1] = 5; }, "category 1"},
      {"missing child out of range", [](TreeModel& m) { m.nodes[0].rules[0].missingChild = 7; },
       "missing values"},
      {"majority child out of range", [](TreeModel& m) { m.nodes[0].majorityChild = 2; },
       "majority child 2"},
      {"cuts not ascending",
       [](TreeModel& m) {
         m.nodes[0].rules[0].cuts = {3.0, 1.0};
         // The children are resized along with the cuts, so the order of the cuts is the one thing
         // wrong.
         m.nodes[0].rules[0].cutChildren = {0, 1};
       },
       "not ascending"},
      {"equal cuts",
       [](TreeModel& m) {
         m.nodes[0].rules[0].cuts = {1.0, 1.0};
         m.nodes[0].rules[0].cutChildren = {0, 1};
       },
       "not ascending numbers (cut 1)"},
      {"a NaN cut", [](TreeModel& m) { m.nodes[0].rules[0].cuts = {kNaN}; }, "not ascending"},
      {"cut children not matching the cuts",
       [](TreeModel& m) { m.nodes[0].rules[0].cutChildren.clear(); }, "cut children"},
      {"a split node without rules", [](TreeModel& m) { m.nodes[1].rules.clear(); },
       "no split rule"},
      {"no nodes", [](TreeModel& m) { m.nodes.clear(); }, "no nodes"},
      {"classification without classes", [](TreeModel& m) { m.classCount = 0; }, "0 classes"},
  };
  for (const Damage& d : damages) {
    // Starts again from the sound model, so damages do not add up.
    TreeModel broken = sound;
    d.apply(broken);
    const std::string message = broken.Check();
    EXPECT_NE(message.find(d.message), std::string::npos)
        << d.what << ": got \"" << message << "\"";
    // The message has to fit on one line.
    EXPECT_EQ(message.find('\n'), std::string::npos) << d.what;
    // The constructor must refuse the same model with the same message; getting past it is a
    // failure.
    try {
      TreeScorer scorer(broken);
      ADD_FAILURE() << d.what << ": the scorer took a damaged model";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(d.message), std::string::npos) << d.what;
    }
  }
}

}  // namespace
