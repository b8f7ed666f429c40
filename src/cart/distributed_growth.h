// One tree grown by several workers ("ranks") at once, each from its own
// share of the records, that is the tree one machine grows from all of them
// concatenated in rank order.
//
// What a rank holds. Its rows (the row view: the records handed to it, with
// their global ids) and one slice of every ordered predictor's sorted view:
// the entries of every rank whose (value, id) falls into the rank's range of
// that order, cut by splitters all ranks compute from one gathered sample.
// The entries travel once, before the growth (statcom_800::ShuffleToSlices,
// statcore/slice_shuffle.h); the slices are sorted by (value, id) and given
// to the root's data source.
//
// How the ranks agree. Every rank runs the ordinary node state machine on
// its own views, and at fixed points exchanges what it tallied, so that
// every decision is taken from the same sums on every rank
// (DistributedExchange): the root's summary and the class count table after
// the loading; the node and children summaries after a start view (the
// child check among them); each predictor's tally (class weights, valid
// count, range, missing seen) and each nominal predictor's table after its
// pass; the branches a routing pass computed (in id order, the gap from
// the id before and the branch in one variable-length number), sent to every
// rank, so that every rank routes its views by id. The ordered search sweeps every slice at once,
// each from the exact state of the slices below it (their tallies and the last valid value of the
// nearest non-empty one), and the best cut is resolved across slices as one sequential sweep picks
// it (cart/slice_sweep.h); the winner's cut and majority go to every rank.
//
// Exchanges are tagged with the tree's number, the node number and the
// step, so that two trees on one transport do not mix. A failed exchange
// ends the growth of every rank with 10031 (kCachingFailed); the tree then
// removes its files as after any failed growth.
//
// With several threads a rank reads a node's views on its workers, but
// splits the leaves of a sweep one after another: leaves split side by side
// would meet their exchanges in different orders on different ranks.
//
// Surrogates are found as the search's cut is: each slice's sums by primary
// branch, once its sweep ends, give every slice the sums below it, each
// slice sweeps once more from them, and both directions' extremes are
// resolved across slices; the pairs' totals of the count table are summed
// across ranks after the loading.
//
// What the growth does not do yet on several ranks, and refuses with 10004
// (kInvalidArgument): cross-validation, a test sample, and classification
// surrogates with case weights where some record misses a predictor (found
// after the loading, on every rank alike: the pairs' totals are summed as
// doubles, exact only for whole weights).
#ifndef CARTREE_CART_DISTRIBUTED_GROWTH_H
#define CARTREE_CART_DISTRIBUTED_GROWTH_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cart/ord_predictor.h"
#include "cartree/status.h"
#include "statcore/collective.h"
#include "statcore/node_data_source.h"
#include "statcore/slice_shuffle.h"
#include "statcore/stat_node_imp.h"

namespace tree_800 {
class TreeAlgorithm;
}

namespace cart_800 {

class CartNode;
class CartTreeAlgorithm;
class OrdPredictor;

// Test-only: every slice of every sweep judges itself dependent and sweeps
// once more from the state the slices below it ended with, which must give
// the same trees. Set it while no tree grows.
void SetEverySliceSweptAgain(bool on);

// Grows the tree of all ranks' records on this rank, which makes its share
// of every exchange; every rank calls it with the same settings. tree: made
// by the factory over an iterator of this rank's records, not grown yet.
// records: those records, row after row, as the iterator yields them; the
// ones the loading leaves out (a missing or unusable target, a weight it
// cannot count) are passed over here too, and the others are numbered among
// themselves: idRuns and total count kept records only (see
// statcom_800::RankRecords, whose records the shuffle then takes). The
// growth's status, as the shuffle, Grow and then GrowBranch give it; grown,
// when given, receives the shuffle's failure or else Grow's own status, whose
// warnings a host reports as it would report the root's growth on one machine.
VxTree_800::VxStatus GrowDistributed(tree_800::TreeAlgorithm& tree, statcom_800::Collective& group,
                                     const statcom_800::RankRecords& records,
                                     std::int64_t treeNumber = 0,
                                     VxTree_800::VxStatus* grown = nullptr);

// The exchanges of one tree's growth on one rank, which its nodes make at the
// fixed points of their passes. Every method throws VxStatus(10031) when an
// exchange fails.
class DistributedExchange {
 public:
  DistributedExchange(statcom_800::Collective& group, std::int64_t treeNumber);
  DistributedExchange(const DistributedExchange&) = delete;
  DistributedExchange& operator=(const DistributedExchange&) = delete;
  ~DistributedExchange();

  int Rank() const { return fGroup.Rank(); }
  int Size() const { return fGroup.Size(); }

  // After the loading, before the target is checked: the class count table,
  // the root's summary, and the tallies of the root's slices (taken from the
  // given views), which stand for the loading's own tallies of the rows.
  void AfterLoading(CartTreeAlgorithm& tree, CartNode& root);
  // After a pass's start view is read, before its end: the summaries
  // tallied, the branches stored and the tallies of the predictors bound to
  // the start view, of the node and of the children it routes to.
  void AfterStartView(CartNode& node, bool loaded);
  // After the pass's other views are read, before their results are taken:
  // the tallies and tables, and the ordered searches resolved across slices.
  void AfterOtherViews(CartNode& node, bool loaded);

 private:
  struct Item;
  class Writer;
  class Reader;

  std::string Tag(std::int64_t node, std::int64_t step, std::int64_t part = 0) const;
  static void PutOutcome(std::string& bytes, const OrdPredictor::SurrogateOutcome& outcome);
  static OrdPredictor::SurrogateOutcome GetOutcome(Reader& in);
  static void PutSummary(std::string& bytes, const statcom_800::StatNodeImp::TrainSummary& summary);
  static statcom_800::StatNodeImp::TrainSummary GetSummary(Reader& in);
  // The exchanges, failing by throwing.
  void AllGather(const std::string& tag, const std::string& mine, std::vector<std::string>& all);
  void Send(const std::string& tag, int destination, const std::string& bytes);
  void Receive(const std::string& tag, int source, std::string& bytes);

  // The items of the views given, in a fixed order on every rank.
  void CollectItems(CartNode& node, const std::vector<int>& views, bool loaded,
                    std::vector<Item>& items) const;
  void SeedChildren(CartNode& node);
  void ExchangeItems(CartNode& node, std::int64_t step, std::vector<Item>& items,
                     const std::string& extra, std::vector<std::string>* extras);
  void ResolveSearches(CartNode& node, std::int64_t step, std::vector<Item>& items);
  void ResolveSurrogates(CartNode& node, std::int64_t step, std::vector<Item>& items);

  statcom_800::Collective& fGroup;
  std::int64_t fTree;
  // The root's slice tallies by predictor, for the loading's pass.
  std::vector<std::unique_ptr<OrdPredictor>> fRootSlices;
  // The slice tallies of children whose predictors tallied their rows.
  std::vector<std::unique_ptr<OrdPredictor>> fScans;
};

}  // namespace cart_800

#endif
