// The CART node's passes seen through the trees it grows: which passes run,
// where records that miss the primary's value go, a child view that cannot
// be written, and a nominal predictor with too many categories.
#include "cart/cart_node.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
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
#include "model/n_split_rule.h"
#include "statcore/node_data_source.h"
#include "statcore/node_data_view.h"
#include "statcore/node_data_view_iterator.h"
#include "statcore/stat_node_imp.h"

namespace {

using cart_800::AlgorithmFactory;
using cartree_test::ScratchDir;
using cartree_test::TableIterator;
using Rows = std::vector<std::vector<double>>;

const double kMiss = tree_800::SystemMissing();

// Settings for a nominal target and one predictor per entry of levels. The cast to a reference
// throws std::bad_cast when the factory made another settings class, so a mismatch cannot pass
// unnoticed. Limits of 2 parent and 1 child cases let tables of a few records split.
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

// Keeps the largest "current node" value over all reports; 0 when none came.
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
  // Class 1 is every third record, 14 of 40; the predictors cycle through 4 and 5 values.
  for (int i = 0; i < 40; ++i) rows.push_back({double(i % 3 == 0), double(i % 4), double(i % 5)});
  struct Case {
    std::vector<int> levels;
    double maxProgress;
  };
  // The expected maxima are (state + 1) / 7: state 0 gives 1/7 and state 2 gives 3/7.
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
    // The progress alone would also fit a search that found nothing, so a split is required too.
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
    // Grow() makes and searches the root only; its children come with this call.
    ASSERT_FALSE(t.fTree->GrowLevel(nullptr).IsError());
    tree_800::Node* root = t.fTree->GetRoot();
    ASSERT_EQ(root->GetChildCount(), 2);
    std::unique_ptr<tree_800::SplitRule> primary(root->GetSplit(0));
    EXPECT_EQ(primary->GetVariable(), 0);
    EXPECT_EQ(root->GetMajorityChild(), 1);
    EXPECT_EQ(root->GetSurrogateCount(), surrogates);
    // With a surrogate the eighth record joins the left child: 3 + 1 = 4 against 4. Without one it
    // follows the majority: 3 against 4 + 1 = 5.
    EXPECT_EQ(root->GetChild(0)->GetCount(0), surrogates ? 4.0 : 3.0);
    EXPECT_EQ(root->GetChild(1)->GetCount(0), surrogates ? 4.0 : 5.0);
    bool missing = false;
    ASSERT_TRUE(root->GetPredictorHasMissing(0, missing));
    EXPECT_TRUE(missing);
    ASSERT_TRUE(root->GetChild(0)->GetPredictorHasMissing(0, missing));
    // The left child has a missing x1 only when the eighth record was sent there.
    EXPECT_EQ(missing, surrogates == 1);
  }
}

// Counts and split variables of a whole tree, pre-order.
std::string Shape(const tree_800::Node& node) {
  // Decimals aside, a root of 7 records split on variable 0 into 3 and 4 reads 7v0(3)(4). The
  // brackets keep trees of different nesting apart.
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
  // Either predictor alone tells the classes apart: i % 30 is odd exactly when i is, and x2 is
  // positive for class 1 only. A split on variable 1 therefore means that x1 was left out.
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
  // The left-out predictor still reports its 30 categories; the continuous one has no such count.
  ASSERT_TRUE(root->GetPredictorValueCount(0, count));
  EXPECT_EQ(count, 30);
  EXPECT_FALSE(root->GetPredictorValueCount(1, count));
  double low = 0.0, high = 0.0;
  ASSERT_TRUE(root->GetPredictorRange(1, low, high));
  // Even i up to 58 enter negated and odd i up to 59 as they are.
  EXPECT_EQ(low, -58.0);
  EXPECT_EQ(high, 59.0);
  // Only predictors 0 and 1 exist, so index 2 is refused.
  EXPECT_FALSE(root->GetPredictorRange(2, low, high));
}

// The record ids each view of a node holds, view by view.
std::vector<std::set<int>> IdsByView(const tree_800::Node& node) {
  dqg_800::NodeDataSource* source =
      static_cast<const statcom_800::StatNodeImp&>(node).GetDataSource();
  std::vector<std::set<int>> out;
  if (source == nullptr) return out;
  for (int v = 0; v < source->GetViewCount(); ++v) {
    dqg_800::NodeDataView* view = source->GetView(v);
    std::set<int> ids;
    {
      std::unique_ptr<dqg_800::NodeDataViewIterator> it(view->NewIterator());
      while (it->Next() == 0) ids.insert(it->Current()->GetID());
    }
    view->Close();
    out.push_back(ids);
  }
  return out;
}

TEST(CartNodePasses, AHostRuleThatCannotPlaceSomeValuesSendsEachRecordToOneChildInEveryView) {
  // A nominal x0 with categories 0..3, which also holds 2.5 and -1 (no
  // category codes) and misses one value in ten, and three continuous
  // predictors: four views. The host's grouping places the categories;
  // records of the other values have no branch by it, and go by the
  // surrogates or to the fallback child. Whatever the view, the general walk
  // or the whole-view scans, a record must land in the same child.
  Rows rows;
  for (int i = 0; i < 400; ++i) {
    double x0 = double((i * 7) % 4);
    if (i % 10 == 9) x0 = kMiss;
    if (i % 17 == 3) x0 = 2.5;
    if (i % 23 == 5) x0 = -1.0;
    const double x1 = (i * 37) % 101, x2 = (i * 53) % 89, x3 = i % 13 == 0 ? kMiss : (i * 11) % 97;
    rows.push_back({double((x1 > 50) != (x0 == 1.0)), x0, x1, x2, x3});
  }
  tree_800::NSplitRule grouping(0, 4);
  grouping.AssignCategory(0, 0);
  grouping.AssignCategory(1, 1);
  grouping.AssignCategory(2, 1);
  grouping.AssignCategory(3, 0);
  struct Restore {
    ~Restore() { cart_800::SetWholeViewScans(true); }
  } restore;
  for (int surrogates : {0, 2}) {
    std::vector<std::vector<std::set<int>>> scanned;
    for (bool scans : {true, false}) {
      SCOPED_TRACE(std::to_string(surrogates) + " surrogates, scans " + std::to_string(scans));
      cart_800::SetWholeViewScans(scans);
      std::unique_ptr<tree_800::AlgSettings> settings = Settings(
          {tree_800::Nominal, tree_800::Continuous, tree_800::Continuous, tree_800::Continuous},
          surrogates);
      Tree t(*settings, rows);
      ASSERT_FALSE(t.fTree->Grow().IsError());
      tree_800::Node* root = t.fTree->GetRoot();
      ASSERT_EQ(t.fTree->SplitByRule(tree_800::SplitRule(&grouping), root).GetCode(),
                VxTree_800::kSuccess);
      ASSERT_GE(root->GetChildCount(), 2);
      std::set<int> seen;
      std::vector<std::vector<std::set<int>>> children;
      for (int c = 0; c < root->GetChildCount(); ++c) {
        const std::vector<std::set<int>> views = IdsByView(*root->GetChild(c));
        ASSERT_EQ(views.size(), 4u);
        for (std::size_t v = 1; v < views.size(); ++v)
          EXPECT_EQ(views[v], views[0]) << c << " " << v;
        for (int id : views[0]) EXPECT_TRUE(seen.insert(id).second) << "record " << id << " twice";
        EXPECT_EQ(static_cast<double>(views[0].size()), root->GetChild(c)->GetCount(0));
        children.push_back(views);
      }
      EXPECT_EQ(seen.size(), rows.size());
      if (scans) {
        scanned = children;
      } else {
        EXPECT_EQ(children, scanned);
      }
    }
  }
}

}  // namespace
