/*
 * Keeps an ordered predictor's value range and the state of its current sweep, and turns the best
 * cut into a split rule. StartSearch or StartSurrogate clears the candidates and sets the mode;
 * TakeResult gets the winner through TakeCandidate, which ends the sweep. EndPass ends it too, so
 * a result has to be taken first.
 */
#include "cart/ord_predictor.h"

#include "cartree/variable_settings.h"
#include "foundation/tolerances.h"
#include "model/o_split_rule.h"

namespace cart_800 {

OrdPredictor::OrdPredictor(PredictorKind kind)
    : CartPredictor(kind),
      fRangeLow(0.0),
      fRangeHigh(0.0),
      fRangeBits(0),
      fLastValue(VxTree_800::kSystemMissing),
      fCountsExact(false),
      fSweep(Sweep::kNone),
      fGivenBound(0.0),
      fGivenPending(false),
      fGivenScored(false) {}

OrdPredictor::~OrdPredictor() {}

bool OrdPredictor::GetRange(double& low, double& high) const {
  if ((fRangeBits & kRangeSet) != kRangeSet) return false;
  low = fRangeLow;
  high = fRangeHigh;
  return true;
}

void OrdPredictor::CopyFrom(const statcom_800::StatPredictor& prototype) {
  CartPredictor::CopyFrom(prototype);
  const auto* ord = dynamic_cast<const OrdPredictor*>(&prototype);
  // Only the continuous flag carries over; the range bits drop out, so GetRange fails until a
  // range is set anew.
  fRangeBits = ord != nullptr ? (ord->fRangeBits & kContinuous) : 0;
  fRangeLow = fRangeHigh = 0.0;
  fTallyCount.Clear();
  StopSweep();
}

void OrdPredictor::Bind(int variableIndex, tree_800::AlgSettings* settings) {
  CartPredictor::Bind(variableIndex, settings);
  if (fLevel == tree_800::Continuous) {
    fRangeBits |= kContinuous;
  } else {
    fRangeBits &= ~kContinuous;
  }
}

bool OrdPredictor::ContainsValue(double value) const {
  // Both ends are shifted down by the tolerance: for a range of 0 to 10, 0 passes and 10 does not.
  return fRangeLow - VxTree_800::kTolerance < value && value < fRangeHigh - VxTree_800::kTolerance;
}

void OrdPredictor::StartSearch() {
  fBest = OrdCandidate();
  fReverse = OrdCandidate();
  fSweep = Sweep::kSearch;
  fLastValue = fRangeLow;
  fLeftCount.Clear();
  // The limit is 2^53, up to which a double holds every whole number; 2^53 + 1 would round back to
  // 2^53.
  fCountsExact = !fTallyCount.IsWide() && fTallyCount.Read() < 9007199254740992.0;
  fMinimum = SearchMinimum();
  StartGiven();
}

void OrdPredictor::StartSurrogate() {
  fBest = OrdCandidate();
  fReverse = OrdCandidate();
  fSweep = Sweep::kSurrogate;
  fLastValue = VxTree_800::kSystemMissing;
  fGivenPending = fGivenScored = false;
}

void OrdPredictor::StopSweep() {
  fSweep = Sweep::kNone;
  fGivenPending = fGivenScored = false;
}

bool OrdPredictor::TakeCandidate(OrdCandidate& out) {
  bool found = false;
  if (Searching()) {
    found = fBest.hasCut && fBest.improvement >= 0.0;
    if (found) out = fBest;
  } else if (Imitating()) {
    found = TakeSurrogate(out);
  }
  StopSweep();
  return found;
}

// Returns a new rule for the caller to own, or null for another view or when no cut was found.
tree_800::SplitRuleImp* OrdPredictor::TakeResult(dqg_800::ViewTemplate* view) {
  if (view == nullptr || !IsBoundTo(view)) return nullptr;
  const bool surrogate = HasRole(Bit::RoleSurrogate);
  OrdCandidate c;
  if (!TakeCandidate(c)) return nullptr;
  auto* rule = new tree_800::OSplitRule(fMissingValue, fVariableIndex);
  rule->SetCut(c.cut);
  if (c.swapped) rule->SwapChildren();
  rule->SetStatistic(tree_800::ImprovementStatistic, c.improvement);
  if (surrogate) rule->SetStatistic(tree_800::AssociationStatistic, c.association);
  rule->SetMajority(c.majorityChild, c.majorityShare);
  return rule;
}

void OrdPredictor::EndPass(dqg_800::ViewTemplate* view) {
  if (view == nullptr || !IsBoundTo(view)) return;
  if (HasRole(Bit::RoleTally)) {
    // A range no wider than the tolerance leaves nothing to cut: a predictor seen only at 5 has
    // equal ends and is marked NoSplit.
    if ((fRangeBits & kRangeSet) != kRangeSet || fRangeHigh <= fRangeLow + VxTree_800::kTolerance) {
      fState |= Bit::NoSplit;
    }
  }
  StopSweep();
  CartPredictor::EndPass(view);
}

}  // namespace cart_800
