// The growth's node: set-up from the settings, the stop test, the ranking of
// candidate splits and surrogates, children, accumulation and class prediction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

#include "cart/cart_predictor.h"
#include "cart/class_count_table.h"
#include "cart/cls_ord_predictor.h"
#include "cart/gini_engine.h"
#include "cartree/alg_settings.h"
#include "cartree/factory.h"
#include "cartree/missing.h"
#include "cartree/status.h"
#include "foundation/scratch_dir.h"
#include "model/n_split_rule.h"
#include "model/o_split_rule.h"
#include "model/priors_imp.h"
#include "model/settings_queries.h"
#include "statcore/node_data_source.h"
#include "statcore/node_data_view_iterator.h"
#include "statcore/stat_node_imp.h"
#include "storage/observation.h"
#include "storage/view_template.h"

namespace {

using statcom_800::StatNodeImp;
using statcom_800::TreeContext;
using tree_800::OSplitRule;
using tree_800::SplitRuleImp;

// Leaves growth itself out: Expand returns 0 without looking at its arguments, so a test has to
// call each step by hand: add cases, add splits, make children, update flags. Whatever a test
// observes therefore comes from the base node and not from a search.
class TestNode : public StatNodeImp {
 public:
  explicit TestNode(TreeContext* context) : StatNodeImp(context) {}
  // Has the signature of a copy constructor, yet its argument is the parent of the node being
  // built: children made through it come out one level deeper than that parent. Being explicit, it
  // also keeps a node from being passed or returned by value by accident.
  explicit TestNode(const TestNode& parent) : StatNodeImp(parent) {}
  StatNodeImp* CreateChild() override { return new TestNode(*this); }
  int Expand(statcom_800::StopState&, tree_800::ProgressListener*, statcom_800::TreeProgressReport*,
             const SplitRuleImp*) override {
    return 0;
  }
};

// Settings for a target of the given level (2: regression) with `predictors`
// continuous predictors, placed in a fresh tree context.
struct Tree {
  // The order matters: the core settings are filled in first because the algorithm settings are
  // created from them, and the context receives the finished result. The core object is destroyed
  // when this constructor ends while the algorithm settings live on in the context, so changes a
  // test makes later have to go through Settings().
  Tree(int targetLevel, int classes, int predictors, int validation = 0, bool caseWeight = false) {
    std::unique_ptr<tree_800::CoreSettings> core(cart_800::AlgorithmFactory::CreateCoreSettings());
    core->GetTarget()->SetMeasurementLevel(targetLevel);
    core->GetTarget()->SetCategoryCount(classes);
    for (int i = 0; i < predictors; ++i) core->AddPredictor()->SetMeasurementLevel(2);
    core->SetHasCaseWeight(caseWeight);
    tree_800::AlgSettings* settings = cart_800::AlgorithmFactory::CreateAlgSettings(*core);
    // With the default of 0 the validation method is left as the factory set it; tests that need
    // test summaries pass 1.
    if (validation != 0) settings->GetValidationSpec()->SetMethod(validation);
    context.SetSettings(settings);
  }
  tree_800::AlgSettings& Settings() { return *context.GetSettings(); }
  tree_800::StopRule& Stop() { return *Settings().GetStopRule(); }
  // Both casts are to references, so settings or priors of another type raise std::bad_cast and
  // fail the test at once instead of yielding a null pointer.
  tree_800::PriorsImp& Priors() {
    return dynamic_cast<tree_800::PriorsImp&>(
        *dynamic_cast<tree_800::CCartSettings&>(Settings()).GetPriors());
  }
  // No size rule gets in the way unless a test sets one.
  void NoSizeRules() {
    // Just the two case-count limits are cleared; the percentage limits keep the values the
    // settings came with.
    Stop().SetMinParentCases(0);
    Stop().SetMinChildCases(0);
  }

  // Nodes are built on the address of this context, so a Tree has to outlive its nodes. The tests
  // ensure that by declaring the Tree before the node, as locals are destroyed in reverse order.
  TreeContext context;
};

// Builds a two-way rule in which values up to and including x go to child 0 and larger ones to
// child 1. The majority child is set because a first split with neither a majority nor a missing
// child would get a third child from MakeChildren. The caller holds the rule until it is given to
// a node; tests that merely pass it by reference keep it in a unique_ptr.
OSplitRule* Cut(int variable, double x, double improvement) {
  auto* rule = new OSplitRule(tree_800::SystemMissing(), variable);
  rule->SetCut(x);
  rule->SetStatistic(tree_800::ImprovementStatistic, improvement);
  rule->SetMajority(0, 0.5);
  return rule;
}

// Passing NaN as the improvement means that the statistic is not set at all, which ranks
// differently from an improvement of zero. The cut is the same for each surrogate, so the tests
// can tell them apart by variable alone.
OSplitRule* Surrogate(int variable, double association, double improvement) {
  auto* rule = new OSplitRule(tree_800::SystemMissing(), variable);
  rule->SetCut(1.0);
  rule->SetStatistic(tree_800::AssociationStatistic, association);
  if (!std::isnan(improvement)) rule->SetStatistic(tree_800::ImprovementStatistic, improvement);
  return rule;
}

// Reads the variables in the order in which the node holds the rules, without sorting, so the
// result shows the current ranking. Tests give each rule in a list its own variable so that this
// identifies it.
std::vector<int> Variables(const StatNodeImp& node, bool surrogates) {
  std::vector<int> out;
  int n = surrogates ? node.GetSurrogateCount() : node.GetSplitCount();
  for (int i = 0; i < n; ++i) {
    out.push_back((surrogates ? node.GetSurrogateImp(i) : node.GetSplitImp(i))->GetVariable());
  }
  return out;
}

// The position in the vector is the class. A positive count becomes one record with that frequency
// and case weight 1, so {20, 2} adds 22 cases but two records; a zero count adds no record.
void AddClassCounts(StatNodeImp& node, const std::vector<double>& counts) {
  for (std::size_t j = 0; j < counts.size(); ++j) {
    if (counts[j] > 0) node.AddTrainingCase(static_cast<double>(j), counts[j], 1.0);
  }
}

TEST(StatNode, NewRootIsAnEmptyLeafNumberedFromTheContext) {
  Tree tree(0, 3, 2);
  TestNode root(&tree.context);
  EXPECT_EQ(root.GetNodeNumber(), 0);
  EXPECT_EQ(root.GetChildCount(), 0);
  EXPECT_EQ(root.GetSplitCount(), 0);
  EXPECT_EQ(root.GetMajorityChild(), -1);
  double values[2] = {1.0, 2.0};
  // The values are valid for both predictors, so -1 here comes from the lack of a split and not
  // from missing data.
  EXPECT_EQ(root.Route(values), -1);
  EXPECT_EQ(root.GetSplit(0), nullptr);
  EXPECT_EQ(root.GetPredictorCount(), 2);
  EXPECT_TRUE(root.IsClassification());
  ASSERT_NE(root.GetClsInfo(0), nullptr);
  EXPECT_EQ(root.GetClsInfo(0)->GetClassNumber(), 3);
  // Without test-sample validation there is no test summary, and its
  // statistics count as final.
  EXPECT_EQ(root.GetClsInfo(1), nullptr);
  EXPECT_EQ(root.GetFlags(), statcom_800::kTestFinal);
  // A second root in the same context gets number 1 although it is unrelated to the first: the
  // counter belongs to the context, not to a root.
  TestNode second(&tree.context);
  EXPECT_EQ(second.GetNodeNumber(), 1);
}

TEST(StatNode, TestSampleValidationGivesTestSummaries) {
  Tree cls(0, 2, 1, /*validation=*/1);
  TestNode node(&cls.context);
  EXPECT_NE(node.GetClsInfo(1), nullptr);
  // The final flag is absent here because test cases are still to come; FinishTestPass sets it.
  EXPECT_EQ(node.GetFlags(), 0);

  Tree reg(2, 0, 1, /*validation=*/1);
  TestNode regNode(&reg.context);
  EXPECT_FALSE(regNode.IsClassification());
  EXPECT_EQ(regNode.GetClsInfo(0), nullptr);
  ASSERT_NE(regNode.GetRegInfo(1), nullptr);
  EXPECT_EQ(regNode.GetRegInfo(0)->GetBinCount(), 10);
}

TEST(StatNode, PurityCountsClassesWithAtLeastOneCaseAndPositivePrior) {
  struct Case {
    std::vector<double> counts;
    std::vector<double> priors;  // empty: priors not fitted yet
    bool pure;
  };
  // A node is pure when at most one class qualifies, so the empty node in the last row is pure
  // too. In the third row class 1 has a case but prior 0, and class 2 has prior 0.5 but no case,
  // which leaves class 0 alone. The second and fourth rows have two qualifying classes and are not
  // pure.
  const Case cases[] = {
      {{5, 0, 0}, {}, true},
      {{5, 1, 0}, {}, false},
      {{5, 1, 0}, {0.5, 0.0, 0.5}, true},
      {{5, 1, 0}, {0.5, 0.2, 0.3}, false},
      // A class whose weight is below one case does not count.
      {{5, 0.5, 0}, {}, true},
      {{0, 0, 0}, {}, true},
  };
  for (const Case& c : cases) {
    Tree tree(0, 3, 1);
    tree.NoSizeRules();
    // For rows without priors this loop does not run, so the stop test is tried in the state
    // before the priors are fitted.
    for (std::size_t j = 0; j < c.priors.size(); ++j) tree.Priors().SetPrior(j, c.priors[j]);
    TestNode node(&tree.context);
    AddClassCounts(node, c.counts);
    int flags = node.UpdateStopFlags();
    // Just the purity bit is compared, as other stop rules may set bits of their own.
    EXPECT_EQ((flags & statcom_800::Pure) != 0, c.pure)
        << c.counts[0] << "," << c.counts[1] << "," << c.counts[2] << " priors " << c.priors.size();
  }
}

TEST(StatNode, RegressionNodeWithOneRecordIsPure) {
  Tree tree(2, 0, 1);
  tree.NoSizeRules();
  TestNode one(&tree.context);
  one.AddTrainingCase(3.0, 1.0, 1.0);
  EXPECT_NE(one.UpdateStopFlags() & statcom_800::Pure, 0);
  TestNode two(&tree.context);
  two.AddTrainingCase(3.0, 1.0, 1.0);
  two.AddTrainingCase(4.0, 1.0, 1.0);
  EXPECT_EQ(two.UpdateStopFlags() & statcom_800::Pure, 0);
  // Two records with a total weight of 3 but the same target value: there is no spread left to
  // split, so the node is pure although it holds more than one record.
  TestNode same(&tree.context);
  same.AddTrainingCase(3.0, 2.0, 1.0);
  same.AddTrainingCase(3.0, 1.0, 1.0);
  EXPECT_NE(same.UpdateStopFlags() & statcom_800::Pure, 0);
}

TEST(StatNode, DepthLimitZeroStopsTheRoot) {
  Tree tree(0, 2, 1);
  tree.NoSizeRules();
  tree.Stop().SetMaxDepth(0);
  TestNode root(&tree.context);
  // Three cases of each class keep the node impure. The comparison below is on the whole flag
  // word, so the depth bit has to be the sole one set.
  AddClassCounts(root, {3, 3});
  EXPECT_EQ(root.UpdateStopFlags(), statcom_800::MaxDepthReached);

  tree.Stop().SetMaxDepth(1);
  TestNode top(&tree.context);
  AddClassCounts(top, {3, 3});
  EXPECT_EQ(top.UpdateStopFlags(), 0);
  // The split has to be added before MakeChildren, which works from the first split in the list.
  // The child then has depth 1, equal to the limit, and a node at the limit may not be split
  // further.
  top.AddSplit(Cut(0, 1.0, 0.1), false);
  top.MakeChildren();
  auto* child = static_cast<StatNodeImp*>(top.GetChild(0));
  AddClassCounts(*child, {1, 2});
  EXPECT_EQ(child->GetDepth(), 1);
  EXPECT_EQ(child->UpdateStopFlags(), statcom_800::MaxDepthReached);
}

TEST(StatNode, SizeRulesOnTheNodeAndItsChildren) {
  // Root of 100 cases split into children of 70 and 30.
  struct Case {
    int minParent;
    double minParentPercent;
    int minChild;
    double minChildPercent;
    int childFlags;   // CheckChildren on the root
    int secondFlags;  // UpdateStopFlags on the 30-case child, purity aside
  };
  // Each limit is tried just above the size of the smaller child and exactly at it. Being equal
  // passes: 30 cases satisfy a minimum of 30 but not 31, and 30 of the root's 100 cases satisfy 30
  // percent but not 30.5 or 31. The parent limits show up on the child when it is itself to be
  // split, while the child limits show up in CheckChildren on the root.
  const Case cases[] = {
      {0, 0, 0, 0, 0, 0},
      {31, 0, 0, 0, 0, statcom_800::TooFewCases},
      {30, 0, 0, 0, 0, 0},
      {0, 30.5, 0, 0, 0, statcom_800::TooSmallShare},
      {0, 30, 0, 0, 0, 0},
      {0, 0, 31, 0, statcom_800::ChildTooFewCases, 0},
      {0, 0, 30, 0, 0, 0},
      {0, 0, 0, 31, statcom_800::ChildTooSmallShare, 0},
      {0, 0, 0, 30, 0, 0},
      {0, 0, 31, 31, statcom_800::ChildTooFewCases | statcom_800::ChildTooSmallShare, 0},
  };
  for (const Case& c : cases) {
    Tree tree(0, 2, 1);
    tree.Stop().SetMinParentCases(c.minParent);
    tree.Stop().SetMinParentPercent(c.minParentPercent);
    tree.Stop().SetMinChildCases(c.minChild);
    tree.Stop().SetMinChildPercent(c.minChildPercent);
    TestNode root(&tree.context);
    AddClassCounts(root, {50, 50});
    root.AddSplit(Cut(0, 1.0, 0.1), false);
    root.MakeChildren();
    ASSERT_EQ(root.GetChildCount(), 2);
    auto* left = static_cast<StatNodeImp*>(root.GetChild(0));
    auto* right = static_cast<StatNodeImp*>(root.GetChild(1));
    // The children are filled by hand, since MakeChildren creates the nodes but adds no cases. The
    // left child's 70 cases pass each limit in the table, so a flag can come from the right child
    // alone.
    AddClassCounts(*left, {40, 30});
    AddClassCounts(*right, {10, 20});
    EXPECT_EQ(root.CheckChildren(), c.childFlags) << c.minChild << " " << c.minChildPercent;
    EXPECT_EQ(right->UpdateStopFlags() & ~statcom_800::Pure, c.secondFlags)
        << c.minParent << " " << c.minParentPercent;
  }
}

TEST(StatNode, SplitsRankHostRuleFirstThenImprovementThenPredictor) {
  Tree tree(0, 2, 5);
  TestNode node(&tree.context);
  node.AddSplit(Cut(4, 1.0, 0.3), false);
  node.AddSplit(Cut(2, 1.0, 0.5), false);
  node.AddSplit(Cut(1, 1.0, 0.3), false);
  node.SortSplits();
  // Predictor 2 leads with 0.5. Predictors 4 and 1 tie at 0.3, so the lower index goes first
  // although 4 was added earlier.
  EXPECT_EQ(Variables(node, false), (std::vector<int>{2, 1, 4}));

  // The improvement of 0.01 is the lowest in the list, so first place can only come from the
  // rule's origin.
  OSplitRule* host = Cut(3, 1.0, 0.01);
  host->SetOrigin(tree_800::GivenByHost);
  // With true as the second argument no SortSplits call is needed afterwards: the list is read
  // straight away and must already be in rank order.
  node.AddSplit(host, true);
  EXPECT_EQ(Variables(node, false), (std::vector<int>{3, 2, 1, 4}));

  // A second host rule replaces the first.
  OSplitRule* other = Cut(0, 1.0, 0.9);
  other->SetOrigin(tree_800::GivenByHost);
  node.AddSplit(other, true);
  EXPECT_EQ(Variables(node, false), (std::vector<int>{0, 2, 1, 4}));
}

TEST(StatNode, ImprovementsWithinTheRelativeToleranceTie) {
  const double eps = std::numeric_limits<double>::epsilon();
  struct Case {
    double higher;  // improvement on predictor 4, predictor 1 has 0.3
    std::vector<int> order;
  };
  // The tolerance lies between the two rows: a relative difference of 50 epsilon counts as equal,
  // one of 300 epsilon does not. It scales with the improvements, so a fixed absolute threshold
  // would not do the same.
  const Case cases[] = {
      {0.3 * (1 + 50 * eps), {1, 4}},   // a tie: the lower predictor first
      {0.3 * (1 + 300 * eps), {4, 1}},  // a real difference
  };
  for (const Case& c : cases) {
    Tree tree(0, 2, 5);
    TestNode node(&tree.context);
    node.AddSplit(Cut(1, 1.0, 0.3), false);
    node.AddSplit(Cut(4, 1.0, c.higher), false);
    node.SortSplits();
    EXPECT_EQ(Variables(node, false), c.order);
  }
  // Zero ties only with zero.
  Tree tree(0, 2, 5);
  TestNode node(&tree.context);
  node.AddSplit(Cut(1, 1.0, 0.0), false);
  // However tiny, 1e-300 differs from zero by its full size in relative terms, so the split on
  // predictor 4 wins even though its index is higher.
  node.AddSplit(Cut(4, 1.0, 1e-300), false);
  node.SortSplits();
  EXPECT_EQ(Variables(node, false), (std::vector<int>{4, 1}));
}

TEST(StatNode, SortedSplitsMatchAReferenceOrderOnRandomLists) {
  // Improvements from a few values (many exact ties) and distinct predictors;
  // the reference sorts by (host-given, improvement, predictor) directly.
  std::mt19937 random(7);
  // The generator starts from a fixed seed, so a failure reported for a round can be reproduced on
  // the same platform.
  for (int round = 0; round < 200; ++round) {
    Tree tree(0, 2, 1);
    TestNode node(&tree.context);
    int n = 1 + static_cast<int>(random() % 8);
    // Twelve distinct indices for at most eight rules: no two rules share a predictor, so the last
    // sort key cannot tie and the expected order is unique.
    std::vector<int> predictors(12);
    std::iota(predictors.begin(), predictors.end(), 0);
    std::shuffle(predictors.begin(), predictors.end(), random);
    struct Ref {
      bool host;
      double improvement;
      int predictor;
    };
    std::vector<Ref> reference;
    // hostAt is drawn from 0 to 2n - 1, and a value of n or more matches no rule. With n = 4,
    // values 0 to 3 mark a host rule and 4 to 7 leave the list without one.
    int hostAt = static_cast<int>(random() % (2 * n));  // a host rule in about half the lists
    for (int i = 0; i < n; ++i) {
      // The improvement is one of 0, 0.1, 0.2 and 0.3. Equal draws give bit-identical doubles and
      // different draws lie far outside the tie tolerance, which lets the reference below compare
      // exactly and still agree with the node's tolerant ranking.
      double improvement = 0.1 * static_cast<double>(random() % 4);
      OSplitRule* rule = Cut(predictors[i], 1.0, improvement);
      if (i == hostAt) rule->SetOrigin(tree_800::GivenByHost);
      node.AddSplit(rule, false);
      reference.push_back({i == hostAt, improvement, predictors[i]});
    }
    node.SortSplits();
    std::sort(reference.begin(), reference.end(), [](const Ref& a, const Ref& b) {
      if (a.host != b.host) return a.host;
      if (a.improvement != b.improvement) return a.improvement > b.improvement;
      return a.predictor < b.predictor;
    });
    std::vector<int> expected;
    for (const Ref& r : reference) expected.push_back(r.predictor);
    ASSERT_EQ(Variables(node, false), expected) << "round " << round;
  }
}

TEST(StatNode, TrimSplitsKeepsTheCompetitorLimitPlusAHostRule) {
  for (bool hostFirst : {false, true}) {
    // Two predictors clamp the competitor limit to 2.
    Tree tree(0, 2, 2);
    ASSERT_EQ(tree.Settings().GetMaxCompetitors(), 2);
    TestNode node(&tree.context);
    // The improvements rise with the index from 0.1 to 0.5, so the two best are predictors 4 and
    // 3.
    for (int v = 0; v < 5; ++v) node.AddSplit(Cut(v, 1.0, 0.1 * (v + 1)), false);
    // This must come before the sort: the list is still in insertion order, so position 2 holds
    // the rule on predictor 2. Its improvement of 0.3 would not survive the limit, yet as a host
    // rule it stays in addition to the two competitors, giving three rules.
    if (hostFirst) node.GetSplitImp(2)->SetOrigin(tree_800::GivenByHost);
    node.SortSplits();
    node.TrimSplits();
    EXPECT_EQ(Variables(node, false),
              hostFirst ? (std::vector<int>{2, 4, 3}) : (std::vector<int>{4, 3}));
  }
}

TEST(StatNode, SurrogatesRankByAssociationThenImprovementThenPredictor) {
  Tree tree(0, 2, 6);
  TestNode node(&tree.context);
  const double none = std::nan("");
  node.AddSurrogate(Surrogate(0, 0.1, 0.9));
  node.AddSurrogate(Surrogate(3, 0.4, 0.2));
  node.AddSurrogate(Surrogate(5, 0.4, 0.3));
  node.AddSurrogate(Surrogate(1, 0.9, none));
  node.AddSurrogate(Surrogate(2, 0.4, none));
  // Association decides first: 0.9 puts predictor 1 in front and 0.1 puts predictor 0 last,
  // although 0 has the largest improvement. The order among the three rules at 0.4 takes the other
  // two keys.
  node.SortSurrogates();
  // Equal associations: 5 before 3 by improvement; 2 has none, so it goes by
  // its predictor index.
  EXPECT_EQ(Variables(node, true), (std::vector<int>{1, 2, 5, 3, 0}));
  // The limit is lowered after ranking, so trimming keeps the two best, and the surrogate with no
  // improvement on predictor 2 is among them.
  dynamic_cast<tree_800::CartSettings&>(tree.Settings()).SetMaxSurrogates(2);
  node.TrimSurrogates();
  EXPECT_EQ(Variables(node, true), (std::vector<int>{1, 2}));
}

TEST(StatNode, FirstSplitWithoutMajorityOrMissingChildGetsAnExtraChild) {
  Tree tree(0, 2, 1);
  TestNode node(&tree.context);
  // Built without Cut because that helper sets a majority child. Without one, and without a child
  // for missing values, a record with a missing value would have nowhere to go; the third child
  // takes that role.
  auto* rule = new OSplitRule(tree_800::SystemMissing(), 0);
  rule->SetCut(1.0);
  node.AddSplit(rule, false);
  node.MakeChildren();
  EXPECT_EQ(node.GetChildCount(), 3);
  // The children have to go before MakeChildren is called again; false asks for no merging of
  // their data.
  node.RemoveChildren(false);
  // Any other rule gets exactly its own children.
  std::unique_ptr<OSplitRule> other(Cut(0, 2.0, 0.1));
  // Undoes the majority child set by Cut, so this rule lacks the same things as the first one and
  // the different child count comes from how it is passed.
  other->SetMajority(-1, -1);
  // The rule is lent for the call and is not part of the node's split list; the unique_ptr still
  // owns it.
  node.MakeChildren(other.get());
  EXPECT_EQ(node.GetChildCount(), 2);
}

TEST(StatNode, RouteUsesSurrogatesThenTheMajorityChild) {
  Tree tree(0, 2, 3);
  TestNode node(&tree.context);
  OSplitRule* primary = Cut(0, 2.5, 0.2);
  // Majority child 1 replaces the 0 set by Cut, so the all-missing row below must answer 1.
  primary->SetMajority(1, 0.6);
  node.AddSplit(primary, false);
  node.MakeChildren();
  ASSERT_EQ(node.GetChildCount(), 2);
  OSplitRule* surrogate = Cut(2, 10.0, 0.1);
  surrogate->SwapChildren();  // values <= 10 go to child 1
  node.AddSurrogate(surrogate);
  const double m = tree_800::SystemMissing();
  struct Case {
    double v0, v2;
    int branch;
  };
  // The first two rows are settled by the primary cut at 2.5, which includes the cut value itself
  // in child 0. With the first value missing, the surrogate decides: 5 is at most 10 and goes to
  // child 1, 11 goes to child 0. With both missing, the majority child 1 takes the record.
  const Case cases[] = {{2.5, m, 0}, {2.6, 1.0, 1}, {m, 5.0, 1}, {m, 11.0, 0}, {m, m, 1}};
  for (const Case& c : cases) {
    // Values are indexed by predictor. Neither rule reads the middle one, so its 0.0 has no
    // effect.
    double values[3] = {c.v0, 0.0, c.v2};
    EXPECT_EQ(node.Route(values), c.branch) << c.v0 << " " << c.v2;
  }
  EXPECT_EQ(node.GetMajorityChild(), 1);
}

TEST(StatNode, ReorderChildrenMovesChildrenAndRenumbersTheRules) {
  Tree tree(0, 2, 2);
  TestNode node(&tree.context);
  node.AddSplit(Cut(0, 2.5, 0.2), false);
  node.MakeChildren();
  node.AddSurrogate(Cut(1, 7.0, 0.1));
  tree_800::Node* first = node.GetChild(0);
  tree_800::Node* second = node.GetChild(1);
  // The argument has to be a permutation of the child positions: a repeated index and a list that
  // is too short are both refused. The accepted call afterwards still finds the children in their
  // first order.
  EXPECT_FALSE(node.ReorderChildren({0, 0}));
  EXPECT_FALSE(node.ReorderChildren({1}));
  ASSERT_TRUE(node.ReorderChildren({1, 0}));
  EXPECT_EQ(node.GetChild(0), second);
  EXPECT_EQ(node.GetChild(1), first);
  // The value 1 is below the cut at 2.5 and went to branch 0 before. That child now sits at
  // position 1, so the rule must answer 1 for records to keep reaching the same node.
  double low[2] = {1.0, 1.0};
  EXPECT_EQ(node.Route(low), 1);
  // The missing first value brings in the surrogate: 9 is above its cut at 7, which was branch 1
  // and is now branch 0. Had the surrogates not been renumbered along with the split, records with
  // missing values would end up in the wrong child.
  double byRule[2] = {tree_800::SystemMissing(), 9.0};
  EXPECT_EQ(node.Route(byRule), 0);
}

TEST(StatNode, MakingALeafDropsChildrenSurrogatesAndTheHostRule) {
  Tree tree(0, 2, 3);
  TestNode node(&tree.context);
  node.AddSplit(Cut(0, 2.5, 0.2), false);
  node.AddSplit(Cut(1, 3.5, 0.4), false);
  OSplitRule* host = Cut(2, 1.5, 0.1);
  host->SetOrigin(tree_800::GivenByHost);
  node.AddSplit(host, true);
  node.MakeChildren();
  node.AddSurrogate(Cut(1, 7.0, 0.1));
  ASSERT_EQ(node.GetChildCount(), 2);
  // True asks for the leaves' data to be merged into this node. None of these nodes has a data
  // source, so there is nothing to merge and the call succeeds.
  EXPECT_TRUE(node.RemoveChildren(true));
  EXPECT_EQ(node.GetChildCount(), 0);
  EXPECT_EQ(node.GetSurrogateCount(), 0);
  // The state says that the primary split search need not be repeated, which fits with the
  // searched rules staying in the list.
  EXPECT_EQ(node.GetSearchState(), statcom_800::kSearchPrimaryKnown);
  // The search's own rules stay, best first.
  EXPECT_EQ(Variables(node, false), (std::vector<int>{1, 0}));
}

TEST(StatNode, ClassPredictionAndRiskFromTheSummaries) {
  Tree tree(0, 2, 1);
  TestNode root(&tree.context);
  AddClassCounts(root, {30, 10});
  const double counts[2] = {30, 10};
  // The priors are prepared from the root's class counts before the predictions are updated, since
  // a class's share in a node is its count divided by its root count, times its prior.
  ASSERT_EQ(tree.Priors().Prepare(2, 2, counts, nullptr), 0);
  root.AddSplit(Cut(0, 1.0, 0.1), false);
  root.MakeChildren();
  auto* child = static_cast<StatNodeImp*>(root.GetChild(0));
  AddClassCounts(*child, {20, 2});
  // The predictions are computed here on request; adding cases merely collects the counts.
  root.UpdateClassPrediction();
  child->UpdateClassPrediction();
  const tree_800::ClsInfo* info = child->GetClsInfo(0);
  // b = {20/30 x 0.5, 2/10 x 0.5} = {1/3, 1/10}.
  EXPECT_NEAR(info->GetClassProbability(0), (1.0 / 3) / (1.0 / 3 + 0.1), 1e-12);
  EXPECT_NEAR(info->GetClassProbability(1), 0.1 / (1.0 / 3 + 0.1), 1e-12);
  EXPECT_EQ(info->GetPredictedClass(), 0);
  EXPECT_DOUBLE_EQ(child->GetPrediction(), 0.0);
  EXPECT_NEAR(child->GetProportion(0), 1.0 / 3 + 0.1, 1e-12);
  // At the root each class has its full count, so the shares are the priors 0.5 and 0.5 and add up
  // to 1.
  EXPECT_NEAR(root.GetProportion(0), 1.0, 1e-12);
  // Risk share = p(t) x r(t) = 0.4333 x p(1 | t) with unit costs.
  EXPECT_NEAR(child->GetRisk(0), 0.1, 1e-12);
  // The root's two shares are equal, so whichever class is predicted, the other one's 0.5 is the
  // risk.
  EXPECT_NEAR(root.GetRisk(0), 0.5, 1e-12);
  EXPECT_DOUBLE_EQ(child->GetCount(0), 22.0);
  // Frequencies add up to 22 cases, but they arrived as two records, one for each class.
  EXPECT_DOUBLE_EQ(child->GetRecordCount(0), 2.0);
}

TEST(StatNode, CaseWeightsDriveTheClassProbabilities) {
  Tree tree(0, 2, 1, 0, /*caseWeight=*/true);
  TestNode root(&tree.context);
  // Class 0: one record of frequency 2 and case weight 3; class 1: one record
  // of frequency 2 and case weight 1.
  root.AddTrainingCase(0.0, 2.0, 3.0);
  root.AddTrainingCase(1.0, 2.0, 1.0);
  // The weighted count is frequency times case weight: 2 x 3 = 6 for class 0 and 2 x 1 = 2 for
  // class 1. The plain counts are 2 and 2, so the two kinds of count would give different
  // probabilities.
  EXPECT_DOUBLE_EQ(root.GetWeightedCounts().Get(0), 6.0);
  EXPECT_DOUBLE_EQ(root.GetWeightedCounts().Get(1), 2.0);
  const double counts[2] = {2, 2};
  const double weighted[2] = {6, 2};
  // The type has to be chosen before Prepare, which derives the priors: here 6 / 8 and 2 / 8 from
  // the weighted counts.
  tree.Priors().SetType(tree_800::DataPriors);
  tree.Priors().Prepare(2, 2, counts, weighted);
  root.AddSplit(Cut(0, 1.0, 0.1), false);
  root.MakeChildren();
  auto* child = static_cast<StatNodeImp*>(root.GetChild(0));
  // The same record through an observation of a view with both weights.
  dqg_800::ViewTemplate view({-1, 0, 1, -2, -3}, -1, 0);
  dqg_800::Observation obs(&view);
  obs.SetID(0);
  obs.SetTarget(0.0);
  obs.SetPredictor(7.0, 0);
  obs.SetFrequencyWeight(1.0);
  obs.SetCaseWeight(3.0);
  child->AddTrainingCase(obs);
  child->AddTrainingCase(1.0, 2.0, 1.0);
  // Frequency 1 times case weight 3 gives 3, half of the root's 6 for class 0. The child gets the
  // whole weight of class 1, hence the factors 3/6 and 2/2 below.
  EXPECT_DOUBLE_EQ(child->GetWeightedCounts().Get(0), 3.0);
  child->UpdateClassPrediction();
  // Set 2 = {0.75, 0.25}; b = {3/6 x 0.75, 2/2 x 0.25} = {0.375, 0.25}.
  EXPECT_NEAR(child->GetClsInfo(0)->GetClassProbability(0), 0.6, 1e-12);
  EXPECT_EQ(child->GetClsInfo(0)->GetPredictedClass(), 0);
}

TEST(StatNode, RegressionRootLearnsTheRangeAndChildrenBinOverIt) {
  Tree tree(2, 0, 1, /*validation=*/1);
  TestNode root(&tree.context);
  for (double y : {1.0, 2.0, 3.0, 11.0}) root.AddTrainingCase(y, 1.0, 1.0);
  EXPECT_DOUBLE_EQ(tree.context.fTargetLow, 1.0);
  EXPECT_DOUBLE_EQ(tree.context.fTargetHigh, 11.0);
  // The bins need both ends of the target range, and while the root is being filled that range is
  // still growing. The root therefore leaves its histogram empty and the children bin over the
  // range it found.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(root.GetRegInfo(0)->GetBinValue(i), 0.0);
  root.AddSplit(Cut(0, 1.0, 0.1), false);
  root.MakeChildren();
  auto* child = static_cast<StatNodeImp*>(root.GetChild(0));
  child->AddTrainingCase(1.0, 2.0, 1.0);   // bin 0
  child->AddTrainingCase(5.5, 1.0, 1.0);   // floor(4.5 / 10 x 10) = bin 4
  // At the upper end the bin formula gives floor(10 / 10 x 10) = 10, one past the last bin, so the
  // maximum is counted in bin 9.
  child->AddTrainingCase(11.0, 1.0, 1.0);  // bin 9
  const tree_800::RegInfo* info = child->GetRegInfo(0);
  EXPECT_DOUBLE_EQ(info->GetBinValue(0), 2.0);
  EXPECT_DOUBLE_EQ(info->GetBinValue(4), 1.0);
  EXPECT_DOUBLE_EQ(info->GetBinValue(9), 1.0);
  EXPECT_DOUBLE_EQ(child->GetCount(0), 4.0);
  // Frequencies are what counts: the child's 2 + 1 + 1 cases against the root's four.
  EXPECT_NEAR(child->GetProportion(0), 4.0 / 4.0, 1e-12);
  // The first record has frequency 2 and contributes 2 x 1 = 2 to the sum, so the mean is 18.5 / 4
  // = 4.625.
  EXPECT_NEAR(child->GetPrediction(), (2.0 + 5.5 + 11.0) / 4.0, 1e-12);

  // The test summary keeps predicting the training mean.
  child->ResetTestSummary();
  // The value 100 lies far above the range learnt in training. It goes to the last bin instead of
  // being dropped, and it must not move the prediction, which belongs to the training cases.
  child->AddTestCase(100.0, 1.0);
  EXPECT_NEAR(child->GetRegInfo(1)->GetPrediction(), child->GetPrediction(), 1e-12);
  EXPECT_DOUBLE_EQ(child->GetRegInfo(1)->GetBinValue(9), 1.0);
  EXPECT_DOUBLE_EQ(child->GetCount(1), 1.0);
  child->ResetTestSummary();
  EXPECT_DOUBLE_EQ(child->GetCount(1), 0.0);
}

TEST(StatNode, FinishedTestPassGivesTheTestNodeProbability) {
  Tree tree(0, 2, 1, /*validation=*/1);
  TestNode root(&tree.context);
  AddClassCounts(root, {30, 10});
  const double counts[2] = {30, 10};
  tree.Priors().Prepare(2, 2, counts, nullptr);
  root.AddSplit(Cut(0, 1.0, 0.1), false);
  root.MakeChildren();
  auto* child = static_cast<StatNodeImp*>(root.GetChild(0));
  EXPECT_EQ(child->GetFlags() & statcom_800::kTestFinal, 0);
  // The root receives four test cases of class 0 and two of class 1. They are the denominators for
  // the child's node probability, so they must be in before the child's pass is finished.
  for (double y : {0.0, 0.0, 0.0, 0.0, 1.0, 1.0}) root.AddTestCase(y, 1.0);
  for (double y : {0.0, 1.0}) child->AddTestCase(y, 1.0);
  // Turns the collected test counts into final statistics and sets the flag checked below.
  child->FinishTestPass();
  EXPECT_NE(child->GetFlags() & statcom_800::kTestFinal, 0);
  // Equal priors: p(t) = 1/4 x 0.5 + 1/2 x 0.5.
  EXPECT_NEAR(child->GetProportion(1), 0.375, 1e-12);
}

TEST(StatNode, TestCasesOutsideTheClassesAreSkipped) {
  Tree tree(0, 3, 1, /*validation=*/1);
  TestNode node(&tree.context);
  AddClassCounts(node, {2, 1, 1});
  // With three classes the valid targets are 0 to 2. The values -1 and 3 lie just outside on
  // either side, and NaN is no class at all, which leaves three of the six cases.
  for (double y : {0.0, 2.0, 2.0, -1.0, 3.0, std::nan("")}) node.AddTestCase(y, 1.0);
  const tree_800::ClsInfo* test = node.GetClsInfo(1);
  EXPECT_DOUBLE_EQ(test->GetClassCount(0), 1.0);
  EXPECT_DOUBLE_EQ(test->GetClassCount(2), 2.0);
  EXPECT_DOUBLE_EQ(node.GetCount(1), 3.0);
  node.ResetTestSummary();
  EXPECT_DOUBLE_EQ(node.GetCount(1), 0.0);
  // The reset empties the counts but keeps the summary and its three classes, so another test pass
  // can start right away.
  EXPECT_EQ(node.GetClsInfo(1)->GetClassNumber(), 3);
}

// An ordered predictor of variable `variable` after a tally pass over
// (value, class) pairs.
cart_800::ClsOrdPredictor* Tallied(tree_800::AlgSettings& settings, int variable,
                                   const std::vector<std::pair<double, int>>& values) {
  // The result is a raw pointer that the tests give straight to a node with AddPredictor. The
  // calls follow a fixed order: missing value and binding first, then BeginPass, one Accept for
  // each record, and EndPass, after which the node can query the tallies.
  auto* predictor = new cart_800::ClsOrdPredictor();
  predictor->SetMissingValue(tree_800::SystemMissing());
  predictor->Bind(variable, &settings);
  dqg_800::ViewTemplate view({-1, 0, variable + 1}, 2, variable + 1);
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and so does not
  // compile in a function that returns a pointer.
  EXPECT_TRUE(predictor->BeginPass(&view, 1, nullptr, false));
  dqg_800::Observation obs(&view);
  int id = 0;
  for (const auto& v : values) {
    obs.SetID(id++);
    obs.SetTarget(v.second);
    obs.SetPredictor(v.first, 0);
    predictor->Accept(obs, -1);
  }
  predictor->EndPass(&view);
  return predictor;
}

TEST(StatNode, ValidateSplitCodes) {
  Tree tree(0, 2, 4);
  TestNode node(&tree.context);
  const double m = tree_800::SystemMissing();
  // 0: range [1, 4] over both classes; 1: one class only; 2: a single value;
  // 3: every value missing.
  node.AddPredictor(Tallied(tree.Settings(), 0, {{1, 0}, {2, 1}, {4, 0}}));
  node.AddPredictor(Tallied(tree.Settings(), 1, {{1, 0}, {3, 0}}));
  node.AddPredictor(Tallied(tree.Settings(), 2, {{5, 0}, {5, 1}}));
  node.AddPredictor(Tallied(tree.Settings(), 3, {{m, 0}, {m, 1}}));
  // Unlike Cut, this sets neither a majority child nor a statistic, so the validation codes depend
  // on the variable and the cut alone.
  auto cut = [](int variable, double x) {
    auto* rule = new OSplitRule(tree_800::SystemMissing(), variable);
    rule->SetCut(x);
    return rule;
  };
  auto threeWay = [&](double x) {
    OSplitRule* rule = cut(0, x);
    rule->SetMissingChild(true);
    return rule;
  };
  // Category c goes to child c, so the second argument is the number of branches. Predictor 0 is
  // continuous, which makes such a rule invalid whatever its branches.
  auto nominal = [](int variable, int children) {
    auto* rule = new tree_800::NSplitRule(variable, 0);
    for (int c = 0; c < children; ++c) rule->AssignCategory(c, c);
    return rule;
  };
  struct Case {
    SplitRuleImp* rule;
    int code;
  };
  // A cut has to leave values on both sides of the range [1, 4]. At 1 the lowest value goes left
  // and the rest right, which is fine; at 4 nothing is left for the right side, and at 0.5 nothing
  // for the left. The bounds have a small tolerance: 0.5e-10 below 1 still counts as 1, while
  // 2e-10 below 4 is far enough from the top to be accepted.
  const Case cases[] = {
      {cut(0, 2.5), VxTree_800::kSuccess},
      {cut(0, 1.0), VxTree_800::kSuccess},
      {cut(0, 4.0 - 2e-10), VxTree_800::kSuccess},
      {cut(0, 4.0), VxTree_800::kInvalidSplitRule},
      {cut(0, 0.5), VxTree_800::kInvalidSplitRule},
      {cut(0, 1.0 - 0.5e-10), VxTree_800::kSuccess},
      {new OSplitRule(tree_800::SystemMissing(), 0), VxTree_800::kSuccess},
      {threeWay(2.5), VxTree_800::kInvalidSplitRule},
      {nominal(0, 1), VxTree_800::kInvalidSplitRule},
      {nominal(0, 2), VxTree_800::kInvalidSplitRule},
      {cut(1, 2.0), VxTree_800::kNothingSplit},
      {cut(2, 5.0), VxTree_800::kPredictorNotUsable},
      // No valid value: no class either.
      {cut(3, 5.0), VxTree_800::kNothingSplit},
      {cut(4, 1.0), VxTree_800::kInvalidSplitRule},
      {cut(-1, 1.0), VxTree_800::kInvalidSplitRule},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(node.ValidateSplit(*c.rule), c.code)
        << "variable " << c.rule->GetVariable() << " children " << c.rule->GetChildCount();
  }
  // A pure node takes no rule, not even an empty one; a one-child rule is
  // invalid before that.
  node.SetFlags(statcom_800::Pure);
  // Rows 0, 6 and 8 are tried again by position, so reordering the table would change what these
  // three lines check. The first two were accepted before the node was marked pure.
  EXPECT_EQ(node.ValidateSplit(*cases[0].rule), VxTree_800::kNothingSplit);
  EXPECT_EQ(node.ValidateSplit(*cases[6].rule), VxTree_800::kNothingSplit);
  EXPECT_EQ(node.ValidateSplit(*cases[8].rule), VxTree_800::kInvalidSplitRule);
  // ValidateSplit takes a reference and leaves ownership with the test, so the rules made in the
  // table are deleted here.
  for (const Case& c : cases) delete c.rule;
}

TEST(StatNode, ValidateSplitOnANominalPredictorNeedsEveryPresentCategoryRouted) {
  // Set up by hand because Tree creates continuous predictors only.
  std::unique_ptr<tree_800::CoreSettings> core(cart_800::AlgorithmFactory::CreateCoreSettings());
  core->GetTarget()->SetMeasurementLevel(0);
  core->GetTarget()->SetCategoryCount(2);
  core->AddPredictor()->SetMeasurementLevel(0);
  TreeContext context;
  context.SetSettings(cart_800::AlgorithmFactory::CreateAlgSettings(*core));
  // The table and the engine are passed to the predictor by address. They are declared before the
  // node that receives the predictor, so they are destroyed after it.
  cart_800::ClassCountTable table;
  table.Setup(*context.GetSettings()->GetCoreSettings());
  const double priors[] = {0.5, 0.5};
  cart_800::GiniEngine engine;
  engine.SetUp(priors, 2, 2);
  TestNode node(&context);
  cart_800::CartPredictor* predictor =
      cart_800::CartPredictor::Create(*context.GetSettings(), 0, &table, &engine);
  node.AddPredictor(predictor);
  // Categories 1, 3 and 4 occur in the node.
  dqg_800::ViewTemplate view({-1, 0, 1}, -1, 0);
  ASSERT_TRUE(predictor->BeginPass(&view, 2, nullptr, false));
  dqg_800::Observation obs(&view);
  // The classes alternate with the record number, so both occur in the node; with a single class
  // the rules would be turned down for that reason instead of for their routing.
  const double xs[] = {1, 3, 4, 3};
  for (int i = 0; i < 4; ++i) {
    obs.SetID(i);
    obs.SetTarget(i % 2);
    obs.SetPredictor(xs[i], 0);
    predictor->Accept(obs, -1);
  }
  predictor->EndPass(&view);
  int count = 0;
  ASSERT_TRUE(predictor->GetValueCount(count));
  // Four records but three distinct categories, as 3 occurs twice.
  ASSERT_EQ(count, 3);

  struct Case {
    std::vector<std::pair<int, int>> assignments;  // category -> child
    bool missingChild;
    int code;
  };
  // The three categories present need a branch, and both branches must receive at least one of
  // them. Assigning an absent category does no harm, as with 0 in the second row, but it does not
  // fill a branch either, as with 7 in the fourth.
  const Case cases[] = {
      {{{1, 0}, {3, 0}, {4, 1}}, false, VxTree_800::kSuccess},
      {{{1, 1}, {3, 0}, {4, 1}, {0, 0}}, false, VxTree_800::kSuccess},
      // Category 4 has no branch.
      {{{1, 0}, {3, 1}}, false, VxTree_800::kInvalidSplitRule},
      // Only an absent category reaches child 1.
      {{{1, 0}, {3, 0}, {4, 0}, {7, 1}}, false, VxTree_800::kInvalidSplitRule},
      // A rule with its own route for missing values.
      {{{1, 0}, {3, 0}, {4, 1}}, true, VxTree_800::kInvalidSplitRule},
  };
  for (const Case& c : cases) {
    tree_800::NSplitRule rule(0, 0);
    for (const auto& a : c.assignments) rule.AssignCategory(a.first, a.second);
    if (c.missingChild) rule.SetMissingChild(false);
    EXPECT_EQ(node.ValidateSplit(rule), c.code) << c.assignments.size() << " " << c.missingChild;
  }
  // A cut cannot describe categories.
  std::unique_ptr<OSplitRule> cut(Cut(0, 2.0, 0.0));
  EXPECT_EQ(node.ValidateSplit(*cut), VxTree_800::kInvalidSplitRule);
}

TEST(StatNode, RuleOnAPredictorOutsideTheSettingsIsInvalid) {
  Tree tree(0, 2, 2);
  TestNode node(&tree.context);
  // With two predictors the valid indices are 0 and 1; the two rules lie just outside on either
  // side.
  std::unique_ptr<OSplitRule> below(Cut(-1, 1.0, 0.0));
  std::unique_ptr<OSplitRule> above(Cut(2, 1.0, 0.0));
  EXPECT_EQ(node.ValidateSplit(*below), VxTree_800::kInvalidSplitRule);
  EXPECT_EQ(node.ValidateSplit(*above), VxTree_800::kInvalidSplitRule);
}

// Node data sources in a fresh directory: an unsorted main view (id,
// target, x) and a view sorted by x.
class NodeData : public ::testing::Test {
 protected:
  // The template list holds the addresses of the two member templates, so sources built from it
  // depend on this fixture and must not outlive it.
  NodeData() : fMain({-1, 0, 1}, -1, 0), fSorted({-1, 0, 1}, 2, 1), fTemplates{&fMain, &fSorted} {
    fEnvironment.SetTempDirectory(fScratch.Path().c_str());
  }

  dqg_800::NodeDataSource* NewRootSource() {
    return new dqg_800::NodeDataSource(fTemplates, 1, false, false, fEnvironment);
  }

  // Writes (id, x) records into both views of a source.
  static void Fill(dqg_800::NodeDataSource& source,
                   const std::vector<std::pair<int, double>>& rows) {
    // The same rows go into both views in the given order; nothing is sorted here. Callers must
    // pass them in ascending x, or the view declared as sorted would not be sorted.
    for (int v = 0; v < source.GetViewCount(); ++v) {
      ASSERT_EQ(source.Open(v, true), 0);
      dqg_800::Observation obs(source.GetView(v)->GetTemplate());
      for (const auto& row : rows) {
        obs.SetID(row.first);
        obs.SetTarget(0.0);
        obs.SetPredictor(row.second, 0);
        source.GetView(v)->Write(obs);
      }
      // A view is closed after writing so that it can be opened again for reading. The fatal
      // assertions leave this helper but not the test that called it.
      ASSERT_EQ(source.Close(v), 0);
    }
  }

  // The ids of view v in stored order.
  static std::vector<int> Ids(dqg_800::NodeDataSource& source, int v) {
    std::vector<int> ids;
    dqg_800::NodeDataViewIterator* it = source.GetView(v)->NewIterator();
    while (it->Next() == 0) ids.push_back(it->Current()->GetID());
    // The iterator is deleted before the view it reads from is closed.
    delete it;
    source.Close(v);
    return ids;
  }

  // Declared first and so destroyed last, after the members that were set up with its path.
  cartree_test::ScratchDir fScratch;
  dqg_800::ViewTemplate fMain;
  dqg_800::ViewTemplate fSorted;
  std::vector<dqg_800::ViewTemplate*> fTemplates;
  VxTree_800::EnvironmentSettings fEnvironment;
};

// A root with its own source and a child A whose children hold the data
// while A holds none, as after a split.
struct SplitTree {
  explicit SplitTree(dqg_800::NodeDataSource* rootSource) : tree(0, 2, 1), root(&tree.context) {
    tree.NoSizeRules();
    // The flag has to be set before the source is attached and the children are made. It makes
    // children receive sources of their own; without it they share the root's, as the test on
    // shared sources shows.
    root.SetFlags(statcom_800::kOwnsDerivingSource);
    root.SetDataSource(rootSource, true);
    root.AddSplit(Cut(0, 5.0, 0.2), false);
    root.MakeChildren();
    a = static_cast<StatNodeImp*>(root.GetChild(0));
    a->AddSplit(Cut(0, 2.5, 0.1), false);
    a->MakeChildren();
  }
  // The tree comes before the root so that the context exists when the root is built and is still
  // there when the root is destroyed.
  Tree tree;
  TestNode root;
  // A plain pointer into the tree: the child belongs to the root and goes with it.
  StatNodeImp* a = nullptr;
};

TEST_F(NodeData, ChildrenGetDerivedSourcesOrShareTheParents) {
  Tree tree(0, 2, 1);
  TestNode sharing(&tree.context);
  dqg_800::NodeDataSource* source = NewRootSource();
  sharing.SetDataSource(source, true);
  // No ownership flag was set beforehand, so attaching an owned source marks it as one to be
  // shared with the children.
  EXPECT_NE(sharing.GetFlags() & statcom_800::kOwnsSharedSource, 0);
  sharing.AddSplit(Cut(0, 5.0, 0.2), false);
  sharing.MakeChildren();
  auto* child = static_cast<StatNodeImp*>(sharing.GetChild(0));
  EXPECT_EQ(child->GetDataSource(), source);
  // The child uses the same source without owning it, so the source is released once, by the
  // parent.
  EXPECT_FALSE(child->OwnsDataSource());

  SplitTree split(NewRootSource());
  dqg_800::NodeDataSource* left = split.a->GetDataSource();
  ASSERT_NE(left, nullptr);
  EXPECT_NE(left, split.root.GetDataSource());
  EXPECT_TRUE(split.a->OwnsDataSource());
  // A derived source has the same layout as its parent: the main view and the sorted one.
  EXPECT_EQ(left->GetViewCount(), 2);
}

TEST_F(NodeData, MakingALeafMergesTheLeavesData) {
  {
    // The inner scope ends the tree's life before the directory is inspected, so the check at the
    // end sees what its destruction left behind.
    SplitTree split(NewRootSource());
    StatNodeImp* a = split.a;
    auto* low = static_cast<StatNodeImp*>(a->GetChild(0));
    auto* high = static_cast<StatNodeImp*>(a->GetChild(1));
    // Each leaf's views as routing leaves them: in the parent's order, so
    // the sorted view is sorted (its values need not follow A's split).
    Fill(*low->GetDataSource(), {{0, 1.0}, {3, 3.5}, {5, 5.0}});
    // Each leaf is sorted by x in itself, but their ranges overlap: 3 and 4 fall between the other
    // leaf's 1, 3.5 and 5. Simply joining the leaves would leave the sorted view out of order, so
    // this data tells a merge from a concatenation.
    Fill(*high->GetDataSource(), {{2, 3.0}, {1, 4.0}});
    // A's own data went to its children.
    a->SetDataSource(nullptr, false);
    ASSERT_TRUE(a->RemoveChildren(true));
    EXPECT_EQ(a->GetChildCount(), 0);
    ASSERT_NE(a->GetDataSource(), nullptr);
    EXPECT_TRUE(a->OwnsDataSource());
    // The main view concatenates the leaves, the sorted view merges by x.
    EXPECT_EQ(Ids(*a->GetDataSource(), 0), (std::vector<int>{0, 3, 5, 2, 1}));
    // By x the merged order is 1, 3, 3.5, 4, 5, which belongs to ids 0, 2, 3, 1, 5.
    EXPECT_EQ(Ids(*a->GetDataSource(), 1), (std::vector<int>{0, 2, 3, 1, 5}));
  }
  // Every file and the working directory went with the tree.
  EXPECT_TRUE(fScratch.Entries().empty());
}

TEST_F(NodeData, LeavesWhoseDataCannotBeMergedStayInPlace) {
  SplitTree split(NewRootSource());
  StatNodeImp* a = split.a;
  auto* high = static_cast<StatNodeImp*>(a->GetChild(1));
  Fill(*static_cast<StatNodeImp*>(a->GetChild(0))->GetDataSource(), {{0, 1.0}});
  // A leaf with a source of another layout cannot be merged with the others.
  std::vector<dqg_800::ViewTemplate*> one{&fMain};
  // This leaf now has one view where its sibling has two, so there is no counterpart for the
  // sorted view.
  high->SetDataSource(new dqg_800::NodeDataSource(one, 1, false, false, fEnvironment), true);
  a->SetDataSource(nullptr, false);
  tree_800::Node* first = a->GetChild(0);
  // A failed merge must change nothing: the same child objects stay in place and the node gets no
  // partly merged source, so the records remain available in the leaves.
  EXPECT_FALSE(a->RemoveChildren(true));
  EXPECT_EQ(a->GetChildCount(), 2);
  EXPECT_EQ(a->GetChild(0), first);
  EXPECT_EQ(a->GetDataSource(), nullptr);
  // Without a merge the children simply go.
  EXPECT_TRUE(a->RemoveChildren(false));
  // With false the leaves' records are given up, so the mismatch that blocked the merge no longer
  // matters.
  EXPECT_EQ(a->GetChildCount(), 0);
}

}  // namespace
