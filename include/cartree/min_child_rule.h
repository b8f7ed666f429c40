// What the growth does with a split that would leave a child with fewer
// training cases than the stopping rule's minimum child cases, or a smaller
// share of the root's cases than its minimum child percent. Every algorithm
// settings object made by the factory holds one of these; a host reaches it
// with GetMinChildRule and changes it in place:
//
//   tree_800::MinChildRule* rule = tree_800::GetMinChildRule(*settings);
//   rule->SetMode(tree_800::RestrictSmallChild);
//
// UndoSmallChild (the default): the node's best split is made and, when a
// child is too small, undone; the node becomes a leaf, even when another
// split would have left both children large enough.
//
// RestrictSmallChild: the search does not consider a cut or a grouping that
// leaves a side too small, and takes the best of the others, for the primary
// split and the competitors alike; the node becomes a leaf only when no
// split is left. A side's size is the frequency-weighted count of the node's
// records with a valid value of the split's variable that go to it; records
// missing the value, routed later by surrogates or the majority branch, can
// only add to it. Surrogates are not restricted: they only route the records
// the primary split cannot place.
#ifndef CARTREE_MIN_CHILD_RULE_H
#define CARTREE_MIN_CHILD_RULE_H

#include "cartree/export.h"

namespace tree_800 {

class AlgSettings;

// What GetMode() answers.
enum MinChildMode : int { UndoSmallChild = 0, RestrictSmallChild = 1 };

class CARTREE_INTERFACE MinChildRule {
 public:
  virtual ~MinChildRule() {}
  // A deep copy, owned by the caller.
  virtual MinChildRule* Clone() const = 0;
  virtual int GetMode() const = 0;
  // Accepts UndoSmallChild and RestrictSmallChild; false, and no change, for
  // any other value.
  virtual bool SetMode(int mode) = 0;
};

// The minimum child rule held by `settings` (and copied with them), or null
// for settings of a class the factory does not make.
CARTREE_API MinChildRule* GetMinChildRule(AlgSettings& settings);
CARTREE_API const MinChildRule* GetMinChildRule(const AlgSettings& settings);

}  // namespace tree_800

#endif
