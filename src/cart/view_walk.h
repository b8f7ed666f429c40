// What the walk of one observation does at one node, for the observations of
// one view: worked out once per view before the view is read (from the
// node's pass flags and, at the node that reads the view, the view's
// columns), and read by the general walk (CartNode::Observe) and by the
// whole-view scans (cart/block_scan.h) alike. A scan runs for a view exactly
// when the walks say it may, so a step added to the walk is a field here
// that every scan's condition names.
#ifndef CARTREE_CART_VIEW_WALK_H
#define CARTREE_CART_VIEW_WALK_H

#include <cstdint>
#include <vector>

#include "cart/predictor_feed.h"

namespace cart_800 {

struct ViewWalk {
  // How the walk finds the observation's branch: not at all (-1), by its id
  // in the node's branch store, or by the split rules through the view's
  // columns (the primary's, then the surrogates', then the majority child).
  enum Branching : std::uint8_t { kNoBranch, kByStore, kByRule };

  // Writes the observation into the node's own view of the same index: a
  // child filled by its parent's routing pass.
  bool write = false;
  // Adds it to the node's training summary (the start view of the node's
  // first pass), or else to the target histogram of a regression node.
  bool summarise = false;
  bool histogram = false;
  Branching branching = kNoBranch;
  // kByRule: the surrogates, then the primary's majority child, place what
  // the primary cannot; the branch is kept by id for the views read after.
  bool surrogates = false;
  bool store = false;
  std::vector<int> columns;
  // The predictors it is handed to, with the branch found.
  std::vector<PredictorFeed> feeds;
  // It goes on to the node's child of that branch, whose walk for the view
  // comes next.
  bool route = false;

  // Whether the walk only feeds: nothing written, summed, found by rule or
  // routed.
  bool OnlyFeeds() const {
    return !write && !summarise && !histogram && branching != kByRule && !route;
  }
  // The node's part of a scan that routes a whole view by the branch store:
  // the walk reads its branch from the store and feeds at most one predictor
  // on the way to the child.
  bool RoutesByStore() const {
    return OnlyFeedsOrRoutes() && branching == kByStore && route && feeds.size() <= 1;
  }
  // A child's part of that scan: the walk ends at the child, which at most
  // writes the observation and feeds one predictor without a branch.
  bool EndsWithWriteAndFeed() const {
    return !summarise && !histogram && branching == kNoBranch && !route && feeds.size() <= 1;
  }

 private:
  bool OnlyFeedsOrRoutes() const { return !write && !summarise && !histogram; }
};

}  // namespace cart_800

#endif
