// Split rule of a nominal variable: a table from category code to child.
// Codes the table does not assign, and every value that is not a whole
// number inside it, go to the missing child.
#ifndef CARTREE_MODEL_N_SPLIT_RULE_H
#define CARTREE_MODEL_N_SPLIT_RULE_H

#include <cstdint>
#include <vector>

#include "model/split_rule_imp.h"

namespace tree_800 {

class NSplitRule : public SplitRuleImp {
 public:
  // `categoryCount` entries, none assigned.
  NSplitRule(int variable, int categoryCount);
  NSplitRule(const NSplitRule& other);
  ~NSplitRule() override;

  int GetChildCount() const override;
  // The assigned categories of `child` in ascending order; null when none.
  ValueSet* GetValueSet(int child) const override;
  SplitRuleImp* Clone() const override;
  SplitRuleImp* NewEmpty() const override;
  bool Assign(const SplitRuleImp& other) override;
  int Route(double value) const override;
  int Compare(const SplitRuleImp& other) const override;
  bool IsOrdered() const override;
  void Renumber(const std::vector<int>& map) override;
  // Refuses a set without a code >= 0 and a set that holds a category some
  // child already has, so that no child loses values.
  bool SetFromValueSet(const ValueSet& set) override;

  // Grows the table as needed; a negative category does nothing.
  void AssignCategory(int category, int child);
  // Entries in use.
  int GetCategoryCount() const { return static_cast<int>(fCategoryChild.size()); }
  // The child of `category`, -1 when unassigned or outside the table.
  int GetCategoryChild(int category) const;

  bool SamePartition(const NSplitRule& other) const;

 private:
  std::vector<std::int32_t> fCategoryChild;
};

}  // namespace tree_800

#endif
