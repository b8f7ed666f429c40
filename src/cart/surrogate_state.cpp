/*
 * Builds the record of a surrogate search and turns its finished sweep into a result. The caller
 * fills the primary sums and moves the running difference with AddDifference, Step tracks that
 * difference's extremes, and Choose reads them last.
 */
#include "cart/surrogate_state.h"

#include <algorithm>
#include <cmath>

#include "foundation/tolerances.h"

namespace cart_800 {

using VxTree_800::kTolerance;

// A null pairTotals leaves fPairTotals empty, which makes Agreement return 0. The later vectors
// take their size from fLeftPrimary, so it must stay declared before them.
SurrogateState::SurrogateState(const double* priors, const double* pairTotals, int classCount,
                               double defaultAgreement, bool keepBest)
    : fMinDiff(1.0),
      fMaxDiff(-1.0),
      fDefaultAgreement(defaultAgreement),
      fpPriors(priors),
      fPairTotals(pairTotals,
                  pairTotals == nullptr ? pairTotals : pairTotals + std::max(classCount, 0)),
      fLeftPrimary(static_cast<std::size_t>(std::max(classCount, 0))),
      fRightPrimary(fLeftPrimary.size()),
      fRunningDiff(fLeftPrimary.size()),
      fBestLeft(keepBest ? 2 * fLeftPrimary.size() : 0),
      fValidTotals(keepBest ? fLeftPrimary.size() : 0),
      fKeepBest(keepBest),
      fClassCount(std::max(classCount, 0)) {}

double SurrogateState::Choose(bool preferSame, bool& sameDirection) const {
  const double pl = Agreement(fLeftPrimary);
  const double pr = Agreement(fRightPrimary);
  double same = pr;
  double reverse = pl;
  if (pl + pr > 0.0) {
    const double f = fDefaultAgreement;
    // A primary split with (next to) no minority side leaves no error for a
    // surrogate to remove; dividing by 1 - f would only blow up rounding.
    if (!(1.0 - f > kTolerance)) {
      sameDirection = true;
      return 0.0;
    }
    // Share of the majority rule's error removed: pl 0.4, pr 0.6, fMaxDiff 0.3, fMinDiff -0.1 and
    // f 0.6 give same 0.75 and reverse -0.25.
    same = ((pr + fMaxDiff) / (pl + pr) - f) / (1.0 - f);
    reverse = ((pl - fMinDiff) / (pl + pr) - f) / (1.0 - f);
  }
  // On a near tie the caller's preference decides, not rounding: the other direction drops to -1
  // and loses the comparison below.
  if (same > kTolerance && VxTree_800::WithinTolerance(same, reverse)) {
    if (preferSame) {
      reverse = -1.0;
    } else {
      same = -1.0;
    }
  }
  double association = 0.0;
  sameDirection = true;
  if (reverse < same) {
    if (same > kTolerance) association = same;
  } else if (reverse > kTolerance) {
    association = reverse;
    sameDirection = false;
  }
  return association;
}

// Leaving with the same weights undoes an earlier entry exactly, as the sums do not round.
void SurrogateState::AddDifference(const double* left, const double* right, bool leaving) {
  for (int j = 0; j < fClassCount; ++j) {
    VxTree_800::ExactSum& d = fRunningDiff[static_cast<std::size_t>(j)];
    if (leaving) {
      d.Subtract(left[j]);
      d.Add(right[j]);
    } else {
      d.Add(left[j]);
      d.Subtract(right[j]);
    }
  }
}

void SurrogateState::ClearDifference() {
  for (VxTree_800::ExactSum& d : fRunningDiff) d.Clear();
}

}  // namespace cart_800
