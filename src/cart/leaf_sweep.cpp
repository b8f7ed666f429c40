// The sweep of GrowBranch and GrowLevel: every open leaf under a node split
// once, in pre-order, through one loop of the tree's workers. With one
// thread the leaves split one after another on the calling thread, each
// asking the host's poller and telling the listener itself; on workers they
// split side by side into the same tree, and the calling thread asks and
// tells in their stead, as often.
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "cart/cart_node.h"
#include "cart/cart_tree_algorithm.h"
#include "cart/distributed_growth.h"
#include "cartree/progress.h"
#include "cartree/status.h"
#include "foundation/worker_pool.h"
#include "statcore/stop_state.h"

namespace cart_800 {

using statcom_800::StopState;

namespace {

void CollectLeaves(tree_800::Node* node, bool includeClosed, std::vector<CartNode*>& out) {
  if (node->GetChildCount() == 0) {
    auto* leaf = static_cast<CartNode*>(node);
    if (includeClosed || leaf->IsOpen()) out.push_back(leaf);
    return;
  }
  for (int i = 0; i < node->GetChildCount(); ++i)
    CollectLeaves(node->GetChild(i), includeClosed, out);
}

// The host's poller as the leaves of a sweep reach it. A leaf polls a stop
// state of its own, whose poller this is: on the thread that runs the sweep
// the question goes to the host at once, through the tree's stop state, as
// in a serial sweep; on a worker it is counted, and the sweep's thread puts
// it to the host in the leaf's stead. Either way a leaf stops once the
// tree's stop state leaves running.
class SweepPoller : public tree_800::InterruptPoller {
 public:
  explicit SweepPoller(StopState& tree) : fTree(tree), fCaller(std::this_thread::get_id()) {}
  bool ShouldStop() override {
    fAsked.fetch_add(1);
    if (std::this_thread::get_id() == fCaller) Ask();
    return fTree.GetState() != StopState::kRunning;
  }
  // The counted questions not put yet go to the host; the sweep's thread only.
  void Ask() {
    for (const long now = fAsked.load(); !fStopped && fPut < now; ++fPut) {
      if (fTree.Poll() != 0) fStopped = true;
    }
  }
  bool Stopped() const { return fStopped; }

 private:
  StopState& fTree;
  const std::thread::id fCaller;
  std::atomic<long> fAsked{0};
  long fPut = 0;
  bool fStopped = false;
};

}  // namespace

int CartTreeAlgorithm::ExpandLeaves(tree_800::Node* node, bool includeClosed) {
  if (node == nullptr) node = GetRoot();
  if (node == nullptr) return VxTree_800::kNoTree;
  std::vector<CartNode*> leaves;
  CollectLeaves(node, includeClosed, leaves);
  if (leaves.empty()) return VxTree_800::kNothingSplit;

  // On several ranks the leaves split one after another, in pre-order, as
  // with one thread: their exchanges must come in the same order on every
  // rank (each leaf's passes still read their views on the workers).
  VxTree_800::WorkerPool& workers =
      fpExchange != nullptr ? VxTree_800::WorkerPool::Inline() : Workers();
  const std::size_t m = leaves.size();
  const std::thread::id caller = std::this_thread::get_id();
  SweepPoller poller(fStopState);
  // Each leaf has a stop state of its own, which sees the tree's.
  std::vector<std::unique_ptr<StopState>> stops;
  for (std::size_t k = 0; k < m; ++k) {
    stops.emplace_back(new StopState());
    stops.back()->SetPoller(&poller);
  }
  std::vector<int> codes(m, VxTree_800::kSuccess);
  std::vector<std::uint8_t> started(m, 0);
  // Leaves split on workers and done, for the listener.
  std::atomic<int> done{0};
  int told = 0;
  const auto tell = [&]() {
    for (const int now = done.load(); told < now; ++told) {
      fReport.NodeDone();
      if (fpListener != nullptr) fpListener->OnProgress(&fReport);
    }
  };
  const auto monitor = [&](int) {
    tell();
    poller.Ask();
    return !poller.Stopped();
  };
  // Leaves that never started give back the children made for them, so that
  // they stay as the serial sweep would have left them.
  const auto unmake = [&]() {
    for (std::size_t k = 0; k < m; ++k) {
      if (started[k] == 0 && leaves[k]->GetChildCount() > 0) leaves[k]->RemoveChildren(true);
    }
  };
  try {
    // Leaves that may split at once make their children first, in
    // pre-order, taking the node numbers of the serial sweep; with one
    // thread each leaf makes them as it starts, as that sweep does.
    if (workers.GetThreadCount() > 1) {
      for (CartNode* leaf : leaves) leaf->PrepareSplit();
    }
    // Every worker is asked for, however few the leaves: each leaf reads its
    // views on the workers too. A single leaf splits on this thread, its
    // passes sharing the workers.
    workers.ParallelFor(
        static_cast<int>(m),
        [&](int k) {
          const auto u = static_cast<std::size_t>(k);
          if (fStopState.GetState() != StopState::kRunning) return;
          started[u] = 1;
          // On this thread the leaf tells the listener itself, as serially;
          // on a worker, this thread tells it as the leaves are done. A leaf
          // without children made for it stops at once, untold, as serially.
          const bool here = std::this_thread::get_id() == caller;
          const bool splits = leaves[u]->GetChildCount() > 0;
          codes[u] = leaves[u]->SplitNode(*stops[u], here ? fpListener : nullptr,
                                          here ? &fReport : nullptr, false);
          // A view that could not be written stops the other leaves at once.
          if (stops[u]->WriteFailed()) fStopState.Request(StopState::kWriteFailed);
          if (!here && splits && codes[u] != VxTree_800::kInterrupted) done.fetch_add(1);
        },
        monitor, m > 1 ? workers.GetThreadCount() : 0);
  } catch (...) {
    unmake();
    throw;
  }
  unmake();
  tell();
  poller.Ask();
  bool interrupted = poller.Stopped();
  for (std::size_t k = 0; k < m; ++k) {
    if (codes[k] == VxTree_800::kInterrupted || started[k] == 0) interrupted = true;
  }
  if (interrupted) {
    fStopState.Poll();
    return VxTree_800::kInterrupted;
  }
  bool split = false;
  for (CartNode* leaf : leaves) {
    if (leaf->GetChildCount() > 0) split = true;
  }
  return split ? codes[m - 1] : VxTree_800::kNothingSplit;
}

}  // namespace cart_800
