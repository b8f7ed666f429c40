// An ordinal or continuous predictor: split by a cut point. While tallying it
// learns the range of its values in the node; its search and surrogate passes
// read the view sorted by the variable, so the values arrive in ascending
// order and one sweep sees every boundary between two distinct values.
//
// A cut between the distinct values a < b is the midpoint for a continuous
// variable and a itself for an ordinal one; values <= cut go left (child 0).
#ifndef CARTREE_CART_ORD_PREDICTOR_H
#define CARTREE_CART_ORD_PREDICTOR_H

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "cart/cart_predictor.h"
#include "foundation/exact_sum.h"
#include "foundation/system_missing.h"
#include "foundation/tolerances.h"

namespace tree_800 {
class OSplitRule;
}

namespace cart_800 {

// The fields of a candidate cut rule the sweeps write, kept as plain values
// while the pass runs; the split rule is made when the node takes the result.
struct OrdCandidate {
  double improvement = -1.0;
  double association = -1.0;
  double cut = 0.0;
  bool hasCut = false;
  bool swapped = false;  // values <= cut go to child 1
  int majorityChild = -1;
  double majorityShare = -1.0;
};

class OrdPredictor : public CartPredictor {
 public:
  // rangeBits: bits 0 and 1 together when the range holds a value, bit 2 for
  // a continuous variable.
  static constexpr std::int32_t kRangeSet = 0x3;
  static constexpr std::int32_t kContinuous = 0x4;

  explicit OrdPredictor(PredictorKind kind);
  ~OrdPredictor() override;

  bool GetRange(double& low, double& high) const override;
  void CopyFrom(const statcom_800::StatPredictor& prototype) override;
  void Bind(int variableIndex, tree_800::AlgSettings* settings) override;
  bool ContainsValue(double value) const override;
  void EndPass(dqg_800::ViewTemplate* view) override;
  tree_800::SplitRuleImp* TakeResult(dqg_800::ViewTemplate* view) override;

  bool IsContinuous() const { return (fRangeBits & kContinuous) != 0; }
  // The cut between two adjacent distinct values a < b of the node. The
  // midpoint of two neighbouring doubles can round up to b, which would send
  // b left; the cut then falls back to a. Near the largest doubles the sum
  // overflows, and only there the halves are added instead (halving first
  // would round odd subnormals).
  double CutBetween(double a, double b) const {
    if (!IsContinuous()) return a;
    double mid = (a + b) * 0.5;
    if (!std::isfinite(mid)) mid = a * 0.5 + b * 0.5;
    return mid < b && mid >= a ? mid : a;
  }

  // The candidate the running sweep produced, handed over as a plain record
  // (TakeResult makes the rule from it), and the end of the sweep: false
  // when there is none.
  bool TakeCandidate(OrdCandidate& out);

 protected:
  // The tally's part of every accepted value, with its count (FW). A NaN has
  // no place in a range, but counts: routing sends it right.
  void TallyRange(double x, double count) {
    fTallyCount.Add(count);
    if (x != x) return;
    if ((fRangeBits & kRangeSet) != kRangeSet) {
      fRangeLow = fRangeHigh = x;
      fRangeBits |= kRangeSet;
    } else if (x < fRangeLow) {
      fRangeLow = x;
    } else if (x > fRangeHigh) {
      fRangeHigh = x;
    }
  }

  // The one guard of a running sweep: a search or surrogate pass began and
  // its candidate has not been taken yet. A pass steps its sweep only while
  // it runs; before, after and in a tally pass the steps do nothing.
  bool Searching() const { return fSweep == Sweep::kSearch; }
  bool Imitating() const { return fSweep == Sweep::kSurrogate; }
  // A search sweep starts at the bottom of the node's range: the first value
  // opens no boundary below it.
  void StartSearch();
  // A surrogate sweep starts unset: its first value opens it.
  void StartSurrogate();
  void StopSweep();

  // The surrogate of the running surrogate sweep, when one imitates the
  // primary split well enough.
  virtual bool TakeSurrogate(OrdCandidate& out) = 0;

  // One step of the search sweep of every ordered predictor, for a value x of
  // the sorted view (ascending) with its target, weight and count; the
  // criterion (cart/sweep_criterion.h) holds the two sides. False when x is
  // the range's top.
  template <typename Criterion>
  bool SearchSweep(Criterion& criterion, double x, double target, double weight, double count) {
    // Everything before x is on the left: the sides are the split at the
    // boundary between the previous distinct value and x, evaluated once per
    // boundary, never between equal values. A restricted search passes over
    // a boundary that leaves either side too small.
    if (x > fLastValue) {
      if (!fGivenScored && (!fMinimum.Active() ||
                            fMinimum.Allows(fLeftCount.Read(), VxTree_800::ExactSum::Difference(
                                                                   fTallyCount, fLeftCount)))) {
        const double s = criterion.Improvement();
        if (VxTree_800::BeatsBest(s, fBest.improvement)) {
          KeepBest(s, CutBetween(fLastValue, x), criterion);
        }
      }
      fLastValue = x;
    }
    // The host's cut is scored as the partition {<= cut} against {> cut},
    // also when only the node's largest value lies above it.
    if (fGivenPending && x > fGivenBound) {
      fGivenPending = false;
      fGivenScored = true;
      KeepBest(criterion.Improvement(), fGivenBound, criterion);
    }
    if (fGivenScored) return true;
    // The largest value never goes left, and nothing above it can follow (a
    // NaN fails the test too: routing sends it right).
    if (!(x < fRangeHigh)) return false;
    criterion.Update(target, weight);
    // Only the minimum child rule reads the count. Counts are whole numbers
    // (the loader rounds the frequency weights): below a tally of 2^53 no
    // partial sum rounds.
    if (fMinimum.Active()) {
      if (fCountsExact) {
        fLeftCount.AddExact(count);
      } else {
        fLeftCount.Add(count);
      }
    }
    return true;
  }

  // The boundary part of the surrogate sweep: at each boundary between
  // distinct values, step() says whether the cut there is the best of the
  // same direction and of the reverse direction so far, which keepSame() and
  // keepReverse() then note along with the cut.
  template <typename Step, typename KeepSame, typename KeepReverse>
  void SurrogateBoundary(double x, Step step, KeepSame keepSame, KeepReverse keepReverse) {
    if (fLastValue == VxTree_800::kSystemMissing) fLastValue = x;
    if (!(x > fLastValue)) return;
    bool same = false;
    bool reverse = false;
    step(same, reverse);
    const double cut = CutBetween(fLastValue, x);
    if (same) {
      fBest.cut = cut;
      fBest.hasCut = true;
      keepSame();
    }
    if (reverse) {
      fReverse.cut = cut;
      fReverse.hasCut = true;
      keepReverse();
    }
    fLastValue = x;
  }

  // The surrogate of the chosen direction (same: values at or below the cut
  // go left) with its association, scored by `split`: every observation
  // valid on the variable, whatever the primary does with it, split at the
  // chosen cut with the side at or below it on the left.
  template <typename Criterion>
  bool MakeSurrogate(const Criterion& split, bool same, double association, OrdCandidate& out) {
    const OrdCandidate& chosen = same ? fBest : fReverse;
    if (!chosen.hasCut) return false;
    int child = -1;
    double share = 0.0;
    split.Majority(child, share);
    out = OrdCandidate();
    out.cut = chosen.cut;
    out.hasCut = true;
    out.swapped = !same;
    out.association = association;
    out.improvement = std::max(0.0, split.Improvement());
    // The side at or below the cut is child 1 of a swapped rule.
    out.majorityChild = same ? child : 1 - child;
    out.majorityShare = share;
    return true;
  }

  double fRangeLow;
  double fRangeHigh;
  std::int32_t fRangeBits;
  VxTree_800::ExactSum fTallyCount;  // FW of the node's valid values, from the tally
  OrdCandidate fBest;                // the best rule of the search, or the same-direction surrogate
  OrdCandidate fReverse;             // the reverse surrogate

 private:
  enum class Sweep : std::uint8_t { kNone, kSearch, kSurrogate };

  // A search pass with a host's rule that has a cut scores that cut once,
  // when the sweep first passes it, and nothing else; without a cut the rule
  // only names the variable and the search finds the cut as usual.
  void StartGiven() {
    fGivenPending = fGiven.rule != nullptr && fGiven.hostGiven && fGiven.hasCut;
    fGivenBound = fGiven.firstBound;
    fGivenScored = false;
  }

  template <typename Criterion>
  void KeepBest(double score, double cut, const Criterion& criterion) {
    fBest.improvement = score;
    fBest.cut = cut;
    fBest.hasCut = true;
    int child = -1;
    double share = 0.0;
    criterion.Majority(child, share);
    fBest.majorityChild = child;
    fBest.majorityShare = share;
  }

  double fLastValue;                // the previous distinct value of the running sweep
  VxTree_800::ExactSum fLeftCount;  // FW on the left of the running search, with a minimum
  bool fCountsExact;                // the tally's count is plain and below 2^53
  ChildMinimum fMinimum;            // of the running search
  Sweep fSweep;
  double fGivenBound;
  bool fGivenPending;
  bool fGivenScored;
};

}  // namespace cart_800

#endif
