// The pass plan on its own: from a node's facts (state, surrogates wanted, a
// primary that misses values, view count, nominal primary, host rule, the
// parent that fills the node) and the predictors' answers to the flags, view
// marks and start view of the pass, and the offers made on the way.
#include "cart/pass_plan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "statcore/stat_predictor.h"

namespace cart_800 {
namespace {

typedef statcom_800::StatPredictor::Bit Bit;

// Marks as text: U unread, R read, S skip.
std::string Text(const std::vector<std::uint8_t>& marks) {
  std::string s;
  for (std::uint8_t m : marks) s += m == kRead ? 'R' : m == kSkip ? 'S' : 'U';
  return s;
}

std::vector<std::uint8_t> Marks(const std::string& text) {
  std::vector<std::uint8_t> marks;
  for (char c : text) marks.push_back(c == 'R' ? kRead : c == 'S' ? kSkip : kUnread);
  return marks;
}

// The offers as text, one "view:role" item each (role 0 is the tally of an
// ordered predictor or the search of a nominal one), with the filters:
// "/only v", "/not v", "/nominal".
std::string Offers(const PassPlan& plan) {
  std::string s;
  for (const PassOffer& o : plan.offers) {
    if (!s.empty()) s += ' ';
    s += std::to_string(o.view) + ":" + std::to_string(o.role);
    if (o.only >= 0) s += "/only" + std::to_string(o.only);
    if (o.except >= 0) s += "/not" + std::to_string(o.except);
    if (o.nominalOnly) s += "/nominal";
  }
  return s;
}

struct Case {
  const char* name;
  PassFacts facts;
  std::string fillerMarks;  // empty: the node reads its own views
  bool accept;              // every offer taken, or none
  std::int32_t flags;
  std::string marks;
  int start;
  std::string offers;
  std::string fillerAfter;
};

PassFacts Facts(std::int32_t state, int views, bool mainView, bool surrogates) {
  PassFacts f;
  f.state = state;
  f.viewCount = views;
  f.hasMainView = mainView;
  f.surrogatesWanted = surrogates;
  return f;
}

PassFacts Loading(int views, bool surrogates) {
  PassFacts f = Facts(kNew, views, true, surrogates);
  f.loading = true;
  return f;
}

PassFacts WithGiven(PassFacts f, int variable, int view) {
  f.hasGiven = true;
  f.givenVariable = variable;
  f.givenView = view;
  return f;
}

PassFacts WithPrimary(PassFacts f, int variable, bool nominal, int view, bool missing,
                      int routingStart = 0, bool surrogatesFound = false) {
  f.hasPrimary = true;
  f.primaryVariable = variable;
  f.primaryNominal = nominal;
  f.primaryView = view;
  f.primaryHasMissing = missing;
  f.routingStartView = routingStart;
  f.hasSurrogates = surrogatesFound;
  return f;
}

PassFacts WithEmptyHistogram(PassFacts f) {
  f.histogramEmpty = true;
  return f;
}

const int kS = Bit::RoleSearch;
const int kG = Bit::RoleSurrogate;

const std::string S(int role) {
  return std::to_string(role);
}

TEST(PassPlan, DecidesFlagsMarksAndStartFromTheNodesFacts) {
  const Case cases[] = {
      // The loading reads nothing itself; with surrogates only the main view's
      // predictors are fed, without them every view's.
      {"loading with surrogates", Loading(3, true), "", true, kFeedSearch | kAddToSummary, "SSS", 0,
       "0:0", ""},
      {"loading without surrogates", Loading(3, false), "", true, kFeedSearch | kAddToSummary,
       "SSS", 0, "2:0 1:0 0:0", ""},
      // Tally: with surrogates the main view holds every predictor; without,
      // the views are offered from the last, and the first taken starts.
      {"tally with surrogates", Facts(kNew, 3, true, true), "", true, kFeedSearch | kAddToSummary,
       "RUU", 0, "0:0", ""},
      {"tally without surrogates", Facts(kTally, 3, false, false), "", true, kFeedSearch, "RRR", 2,
       "2:0 1:0 0:0", ""},
      {"tally nobody takes", Facts(kTally, 3, false, false), "", false, 0, "UUU", 0, "2:0 1:0 0:0",
       ""},
      {"tally of a regression node", WithEmptyHistogram(Facts(kTally, 2, false, false)), "", true,
       kFeedSearch | kAddToHistogram, "RR", 1, "1:0 0:0", ""},
      // A host's rule: its variable alone, on the main view; the pass starts
      // at the rule's sorted view.
      {"tally for a host rule", WithGiven(Facts(kTally, 3, true, false), 1, 2), "", true,
       kFeedSearch, "RSS", 2, "0:0/only1", ""},
      // A child filled in its parent's routing pass: views the parent skips
      // are not offered, the taken ones the parent reads, the parent's start
      // starts the child.
      {"tally of a filled child", Facts(kNew, 3, false, false), "SUR", true,
       kWriteToViews | kFeedSearch | kAddToSummary, "SSS", 0, "2:0 1:0", "SRR"},
      // Search: the sorted views, or the host rule's alone.
      {"search with a main view", Facts(kSearch, 3, true, true), "", true, kFeedSearch, "URR", 0,
       "1:" + S(kS) + " 2:" + S(kS), ""},
      {"search without a main view", Facts(kSearch, 2, false, false), "", true, kFeedSearch, "RR",
       0, "0:" + S(kS) + " 1:" + S(kS), ""},
      {"search for a host rule", WithGiven(Facts(kSearch, 3, true, false), 1, 2), "", true,
       kFeedSearch, "SSR", 2, "2:" + S(kS), ""},
      {"search of a filled child", Facts(kSearch, 2, false, false), "RS", true,
       kWriteToViews | kFeedSearch, "RR", 0, "0:" + S(kS) + " 1:" + S(kS), "RS"},
      // Routing by the primary (state 4).
      {"route without surrogates",
       WithPrimary(Facts(kPrimaryKnown, 3, false, false), 1, false, 2, true), "", true,
       kComputeBranch | kUseSurrogates | kStoreBranch | kRouteToChildren, "SSR", 2, "", ""},
      {"route with surrogates, primary missing",
       WithPrimary(Facts(kPrimaryKnown, 2, true, true), 1, false, 1, true), "", true,
       kComputeBranch | kFeedSurrogates, "RS", 0, "0:" + S(kG) + "/not1/nominal", ""},
      {"route with surrogates, nominal primary",
       WithPrimary(Facts(kPrimaryKnown, 2, true, true), 0, true, 0, false), "", false,
       kComputeBranch | kStoreBranch | kRouteToChildren, "RS", 0, "0:" + S(kG) + "/not0/nominal",
       ""},
      {"route without a primary", Facts(kPrimaryKnown, 3, true, true), "", true, 0, "UUU", 0, "",
       ""},
      // Surrogates (state 5) on the views the routing did not read.
      {"surrogates, primary missing",
       WithPrimary(Facts(kSurrogates, 3, true, true), 1, false, 2, true), "", true,
       kFeedSurrogates | kComputeBranch, "SRR", 2, "2:" + S(kG) + "/not1 1:" + S(kG) + "/not1", ""},
      {"surrogates nobody takes", WithPrimary(Facts(kSurrogates, 3, true, true), 1, false, 2, true),
       "", false, kBranchById, "SUU", 2, "2:" + S(kG) + "/not1 1:" + S(kG) + "/not1", ""},
      {"surrogates, nominal primary complete",
       WithPrimary(Facts(kSurrogates, 3, true, true), 0, true, 0, false), "", true,
       kRouteToChildren | kFeedSurrogates | kBranchById, "SRR", 0,
       "2:" + S(kG) + "/not0 1:" + S(kG) + "/not0", ""},
      {"surrogates not wanted",
       WithPrimary(Facts(kSurrogates, 2, false, false), 0, false, 1, true, 1), "", true,
       kRouteToChildren | kBranchById, "RS", 1, "", ""},
      // Routing with the surrogates (state 6).
      {"route by surrogates, primary missing",
       WithPrimary(Facts(kRouteWithSurrogates, 2, true, true), 1, false, 1, true, 0, true), "",
       true, kRouteToChildren | kComputeBranch | kUseSurrogates | kStoreBranch, "RR", 0, "", ""},
      {"route by surrogates, none found",
       WithPrimary(Facts(kRouteWithSurrogates, 2, true, true), 1, false, 1, true, 0, false), "",
       true, kRouteToChildren | kComputeBranch | kUseSurrogates, "RR", 0, "", ""},
      {"terminal", Facts(kTerminal, 2, true, true), "", true, 0, "UU", 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PassFacts facts = c.facts;
    std::vector<std::uint8_t> filler = Marks(c.fillerMarks);
    if (!c.fillerMarks.empty()) {
      facts.fillerMarks = &filler;
      facts.fillerStart = 0;
    }
    PassPlan plan = PlanPass(facts);
    EXPECT_EQ(Offers(plan), c.offers);
    SettlePass(plan, std::vector<bool>(plan.offers.size(), c.accept),
               c.fillerMarks.empty() ? nullptr : &filler);
    EXPECT_EQ(plan.flags, c.flags);
    EXPECT_EQ(Text(plan.marks), c.marks);
    EXPECT_EQ(plan.startView, c.start);
    EXPECT_EQ(Text(filler), c.fillerAfter);
  }
}

TEST(PassPlan, TheStateFourPassNamesTheViewTheSurrogatePassSkips) {
  PassFacts facts = WithPrimary(Facts(kPrimaryKnown, 3, false, false), 1, false, 2, false, 0);
  PassPlan routing = PlanPass(facts);
  SettlePass(routing, {}, nullptr);
  EXPECT_EQ(routing.routingStartView, 2);

  facts.state = kSurrogates;
  facts.routingStartView = routing.routingStartView;
  PassPlan surrogates = PlanPass(facts);
  SettlePass(surrogates, {}, nullptr);
  EXPECT_EQ(Text(surrogates.marks), "RRS");
  EXPECT_EQ(surrogates.routingStartView, 2);
}

TEST(PassPlan, OnlyTheFirstTakenViewStartsATally) {
  PassPlan plan = PlanPass(Facts(kTally, 3, false, false));
  ASSERT_EQ(plan.offers.size(), 3u);
  SettlePass(plan, {false, true, true}, nullptr);
  EXPECT_EQ(plan.startView, 1);
  EXPECT_EQ(Text(plan.marks), "RRU");
}

}  // namespace
}  // namespace cart_800
