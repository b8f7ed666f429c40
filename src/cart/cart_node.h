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
// The node keeps the state machine, the walk of one observation down to the
// child that takes it, and the pass loop. What a pass reads is decided by the
// pass plan (cart/pass_plan.h), how observations reach the predictors by the
// predictor feeds (cart/predictor_feed.h), and the branches of a routing pass
// are kept by record id in the branch store (cart/branch_store.h).
#ifndef CARTREE_CART_CART_NODE_H
#define CARTREE_CART_CART_NODE_H

#include <cstdint>
#include <vector>

#include "cart/branch_store.h"
#include "cart/pass_plan.h"
#include "cart/predictor_feed.h"
#include "statcore/stat_node_imp.h"

namespace dqg_800 {
class NodeDataSource;
class NodeDataViewIterator;
class Observation;
class ViewTemplate;
}  // namespace dqg_800

namespace cart_800 {

class ClassCountTable;
class ClsEngine;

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
  // Runs passes until the primary split is known (state 4) or the node is
  // terminal (state 8). 0, 1 (interrupted), 10015 or 10034.
  int Expand(statcom_800::StopState& stop, tree_800::ProgressListener* listener,
             statcom_800::TreeProgressReport* report,
             const tree_800::SplitRuleImp* givenRule) override;
  int UpdateStopFlags() override;

  // Prepares the root's first pass, which is the loading of the training
  // records: the driver hands each loaded observation to Observe.
  void PrepareRoot(const std::vector<const dqg_800::ViewTemplate*>& templates);
  // The per-observation step of a pass: write, summarise, branch, feed the
  // predictors and pass the observation on to the child of its branch.
  // branchColumns: positions of the primary's and the surrogates' variables
  // in the observation's view, or null.
  void Observe(dqg_800::Observation& obs, int view, const int* branchColumns) {
    Observe(obs, view, branchColumns, fFlags);
  }
  // Makes the children for the primary split, routes the data into them with
  // the surrogate passes and expands each child. 0, 1, 10015 or 10034.
  int SplitNode(statcom_800::StopState& stop, tree_800::ProgressListener* listener,
                statcom_800::TreeProgressReport* report, bool hostGiven);
  // Makes the children SplitNode would make first, taking their node numbers
  // now: leaves split side by side get the numbers of the serial sweep.
  void PrepareSplit();

  int GetViewCount() const { return static_cast<int>(fViewMarks.size()); }
  // The view of an ordered predictor v, or 0 for a nominal one.
  int SortedView(int v) const;

 private:
  bool SurrogatesWanted() const;
  bool HasMainView() const;
  bool IsNominal(int v) const;
  bool IsFilled() const { return (fFlags & kWriteToViews) != 0; }
  const dqg_800::ViewTemplate* Template(int d) const { return fTemplates[d]; }
  const tree_800::SplitRuleImp* Primary() const { return fSplits.empty() ? nullptr : fSplits[0]; }
  bool PrimaryHasMissing() const;
  CartNode* Child(int i) const { return static_cast<CartNode*>(fChildren[i]); }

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

  int RunPass(statcom_800::StopState& stop, tree_800::ProgressListener* listener,
              statcom_800::TreeProgressReport* report, const tree_800::SplitRuleImp* givenRule,
              bool hostGiven);
  // How a view is read: the branch columns and this node's pass flags for it.
  struct ViewScan {
    std::vector<int> columns;
    bool useColumns = false;
    std::int32_t flags = 0;
  };
  // Reads view d with Observe; false when a write failed (the stop is set).
  bool ReadView(int d, statcom_800::StopState& stop);
  // The serial half of ReadView: works out how view d is read, with the
  // changes to this node's flags that reading it makes.
  ViewScan PrepareScan(int d);
  // The half that may run on a worker: reads view d as scan says, touching
  // only the view, the children's views d and the predictors bound to view d.
  bool Scan(int d, const ViewScan& scan, statcom_800::StopState& stop);
  // The pass over a view whose records only feed one predictor (a sorted
  // view in a search or surrogate pass): the same steps as Observe without
  // its per-record dispatch. False, and nothing read, when another loop is
  // needed.
  bool FeedOne(dqg_800::NodeDataViewIterator& it, int d, std::int32_t flags);
  // The pass over a sorted view that routes by the stored branches and
  // whose records feed at most one predictor in this node and in each
  // child, which only writes them: the same steps as Observe without its
  // per-record dispatch. False, and nothing read, when another loop is
  // needed.
  bool RouteById(dqg_800::NodeDataViewIterator& it, int d, std::int32_t flags);
  // Reads the views after the start view on the tree's workers. Polls as the
  // serial loop would for positions 1 to polled - 1 (returned in polled);
  // stopAt is the position whose poll said stop, else the view count. A
  // view's entry in outcome is 1 when it was read, 2 when a write failed, 0
  // when it was not read.
  void ReadAhead(statcom_800::StopState& stop, std::vector<std::uint8_t>& outcome, int& polled,
                 int& stopAt);
  void Observe(dqg_800::Observation& obs, int view, const int* branchColumns,
               std::int32_t topFlags);
  void FinishStartView(bool check, bool& active);
  int Collect(int d, const tree_800::SplitRuleImp* given);
  void EndView(int d);
  void Transition();
  void FinishSearch();
  void Enter(int state);
  int Branch(const dqg_800::Observation& obs, const int* branchColumns, std::int32_t flags);
  void AddToHistogram(const dqg_800::Observation& obs);
  bool SomePredictor(int role, bool orderedOnly) const;
  // Forgets the feeds of this node and its descendants: their predictors'
  // bindings are about to change or have changed.
  void ForgetFeeds();

  std::int32_t fStartView;
  std::vector<std::uint8_t> fViewMarks;
  const ClassCountTable* fpCountTable;
  // The branch of each record id in the current routing pass.
  BranchStore fBranches;
  // The view templates of the tree, by view index (owned by the data cache).
  std::vector<const dqg_800::ViewTemplate*> fTemplates;
  // The engine of a classification tree, handed to new predictors.
  ClsEngine* fpEngine;
  // Positions of the primary's and the surrogates' variables in the view read.
  std::vector<int> fBranchColumns;
  // Per view: the predictors an observation of the view is handed to.
  PredictorFeeds fFeeds;
  // The state-4 start view, skipped by the state-5 pass.
  std::int32_t fRoutingStartView;
  // The root's own data source once its children hold the data: it owns the
  // tree's working directory, so it lives (emptied) as long as the tree.
  dqg_800::NodeDataSource* fpDirectoryKeeper;
};

}  // namespace cart_800

#endif
