// The CART node's passes seen through the trees it grows: which passes run,
// where records that miss the primary's value go, a child view that cannot
// be written, and a nominal predictor with too many categories.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "cart/tree_reference.h"
#include "cartree/alg_settings.h"
#include "cartree/core_settings.h"
#include "cartree/environment.h"
#include "cartree/factory.h"
#include "cartree/missing.h"
#include "cartree/node.h"
#include "cartree/progress.h"
#include "cartree/split_rule.h"
#include "cartree/status.h"
#include "cartree/stop_rule.h"
#include "cartree/tree_algorithm.h"
#include "cartree/variable_settings.h"
#include "foundation/file_size_limit.h"
#include "foundation/growth_threads.h"
#include "foundation/scratch_dir.h"

namespace {

using cart_800::AlgorithmFactory;
using cartree_test::ScratchDir;
using cartree_test::TableIterator;
using Rows = std::vector<std::vector<double>>;

const double kMiss = tree_800::SystemMissing();

std::unique_ptr<tree_800::AlgSettings> Settings(const std::vector<int>& levels, int surrogates) {
  std::unique_ptr<tree_800::CoreSettings> core(AlgorithmFactory::CreateCoreSettings());
  core->GetTarget()->SetMeasurementLevel(tree_800::Nominal);
  for (int level : levels) core->AddPredictor()->SetMeasurementLevel(level);
  std::unique_ptr<tree_800::AlgSettings> settings(AlgorithmFactory::CreateAlgSettings(*core));
  dynamic_cast<tree_800::CartSettings&>(*settings).SetMaxSurrogates(surrogates);
  settings->GetStopRule()->SetMinParentCases(2);
  settings->GetStopRule()->SetMinChildCases(1);
  return settings;
}

struct Tree {
  Tree(const tree_800::AlgSettings& settings, const Rows& rows,
       const VxTree_800::EnvironmentSettings* env = nullptr)
      : fRows(rows), fIterator(&fRows) {
    VxTree_800::EnvironmentSettings own;
    own.SetTempDirectory(fScratch.Path().c_str());
    own.SetThreadCount(cartree_test::kGrowthThreads);
    fTree.reset(AlgorithmFactory::CreateTree(settings, fIterator, nullptr, env ? env : &own));
  }
  ~Tree() {
    fTree.reset();
    EXPECT_TRUE(fScratch.Entries().empty());
  }
  ScratchDir fScratch;
  Rows fRows;
  TableIterator fIterator;
  std::unique_ptr<tree_800::TreeAlgorithm> fTree;
};

class MaxNodeProgress : public tree_800::ProgressListener {
 public:
  void OnProgress(VxTree_800::ProgressReport* report) override {
    fMax = std::max(fMax, report->GetDoubleValue("current node"));
  }
  double fMax = 0.0;
};

TEST(CartNodePasses, WithoutOrderedPredictorsTheSearchEndsWithTheFirstPass) {
  // Progress within a node is (passes done) / 7 by state: the root's search
  // with only nominal predictors is the loading pass (state 0, one view);
  // with an ordered predictor a search pass in state 2 follows.
  Rows rows;
  for (int i = 0; i < 40; ++i) rows.push_back({double(i % 3 == 0), double(i % 4), double(i % 5)});
  struct Case {
    std::vector<int> levels;
    double maxProgress;
  };
  const Case cases[] = {
      {{tree_800::Nominal, tree_800::Nominal}, 1.0 / 7.0},
      {{tree_800::Nominal, tree_800::Continuous}, 3.0 / 7.0},
  };
  for (const Case& c : cases) {
    std::unique_ptr<tree_800::AlgSettings> settings = Settings(c.levels, 1);
    Tree t(*settings, rows);
    MaxNodeProgress listener;
    t.fTree->SetProgressListener(&listener);
    ASSERT_FALSE(t.fTree->Grow().IsError());
    EXPECT_DOUBLE_EQ(listener.fMax, c.maxProgress);
    EXPECT_GT(t.fTree->GetRoot()->GetSplitCount(), 0);
  }
}

TEST(CartNodePasses, ARecordMissingThePrimaryGoesByItsSurrogateOrToTheMajorityChild) {
  // x1 splits 0 0 0 | 1 1 1 1 at 3.5 (the right side is heavier); x2 copies
  // x1. The eighth record misses x1 and has x2 = 1: its surrogate sends it
  // left, the majority child right.
  Rows rows;
  const int classes[] = {0, 0, 0, 1, 1, 1, 1};
  for (int i = 0; i < 7; ++i) rows.push_back({double(classes[i]), 1.0 + i, 1.0 + i});
  rows.push_back({0.0, kMiss, 1.0});
  for (int surrogates : {1, 0}) {
    SCOPED_TRACE(surrogates);
    std::unique_ptr<tree_800::AlgSettings> settings =
        Settings({tree_800::Continuous, tree_800::Continuous}, surrogates);
    Tree t(*settings, rows);
    ASSERT_FALSE(t.fTree->Grow().IsError());
    ASSERT_FALSE(t.fTree->GrowLevel(nullptr).IsError());
    tree_800::Node* root = t.fTree->GetRoot();
    ASSERT_EQ(root->GetChildCount(), 2);
    std::unique_ptr<tree_800::SplitRule> primary(root->GetSplit(0));
    EXPECT_EQ(primary->GetVariable(), 0);
    EXPECT_EQ(root->GetMajorityChild(), 1);
    EXPECT_EQ(root->GetSurrogateCount(), surrogates);
    EXPECT_EQ(root->GetChild(0)->GetCount(0), surrogates ? 4.0 : 3.0);
    EXPECT_EQ(root->GetChild(1)->GetCount(0), surrogates ? 4.0 : 5.0);
    bool missing = false;
    ASSERT_TRUE(root->GetPredictorHasMissing(0, missing));
    EXPECT_TRUE(missing);
    ASSERT_TRUE(root->GetChild(0)->GetPredictorHasMissing(0, missing));
    EXPECT_EQ(missing, surrogates == 1);
  }
}

// Counts and split variables of a whole tree, pre-order.
std::string Shape(const tree_800::Node& node) {
  std::string out = std::to_string(node.GetCount(0));
  if (node.GetChildCount() > 0) {
    std::unique_ptr<tree_800::SplitRule> split(node.GetSplit(0));
    out += "v" + std::to_string(split->GetVariable());
  }
  for (int c = 0; c < node.GetChildCount(); ++c) out += "(" + Shape(*node.GetChild(c)) + ")";
  return out;
}

TEST(CartNodePasses, AChildViewThatCannotBeWrittenStopsTheSplitAndTakesItBack) {
  Rows rows;
  for (int i = 0; i < 3000; ++i) {
    const double x = (i * 7919) % 1000, y = (i * 104729) % 997;
    rows.push_back({double(x > 500) + double(y > 700), x, i % 11 == 0 ? kMiss : y});
  }
  std::unique_ptr<tree_800::AlgSettings> settings =
      Settings({tree_800::Continuous, tree_800::Continuous}, 1);
  settings->GetStopRule()->SetMaxDepth(2);
  std::string full;
  {
    Tree t(*settings, rows);
    ASSERT_FALSE(t.fTree->Grow().IsError());
    ASSERT_FALSE(t.fTree->GrowBranch(nullptr).IsError());
    full = Shape(*t.fTree->GetRoot());
  }
  Tree t(*settings, rows);
  ASSERT_FALSE(t.fTree->Grow().IsError());
  {
    // The root's views are written; its children's would exceed the limit.
    FileSizeLimit limit(4096);
    VxTree_800::VxStatus status = t.fTree->GrowBranch(nullptr);
    // A failure of the data, not an interrupt.
    EXPECT_EQ(status.GetCode(), VxTree_800::kCachingFailed);
    EXPECT_TRUE(status.IsError());
  }
  EXPECT_EQ(t.fTree->GetRoot()->GetChildCount(), 0);
  ASSERT_EQ(t.fTree->GrowBranch(nullptr).GetCode(), VxTree_800::kSuccess);
  EXPECT_EQ(Shape(*t.fTree->GetRoot()), full);
}

TEST(CartNodePasses, ANominalPredictorWithTooManyCategoriesIsLeftOutWithAWarning) {
  Rows rows;
  for (int i = 0; i < 60; ++i)
    rows.push_back({double(i % 2), double(i % 30), double(i % 2 ? i : -i)});
  std::unique_ptr<tree_800::AlgSettings> settings =
      Settings({tree_800::Nominal, tree_800::Continuous}, 1);
  Tree t(*settings, rows);
  VxTree_800::VxStatus status = t.fTree->Grow();
  EXPECT_EQ(status.GetCode(), VxTree_800::kTooManyCategoriesInNode);
  EXPECT_TRUE(status.IsWarning());
  tree_800::Node* root = t.fTree->GetRoot();
  ASSERT_EQ(root->GetSplitCount(), 1);
  std::unique_ptr<tree_800::SplitRule> split(root->GetSplit(0));
  EXPECT_EQ(split->GetVariable(), 1);
  int count = 0;
  ASSERT_TRUE(root->GetPredictorValueCount(0, count));
  EXPECT_EQ(count, 30);
  EXPECT_FALSE(root->GetPredictorValueCount(1, count));
  double low = 0.0, high = 0.0;
  ASSERT_TRUE(root->GetPredictorRange(1, low, high));
  EXPECT_EQ(low, -58.0);
  EXPECT_EQ(high, 59.0);
  EXPECT_FALSE(root->GetPredictorRange(2, low, high));
}

}  // namespace
