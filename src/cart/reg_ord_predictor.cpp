#include "cart/reg_ord_predictor.h"

#include "statcore/observation.h"

namespace cart_800 {

RegOrdPredictor::~RegOrdPredictor() {}

void RegOrdPredictor::CopyFrom(const statcom_800::StatPredictor& prototype) {
  OrdPredictor::CopyFrom(prototype);
  const auto* reg = dynamic_cast<const RegOrdPredictor*>(&prototype);
  fpRootSummary = reg != nullptr ? reg->fpRootSummary : nullptr;
  fTally = Moments();
}

statcom_800::StatPredictor* RegOrdPredictor::Clone() const {
  auto* copy = new RegOrdPredictor();
  copy->CopyFrom(*this);
  return copy;
}

bool RegOrdPredictor::BeginPass(dqg_800::ViewTemplate* view, int role,
                                tree_800::SplitRuleImp* givenRule, bool primaryHasMissing) {
  (void)primaryHasMissing;
  // An ordered predictor tallies in a pass of its own before anything else.
  if (!TallyDone()) role = Bit::RoleTally;
  return BeginCommon(view, role, givenRule);
}

bool RegOrdPredictor::Accept(dqg_800::Observation& obs, int primaryBranch) {
  (void)primaryBranch;
  double x = 0.0;
  if (!ReadValue(obs, x)) return false;
  return Step(x, obs.GetTarget(), obs.GetFrequencyWeight() * obs.GetCaseWeight());
}

bool RegOrdPredictor::Step(double x, double target, double weight) {
  if (HasRole(Bit::RoleTally)) {
    TallyRange(x);
    fTally.Add(target, weight);
  }
  return true;
}

void RegOrdPredictor::EndPass(dqg_800::ViewTemplate* view) {
  if (view == nullptr || !IsBoundTo(view)) return;
  OrdPredictor::EndPass(view);
}

}  // namespace cart_800
