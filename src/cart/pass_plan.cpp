#include "cart/pass_plan.h"

#include <algorithm>

#include "statcore/stat_predictor.h"

namespace cart_800 {

namespace {

typedef statcom_800::StatPredictor::Bit Bit;

// Whether the routing keeps each record's branch by id, for the later passes
// over views that lack the split's variables: always with three views or
// more, with two only in the case named.
bool StoresBranch(int views, bool twoViewCase) {
  return views >= 3 || (views == 2 && twoViewCase);
}

void PlanLoading(const PassFacts& f, PassPlan& plan) {
  std::fill(plan.marks.begin(), plan.marks.end(), kSkip);
  // Without surrogates every view is read by its predictors while loading;
  // with them only the main view, the sorted ones wait for their sort.
  const int first = f.surrogatesWanted ? 0 : f.viewCount - 1;
  for (int d = std::min(first, f.viewCount - 1); d >= 0; --d) {
    PassOffer o;
    o.view = d;
    o.feedFlag = kFeedSearch;
    plan.offers.push_back(o);
  }
  if (f.state == kNew) plan.flags |= kAddToSummary;
}

void PlanTally(const PassFacts& f, PassPlan& plan) {
  const bool filled = f.fillerMarks != nullptr;
  if (filled) plan.flags |= kWriteToViews;
  plan.startView = f.hasGiven ? f.givenView : (filled ? f.fillerStart : -1);
  // A host's rule needs its variable only, which the main view holds; so do
  // the nominal and tallied predictors when surrogates keep a main view.
  const bool onlyMain = f.hasGiven || (!filled && f.surrogatesWanted);
  for (int d = onlyMain ? 0 : f.viewCount - 1; d >= 0 && d < f.viewCount; --d) {
    // A parent skips a view in its routing pass: its children cannot read it.
    if (filled && (*f.fillerMarks)[static_cast<std::size_t>(d)] == kSkip) continue;
    PassOffer o;
    o.view = d;
    o.only = f.hasGiven ? f.givenVariable : -1;
    o.feedFlag = kFeedSearch;
    o.marksFiller = filled;
    o.marksRead = !filled;
    o.takesStart = true;
    plan.offers.push_back(o);
  }
  if (f.state == kNew) plan.flags |= kAddToSummary;
}

void PlanSearch(const PassFacts& f, PassPlan& plan) {
  if (f.fillerMarks != nullptr) plan.flags |= kWriteToViews;
  if (f.hasGiven) plan.startView = f.givenView;
  for (int d = 0; d < f.viewCount; ++d) {
    // The main view holds no sorted values to sweep.
    if (d == 0 && f.hasMainView) continue;
    if (f.hasGiven && d != plan.startView) continue;
    PassOffer o;
    o.view = d;
    o.role = Bit::RoleSearch;
    o.feedFlag = kFeedSearch;
    o.marksRead = true;
    plan.offers.push_back(o);
  }
}

void PlanRouting(const PassFacts& f, PassPlan& plan) {
  const bool surrogates = f.surrogatesWanted;
  plan.flags |= kComputeBranch;
  if (!surrogates) plan.flags |= kUseSurrogates;
  if (StoresBranch(f.viewCount, !surrogates || f.primaryNominal)) plan.flags |= kStoreBranch;
  plan.startView = (f.primaryNominal || surrogates) ? 0 : f.primaryView;
  plan.routingStartView = plan.startView;
  std::fill(plan.marks.begin(), plan.marks.end(), kSkip);
  plan.marks[static_cast<std::size_t>(plan.startView)] = kRead;
  // With surrogates, a primary that misses values routes only once the
  // surrogates are known.
  if (!surrogates || !f.primaryHasMissing) plan.flags |= kRouteToChildren;
  if (!surrogates) return;
  PassOffer o;
  o.view = plan.startView;
  o.role = Bit::RoleSurrogate;
  o.except = f.primaryVariable;
  o.nominalOnly = true;
  o.primaryRule = true;
  o.primaryHasMissing = f.primaryHasMissing;
  o.feedFlag = kFeedSurrogates;
  plan.offers.push_back(o);
}

void PlanSurrogates(const PassFacts& f, PassPlan& plan) {
  const bool surrogates = f.surrogatesWanted;
  const bool routes = !surrogates || !f.primaryHasMissing;
  std::fill(plan.marks.begin(), plan.marks.end(), routes ? kRead : kUnread);
  if (routes) plan.flags |= kRouteToChildren;
  // The routing pass (kPrimaryKnown) has read its start view already.
  plan.marks[static_cast<std::size_t>(f.routingStartView)] = kSkip;
  plan.startView = f.primaryNominal ? 0 : f.primaryView;
  if (surrogates) {
    for (int d = f.viewCount - 1; d >= 0; --d) {
      if (d == f.routingStartView) continue;
      PassOffer o;
      o.view = d;
      o.role = Bit::RoleSurrogate;
      o.except = f.primaryVariable;
      o.primaryRule = true;
      o.primaryHasMissing = f.primaryHasMissing;
      o.feedFlag = kFeedSurrogates;
      o.marksRead = true;
      plan.offers.push_back(o);
    }
  }
  // A start view that is not read leaves the branches the routing pass stored.
  plan.flagsIfStartRead = kComputeBranch | (surrogates ? 0 : kUseSurrogates);
  plan.flagsIfStartUnread = kBranchById;
}

void PlanSurrogateRouting(const PassFacts& f, PassPlan& plan) {
  std::fill(plan.marks.begin(), plan.marks.end(), kRead);
  plan.startView = 0;
  plan.flags |= kRouteToChildren | kComputeBranch | kUseSurrogates;
  if (f.primaryHasMissing && StoresBranch(f.viewCount, f.hasSurrogates || f.primaryNominal)) {
    plan.flags |= kStoreBranch;
  }
}

}  // namespace

PassPlan PlanPass(const PassFacts& f) {
  PassPlan plan;
  plan.routingStartView = f.routingStartView;
  const bool skipAll = f.hasGiven || f.fillerMarks != nullptr;
  plan.marks.assign(static_cast<std::size_t>(std::max(f.viewCount, 0)), skipAll ? kSkip : kUnread);
  if (f.loading) {
    PlanLoading(f, plan);
    return plan;
  }
  switch (f.state) {
    case kNew:
    case kTally:
      PlanTally(f, plan);
      break;
    case kSearch:
      PlanSearch(f, plan);
      break;
    case kPrimaryKnown:
      if (f.hasPrimary) PlanRouting(f, plan);
      break;
    case kSurrogates:
      if (f.hasPrimary) PlanSurrogates(f, plan);
      break;
    case kRouteWithSurrogates:
      if (f.hasPrimary) PlanSurrogateRouting(f, plan);
      break;
    default:
      break;
  }
  if (f.histogramEmpty) plan.flags |= kAddToHistogram;
  return plan;
}

void SettlePass(PassPlan& plan, const std::vector<bool>& accepted,
                std::vector<std::uint8_t>* fillerMarks) {
  for (std::size_t i = 0; i < plan.offers.size() && i < accepted.size(); ++i) {
    if (!accepted[i]) continue;
    const PassOffer& o = plan.offers[i];
    const auto d = static_cast<std::size_t>(o.view);
    plan.flags |= o.feedFlag;
    if (o.marksFiller && fillerMarks != nullptr) (*fillerMarks)[d] = kRead;
    if (o.marksRead) plan.marks[d] = kRead;
    if (o.takesStart && plan.startView < 0) plan.startView = o.view;
  }
  if (plan.startView < 0) plan.startView = 0;
  if ((plan.flagsIfStartRead | plan.flagsIfStartUnread) != 0) {
    const bool read = plan.marks[static_cast<std::size_t>(plan.startView)] == kRead;
    plan.flags |= read ? plan.flagsIfStartRead : plan.flagsIfStartUnread;
  }
}

}  // namespace cart_800
