// The driver's state machine, run by a small algorithm whose growth steps are
// scripted: the root and each split are made directly, and the codes the
// steps answer are chosen by each test.
#include "statcore/common_tree_algorithm.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cart/cart_cache_data.h"
#include "cart/cart_settings_imp.h"
#include "cart/cls_ord_predictor.h"
#include "cartree/alg_settings.h"
#include "cartree/factory.h"
#include "cartree/missing.h"
#include "cartree/progress.h"
#include "cartree/split_rule.h"
#include "cartree/status.h"
#include "foundation/scratch_dir.h"
#include "model/o_split_rule.h"
#include "statcore/cache_data.h"
#include "statcore/stat_node_imp.h"

namespace {

using statcom_800::CommonTreeAlgorithm;
using statcom_800::StatNodeImp;
using statcom_800::TreeContext;
using tree_800::Node;
using tree_800::OSplitRule;
using tree_800::SplitRuleImp;
using VxTree_800::VxStatus;

// A node with an untallied ordered predictor per predictor variable, which is
// all a host rule is checked against.
class TestNode : public StatNodeImp {
 public:
  explicit TestNode(TreeContext* context) : StatNodeImp(context) { AddPredictors(); }
  // Makes a child of the given node, not a duplicate: the base is built from the parent and the
  // child then gets fresh predictors of its own.
  explicit TestNode(const TestNode& parent) : StatNodeImp(parent) { AddPredictors(); }
  void AddPredictors() {
    for (int i = 0; i < GetPredictorCount(); ++i) {
      auto* predictor = new cart_800::ClsOrdPredictor();
      // Ties the predictor to its variable index and the settings before the node receives it.
      predictor->Bind(i, fpContext->GetSettings());
      AddPredictor(predictor);
    }
  }
  // Keeps children of the same type as their parent, which SplitInTwo relies on when it casts them
  // to TestNode.
  StatNodeImp* CreateChild() override { return new TestNode(*this); }
  // Does no work, because the scripted algorithm splits nodes directly.
  int Expand(statcom_800::StopState&, tree_800::ProgressListener*, statcom_800::TreeProgressReport*,
             const SplitRuleImp*) override {
    return 0;
  }
  // Two equal classes: the node is open unless a depth or size rule says not.
  void Fill() {
    AddTrainingCase(0.0, 5.0, 1.0);
    AddTrainingCase(1.0, 5.0, 1.0);
    // Has to follow the two cases, so that the stop test sees a node that already holds them.
    UpdateStopFlags();
  }
};

// Returns a new rule that the caller owns. Values of the variable at or below x go to child 0, the
// rest to child 1; the improvement and the majority child are fixed numbers that only make the
// rule complete.
OSplitRule* Cut(int variable, double x) {
  auto* rule = new OSplitRule(tree_800::SystemMissing(), variable);
  rule->SetCut(x);
  rule->SetStatistic(tree_800::ImprovementStatistic, 0.1);
  rule->SetMajority(0, 0.5);
  return rule;
}

// Splits a node in two with a rule on predictor 0 and closes the children
// that the stop test closes.
void SplitInTwo(StatNodeImp* node, const SplitRuleImp* rule = nullptr) {
  // Without a rule the node gets a cut at 1.0 made for it on the spot. A given rule is cloned, so
  // the caller's object is left alone.
  if (rule == nullptr) {
    node->AddSplit(Cut(0, 1.0), false);
  } else {
    node->AddSplit(rule->Clone(), true);
  }
  node->MakeChildren();
  // Filling the children at once sets their stop flags, which OpenLeaves reads to decide which of
  // them the next sweep may split.
  for (int i = 0; i < node->GetChildCount(); ++i) static_cast<TestNode*>(node->GetChild(i))->Fill();
}

// Collects, from left to right, the leaves under a node that are still open. Closed leaves are
// skipped, so an empty result means nothing below can grow.
void OpenLeaves(Node* node, std::vector<StatNodeImp*>& out) {
  auto* stat = static_cast<StatNodeImp*>(node);
  if (node->GetChildCount() == 0) {
    if (stat->IsOpen()) out.push_back(stat);
    return;
  }
  for (int i = 0; i < node->GetChildCount(); ++i) OpenLeaves(node->GetChild(i), out);
}

// Stands in for a real tree algorithm under the driver. The public calls such as Grow, GrowBranch
// and SplitByRule come from the base class and land in the overrides below, which either do a
// small real split or answer what the test has scripted. The counters let a test tell a refused
// call from one that reached the growth step.
class ScriptedAlgorithm : public CommonTreeAlgorithm {
 public:
  // Classification settings with two continuous predictors, no size rules
  // and the given depth limit.
  explicit ScriptedAlgorithm(int maxDepth = 2) {
    std::unique_ptr<tree_800::CoreSettings> core(cart_800::AlgorithmFactory::CreateCoreSettings());
    core->GetTarget()->SetMeasurementLevel(0);
    core->GetTarget()->SetCategoryCount(2);
    core->AddPredictor()->SetMeasurementLevel(2);
    core->AddPredictor()->SetMeasurementLevel(2);
    tree_800::AlgSettings* settings = cart_800::AlgorithmFactory::CreateAlgSettings(*core);
    // With both minimums at 0 the two-case nodes are not closed for their size, so maxDepth alone
    // ends the growth.
    settings->GetStopRule()->SetMinParentCases(0);
    settings->GetStopRule()->SetMinChildCases(0);
    settings->GetStopRule()->SetMaxDepth(maxDepth);
    fContext.SetSettings(settings);
  }

  // Codes the next growth steps answer instead of their own work (front first).
  std::deque<int> growCodes;
  // Each sweep takes one code from the front and splits nothing; once the queue is empty the
  // sweeps do their own work again.
  std::deque<int> expandCodes;
  // Runs inside GrowTree after the root is in place. A nonzero result ends the step at once and
  // leaves growCodes untouched.
  std::function<int()> duringGrow;
  // When set, replaces the whole of GrowNodeWithRule, including the split itself.
  std::function<int(SplitRuleImp*, Node*)> withRule;
  int growCalls = 0;
  int expandCalls = 0;
  bool throwInExpand = false;

  StatNodeImp* GetStatRootForTest() const { return GetStatRoot(); }

  int GrowTree() override {
    ++growCalls;
    auto* root = new TestNode(&fContext);
    // The root is installed before any scripted code is returned, so a failing step leaves a tree
    // that the driver itself has to discard.
    SetRoot(root);
    // Only tests that ran Initialize have a cache; the others grow without a data source.
    if (GetCache() != nullptr) root->SetDataSource(GetCache()->GetTrainSource(), true);
    root->Fill();
    if (duringGrow) {
      int code = duringGrow();
      if (code != 0) return code;
    }
    if (!growCodes.empty()) {
      int code = growCodes.front();
      growCodes.pop_front();
      return code;
    }
    return 0;
  }

  int GrowNodeWithRule(SplitRuleImp* rule, Node* node) override {
    if (withRule) return withRule(rule, node);
    SplitInTwo(static_cast<StatNodeImp*>(node), rule);
    return 0;
  }

  int ExpandLeaves(Node* node, bool) override {
    // Counted before the throw and the scripted codes, so failed sweeps are included.
    ++expandCalls;
    if (throwInExpand) throw std::runtime_error("disk full");
    if (!expandCodes.empty()) {
      int code = expandCodes.front();
      expandCodes.pop_front();
      return code;
    }
    std::vector<StatNodeImp*> leaves;
    // The leaves are gathered before the first split. Children made in this call are therefore not
    // split again, and one call adds at most one level.
    OpenLeaves(node, leaves);
    // This answer is what ends the repeated sweeps of GrowBranch.
    if (leaves.empty()) return VxTree_800::kNothingSplit;
    for (StatNodeImp* leaf : leaves) SplitInTwo(leaf);
    return 0;
  }

  // The real CART cache when asked for, else none (the set-up then fails).
  statcom_800::CacheData* NewCacheData() override {
    return realCache ? new cart_800::CartCacheData() : nullptr;
  }
  bool realCache = false;
  CommonTreeAlgorithm* NewAlgorithm() override { return new ScriptedAlgorithm(); }

  VxStatus ComputeGains(const tree_800::GainsSpec&, tree_800::Gains&) const override {
    return VxStatus();
  }
  VxStatus ComputeStatistics(int, tree_800::TreeStatistics&) const override { return VxStatus(); }
  const VxTree_800::VxVersion* GetVersion() const override { return nullptr; }
  VxStatus Prune() override { return VxStatus(); }
  VxStatus CrossValidate() override { return VxStatus(); }
  VxStatus ApplyTestSample(VxTree_800::AIterator<VxTree_800::TRecord<double>>*) override {
    return VxStatus();
  }
};

// Counts the node itself too: a full tree of depth 2 gives 1 + 2 + 4 = 7.
int CountNodes(const Node* node) {
  int n = 1;
  for (int i = 0; i < node->GetChildCount(); ++i) n += CountNodes(node->GetChild(i));
  return n;
}

void ExpectStatus(const VxStatus& status, int code, int severity) {
  EXPECT_EQ(status.GetCode(), code);
  EXPECT_EQ(status.GetSeverity(), severity) << "code " << code;
}

// These are severities. kOk also serves as the success code, since both are 0.
constexpr int kOk = 0;
constexpr int kWarning = 1;
constexpr int kError = -1;

TEST(CommonTreeAlgorithm, ReadsBeforeGrowth) {
  ScriptedAlgorithm algorithm;
  EXPECT_EQ(algorithm.GetRoot(), nullptr);
  EXPECT_EQ(algorithm.GetNode(0), nullptr);
  EXPECT_TRUE(algorithm.IsClassification());
  // GetSettings gives the caller a copy to own and free.
  std::unique_ptr<tree_800::AlgSettings> copy(algorithm.GetSettings());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetStopRule()->GetMaxDepth(), 2);
  // A null node normally means the root; with no root there is nothing to fall back on, and the
  // answer is kNoTree.
  ExpectStatus(algorithm.GrowBranch(nullptr), VxTree_800::kNoTree, kError);
  ExpectStatus(algorithm.CollapseNode(nullptr), VxTree_800::kNoTree, kError);
}

TEST(CommonTreeAlgorithm, GrowKeepsTheTreeOnlyForItsSuccessCodes) {
  struct Case {
    int code;
    bool keeps;
    int severity;
    int next;  // what a second Grow answers
  };
  const Case cases[] = {
      {0, true, kOk, VxTree_800::kAlreadyDone},
      {VxTree_800::kCategoriesAdapted, true, kWarning, VxTree_800::kAlreadyDone},
      {VxTree_800::kPriorsNormalised, true, kWarning, VxTree_800::kAlreadyDone},
      {VxTree_800::kTooManyCategoriesInNode, true, kWarning, VxTree_800::kAlreadyDone},
      {VxTree_800::kZeroTotalWeight, false, kError, VxTree_800::kGrowAfterFailure},
      {VxTree_800::kConstantTarget, false, kError, VxTree_800::kGrowAfterFailure},
      {VxTree_800::kInterrupted, false, kError, VxTree_800::kGrowAfterInterrupt},
  };
  for (const Case& c : cases) {
    // Each case needs a fresh object because the outcome of the first Grow is remembered. After
    // kCategoriesAdapted the root stays and a second Grow warns with kAlreadyDone; after
    // kZeroTotalWeight the root is gone and the second answers kGrowAfterFailure as an error.
    ScriptedAlgorithm algorithm;
    algorithm.growCodes = {c.code};
    ExpectStatus(algorithm.Grow(), c.code, c.severity);
    EXPECT_EQ(algorithm.GetRoot() != nullptr, c.keeps) << c.code;
    Node* root = algorithm.GetRoot();
    VxStatus again = algorithm.Grow();
    EXPECT_EQ(again.GetCode(), c.next);
    EXPECT_EQ(again.IsWarning(), c.keeps) << c.code;
    // The second call must change nothing: the root is the same pointer, or still null, and the
    // growth step has run only once.
    EXPECT_EQ(algorithm.GetRoot(), root);
    EXPECT_EQ(algorithm.growCalls, 1);
  }
}

TEST(CommonTreeAlgorithm, PendingStopIsReportedOnceAndGrowsNothing) {
  ScriptedAlgorithm algorithm;
  algorithm.RequestStop();
  // A stop that was pending before the start is only a warning, since no work was lost. Reporting
  // it uses it up, so the next Grow runs normally.
  ExpectStatus(algorithm.Grow(), VxTree_800::kInterrupted, kWarning);
  EXPECT_EQ(algorithm.GetRoot(), nullptr);
  EXPECT_EQ(algorithm.growCalls, 0);
  ExpectStatus(algorithm.Grow(), kOk, kOk);
  EXPECT_NE(algorithm.GetRoot(), nullptr);
  EXPECT_EQ(algorithm.GetStopState().GetCode(), statcom_800::StopState::kNoStop);
}

class Poller : public tree_800::InterruptPoller {
 public:
  bool ShouldStop() override {
    ++calls;
    return stop;
  }
  bool stop = false;
  int calls = 0;
};

TEST(StopState, PollAndStartCheckFollowTheProtocol) {
  struct Case {
    int state;
    bool pollerSaysStop;
    int poll, stateAfterPoll;    // Poll() inside a step
    int start, stateAfterStart;  // CheckAtStart() of a public operation
  };
  // State 0 is running, and only there does Poll ask the poller; a yes moves it to 2. State 1 is a
  // pending stop that either call reports once, moving to 2. In state 2 Poll keeps answering 1,
  // while a new operation clears it to 0 and goes ahead. State 3 is the reverse: Poll ignores it,
  // but the start check reports it and leaves it set.
  const Case cases[] = {
      {0, false, 0, 0, 0, 0}, {0, true, 1, 2, 0, 0},  {1, false, 1, 2, 1, 2},
      {2, false, 1, 2, 0, 0}, {3, false, 0, 3, 1, 3},
  };
  for (const Case& c : cases) {
    Poller poller;
    poller.stop = c.pollerSaysStop;
    statcom_800::StopState polled;
    polled.SetPoller(&poller);
    polled.SetState(c.state);
    EXPECT_EQ(polled.Poll(), c.poll) << c.state;
    EXPECT_EQ(polled.GetState(), c.stateAfterPoll) << c.state;
    // The poller is asked only while running.
    EXPECT_EQ(poller.calls, c.state == 0 ? 1 : 0);
    // A second object is used because Poll has already changed the state of the first.
    statcom_800::StopState started;
    started.SetPoller(&poller);
    started.SetState(c.state);
    EXPECT_EQ(started.CheckAtStart(), c.start) << c.state;
    EXPECT_EQ(started.GetState(), c.stateAfterStart) << c.state;
  }
}

TEST(CommonTreeAlgorithm, PollerStopInsideGrowthLeavesADeadObject) {
  ScriptedAlgorithm algorithm;
  Poller poller;
  poller.stop = true;
  algorithm.SetInterruptPoller(&poller);
  // Polls from within the step, as a growth loop would. The 1 it returns becomes the step's result
  // and reaches the caller as kInterrupted.
  algorithm.duringGrow = [&algorithm] { return algorithm.GetStopState().Poll(); };
  ExpectStatus(algorithm.Grow(), VxTree_800::kInterrupted, kError);
  EXPECT_EQ(poller.calls, 1);
  EXPECT_EQ(algorithm.GetRoot(), nullptr);
  EXPECT_EQ(algorithm.GetStopState().GetCode(), statcom_800::StopState::kHostRequest);
  // Even with a quiet poller the object cannot be grown again: a stop in the middle of Grow is
  // final, unlike one that was pending before it.
  poller.stop = false;
  ExpectStatus(algorithm.Grow(), VxTree_800::kGrowAfterInterrupt, kError);
  EXPECT_EQ(algorithm.growCalls, 1);
}

TEST(CommonTreeAlgorithm, StopRequestedFromAnotherThreadReachesTheGrowth) {
  ScriptedAlgorithm algorithm;
  algorithm.duringGrow = [&algorithm] {
    std::thread host([&algorithm] { algorithm.RequestStop(); });
    // Joining before the poll guarantees that the request has been made, so the result does not
    // depend on thread timing.
    host.join();
    return algorithm.GetStopState().Poll();
  };
  ExpectStatus(algorithm.Grow(), VxTree_800::kInterrupted, kError);
}

TEST(CommonTreeAlgorithm, GrowBranchGrowsLevelByLevelUntilNothingSplits) {
  ScriptedAlgorithm algorithm(/*maxDepth=*/2);
  ASSERT_TRUE(algorithm.Grow().IsOK());
  // The first sweep takes the tree from 1 node to 3, the second to 7. The third splits nothing,
  // but since earlier sweeps did, the whole call still answers success.
  ExpectStatus(algorithm.GrowBranch(nullptr), kOk, kOk);
  // Two sweeps split, the third finds every leaf closed.
  EXPECT_EQ(algorithm.expandCalls, 3);
  EXPECT_EQ(CountNodes(algorithm.GetRoot()), 7);
  // Now the very first sweep finds no open leaf, and that is reported as a warning.
  ExpectStatus(algorithm.GrowBranch(nullptr), VxTree_800::kNothingSplit, kWarning);
  ExpectStatus(algorithm.GrowLevel(nullptr), VxTree_800::kNothingSplit, kWarning);
}

TEST(CommonTreeAlgorithm, GrowLevelSplitsOnceUnderTheGivenNode) {
  // A depth of 3 keeps the leaves open after the first level, so the right child stays a leaf only
  // because it was not asked to grow.
  ScriptedAlgorithm algorithm(/*maxDepth=*/3);
  ASSERT_TRUE(algorithm.Grow().IsOK());
  ExpectStatus(algorithm.GrowLevel(nullptr), kOk, kOk);
  EXPECT_EQ(CountNodes(algorithm.GetRoot()), 3);
  Node* left = algorithm.GetRoot()->GetChild(0);
  ExpectStatus(algorithm.GrowLevel(left), kOk, kOk);
  EXPECT_EQ(CountNodes(left), 3);
  EXPECT_EQ(algorithm.GetRoot()->GetChild(1)->GetChildCount(), 0);
}

TEST(CommonTreeAlgorithm, SweepCodesAndFailures) {
  struct Case {
    std::vector<int> codes;
    bool repeat;
    int code;
    int severity;
  };
  // While sweeps repeat, kTooManyCategoriesInNode neither stops them nor survives to the end, but
  // a single level passes it on as a warning. An interrupt ends the repetition with a warning,
  // since the finished levels are kept; a caching failure ends it with an error.
  const Case cases[] = {
      {{VxTree_800::kTooManyCategoriesInNode, VxTree_800::kNothingSplit}, true, kOk, kOk},
      {{VxTree_800::kTooManyCategoriesInNode},
       false,
       VxTree_800::kTooManyCategoriesInNode,
       kWarning},
      {{0, VxTree_800::kInterrupted}, true, VxTree_800::kInterrupted, kWarning},
      {{VxTree_800::kInterrupted}, false, VxTree_800::kInterrupted, kWarning},
      {{0, VxTree_800::kCachingFailed}, true, VxTree_800::kCachingFailed, kError},
  };
  for (const Case& c : cases) {
    ScriptedAlgorithm algorithm;
    ASSERT_TRUE(algorithm.Grow().IsOK());
    // Scripted only after Grow has succeeded; the sweeps then consume the codes in order.
    algorithm.expandCodes.assign(c.codes.begin(), c.codes.end());
    VxStatus status = c.repeat ? algorithm.GrowBranch(nullptr) : algorithm.GrowLevel(nullptr);
    ExpectStatus(status, c.code, c.severity);
  }
  ScriptedAlgorithm throwing;
  ASSERT_TRUE(throwing.Grow().IsOK());
  throwing.throwInExpand = true;
  // The exception thrown by the step does not escape to the caller but is turned into
  // kCachingFailed, for repeated and single sweeps alike.
  ExpectStatus(throwing.GrowBranch(nullptr), VxTree_800::kCachingFailed, kError);
  ExpectStatus(throwing.GrowLevel(nullptr), VxTree_800::kCachingFailed, kError);
}

TEST(CommonTreeAlgorithm, PendingStopIsReportedByTheNextSweep) {
  ScriptedAlgorithm algorithm;
  ASSERT_TRUE(algorithm.Grow().IsOK());
  algorithm.RequestStop();
  ExpectStatus(algorithm.GrowBranch(nullptr), VxTree_800::kInterrupted, kWarning);
  // The stop is noticed before the first sweep starts, and reporting it clears it for the next
  // call.
  EXPECT_EQ(algorithm.expandCalls, 0);
  ExpectStatus(algorithm.GrowBranch(nullptr), kOk, kOk);
}

TEST(CommonTreeAlgorithm, NodesOfAnotherTreeAreRefused) {
  ScriptedAlgorithm algorithm;
  ScriptedAlgorithm other;
  ASSERT_TRUE(algorithm.Grow().IsOK());
  ASSERT_TRUE(other.Grow().IsOK());
  // Both trees have the same settings and shape, so only membership of the tree can tell their
  // nodes apart.
  Node* foreign = other.GetRoot();
  ExpectStatus(algorithm.GrowBranch(foreign), VxTree_800::kInvalidArgument, kError);
  ExpectStatus(algorithm.GrowLevel(foreign), VxTree_800::kInvalidArgument, kError);
  ExpectStatus(algorithm.CollapseNode(foreign), VxTree_800::kInvalidArgument, kError);
  // The rule itself is valid, which leaves the foreign node as the one reason for refusal. The
  // unique_ptr keeps ownership of the cut throughout.
  std::unique_ptr<OSplitRule> cut(Cut(0, 1.0));
  tree_800::SplitRule rule(cut.get());
  ExpectStatus(algorithm.SplitByRule(rule, foreign), VxTree_800::kInvalidArgument, kError);
}

TEST(CommonTreeAlgorithm, SplitByRuleGrowsWithAHostCopyOrLeavesALeaf) {
  ScriptedAlgorithm algorithm;
  ASSERT_TRUE(algorithm.Grow().IsOK());
  // A cut on predictor 1 cannot be mistaken for the default cut of SplitInTwo, which is on
  // predictor 0.
  std::unique_ptr<OSplitRule> cut(Cut(1, 4.0));
  tree_800::SplitRule rule(cut.get());
  bool sawHostCopy = false;
  algorithm.withRule = [&](SplitRuleImp* given, Node* node) {
    // The growth step must get a separate copy marked as given by the host, with the caller's own
    // rule left as it was.
    sawHostCopy = given->HasOrigin(tree_800::GivenByHost) && !given->HasOrigin(1) &&
                  given != cut.get() && given->GetVariable() == 1;
    SplitInTwo(static_cast<StatNodeImp*>(node), given);
    return 0;
  };
  ExpectStatus(algorithm.SplitByRule(rule, nullptr), kOk, kOk);
  EXPECT_TRUE(sawHostCopy);
  Node* root = algorithm.GetRoot();
  ASSERT_EQ(root->GetChildCount(), 2);
  // A node has to be collapsed before it can be split by another rule.
  ExpectStatus(algorithm.SplitByRule(rule, nullptr), VxTree_800::kNodeHasChildren, kError);

  // A growth step that fails leaves no partial split behind.
  Node* left = root->GetChild(0);
  for (int code :
       {VxTree_800::kInvalidSplitRule, VxTree_800::kInterrupted, VxTree_800::kNothingSplit}) {
    // The step really makes the children and only then reports its code, so the driver has
    // something to undo.
    algorithm.withRule = [code](SplitRuleImp* given, Node* node) {
      SplitInTwo(static_cast<StatNodeImp*>(node), given);
      return code;
    };
    VxStatus status = algorithm.SplitByRule(rule, left);
    EXPECT_EQ(status.GetCode(), code);
    // Only kNothingSplit is a warning here; an interrupt counts as an error because the requested
    // split was not made.
    EXPECT_EQ(status.IsWarning(), code == VxTree_800::kNothingSplit);
    EXPECT_EQ(left->GetChildCount(), 0) << code;
  }

  // A rule naming a predictor outside the settings never reaches the growth.
  std::unique_ptr<OSplitRule> outside(Cut(5, 1.0));
  tree_800::SplitRule bad(outside.get());
  // The settings have predictors 0 and 1, so index 5 must be refused earlier. The explicit int
  // return type is needed because a body that only throws would deduce void, which
  // std::function<int(...)> does not accept.
  algorithm.withRule = [](SplitRuleImp*, Node*) -> int { throw std::logic_error("not reached"); };
  ExpectStatus(algorithm.SplitByRule(bad, left), VxTree_800::kInvalidSplitRule, kError);
}

TEST(CommonTreeAlgorithm, PendingStopFailsSplitByRule) {
  ScriptedAlgorithm algorithm;
  ASSERT_TRUE(algorithm.Grow().IsOK());
  std::unique_ptr<OSplitRule> cut(Cut(1, 4.0));
  tree_800::SplitRule rule(cut.get());
  algorithm.RequestStop();
  // A pending stop is an error here, where the sweeps answer a warning. The tree is untouched and
  // the request is used up, so the same call then succeeds.
  ExpectStatus(algorithm.SplitByRule(rule, nullptr), VxTree_800::kInterrupted, kError);
  EXPECT_EQ(algorithm.GetRoot()->GetChildCount(), 0);
  ExpectStatus(algorithm.SplitByRule(rule, nullptr), kOk, kOk);
}

TEST(CommonTreeAlgorithm, ReorderChildrenChecksItsEntries) {
  ScriptedAlgorithm algorithm(/*maxDepth=*/2);
  ASSERT_TRUE(algorithm.Grow().IsOK());
  ASSERT_TRUE(algorithm.GrowBranch(nullptr).IsOK());
  ScriptedAlgorithm other;
  ASSERT_TRUE(other.Grow().IsOK());
  ASSERT_TRUE(other.GrowLevel(nullptr).IsOK());
  Node* root = algorithm.GetRoot();
  Node* a = root->GetChild(0);
  Node* b = root->GetChild(1);
  Node* a0 = a->GetChild(0);
  struct Case {
    std::vector<Node*> entries;
    int code;
  };
  // A list that is too short, or that holds a null or a foreign node, is an invalid argument.
  // Nodes of this tree that are not distinct children of one parent get the other code; that
  // covers a repeated child, a grandchild and the root, which has no parent.
  const Case cases[] = {
      {{a}, VxTree_800::kInvalidArgument},
      {{a, nullptr}, VxTree_800::kInvalidArgument},
      {{a, other.GetRoot()->GetChild(1)}, VxTree_800::kInvalidArgument},
      {{a, a0}, VxTree_800::kNotChildrenOfOneParent},
      {{a, a}, VxTree_800::kNotChildrenOfOneParent},
      {{a, b, a0}, VxTree_800::kNotChildrenOfOneParent},
      {{root, a}, VxTree_800::kNotChildrenOfOneParent},
  };
  for (const Case& c : cases) {
    // A half-open pair of pointers into the case's vector, which stays alive during the call.
    tree_800::TreeAlgorithm::NodeRange range(c.entries.data(), c.entries.data() + c.entries.size());
    ExpectStatus(algorithm.ReorderChildren(range), c.code, kError);
    // A refused request must leave the order as it was, so later cases start from the same tree.
    EXPECT_EQ(root->GetChild(0), a);
  }
  std::vector<Node*> swapped{b, a};
  ExpectStatus(algorithm.ReorderChildren({swapped.data(), swapped.data() + 2}), kOk, kOk);
  EXPECT_EQ(root->GetChild(0), b);
  EXPECT_EQ(root->GetChild(1), a);
  // The applied split follows: values at or below the cut now go to child 1.
  double values[2] = {0.5, 0.0};
  // 0.5 on predictor 0 is below the cut at 1.0. Before the swap it went to child 0, node a, and a
  // is now child 1, so cases still reach the same node.
  EXPECT_EQ(static_cast<statcom_800::StatNodeImp*>(root)->Route(values), 1);
}

TEST(CommonTreeAlgorithm, RenumberNodesGoesBreadthFirst) {
  ScriptedAlgorithm algorithm(/*maxDepth=*/3);
  ASSERT_TRUE(algorithm.Grow().IsOK());
  ASSERT_TRUE(algorithm.GrowLevel(nullptr).IsOK());
  Node* root = algorithm.GetRoot();
  // Only the right child is split further, so creation order and
  // breadth-first order differ.
  ASSERT_TRUE(algorithm.GrowLevel(root->GetChild(1)).IsOK());
  ASSERT_TRUE(algorithm.GrowLevel(root->GetChild(1)->GetChild(0)).IsOK());
  algorithm.RenumberNodes();
  // One level after another, from left to right: the root is 0, its children 1 and 2, the children
  // of the right one 3 and 4, and the deepest pair 5 and 6.
  std::vector<Node*> expected{root,
                              root->GetChild(0),
                              root->GetChild(1),
                              root->GetChild(1)->GetChild(0),
                              root->GetChild(1)->GetChild(1),
                              root->GetChild(1)->GetChild(0)->GetChild(0),
                              root->GetChild(1)->GetChild(0)->GetChild(1)};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(expected[i]->GetNodeNumber(), static_cast<int>(i));
    EXPECT_EQ(algorithm.GetNode(static_cast<int>(i)), expected[i]);
  }
  // Seven nodes use the numbers 0 to 6, so 7 is the first number without a node.
  EXPECT_EQ(algorithm.GetNode(7), nullptr);
}

TEST(CommonTreeAlgorithm, CollapseNodeOfTheRootLeavesOneLeaf) {
  ScriptedAlgorithm algorithm(/*maxDepth=*/2);
  ASSERT_TRUE(algorithm.Grow().IsOK());
  ASSERT_TRUE(algorithm.GrowBranch(nullptr).IsOK());
  ExpectStatus(algorithm.CollapseNode(nullptr), kOk, kOk);
  auto* root = static_cast<StatNodeImp*>(algorithm.GetRoot());
  EXPECT_EQ(root->GetChildCount(), 0);
  // Collapsing removes the children but not the knowledge of the split: the node still holds its
  // one split and counts its primary search as done.
  EXPECT_EQ(root->GetSearchState(), statcom_800::kSearchPrimaryKnown);
  EXPECT_EQ(root->GetSplitCount(), 1);
  // A leaf collapses to itself.
  ExpectStatus(algorithm.CollapseNode(nullptr), kOk, kOk);
}

// Keeps the node count of each report in order, so a test can check both how many reports came and
// what they said.
class Listener : public tree_800::ProgressListener {
 public:
  void OnProgress(VxTree_800::ProgressReport* report) override {
    nodes.push_back(report->GetIntValue("nodes"));
  }
  std::vector<int> nodes;
};

TEST(CommonTreeAlgorithm, SuccessfulGrowReportsOneNode) {
  ScriptedAlgorithm algorithm;
  Listener listener;
  algorithm.SetProgressListener(&listener);
  ASSERT_TRUE(algorithm.Grow().IsOK());
  EXPECT_EQ(listener.nodes, (std::vector<int>{1}));

  ScriptedAlgorithm failing;
  failing.SetProgressListener(&listener);
  failing.growCodes = {VxTree_800::kConstantTarget};
  failing.Grow();
  // The listener is shared with the successful tree, so a size still at 1 shows that the failed
  // Grow reported nothing.
  EXPECT_EQ(listener.nodes.size(), 1u);
}

// An iterator without a single record, enough to satisfy the training argument of Initialize.
class NoRecords : public VxTree_800::AIterator<VxTree_800::TRecord<double>> {
 public:
  int Next() override { return 1; }
  VxTree_800::TRecord<double>* Current() override { return nullptr; }
  int Status() override { return 0; }
};

// Classification settings with two continuous predictors.
std::unique_ptr<tree_800::AlgSettings> TwoPredictorSettings() {
  std::unique_ptr<tree_800::CoreSettings> core(cart_800::AlgorithmFactory::CreateCoreSettings());
  core->GetTarget()->SetMeasurementLevel(0);
  core->AddPredictor()->SetMeasurementLevel(2);
  core->AddPredictor()->SetMeasurementLevel(2);
  return std::unique_ptr<tree_800::AlgSettings>(
      cart_800::AlgorithmFactory::CreateAlgSettings(*core));
}

// A tree with the real cache, whose temporary files go to a fresh directory.
class CommonTreeAlgorithmFiles : public ::testing::Test {
 protected:
  CommonTreeAlgorithmFiles() : settings(TwoPredictorSettings()) {
    env.SetTempDirectory(scratch.Path().c_str());
  }

  // Declared first, so it is destroyed last, after the settings and the environment that names its
  // path.
  cartree_test::ScratchDir scratch;
  NoRecords train;
  std::unique_ptr<tree_800::AlgSettings> settings;
  VxTree_800::EnvironmentSettings env;
};

TEST_F(CommonTreeAlgorithmFiles, InitializeBuildsTheCacheInItsOwnDirectoryAndTheTreeRemovesIt) {
  {
    ScriptedAlgorithm algorithm;
    // Has to be set before Initialize, which asks NewCacheData for the cache.
    algorithm.realCache = true;
    ExpectStatus(algorithm.Initialize(*settings, train, nullptr, &env), kOk, kOk);
    EXPECT_STREQ(algorithm.GetEnvironment()->GetTempDirectory(), scratch.Path().c_str());
    std::vector<std::string> entries = scratch.Entries();
    ASSERT_EQ(entries.size(), 1u);
    // rfind with position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(entries[0].rfind("dqd", 0), 0u);
    // A second initialisation changes nothing.
    ExpectStatus(algorithm.Initialize(*settings, train, nullptr, &env), VxTree_800::kAlreadyDone,
                 kWarning);
    EXPECT_EQ(scratch.Entries().size(), 1u);
    ASSERT_TRUE(algorithm.Grow().IsOK());
    // The root reads from the source the cache built, not from a copy of it.
    EXPECT_EQ(algorithm.GetStatRootForTest()->GetDataSource(),
              algorithm.GetCache()->GetTrainSource());
  }
  EXPECT_TRUE(scratch.Entries().empty());
}

TEST_F(CommonTreeAlgorithmFiles, FailedGrowTakesTheTemporaryFilesWithIt) {
  ScriptedAlgorithm algorithm;
  algorithm.realCache = true;
  ASSERT_TRUE(algorithm.Initialize(*settings, train, nullptr, &env).IsOK());
  algorithm.growCodes = {VxTree_800::kZeroTotalWeight};
  ExpectStatus(algorithm.Grow(), VxTree_800::kZeroTotalWeight, kError);
  // The algorithm is still alive at this point, so it is the failed Grow and not the destructor
  // that removed the files.
  EXPECT_TRUE(scratch.Entries().empty());
}

TEST(CommonTreeAlgorithm, EmptyTemporaryDirectoryMeansTheCurrentOne) {
  cartree_test::ScratchDir scratch;
  // Declared after the scratch directory and so destroyed before it.
  cartree_test::CurrentDirectory here(scratch.Path());
  NoRecords train;
  std::unique_ptr<tree_800::AlgSettings> settings = TwoPredictorSettings();
  ScriptedAlgorithm algorithm;
  algorithm.realCache = true;
  // No environment is given at all, and the algorithm then records the current directory as its
  // temporary one.
  ExpectStatus(algorithm.Initialize(*settings, train, nullptr, nullptr), kOk, kOk);
  EXPECT_EQ(std::filesystem::path(algorithm.GetEnvironment()->GetTempDirectory()),
            std::filesystem::current_path());
  EXPECT_EQ(scratch.Entries().size(), 1u);
}

TEST(CommonTreeAlgorithm, InitializeRefusals) {
  NoRecords train;
  // Settings without a predictor (the factory makes none, but a copy can lose them).
  std::unique_ptr<tree_800::CoreSettings> empty(cart_800::AlgorithmFactory::CreateCoreSettings());
  empty->GetTarget()->SetMeasurementLevel(0);
  // Built directly from the empty core settings, because the factory would not produce settings
  // without a predictor.
  tree_800::CCartSettingsImp none(*empty);
  ScriptedAlgorithm algorithm;
  ExpectStatus(algorithm.Initialize(none, train, nullptr, nullptr), VxTree_800::kInvalidArgument,
               kError);
  // No cache can be made.
  std::unique_ptr<tree_800::AlgSettings> settings = TwoPredictorSettings();
  // realCache is false by default, so NewCacheData returns null and the set-up has to stop with an
  // error.
  ScriptedAlgorithm noCache;
  ExpectStatus(noCache.Initialize(*settings, train, nullptr, nullptr), VxTree_800::kCachingFailed,
               kError);
}

}  // namespace
