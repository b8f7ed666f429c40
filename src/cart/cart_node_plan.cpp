// The preparation of a node's pass: the settings questions the plan needs,
// the facts it is made from, and the offers to the predictors that settle
// it (cart/pass_plan.h).
#include <algorithm>
#include <vector>

#include "cart/cart_node.h"
#include "cartree/alg_settings.h"
#include "cartree/core_settings.h"
#include "cartree/variable_settings.h"
#include "model/settings_queries.h"
#include "model/split_rule_imp.h"
#include "statcore/stat_predictor.h"
#include "statcore/stat_reg_info_imp.h"
#include "storage/view_template.h"

namespace cart_800 {

using statcom_800::StatPredictor;
using tree_800::SplitRuleImp;
typedef StatPredictor::Bit Bit;

bool CartNode::SurrogatesWanted() const {
  const tree_800::AlgSettings* s = fpContext == nullptr ? nullptr : fpContext->fpSettings;
  return s != nullptr && tree_800::SurrogateLimitOf(*s) > 0;
}

// The first template counts as the main view when its sort position is negative, meaning it is not
// sorted by a predictor. An empty template list gives false, so this can be asked before the root
// has its views.
bool CartNode::HasMainView() const {
  return !fTemplates.empty() && fTemplates[0]->GetSortPosition() < 0;
}

bool CartNode::IsNominal(int v) const {
  const tree_800::AlgSettings* s = fpContext == nullptr ? nullptr : fpContext->fpSettings;
  if (s == nullptr || v < 0 || v >= s->GetCoreSettings()->GetPredictorCount()) return false;
  return tree_800::PredictorLevel(*s, v) == tree_800::Nominal;
}

// Turns a variable into the index of the view sorted by it. Nominal variables have no such view
// and get 0. For the third ordered predictor the count is 3, which is its view when view 0 is the
// main view; without a main view the sorted views start at 0 and it becomes 2.
int CartNode::SortedView(int v) const {
  if (IsNominal(v)) return 0;
  const tree_800::AlgSettings* s = fpContext == nullptr ? nullptr : fpContext->fpSettings;
  if (s == nullptr) return 0;
  int view = tree_800::OrderedPredictorCount(*s, v + 1);
  if (!HasMainView()) --view;
  return std::max(view, 0);
}

// The answer comes from what the primary variable's predictor has noted so far, so it describes
// records already fed to it. No primary rule or no predictor object gives false.
bool CartNode::PrimaryHasMissing() const {
  const SplitRuleImp* primary = Primary();
  if (primary == nullptr) return false;
  const StatPredictor* p = GetPredictorObject(primary->GetVariable());
  return p != nullptr && p->HasMissing();
}

PassFacts CartNode::Facts(const SplitRuleImp* given) const {
  PassFacts f;
  f.state = fSearchState;
  f.viewCount = GetViewCount();
  f.hasMainView = HasMainView();
  f.surrogatesWanted = SurrogatesWanted();
  if (!fIsClassification) {
    const statcom_800::StatRegInfoImp* info = GetStatRegInfo(0);
    double sum = 0.0;
    for (int i = 0; info != nullptr && i < info->GetBinCount(); ++i) sum += info->GetBinValue(i);
    // True just when a summary exists and its bins sum to exactly zero; a node without a summary
    // is not reported as empty.
    f.histogramEmpty = info != nullptr && sum == 0.0;
  }
  if (const SplitRuleImp* primary = Primary()) {
    f.hasPrimary = true;
    f.primaryVariable = primary->GetVariable();
    f.primaryNominal = IsNominal(f.primaryVariable);
    f.primaryView = SortedView(f.primaryVariable);
    f.primaryHasMissing = PrimaryHasMissing();
  }
  f.hasSurrogates = !fSurrogates.empty();
  f.routingStartView = fRoutingStartView;
  if (given != nullptr) {
    f.hasGiven = true;
    f.givenVariable = given->GetVariable();
    f.givenView = SortedView(f.givenVariable);
  }
  return f;
}

// The templates, marks and walks are set up before the facts are gathered, because HasMainView
// reads the templates. RunPass skips PreparePass for the root's first pass and relies on this call
// instead.
void CartNode::PrepareRoot(const std::vector<const dqg_800::ViewTemplate*>& templates) {
  fTemplates = templates;
  fViewMarks.assign(templates.size(), kSkip);
  fWalks.assign(templates.size(), ViewWalk());
  PassFacts facts = Facts(nullptr);
  facts.loading = true;
  PassPlan plan = PlanPass(facts);
  Apply(plan, nullptr, nullptr);
  // Every view the loading reads is walked as it is loaded.
  for (int d = 0; d < GetViewCount(); ++d)
    fWalks[static_cast<std::size_t>(d)] = MakeWalk(d, nullptr);
}

// Plans this node first, then its children. Apply must finish before the recursion: it sets the
// routing flag tested below, and the marks and start view that each child's plan takes from its
// filler.
void CartNode::PreparePass(const SplitRuleImp* given, CartNode* filler, int fillerStart) {
  PassFacts facts = Facts(given);
  if (filler != nullptr) {
    facts.fillerMarks = &filler->fViewMarks;
    facts.fillerStart = fillerStart;
  }
  PassPlan plan = PlanPass(facts);
  Apply(plan, given, filler);
  if ((fFlags & kRouteToChildren) != 0) {
    for (std::size_t i = 0; i < fChildren.size(); ++i)
      Child(i)->PreparePass(nullptr, this, fStartView);
  }
}

// The offers go out before the plan is settled, since SettlePass needs to know which were
// accepted; accepted[i] answers offers[i].
void CartNode::Apply(PassPlan& plan, const SplitRuleImp* given, CartNode* filler) {
  std::vector<bool> accepted(plan.offers.size(), false);
  for (std::size_t i = 0; i < plan.offers.size(); ++i) accepted[i] = Offer(plan.offers[i], given);
  SettlePass(plan, accepted, filler == nullptr ? nullptr : &filler->fViewMarks);
  // The last pass's flags are dropped first, so that none of them survives into a pass whose plan
  // does not ask for it.
  ClearFlags(kPassFlags);
  SetFlags(plan.flags);
  fViewMarks.swap(plan.marks);
  fStartView = plan.startView;
  fRoutingStartView = plan.routingStartView;
}

// Returns true once at least one predictor accepts, but keeps going through the view, because each
// eligible predictor needs its own BeginPass.
bool CartNode::Offer(const PassOffer& offer, const SplitRuleImp* given) {
  const dqg_800::ViewTemplate* t = Template(offer.view);
  auto* rule = const_cast<SplitRuleImp*>(offer.primaryRule ? Primary() : given);
  bool accepted = false;
  for (std::int32_t code : t->GetPredictorCodes()) {
    // Template codes count from 1 and variables from 0, so code 5 is variable 4.
    const int v = code - 1;
    if ((offer.only >= 0 && v != offer.only) || v == offer.except) continue;
    StatPredictor* p = GetPredictorObject(v);
    if (p == nullptr || (offer.nominalOnly && !IsNominal(v))) continue;
    // A role of 0 leaves the choice to the variable: nominal ones search, the rest tally.
    const int role =
        offer.role != 0 ? offer.role : (IsNominal(v) ? Bit::RoleSearch : Bit::RoleTally);
    if (p->BeginPass(const_cast<dqg_800::ViewTemplate*>(t), role, rule, offer.primaryHasMissing)) {
      accepted = true;
    }
  }
  return accepted;
}

}  // namespace cart_800
