// An ordinal or continuous predictor: split by a cut point. While tallying it
// learns the range of its values in the node; its search and surrogate passes
// read the view sorted by the variable, so the values arrive in ascending
// order and one sweep sees every boundary between two distinct values.
//
// A cut between the distinct values a < b is the midpoint for a continuous
// variable and a itself for an ordinal one; values <= cut go left (child 0).
#ifndef CARTREE_CART_ORD_PREDICTOR_H
#define CARTREE_CART_ORD_PREDICTOR_H

#include <cstdint>
#include <memory>

#include "cart/cart_predictor.h"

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
  double RangeLow() const { return fRangeLow; }
  double RangeHigh() const { return fRangeHigh; }
  // The cut between two adjacent distinct values a < b of the node. The
  // midpoint of two neighbouring doubles can round up to b, which would send
  // b left; the cut then falls back to a.
  double CutBetween(double a, double b) const {
    if (!IsContinuous()) return a;
    const double mid = a * 0.5 + b * 0.5;  // no overflow near the largest doubles
    return mid < b && mid >= a ? mid : a;
  }

  // The candidate the current role produced, handed over as a plain record
  // (TakeResult makes the rule from it): false when there is none.
  virtual bool TakeCandidate(OrdCandidate& out);

 protected:
  // The tally's part of every accepted value. A NaN has no place in a range.
  void TallyRange(double x) {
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
  void StartCandidates(bool reverseToo);
  void DropCandidates() { fHasBest = fHasReverse = false; }

  double fRangeLow;
  double fRangeHigh;
  std::int32_t fRangeBits;
  OrdCandidate fBest;     // the best rule of the search, or the same-direction surrogate
  OrdCandidate fReverse;  // the reverse surrogate
  bool fHasBest;
  bool fHasReverse;
};

}  // namespace cart_800

#endif
