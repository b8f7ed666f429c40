// One pass of a node: its start view read on the calling thread, then every
// other view it reads through one loop of the tree's workers, whose monitor
// puts all of the pass's questions and reports to the host (PassMonitor),
// then what the predictors produced, collected in the views' order. With one
// thread the loop runs its views in turn on the calling thread, polling each
// position just before its view.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#include "cart/cart_node.h"
#include "cart/distributed_growth.h"
#include "cartree/alg_settings.h"
#include "cartree/status.h"
#include "foundation/shared_codes.h"
#include "foundation/worker_pool.h"
#include "model/o_split_rule.h"
#include "model/split_rule_imp.h"
#include "statcore/node_data_source.h"
#include "statcore/node_data_view.h"
#include "statcore/node_data_view_iterator.h"
#include "statcore/stat_predictor.h"
#include "storage/view_template.h"

namespace cart_800 {

using statcom_800::StatPredictor;
using statcom_800::StopState;
using tree_800::SplitRuleImp;

int CartNode::RunPass(StopState& stop, tree_800::ProgressListener* listener,
                      statcom_800::TreeProgressReport* report, const SplitRuleImp* givenRule,
                      bool hostGiven) {
  std::unique_ptr<SplitRuleImp> copy;
  if (givenRule != nullptr && fSearchState < kPrimaryKnown) {
    copy.reset(givenRule->Clone());
    if (copy->IsOrdered()) static_cast<tree_800::OSplitRule*>(copy.get())->UnswapChildren();
  }
  const SplitRuleImp* given = copy.get();
  // The root's first pass was prepared before the loading, which read it.
  const bool loaded = fpParent == nullptr && fSearchState == kNew;
  if (!loaded) PreparePass(given, nullptr, 0);

  const int n = GetViewCount();
  PassMonitor monitor(stop, listener, report, n, fSearchState);
  int result = VxTree_800::kSuccess;
  bool active = true;
  // The first position the pass does not collect: a stop or a view not read
  // to its end leaves the rest of the pass undone.
  int end = n;
  // The start view comes first, on this thread: its routing stores the
  // branches the other views look up, and its end may take the routing back.
  if (fViewMarks[static_cast<std::size_t>(fStartView)] == kRead) {
    PrepareWalks(fStartView);
    if (!ReadView(fStartView, stop)) {
      end = 0;
      monitor.Stop(0);
    }
  }
  // On several ranks what the start view tallied is summed before its end
  // decides anything (cart/distributed_growth.h).
  if (end > 0 && fpExchange != nullptr) fpExchange->AfterStartView(*this, loaded);
  if (end > 0) {
    FinishStartView(!hostGiven, active);
    CollectView(fStartView, given, loaded, active, result);
  }
  EndViewWithChildren(fStartView);
  if (end > 0) end = ReadOtherViews(stop, monitor, active);
  if (end == n && active && fpExchange != nullptr) fpExchange->AfterOtherViews(*this, loaded);
  for (int i = 1; i < n; ++i) {
    const int d = (fStartView + i) % n;
    if (i < end) CollectView(d, given, loaded, active, result);
    EndViewWithChildren(d);
  }
  monitor.ReachEnd();
  if (end < n) {
    // The stop that ended the pass is acknowledged: a failed write has only
    // requested it.
    stop.Poll();
    return VxTree_800::kInterrupted;
  }
  if (result == VxTree_800::kSuccess || result == VxTree_800::kTooManyCategoriesInNode) {
    const bool routing = (fFlags & kRouteToChildren) != 0;
    Transition();
    if (routing) {
      for (std::size_t c = 0; c < fChildren.size(); ++c) Child(c)->Transition();
    }
  }
  return result;
}

int CartNode::ReadOtherViews(StopState& stop, PassMonitor& monitor, bool active) {
  const int n = GetViewCount();
  // The positions of the views read, in the pass's order.
  std::vector<int> positions;
  for (int i = 1; active && i < n; ++i) {
    if (fViewMarks[static_cast<std::size_t>((fStartView + i) % n)] == kRead) positions.push_back(i);
  }
  // Everything the workers share is settled first, in the pass's order: the
  // walks of every view for this node and the nodes it routes to, which the
  // reads only read.
  for (int i : positions) PrepareWalks((fStartView + i) % n);
  const int count = static_cast<int>(positions.size());
  std::vector<std::uint8_t> done(positions.size(), 0);
  Workers().ParallelFor(
      count,
      [&](int k) {
        // A stop requested from another thread or a write failed in
        // another view is seen before the next view.
        if (stop.GetState() != StopState::kRunning) return;
        const auto u = static_cast<std::size_t>(k);
        done[u] = ReadView((fStartView + positions[u]) % n, stop) ? 1 : 0;
      },
      // With one thread the monitor runs before each view: it polls up to
      // that view's position, as often as a serial pass; with more, as views
      // finish, as often in all.
      [&](int finished) { return finished >= count || monitor.Reach(positions[finished]); });
  monitor.Reach(n - 1);
  int end = monitor.StopAt();
  for (int k = 0; k < count; ++k) {
    if (done[static_cast<std::size_t>(k)] == 0) {
      end = std::min(end, positions[static_cast<std::size_t>(k)]);
      break;
    }
  }
  return end;
}

bool CartNode::ReadView(int d, StopState& stop) {
  const bool routing = fWalks[static_cast<std::size_t>(d)].route;
  dqg_800::NodeDataView* view = fpDataSource->GetView(d);
  // Closes the views on every way out; a child's view whose last records
  // cannot be flushed counts as a failed write.
  struct Closer {
    CartNode* node;
    dqg_800::NodeDataView* view;
    int d;
    bool routing;
    bool Close() {
      if (view == nullptr) return true;
      view->Close();
      view = nullptr;
      bool ok = true;
      if (!routing) return ok;
      for (std::size_t i = 0; i < node->fChildren.size(); ++i) {
        dqg_800::NodeDataSource* source = node->Child(i)->fpDataSource;
        if (source != nullptr && source->Close(d) != 0) ok = false;
      }
      return ok;
    }
    ~Closer() { Close(); }
  } closer{this, view, d, routing};
  if (routing) {
    for (std::size_t i = 0; i < fChildren.size(); ++i) Child(i)->fpDataSource->Open(d, true);
  }
  bool ok = true;
  {
    std::unique_ptr<dqg_800::NodeDataViewIterator> it(view->NewIterator());
    try {
      if (!ScanWholeView(*it, d)) {
        while (it->Next() == 0) Observe(*it->Current(), d);
      }
    } catch (const VxTree_800::VxStatus&) {
      // A view of this node or of a child would not take its record.
      ok = false;
    }
  }
  if (!closer.Close()) ok = false;
  if (!ok) stop.Request(StopState::kWriteFailed);
  return ok;
}

void CartNode::FinishStartView(bool check, bool& active) {
  if ((fFlags & kAddToSummary) != 0) {
    UpdateClassPrediction();
    ClearFlags(kAddToSummary);
  }
  ClearFlags(kAddToHistogram);
  if ((fFlags & kRouteToChildren) == 0) return;
  if (check && CheckChildren() != 0) {
    RemoveChildren(true);
    ClearFlags(kRouteToChildren);
    active = false;
    return;
  }
  bool unused = true;
  for (std::size_t i = 0; i < fChildren.size(); ++i) Child(i)->FinishStartView(false, unused);
}

void CartNode::CollectView(int d, const SplitRuleImp* given, bool loaded, bool active,
                           int& result) {
  if (!active || !(fViewMarks[static_cast<std::size_t>(d)] == kRead || IsFilled() || loaded)) {
    return;
  }
  const int r = Collect(d, given);
  if (r != 0) result = r;
  if ((fFlags & kRouteToChildren) == 0) return;
  for (std::size_t c = 0; c < fChildren.size(); ++c) {
    const int rc = Child(c)->Collect(d, nullptr);
    if (rc != 0) result = rc;
  }
}

int CartNode::Collect(int d, const SplitRuleImp* given) {
  int result = 0;
  const dqg_800::ViewTemplate* t = Template(d);
  const tree_800::AlgSettings* settings = fpContext->fpSettings;
  const int maxCategories = settings == nullptr ? 0 : settings->GetMaxCategories();
  for (std::int32_t code : t->GetPredictorCodes()) {
    StatPredictor* p = GetPredictorObject(code - 1);
    if (p == nullptr || !p->IsBoundTo(t)) continue;
    SplitRuleImp* r = p->TakeResult(const_cast<dqg_800::ViewTemplate*>(t));
    if (r == nullptr) {
      if (given != nullptr) result = VxTree_800::kNothingSplit;
    } else if (fSearchState >= kPrimaryKnown) {
      AddSurrogate(r);
    } else if (given != nullptr) {
      r->SetOrigin(VxTree_800::kOriginHost);
      if (given->GetChildCount() > 0) r->Assign(*given);
      AddSplit(r, true);
    } else {
      AddSplit(r, false);
    }
    p->EndPass(const_cast<dqg_800::ViewTemplate*>(t));
    if (p->TooManyCategories() && maxCategories >= 2) result = VxTree_800::kTooManyCategoriesInNode;
  }
  return result;
}

void CartNode::EndView(int d) {
  auto* t = const_cast<dqg_800::ViewTemplate*>(Template(d));
  for (std::int32_t code : t->GetPredictorCodes()) {
    StatPredictor* p = GetPredictorObject(code - 1);
    if (p != nullptr) p->EndPass(t);
  }
}

void CartNode::EndViewWithChildren(int d) {
  EndView(d);
  if ((fFlags & kRouteToChildren) == 0) return;
  for (std::size_t c = 0; c < fChildren.size(); ++c) Child(c)->EndView(d);
}

}  // namespace cart_800
