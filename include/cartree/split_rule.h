// A split rule sends a value of one predictor to one of a node's children,
// numbered from 0 (-1 means no child). A host reads a node's rules as copies
// of this handle, and builds a rule of its own to impose a split:
//
//   tree_800::SplitRule rule(*core->GetPredictor(3), 3);
//   rule.SetFromValueSet(left);   // child 0
//   rule.SetFromValueSet(right);  // child 1
//   algorithm->SplitByRule(rule, node);
#ifndef CARTREE_SPLIT_RULE_H
#define CARTREE_SPLIT_RULE_H

#include "cartree/export.h"
#include "cartree/value_sets.h"

namespace tree_800 {

class SplitRuleImp;
class VariableSettings;

// Statistic kinds: the low seven bits name the slot, the higher bits the
// statistic that occupies it.
enum SplitStatisticKind : int {
  ImprovementStatistic = 257,  // the split's improvement, slot 0
  AssociationStatistic = 4098  // a surrogate's association with the primary split, slot 1
};

// Origin bits of a rule.
enum SplitOrigin : int { FoundBySearch = 1, GivenByHost = 2, ChildrenRenumbered = 4 };

class CARTREE_API SplitRule {
 public:
  // An empty rule for the variable at `variable` in the core settings: ordered
  // (cut points) unless the variable's measurement level is nominal.
  SplitRule(const VariableSettings& settings, int variable);
  // Holds a copy of `imp`; a null `imp` gives a handle without a rule, whose
  // reads answer 0, null or false (no child: -1).
  explicit SplitRule(const SplitRuleImp* imp);
  SplitRule(const SplitRule& other);
  SplitRule& operator=(const SplitRule& other);
  virtual ~SplitRule();

  const SplitRuleImp* GetImp() const { return fpImp; }
  SplitRuleImp* GetImp() { return fpImp; }

  // 1 + the largest child index the rule mentions.
  int GetChildCount() const;
  // A new value set (owned by the caller) of the values that go to `child`,
  // or null when the rule cannot describe them.
  ValueSet* GetValueSet(int child) const;
  int GetMissingChild() const;
  // Index of the split variable in the core settings.
  int GetVariable() const;
  // True and the value when a statistic of this kind is stored.
  bool GetStatistic(int kind, double& value) const;
  bool HasOrigin(int bits) const;
  bool HasStatistic(int kind) const;
  // False when the search could not prove this rule the best split of its
  // predictor: a nominal predictor with too many groupings to try, under the
  // exact category search (cartree/category_search.h), gets the best of the
  // groupings it tried. True for every other rule.
  bool IsProvenBest() const;
  // Missing values get a child of their own behind the others when
  // `separate`, else they join the last child.
  void SetMissingChild(bool separate);
  // Adds one child that receives the values of `set`; false, and nothing
  // changes, when the set is of the other kind or does not fit the rule.
  bool SetFromValueSet(const ValueSet& set);

 private:
  SplitRuleImp* fpImp;
};

}  // namespace tree_800

#endif
