// Split rule of an ordered variable: cut points b1 < b2 < ... < bk cut the
// line into (-inf, b1], (b1, b2], ..., (bk, +inf); each interval but the last
// belongs to the child of the cut that ends it, the last to the right child.
// A value equal to a bound goes to the interval that ends there. A cut's
// upper-open mark only shapes the value set that describes its interval.
#ifndef CARTREE_MODEL_O_SPLIT_RULE_H
#define CARTREE_MODEL_O_SPLIT_RULE_H

#include <cstdint>
#include <vector>

#include "model/split_rule_imp.h"

namespace tree_800 {

class OSplitRule : public SplitRuleImp {
 public:
  struct Cut {
    double fBound;
    std::int32_t fChild;      // -1: the interval has no child yet
    std::int32_t fUpperOpen;  // 1: the bound is not part of the interval's value set
  };

  // The missing code is the variable's.
  OSplitRule(const VariableSettings& settings, int variable);
  OSplitRule(double missingCode, int variable);
  OSplitRule(const OSplitRule& other);
  ~OSplitRule() override;

  int GetChildCount() const override;
  ValueSet* GetValueSet(int child) const override;
  SplitRuleImp* Clone() const override;
  SplitRuleImp* NewEmpty() const override;
  bool Assign(const SplitRuleImp& other) override;
  // The missing code goes to the missing child; NaN, never <= a bound, goes
  // to the right child.
  int Route(double value) const override;
  int Compare(const SplitRuleImp& other) const override;
  bool IsOrdered() const override;
  void Renumber(const std::vector<int>& map) override;
  bool SetFromValueSet(const ValueSet& set) override;

  // Makes a binary split: values <= x to child 0, the rest to child 1. On a
  // rule that has cuts, moves the first cut to x.
  void SetCut(double x);
  // On a binary split only: values <= the cut to child 1 (Swap) or 0 (Unswap).
  void SwapChildren();
  void UnswapChildren();
  // The system-missing value when the rule has no cut.
  double GetFirstBound() const;

  int GetCutCount() const { return static_cast<int>(fCuts.size()); }
  const Cut& GetCut(int i) const { return fCuts[static_cast<std::size_t>(i)]; }
  int GetRightChild() const { return fRightChild; }
  double GetMissingCode() const { return fMissingCode; }

  // Cuts, right child and missing code exactly equal.
  bool SamePartition(const OSplitRule& other) const;

 private:
  // Whether `set` can become one new child without touching the intervals
  // the rule already gives to its children.
  bool Accepts(const OValueSet& set) const;

  std::vector<Cut> fCuts;
  std::int32_t fRightChild;
  double fMissingCode;
};

}  // namespace tree_800

#endif
