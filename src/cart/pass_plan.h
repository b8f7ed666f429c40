// What one pass of a CART node reads, with which roles, and which view starts
// it, decided from the node's facts alone. PlanPass lists the offers the node
// makes to its predictors (a role, on a view, to some of the view's
// variables) and the flags and view marks that hold whatever they answer;
// SettlePass then applies the answers: a view some predictor accepted is
// read, feeds the predictors, and may start the pass or be read by the parent
// that fills the node.
//
// The passes by state: kNew and kTally tally (ordered predictors learn their
// range, nominal ones search at once), kSearch searches the sorted views,
// kPrimaryKnown routes the records by the primary split (with the nominal
// surrogates fed on the way when surrogates are wanted), kSurrogates feeds
// the surrogates on the other views and routes there when the primary misses
// no value, kRouteWithSurrogates routes with the surrogates.
#ifndef CARTREE_CART_PASS_PLAN_H
#define CARTREE_CART_PASS_PLAN_H

#include <cstdint>
#include <vector>

namespace cart_800 {

// The search states of a node.
enum SearchState : std::int32_t {
  kNew = 0,
  kTally = 1,
  kSearch = 2,
  kPrimaryKnown = 4,
  kSurrogates = 5,
  kRouteWithSurrogates = 6,
  kSplitDone = 7,
  kTerminal = 8
};

// Pass flags, above the node's stop flags and state bits.
enum PassFlag : std::int32_t {
  kAddToSummary = 0x10000,
  kWriteToViews = 0x20000,
  kFeedSearch = 0x40000,
  kFeedSurrogates = 0x80000,
  kComputeBranch = 0x100000,
  kUseSurrogates = 0x200000,
  kBranchById = 0x400000,
  kStoreBranch = 0x800000,
  kRouteToChildren = 0x1000000,
  kAddToHistogram = 0x2000000,
  kPassFlags = 0x3FF0000
};

// What a pass does with a view.
enum ViewMark : std::uint8_t { kUnread = 0, kRead = 1, kSkip = 2 };

// What the plan depends on.
struct PassFacts {
  std::int32_t state = kNew;
  int viewCount = 0;
  // View 0 is unsorted (it holds every predictor, or the nominal ones).
  bool hasMainView = false;
  bool surrogatesWanted = false;
  // The root's first pass, which the loading of the records feeds.
  bool loading = false;
  // A regression node whose target bins are still empty.
  bool histogramEmpty = false;
  // The primary split, from kPrimaryKnown on; primaryView is the view sorted by its
  // variable (0 for a nominal one).
  bool hasPrimary = false;
  int primaryVariable = -1;
  bool primaryNominal = false;
  int primaryView = 0;
  bool primaryHasMissing = false;
  bool hasSurrogates = false;
  // The start view of the node's last routing pass (kPrimaryKnown).
  int routingStartView = 0;
  // The host's rule, before kPrimaryKnown; givenView as primaryView.
  bool hasGiven = false;
  int givenVariable = -1;
  int givenView = 0;
  // A node filled by its parent's routing pass: the parent's marks as they
  // stand and the parent's start view. Null for a node that reads its own views.
  const std::vector<std::uint8_t>* fillerMarks = nullptr;
  int fillerStart = 0;
};

// One offer: BeginPass with `role` for the predictors of `view` that pass the
// filters, in the view's column order.
struct PassOffer {
  int view = 0;
  // A role bit of StatPredictor, or 0: tally an ordered predictor, search a
  // nominal one.
  std::int32_t role = 0;
  int only = -1;    // only this variable (-1: any)
  int except = -1;  // every variable but this one (-1: none)
  bool nominalOnly = false;
  // The rule handed over: the primary split, else the host's rule (or none).
  bool primaryRule = false;
  bool primaryHasMissing = false;
  // What an acceptance does: the flag it sets, and whether the node reads
  // the view, the filling parent reads it, or the view starts the pass when
  // no start is set yet.
  std::int32_t feedFlag = 0;
  bool marksRead = false;
  bool marksFiller = false;
  bool takesStart = false;
};

struct PassPlan {
  std::int32_t flags = 0;
  // -1 until SettlePass when the first accepted view starts the pass.
  int startView = 0;
  int routingStartView = 0;
  std::vector<std::uint8_t> marks;
  std::vector<PassOffer> offers;
  // Flags SettlePass sets when the start view ends up read, or unread.
  std::int32_t flagsIfStartRead = 0;
  std::int32_t flagsIfStartUnread = 0;
};

PassPlan PlanPass(const PassFacts& facts);

// accepted[i]: whether a predictor took offer i. fillerMarks: the filling
// parent's marks (null for a node that reads its own views).
void SettlePass(PassPlan& plan, const std::vector<bool>& accepted,
                std::vector<std::uint8_t>* fillerMarks);

}  // namespace cart_800

#endif
