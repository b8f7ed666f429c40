// The running record of a surrogate search: how well cuts on the surrogate's
// variable reproduce the node's primary split, one class at a time.
//
// Agreement(a) = sum over classes j with N_j > 0 of prior_j * a_j / N_j, with
// N the learning-sample weights valid on both the surrogate's and the
// primary's variable. With PL = Agreement(leftPrimary), PR =
// Agreement(rightPrimary) and c = Agreement(runningDiff) at a cut, the
// probability that the primary split agrees with "values <= cut go left" is
// PR + c, and with "values <= cut go right" PL - c. The sweep keeps the largest
// c (maxDiff) and the smallest (minDiff); Choose turns them into predictive
// associations against the rule that sends everything to the primary's
// majority child.
#ifndef CARTREE_CART_SURROGATE_STATE_H
#define CARTREE_CART_SURROGATE_STATE_H

#include <cstddef>
#include <vector>

#include "foundation/exact_sum.h"
#include "foundation/tolerances.h"

namespace cart_800 {

class SurrogateState {
 public:
  // priors and pairTotals: classCount entries each; the priors are not
  // owned and kept alive by the caller, the pair totals are copied. keepBest
  // adds the per-class weights the ordered sweep needs to score its chosen
  // cut as a split of its own.
  SurrogateState(const double* priors, const double* pairTotals, int classCount,
                 double defaultAgreement, bool keepBest);

  // Inline: the ordered surrogate sweep scores every boundary with them.
  double Agreement(const double* a) const {
    if (fpPriors == nullptr || fPairTotals.empty()) return 0.0;
    double sum = 0.0;
    for (int j = 0; j < fClassCount; ++j) {
      const double n = fPairTotals[static_cast<std::size_t>(j)];
      if (n > 0.0) sum += fpPriors[j] * a[j] / n;
    }
    return sum;
  }
  // The same of exact sums, each read once.
  double Agreement(const std::vector<VxTree_800::ExactSum>& a) const {
    if (fpPriors == nullptr || fPairTotals.empty()) return 0.0;
    double sum = 0.0;
    for (int j = 0; j < fClassCount; ++j) {
      const double n = fPairTotals[static_cast<std::size_t>(j)];
      const VxTree_800::ExactSum& e = a[static_cast<std::size_t>(j)];
      if (n > 0.0) sum += fpPriors[j] * (fExactAdds ? e.Plain() : e.Read()) / n;
    }
    return sum;
  }

  // Result of Step: which running best the current sweep position improves.
  enum StepResult { kNothing = -1, kSame = 0, kReverse = 1, kBoth = 2 };
  // Scores runningDiff at the current sweep position.
  int Step() {
    const double c = Agreement(fRunningDiff);
    int result = kNothing;
    // Both running extremes must move by more than the tolerance to count.
    if (VxTree_800::StrictlyUndercutsBest(c, fMinDiff)) {
      fMinDiff = c;
      result = kReverse;
    }
    if (VxTree_800::StrictlyBeatsBest(c, fMaxDiff)) {
      fMaxDiff = c;
      result = result == kReverse ? kBoth : kSame;
    }
    return result;
  }

  // The association of the better direction and whether that is "values at
  // or below the cut go left" (same) rather than right (reverse); 0 when
  // neither removes any of the majority rule's error.
  double Choose(bool preferSame, bool& sameDirection) const;

  void AddPrimary(int j, double left, double right) {
    fLeftPrimary[static_cast<std::size_t>(j)].Add(left);
    fRightPrimary[static_cast<std::size_t>(j)].Add(right);
  }
  // Weight w of class j that the primary sends to branch b (0 or 1).
  void AddPrimary(int j, int b, double w) {
    (b == 0 ? fLeftPrimary : fRightPrimary)[static_cast<std::size_t>(j)].Add(w);
  }
  // Adds l_j - r_j, exactly, to runningDiff for every class, or takes it off
  // when leaving.
  void AddDifference(const double* left, const double* right, bool leaving);
  void ClearDifference();

  int ClassCount() const { return fClassCount; }

  double fMinDiff;
  double fMaxDiff;
  double fDefaultAgreement;
  const double* fpPriors;
  std::vector<double> fPairTotals;
  // Sums over the observations, exact so that they do not depend on their
  // order.
  std::vector<VxTree_800::ExactSum> fLeftPrimary;
  std::vector<VxTree_800::ExactSum> fRightPrimary;
  std::vector<VxTree_800::ExactSum> fRunningDiff;
  std::vector<VxTree_800::ExactSum> fBestLeft;     // 2K: same-direction cut, then reverse cut
  std::vector<VxTree_800::ExactSum> fValidTotals;  // every accepted observation, by class
  bool fKeepBest;
  // Set by the owner when no sum of the sweep can round (whole weights with
  // small totals): the adds skip the exactness test.
  bool fExactAdds = false;

 private:
  int fClassCount;
};

}  // namespace cart_800

#endif
