#include "cart/reg_ord_predictor.h"

#include <algorithm>

#include "cartree/missing.h"
#include "foundation/tolerances.h"
#include "statcore/stat_reg_info_imp.h"
#include "storage/observation.h"

namespace cart_800 {

RegOrdPredictor::RegOrdPredictor() : OrdPredictor(PredictorKind::kRegOrd), fpRootSummary(nullptr) {
  ResetSweep();
}

RegOrdPredictor::~RegOrdPredictor() {}

void RegOrdPredictor::ResetSweep() {
  fSweep.fill(Moments());
  fScale = 0.0;
  fLastValue = tree_800::SystemMissing();
  fRunningDiff = fMaxDiff = fMinDiff = 0.0;
  fLeftPrimaryWeight = fRightPrimaryWeight = 0.0;
  fDefaultAgreement = -1.0;
  fGivenBound = 0.0;
  StopGiven();
}

void RegOrdPredictor::CopyFrom(const statcom_800::StatPredictor& prototype) {
  OrdPredictor::CopyFrom(prototype);
  const auto* reg = dynamic_cast<const RegOrdPredictor*>(&prototype);
  fpRootSummary = reg != nullptr ? reg->fpRootSummary : nullptr;
  fTally = Moments();
  ResetSweep();
}

statcom_800::StatPredictor* RegOrdPredictor::Clone() const {
  auto* copy = new RegOrdPredictor();
  copy->CopyFrom(*this);
  return copy;
}

double RegOrdPredictor::RootWeight() const {
  return fpRootSummary != nullptr ? fpRootSummary->GetWeightedCount() : 0.0;
}

bool RegOrdPredictor::BeginPass(dqg_800::ViewTemplate* view, int role,
                                tree_800::SplitRuleImp* givenRule, bool primaryHasMissing) {
  (void)primaryHasMissing;
  // An ordered predictor tallies in a pass of its own before anything else.
  if (!TallyDone()) role = Bit::RoleTally;
  // Improvements are scaled by the learning sample's weight: without it, or
  // without a primary split to imitate, there is nothing to score.
  if (TallyDone() && !NoSplit() && (role == Bit::RoleSearch || role == Bit::RoleSurrogate)) {
    if (!(RootWeight() > 0.0)) return false;
    if (role == Bit::RoleSurrogate && Describe(givenRule).rule == nullptr) return false;
  }
  if (!BeginCommon(view, role, givenRule)) return false;
  ResetSweep();
  if (HasRole(Bit::RoleTally)) {
    fTally = Moments();
  }
  if (HasRole(Bit::RoleSearch)) {
    fScale = RootWeight();
    fLastValue = fRangeLow;
    StartCandidates(false);
    StartGiven();
  }
  if (HasRole(Bit::RoleSurrogate)) {
    fScale = RootWeight();
    fMaxDiff = -fScale;
    fMinDiff = fScale;
    fDefaultAgreement = fGiven.majorityShare;
    StartCandidates(true);
  }
  return true;
}

bool RegOrdPredictor::Step(double x, double target, double weight, int primaryBranch) {
  if (HasRole(Bit::RoleTally)) {
    TallyRange(x);
    fTally.Add(target, weight, 1.0);
    return true;
  }
  if (HasRole(Bit::RoleSearch) && fHasBest) return SearchStep(x, target, weight);
  if (HasRole(Bit::RoleSurrogate) && fHasReverse) {
    return SurrogateStep(x, target, weight, primaryBranch);
  }
  return true;
}

bool RegOrdPredictor::SearchStep(double x, double y, double w) {
  Moments& left = fSweep[0];
  return SearchSweep(
      x, fLastValue, [&] { return fTally.Improvement(left, fScale); },
      [&](int& child, double& share) { fTally.Majority(left, child, share); },
      [&] { left.Add(y, w, 1.0); });
}

bool RegOrdPredictor::SurrogateStep(double x, double y, double w, int b) {
  SurrogateBoundary(
      x, fLastValue,
      // No tolerance here: the first cut reaching a running extreme keeps it.
      [&](bool& same, bool& reverse) {
        same = fRunningDiff > fMaxDiff;
        if (same) fMaxDiff = fRunningDiff;
        reverse = fRunningDiff < fMinDiff;
        if (reverse) fMinDiff = fRunningDiff;
      },
      [&] { fSweep[1] = fSweep[0]; }, [&] { fSweep[2] = fSweep[0]; });
  fSweep[0].Add(y, w, 1.0);
  if (b == 0) {
    fLeftPrimaryWeight += w;
    fRunningDiff += w;
  } else if (b == 1) {
    fRightPrimaryWeight += w;
    fRunningDiff -= w;
  }
  return true;
}

bool RegOrdPredictor::TakeCandidate(OrdCandidate& out) {
  if (HasRole(Bit::RoleSurrogate)) {
    const bool found = TakeSurrogate(out);
    DropCandidates();
    return found;
  }
  return OrdPredictor::TakeCandidate(out);
}

bool RegOrdPredictor::TakeSurrogate(OrdCandidate& out) {
  if (!fHasBest || !fHasReverse) return false;
  const double wl = fLeftPrimaryWeight;
  const double wr = fRightPrimaryWeight;
  if (!(wl + wr > 0.0)) return false;
  const double f = fDefaultAgreement;
  // A primary split with (next to) no minority side leaves no error for a
  // surrogate to remove.
  if (!(1.0 - f > VxTree_800::kTolerance)) return false;
  // Ties go to the reverse direction.
  const bool same = fMaxDiff + fMinDiff > wl - wr;
  const double agreement = same ? (wr + fMaxDiff) / (wl + wr) : 1.0 - (wr + fMinDiff) / (wl + wr);
  const double association = (agreement - f) / (1.0 - f);
  const OrdCandidate& chosen = same ? fBest : fReverse;
  if (!(association > VxTree_800::kTolerance) || !chosen.hasCut) return false;

  // The surrogate scored as a split of its own, over every observation valid
  // on its variable, whatever the primary does with it.
  const Moments& total = fSweep[0];
  const Moments& below = fSweep[same ? 1 : 2];
  int child = -1;
  double share = 0.0;
  total.Majority(below, child, share);
  out = OrdCandidate();
  out.cut = chosen.cut;
  out.hasCut = true;
  out.swapped = !same;
  out.association = association;
  out.improvement = std::max(0.0, total.Improvement(below, fScale));
  // The side at or below the cut is child 1 of a swapped rule.
  out.majorityChild = same ? child : 1 - child;
  out.majorityShare = share;
  return true;
}

void RegOrdPredictor::EndPass(dqg_800::ViewTemplate* view) {
  if (view == nullptr || !IsBoundTo(view)) return;
  ResetSweep();
  OrdPredictor::EndPass(view);
}

}  // namespace cart_800
