// The node of a CART tree. It grows itself in passes over its node data
// views: each pass reads some views from start to end, hands every
// observation to the predictors that have a role in the pass and then
// collects what they produced. Over successive passes the node tallies its
// predictors, finds every predictor's best split (the best is the primary,
// the others its competitors), finds and ranks the surrogates and routes its
// observations into the views of its children. A child's first pass runs
// inside its parent's routing pass, so the children's views are written in
// the parent's order and sorted views stay sorted.
//
// Views: view 0 is the main view when there is one (every predictor when
// surrogates are wanted, else the nominal ones); every ordered predictor has
// a view of its own sorted by it.
//
// The node keeps its state machine and the driver's steps (cart_node.cpp),
// prepares its passes (cart_node_plan.cpp), works out once per view what the
// walk of one observation does and walks it (cart_node_walk.cpp), routes to
// its children (cart_node_route.cpp) and runs the pass loop
// (cart_node_pass.cpp). What a pass reads is decided by the pass plan
// (cart/pass_plan.h), how observations reach the predictors by the
// predictor feeds (cart/predictor_feed.h), the host's questions and reports
// by the pass monitor (cart/pass_monitor.h), and the branches of a routing
// pass are kept by record id in the branch store (cart/branch_store.h).
//
// States and passes: kNew and kTally tally, kSearch searches the sorted
// views until the primary is known (kPrimaryKnown); the routing pass then
// fills the children, kSurrogates feeds the surrogates on the other views,
// kRouteWithSurrogates routes once more when the primary misses values, and
// the node ends in kSplitDone or kTerminal. States only move forward within
// a step; the rollbacks are named: a split taken back (SplitNode, to
// kPrimaryKnown) and a host's rule that restarts the search (Expand).
#ifndef CARTREE_CART_CART_NODE_H
#define CARTREE_CART_CART_NODE_H

#include <cstdint>
#include <vector>

#include "cart/branch_store.h"
#include "cart/pass_monitor.h"
#include "cart/pass_plan.h"
#include "cart/view_walk.h"
#include "statcore/stat_node_imp.h"

namespace VxTree_800 {
class WorkerPool;
}

namespace dqg_800 {
class NodeDataSource;
class NodeDataViewIterator;
class Observation;
class ViewTemplate;
}  // namespace dqg_800

namespace cart_800 {

class ClassCountTable;
class ClsEngine;
class DistributedExchange;

// Test-only: whether a view whose walks allow it is read by a whole-view
// scan (the default) or every view goes through the general walk, which
// must grow the same trees. Set it while no tree grows.
void SetWholeViewScans(bool on);

class CartNode : public statcom_800::StatNodeImp {
 public:
  // The root: its predictors are made for every variable of the settings in
  // the context. The data source it is given later is owned and derives one
  // source for each child.
  CartNode(statcom_800::TreeContext* context, const ClassCountTable* countTable, ClsEngine* engine,
           int viewCount);
  // A child of `parent`, not yet linked: clones of the parent's predictors.
  explicit CartNode(const CartNode& parent);
  CartNode& operator=(const CartNode&) = delete;
  ~CartNode() override;

  bool GetPredictorRange(int i, double& low, double& high) const override;
  bool GetPredictorValueCount(int i, int& count) const override;
  bool GetPredictorValues(int i, double* out, int count) const override;
  bool GetPredictorHasMissing(int i, bool& out) const override;
  bool RemoveChildren(bool asLeaf) override;

  statcom_800::StatNodeImp* CreateChild() override;
  // Runs passes until the primary split is known (kPrimaryKnown) or the node
  // is terminal (kTerminal): kSuccess, kInterrupted, kNothingSplit or
  // kTooManyCategoriesInNode.
  int Expand(statcom_800::StopState& stop, tree_800::ProgressListener* listener,
             statcom_800::TreeProgressReport* report,
             const tree_800::SplitRuleImp* givenRule) override;
  int UpdateStopFlags() override;

  // Prepares the root's first pass, which is the loading of the training
  // records: the loader hands each loaded observation to Observe.
  void PrepareRoot(const std::vector<const dqg_800::ViewTemplate*>& templates);
  // The walk of one observation of view `view` as the view's walk says
  // (cart/view_walk.h): write, summarise, branch, feed the predictors and
  // pass the observation on to the child of its branch, whose own walk for
  // the view follows.
  void Observe(dqg_800::Observation& obs, int view);
  // Makes the children for the primary split, routes the data into them with
  // the surrogate passes and expands each child; the codes of Expand.
  int SplitNode(statcom_800::StopState& stop, tree_800::ProgressListener* listener,
                statcom_800::TreeProgressReport* report, bool hostGiven);
  // Makes the children SplitNode would make first, taking their node numbers
  // now: leaves split side by side get the numbers of the serial sweep.
  void PrepareSplit();

  int GetViewCount() const { return static_cast<int>(fViewMarks.size()); }
  // The view of an ordered predictor v, or 0 for a nominal one.
  int SortedView(int v) const;

  // The exchanges of a growth spread over several ranks, which the node and
  // its descendants make at fixed points of their passes; null (the
  // default) on one machine. Set on the root before its first pass.
  void SetExchange(DistributedExchange* exchange) { fpExchange = exchange; }

 private:
  friend class DistributedExchange;

  // Settings questions.
  bool SurrogatesWanted() const;
  bool HasMainView() const;
  bool IsNominal(int v) const;
  bool IsFilled() const { return (fFlags & kWriteToViews) != 0; }
  const dqg_800::ViewTemplate* Template(int d) const { return fTemplates[d]; }
  const tree_800::SplitRuleImp* Primary() const { return fSplits.empty() ? nullptr : fSplits[0]; }
  bool PrimaryHasMissing() const;
  CartNode* Child(int i) const { return static_cast<CartNode*>(fChildren[i]); }
  // The tree's workers; a pool of one thread, which runs every loop on the
  // calling thread, for a node without them.
  VxTree_800::WorkerPool& Workers() const;

  // --- pass preparation (cart_node_plan.cpp)
  // The facts the pass plan is made from, for the current state.
  PassFacts Facts(const tree_800::SplitRuleImp* given) const;
  // Plans the pass for the current state, makes the plan's offers and takes
  // on its flags, marks and start view; `filler` is the parent when it is
  // filling this node in its routing pass, and its children are prepared to
  // be filled in turn.
  void PreparePass(const tree_800::SplitRuleImp* given, CartNode* filler, int fillerStart);
  void Apply(PassPlan& plan, const tree_800::SplitRuleImp* given, CartNode* filler);
  // Begins the pass for the predictors of the offer's view that pass its
  // filters; true when one accepted.
  bool Offer(const PassOffer& offer, const tree_800::SplitRuleImp* given);

  // --- the walk (cart_node_walk.cpp)
  // Works out the walks of view d before it is read, for this node, which
  // reads it (its branch columns in the view decide whether the branch is
  // found by rule or in the store), and for the descendants it routes to.
  void PrepareWalks(int d);
  // The walk of view d at this node from its pass flags; columns: the
  // view's branch columns, null at a node that cannot branch by rule in it.
  ViewWalk MakeWalk(int d, const std::vector<int>* columns) const;
  // A descendant filled by the routing pass: never branches by columns.
  void PrepareFilledWalks(int d);
  void AddToHistogram(const dqg_800::Observation& obs);

  // --- routing (cart_node_route.cpp)
  // The branch of an observation by the primary split, else (with
  // surrogates) the first surrogate that places it, else the majority child;
  // stored by id when the walk says so.
  int BranchByRule(const dqg_800::Observation& obs, const ViewWalk& walk);
  // The child of branch b: a record without a branch (only a host's rule can
  // leave one) goes to the majority child, or to the child made for what the
  // rule cannot place.
  int ChildOf(int b) const;
  int FallbackChild() const;
  // Reads all of view d with one of the whole-view scans, when the walks of
  // the view say one may run; false, and nothing read, otherwise.
  bool ScanWholeView(dqg_800::NodeDataViewIterator& it, int d);
  bool RouteWholeViewByStore(dqg_800::NodeDataViewIterator& it, int d);

  // --- the pass (cart_node_pass.cpp)
  int RunPass(statcom_800::StopState& stop, tree_800::ProgressListener* listener,
              statcom_800::TreeProgressReport* report, const tree_800::SplitRuleImp* givenRule,
              bool hostGiven);
  // Reads view d as its walks say, touching only the view, the children's
  // views d and the predictors bound to view d; false when a write failed
  // (the stop is requested).
  bool ReadView(int d, statcom_800::StopState& stop);
  // Reads the views after the start view, through the workers; the monitor
  // polls. The first position the pass may not collect: the first whose
  // poll said stop or whose view was not read to its end, else the count.
  int ReadOtherViews(statcom_800::StopState& stop, PassMonitor& monitor, bool active);
  void FinishStartView(bool check, bool& active);
  // What the predictors of view d (this node's and, when routing, the
  // children's) produced; result keeps the last nonzero code.
  void CollectView(int d, const tree_800::SplitRuleImp* given, bool loaded, bool active,
                   int& result);
  int Collect(int d, const tree_800::SplitRuleImp* given);
  void EndView(int d);
  void EndViewWithChildren(int d);

  // --- the state machine (cart_node.cpp)
  void Transition();
  void FinishSearch();
  // Enters a state. Leaving the search for good (kSplitDone, kTerminal)
  // also drops the branch store, and a split node hands its data source's
  // files to the tree's reaper (or deletes them; the root keeps its
  // directory).
  void EnterAndReleaseData(int state);
  bool SomePredictor(int role, bool orderedOnly) const;

  std::int32_t fStartView;
  std::vector<std::uint8_t> fViewMarks;
  const ClassCountTable* fpCountTable;
  // The branch of each record id in the current routing pass.
  BranchStore fBranches;
  // The view templates of the tree, by view index (owned by the data cache).
  std::vector<const dqg_800::ViewTemplate*> fTemplates;
  // The engine of a classification tree, handed to new predictors.
  ClsEngine* fpEngine;
  // Per view: what the walk of its observations does at this node.
  std::vector<ViewWalk> fWalks;
  // The start view of the routing pass (kPrimaryKnown), which the
  // kSurrogates pass skips.
  std::int32_t fRoutingStartView;
  // The root's own data source once its children hold the data: it owns the
  // tree's working directory, so it lives (emptied) as long as the tree.
  dqg_800::NodeDataSource* fpDirectoryKeeper;
  DistributedExchange* fpExchange;
  // With an exchange: the ids whose branches the start view of a routing
  // pass stored, for the other ranks.
  std::vector<std::int32_t> fStoredIds;
};

}  // namespace cart_800

#endif
