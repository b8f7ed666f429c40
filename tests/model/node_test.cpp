// The tree model's node as the host reads it: links, copies of its rules,
// routing, summaries of either kind and the stored predictor domains.
#include <gtest/gtest.h>

#include <memory>

#include "cartree/missing.h"
#include "cartree/split_rule.h"
#include "model/n_split_rule.h"
#include "model/node_imp.h"
#include "model/o_split_rule.h"

namespace {

using tree_800::NodeImp;
using tree_800::NSplitRule;
using tree_800::OSplitRule;

// A parent with two children split at 2.5 on predictor 0, with a nominal
// surrogate on predictor 1 that sends category 3 left and 4 right.
struct SplitNode {
  // The children store the address of the parent member, so a SplitNode has to stay where it was
  // constructed and should not be copied or moved.
  SplitNode() {
    parent.SetParent(nullptr);
    for (int i = 0; i < 2; ++i) {
      auto* child = new NodeImp();
      child->SetParent(&parent);
      parent.AddChild(child);
    }
    auto* primary = new OSplitRule(tree_800::SystemMissing(), 0);
    primary->SetCut(2.5);
    primary->SetStatistic(tree_800::ImprovementStatistic, 0.25);
    // Child 1 is where a record goes when neither the split nor the surrogate can decide.
    primary->SetMajority(1, 0.7);
    parent.AppendSplit(primary);
    auto* surrogate = new NSplitRule(1, 5);
    // Only categories 3 and 4 are assigned, so the surrogate has no answer for category 2.
    surrogate->AssignCategory(3, 0);
    surrogate->AssignCategory(4, 1);
    parent.AppendSurrogate(surrogate);
  }
  NodeImp parent;
};

TEST(Node, RoutesByTheSplitThenTheSurrogatesThenTheMajority) {
  SplitNode node;
  const double m = tree_800::SystemMissing();
  struct Case {
    double v0, v1;
    int branch;
  };
  // A value equal to the cut goes left, so 2.5 takes branch 0. With 2.6 the split decides on
  // branch 1, although the surrogate would send category 3 left. When predictor 0 is missing the
  // surrogate decides: 3 goes left and 4 right. An unassigned category, a fractional code or a
  // second missing value leaves the majority child, 1.
  const Case cases[] = {
      {2.5, 4, 0}, {2.6, 3, 1}, {m, 3, 0}, {m, 4, 1}, {m, 2, 1}, {m, 3.5, 1}, {m, m, 1},
  };
  for (const Case& c : cases) {
    double values[2] = {c.v0, c.v1};
    EXPECT_EQ(node.parent.Route(values), c.branch) << c.v0 << " " << c.v1;
  }
  EXPECT_EQ(node.parent.GetMajorityChild(), 1);
  NodeImp leaf;
  double values[2] = {1.0, 3.0};
  // A node without a split has nowhere to send a record, and -1 says so for both queries.
  EXPECT_EQ(leaf.Route(values), -1);
  EXPECT_EQ(leaf.GetMajorityChild(), -1);
}

TEST(Node, RulesAreHandedOutAsCopies) {
  SplitNode node;
  // GetSplit makes a new object that the caller must delete. Changing it does not change the node,
  // whose own rule is reached through GetSplitImp.
  std::unique_ptr<tree_800::SplitRule> split(node.parent.GetSplit(0));
  ASSERT_NE(split, nullptr);
  EXPECT_NE(split->GetImp(), node.parent.GetSplitImp(0));
  EXPECT_EQ(split->GetVariable(), 0);
  double improvement = 0.0;
  EXPECT_TRUE(split->GetStatistic(tree_800::ImprovementStatistic, improvement));
  EXPECT_DOUBLE_EQ(improvement, 0.25);
  std::unique_ptr<tree_800::SplitRule> surrogate(node.parent.GetSurrogate(0));
  ASSERT_NE(surrogate, nullptr);
  EXPECT_EQ(surrogate->GetVariable(), 1);
  // The node has one split, so index 1 is just past the end. Bad indexes give null, and callers
  // must test for that before using the result.
  EXPECT_EQ(node.parent.GetSplit(1), nullptr);
  EXPECT_EQ(node.parent.GetSplit(-1), nullptr);
  EXPECT_EQ(node.parent.GetSplit(7), nullptr);
  EXPECT_EQ(node.parent.GetSurrogate(1), nullptr);
  EXPECT_EQ(node.parent.GetChild(2), nullptr);
  EXPECT_EQ(node.parent.GetChild(-1), nullptr);
  EXPECT_EQ(node.parent.GetChild(1)->GetParent(), &node.parent);
}

TEST(Node, RemovingChildrenDropsTheSurrogatesAndKeepsTheSplits) {
  SplitNode node;
  EXPECT_TRUE(node.parent.RemoveChildren(true));
  // The split outlives the children, so a split count above 0 does not prove that a node has
  // children.
  EXPECT_EQ(node.parent.GetChildCount(), 0);
  EXPECT_EQ(node.parent.GetSurrogateCount(), 0);
  EXPECT_EQ(node.parent.GetSplitCount(), 1);
}

TEST(Node, HoldsSummariesOfOneKind) {
  NodeImp node;
  auto* reg = new tree_800::RegInfoImp();
  reg->SetCount(4.0);
  node.SetRegInfo(0, reg);
  // Index 0 is the learning sample and index 1 the test sample; both may hold a summary as long as
  // they are of the same kind.
  node.SetRegInfo(1, new tree_800::RegInfoImp());
  EXPECT_FALSE(node.IsClassification());
  EXPECT_DOUBLE_EQ(node.GetCount(0), 4.0);
  EXPECT_NE(node.GetRegInfo(1), nullptr);
  auto* cls = new tree_800::ClsInfoImp();
  cls->SetPredictedClass(2);
  cls->SetNodeProbability(0.25);
  // Storing one class summary for the learning sample also drops the regression summary of the
  // test sample, so a node never mixes the two kinds.
  node.SetClsInfo(0, cls);
  EXPECT_TRUE(node.IsClassification());
  EXPECT_EQ(node.GetRegInfo(0), nullptr);
  EXPECT_EQ(node.GetRegInfo(1), nullptr);
  // Unlike the rules, a summary is handed out as the stored object itself and not as a copy.
  EXPECT_EQ(node.GetClsInfo(0), cls);
  EXPECT_EQ(node.GetClsInfo(1), nullptr);
  // The prediction is returned as a double even when it is a class index, here class 2. The
  // proportion is the stored node probability and is not worked out from counts.
  EXPECT_DOUBLE_EQ(node.GetPrediction(), 2.0);
  EXPECT_DOUBLE_EQ(node.GetProportion(0), 0.25);
  // No test summary: nothing counted, no proportion.
  EXPECT_DOUBLE_EQ(node.GetCount(1), 0.0);
  EXPECT_DOUBLE_EQ(node.GetRecordCount(1), 0.0);
  EXPECT_DOUBLE_EQ(node.GetProportion(1), 0.0);
}

TEST(Node, RegressionProportionIsTheShareOfTheRootCount) {
  struct Case {
    double root, child, proportion;
  };
  // 2 / 8 = 0.25. A root count of 0 must give 0, since dividing 0 by 0 would yield NaN.
  const Case cases[] = {{8.0, 2.0, 0.25}, {0.0, 0.0, 0.0}};
  for (const Case& c : cases) {
    NodeImp root;
    auto* rootInfo = new tree_800::RegInfoImp();
    rootInfo->SetCount(c.root);
    root.SetRegInfo(0, rootInfo);
    auto* child = new NodeImp();
    // The share is taken of the root count, so the child needs its parent link before its
    // proportion is asked for.
    child->SetParent(&root);
    root.AddChild(child);
    auto* childInfo = new tree_800::RegInfoImp();
    childInfo->SetCount(c.child);
    child->SetRegInfo(0, childInfo);
    EXPECT_DOUBLE_EQ(child->GetProportion(0), c.proportion);
    EXPECT_DOUBLE_EQ(root.GetProportion(0), c.root > 0 ? 1.0 : 0.0);
  }
}

TEST(Node, AnswersPredictorQueriesFromTheStoredDomains) {
  NodeImp node;
  tree_800::PredictorImp ordered;
  ordered.SetRange(1.5, 9.0);
  ordered.SetHasMissing(true);
  tree_800::PredictorImp nominal;
  const double categories[3] = {2, 5, 7};
  nominal.SetValues(categories, 3);
  // Domains are numbered in the order they are added: the range is predictor 0 and the category
  // list predictor 1.
  node.AddPredictorInfo(ordered);
  node.AddPredictorInfo(nominal);
  EXPECT_EQ(node.GetPredictorCount(), 2);
  double low = 0, high = 0;
  ASSERT_TRUE(node.GetPredictorRange(0, low, high));
  EXPECT_DOUBLE_EQ(low, 1.5);
  EXPECT_DOUBLE_EQ(high, 9.0);
  bool missing = false;
  ASSERT_TRUE(node.GetPredictorHasMissing(0, missing));
  EXPECT_TRUE(missing);
  int count = 0;
  ASSERT_TRUE(node.GetPredictorValueCount(1, count));
  EXPECT_EQ(count, 3);
  double out[2] = {0, 0};
  // Asking for fewer values than are stored is allowed and gives the first ones, here 2 and 5.
  ASSERT_TRUE(node.GetPredictorValues(1, out, 2));
  EXPECT_DOUBLE_EQ(out[1], 5.0);
  // Three values are stored, so a request for four is refused. The array has room for two, so the
  // refusal must come before anything is written.
  EXPECT_FALSE(node.GetPredictorValues(1, out, 4));
  EXPECT_FALSE(node.GetPredictorRange(2, low, high));
  EXPECT_FALSE(node.GetPredictorRange(-1, low, high));
  EXPECT_FALSE(node.GetPredictorValueCount(2, count));
  EXPECT_FALSE(node.GetPredictorHasMissing(2, missing));
}

}  // namespace
