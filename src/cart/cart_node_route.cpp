// Routing to the children: an observation's branch by the split rules or the
// branch store, the child a record without a branch goes to, and the
// whole-view scans (cart/block_scan.h) a view's walks allow.
#include <cstddef>
#include <vector>

#include "cart/block_scan.h"
#include "cart/cart_node.h"
#include "model/split_rule_imp.h"
#include "statcore/node_data_source.h"
#include "storage/observation.h"

namespace cart_800 {

namespace {

// A test-only switch: the whole-view scans may run (the default), or every
// view goes through the general walk.
bool gWholeViewScans = true;

}  // namespace

void SetWholeViewScans(bool on) {
  gWholeViewScans = on;
}

int CartNode::BranchByRule(const dqg_800::Observation& obs, const ViewWalk& walk) {
  const tree_800::SplitRuleImp* primary = Primary();
  int b = primary->Route(obs.GetPredictor(walk.columns[0]));
  if (b < 0 && walk.surrogates) {
    for (std::size_t i = 0; i < fSurrogates.size() && b < 0; ++i) {
      b = fSurrogates[i]->Route(obs.GetPredictor(walk.columns[i + 1]));
    }
    if (b < 0) b = primary->GetMajorityChild();
  }
  if (walk.store) {
    fBranches.Store(obs.GetID(), b);
    if (fpExchange != nullptr) fStoredIds.push_back(obs.GetID());
  }
  return b;
}

int CartNode::FallbackChild() const {
  const int count = static_cast<int>(fChildren.size());
  const tree_800::SplitRuleImp* primary = Primary();
  const int majority = primary == nullptr ? -1 : primary->GetMajorityChild();
  return (majority >= 0 && majority < count) ? majority : count - 1;
}

int CartNode::ChildOf(int b) const {
  return b >= 0 && b < static_cast<int>(fChildren.size()) ? b : FallbackChild();
}

bool CartNode::ScanWholeView(dqg_800::NodeDataViewIterator& it, int d) {
  if (!gWholeViewScans) return false;
  const ViewWalk& w = fWalks[static_cast<std::size_t>(d)];
  // A view that only feeds one predictor: a sorted view in a search or
  // surrogate pass.
  if (w.OnlyFeeds() && w.feeds.size() == 1) {
    const PredictorFeed f = w.feeds[0];
    const BranchStore* branches = w.branching == ViewWalk::kByStore ? &fBranches : nullptr;
    WithKind(f.kind, [&](auto kind) { FeedWholeView<decltype(kind)::value>(it, f, branches); });
    return true;
  }
  if (w.RoutesByStore()) return RouteWholeViewByStore(it, d);
  return false;
}

bool CartNode::RouteWholeViewByStore(dqg_800::NodeDataViewIterator& it, int d) {
  const auto v = static_cast<std::size_t>(d);
  const ViewWalk& w = fWalks[v];
  const PredictorFeed* parentFeed = w.feeds.empty() ? nullptr : &w.feeds[0];
  // Each child's walk ends at the child and feeds at most one predictor, of
  // one kind for all of them.
  std::vector<RouteTarget> targets(fChildren.size());
  PredictorKind kind = PredictorKind::kClsOrd;
  bool kindSeen = false;
  for (std::size_t c = 0; c < fChildren.size(); ++c) {
    const CartNode* child = Child(c);
    const ViewWalk& cw = child->fWalks[v];
    if (!cw.EndsWithWriteAndFeed()) return false;
    if (cw.write) targets[c].view = child->fpDataSource->GetView(d);
    if (cw.feeds.empty()) continue;
    if (kindSeen && cw.feeds[0].kind != kind) return false;
    kind = cw.feeds[0].kind;
    kindSeen = true;
    targets[c].predictor = cw.feeds[0].predictor;
    targets[c].position = cw.feeds[0].position;
  }
  const int fallback = FallbackChild();
  WithKind(kind, [&](auto k) {
    RouteWholeView<decltype(k)::value>(it, fBranches, parentFeed, targets, fallback);
  });
  return true;
}

}  // namespace cart_800
