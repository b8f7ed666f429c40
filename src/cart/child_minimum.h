// The stopping rule's minimum child size as a restricted search applies it
// (RestrictSmallChild of cartree/min_child_rule.h): a side is too small by
// exactly the test the child check of a made split uses, on the side's
// frequency-weighted count of valid records. Read once when a search starts,
// so that the sweeps ask no settings per boundary.
#ifndef CARTREE_CART_CHILD_MINIMUM_H
#define CARTREE_CART_CHILD_MINIMUM_H

namespace tree_800 {
class AlgSettings;
class Node;
}  // namespace tree_800

namespace cart_800 {

class ChildMinimum {
 public:
  // Inactive: every side is large enough.
  ChildMinimum() = default;
  // Active when the settings' minimum child rule restricts the search;
  // root: the tree's root node, whose training count the percentage is of.
  ChildMinimum(const tree_800::AlgSettings* settings, const tree_800::Node* root);

  bool Active() const { return fActive; }
  bool TooSmall(double count) const {
    return count < fMinCases || (fRootCount > 0.0 && count / fRootCount < fMinPercent / 100.0);
  }
  // Whether a split with these side counts may be considered.
  bool Allows(double left, double right) const {
    return !fActive || (!TooSmall(left) && !TooSmall(right));
  }

 private:
  bool fActive = false;
  double fMinCases = 0.0;
  double fMinPercent = 0.0;
  double fRootCount = 0.0;
};

}  // namespace cart_800

#endif
