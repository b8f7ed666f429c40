#include "cart/reg_ord_predictor.h"

#include "foundation/tolerances.h"
#include "statcore/stat_reg_info_imp.h"

namespace cart_800 {

RegOrdPredictor::RegOrdPredictor() : OrdPredictor(PredictorKind::kRegOrd), fpRootSummary(nullptr) {
  ResetSweep();
}

RegOrdPredictor::~RegOrdPredictor() {}

void RegOrdPredictor::ResetSweep() {
  fSearch = RegCriterion();
  fBelow.fill(Moments());
  fScale = 0.0;
  fRunningDiff.Clear();
  fMaxDiff = fMinDiff = 0.0;
  fLeftPrimaryWeight.Clear();
  fRightPrimaryWeight.Clear();
  fDefaultAgreement = -1.0;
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
    fTallyCount.Clear();
  }
  if (HasRole(Bit::RoleSearch)) {
    fScale = RootWeight();
    fSearch = RegCriterion(fTally, fScale);
    StartSearch();
  }
  if (HasRole(Bit::RoleSurrogate)) {
    fScale = RootWeight();
    fMaxDiff = -fScale;
    fMinDiff = fScale;
    fDefaultAgreement = fGiven.majorityShare;
    StartSurrogate();
  }
  return true;
}

bool RegOrdPredictor::Step(double x, double target, double weight, double count,
                           int primaryBranch) {
  if (HasRole(Bit::RoleTally)) {
    TallyRange(x, count);
    fTally.Add(target, weight, 1.0);
    return true;
  }
  if (Searching()) return SearchSweep(fSearch, x, target, weight, count);
  if (Imitating()) return SurrogateStep(x, target, weight, primaryBranch);
  return true;
}

bool RegOrdPredictor::SurrogateStep(double x, double y, double w, int b) {
  SurrogateBoundary(
      x,
      // The running extremes are exact sums of the records' weights, read
      // once: they take no tolerance, and the first cut reaching an extreme
      // keeps it.
      [&](bool& same, bool& reverse) {
        const double diff = fRunningDiff.Read();
        same = diff > fMaxDiff;
        if (same) fMaxDiff = diff;
        reverse = diff < fMinDiff;
        if (reverse) fMinDiff = diff;
      },
      [&] { fBelow[1] = fBelow[0]; }, [&] { fBelow[2] = fBelow[0]; });
  fBelow[0].Add(y, w, 1.0);
  if (b == 0) {
    fLeftPrimaryWeight.Add(w);
    fRunningDiff.Add(w);
  } else if (b == 1) {
    fRightPrimaryWeight.Add(w);
    fRunningDiff.Subtract(w);
  }
  return true;
}

bool RegOrdPredictor::TakeSurrogate(OrdCandidate& out) {
  const double wl = fLeftPrimaryWeight.Read();
  const double wr = fRightPrimaryWeight.Read();
  if (!(wl + wr > 0.0)) return false;
  const double f = fDefaultAgreement;
  // A primary split with (next to) no minority side leaves no error for a
  // surrogate to remove.
  if (!(1.0 - f > VxTree_800::kTolerance)) return false;
  // Tie rule. Without priors the two agreements, (WR + maxDiff) / W for the
  // same direction and 1 - (WR + minDiff) / W for the reverse, differ only
  // through sums of the records' weights, compared directly: exact for
  // whole-number weights (and independent of the order of the records for
  // any weights), so an equal pair is a true tie rather than
  // rounding, and neither a tolerance band nor the classification rule's
  // tie-break by sweep position is called for. A true tie goes to the
  // reverse direction; changing that would move the surrogates, and so the
  // routing of missing values, of trees grown before.
  const bool same = fMaxDiff + fMinDiff > wl - wr;
  const double agreement = same ? (wr + fMaxDiff) / (wl + wr) : 1.0 - (wr + fMinDiff) / (wl + wr);
  const double association = (agreement - f) / (1.0 - f);
  if (!(association > VxTree_800::kTolerance)) return false;
  // fBelow[0] now holds every accepted observation.
  return MakeSurrogate(RegCriterion(fBelow[0], fScale, fBelow[same ? 1 : 2]), same, association,
                       out);
}

void RegOrdPredictor::EndPass(dqg_800::ViewTemplate* view) {
  if (view == nullptr || !IsBoundTo(view)) return;
  ResetSweep();
  OrdPredictor::EndPass(view);
}

}  // namespace cart_800
