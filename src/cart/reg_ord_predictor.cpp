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
  fGivenPending = fGivenScored = false;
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
    // A host rule without a cut only names the variable: the search then
    // finds the cut as usual.
    fGivenPending = fGiven.rule != nullptr && fGiven.hostGiven && fGiven.hasCut;
    fGivenBound = fGiven.firstBound;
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

void RegOrdPredictor::Record(double score, double cut) {
  fBest.improvement = score;
  fBest.cut = cut;
  fBest.hasCut = true;
  fTally.Majority(fSweep[0], fBest.majorityChild, fBest.majorityShare);
}

bool RegOrdPredictor::SearchStep(double x, double y, double w) {
  Moments& left = fSweep[0];
  // Everything before x is on the left: the sides are the split at the
  // boundary between the previous distinct value and x.
  if (x > fLastValue) {
    if (!fGivenScored) {
      const double score = fTally.Improvement(left, fScale);
      if (VxTree_800::BeatsBest(score, fBest.improvement)) Record(score, CutBetween(fLastValue, x));
    }
    fLastValue = x;
  }
  // The host's cut is scored as the partition {<= cut} against {> cut}, also
  // when only the node's largest value lies above it.
  if (fGivenPending && x > fGivenBound) {
    fGivenPending = false;
    fGivenScored = true;
    Record(fTally.Improvement(left, fScale), fGivenBound);
  }
  if (fGivenScored) return true;
  // The largest value never goes left, and nothing above it can follow.
  if (!(x < fRangeHigh)) return false;
  left.Add(y, w, 1.0);
  return true;
}

bool RegOrdPredictor::SurrogateStep(double x, double y, double w, int b) {
  if (fLastValue == tree_800::SystemMissing()) fLastValue = x;
  if (x > fLastValue) {
    // No tolerance here: the first cut reaching a running extreme keeps it.
    const double cut = CutBetween(fLastValue, x);
    if (fRunningDiff > fMaxDiff) {
      fMaxDiff = fRunningDiff;
      fBest.cut = cut;
      fBest.hasCut = true;
      fSweep[1] = fSweep[0];
    }
    if (fRunningDiff < fMinDiff) {
      fMinDiff = fRunningDiff;
      fReverse.cut = cut;
      fReverse.hasCut = true;
      fSweep[2] = fSweep[0];
    }
    fLastValue = x;
  }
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
