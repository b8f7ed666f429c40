// The minimum child rule held by every algorithm settings object, and the
// mixin that holds it, through which GetMinChildRule finds it without a slot
// of the public settings interfaces.
#ifndef CARTREE_MODEL_MIN_CHILD_RULE_IMP_H
#define CARTREE_MODEL_MIN_CHILD_RULE_IMP_H

#include <cstdint>

#include "cartree/min_child_rule.h"

namespace tree_800 {

class MinChildRuleImp : public MinChildRule {
 public:
  MinChildRuleImp() = default;
  MinChildRuleImp(const MinChildRuleImp& other) = default;
  MinChildRuleImp& operator=(const MinChildRuleImp& other) = default;
  ~MinChildRuleImp() override;

  MinChildRule* Clone() const override;
  int GetMode() const override;
  bool SetMode(int mode) override;

 private:
  std::int32_t fMode = UndoSmallChild;
};

class MinChildRuleHolder {
 public:
  virtual ~MinChildRuleHolder();
  MinChildRuleImp& HeldMinChildRule() { return fMinChildRule; }
  const MinChildRuleImp& HeldMinChildRule() const { return fMinChildRule; }

 protected:
  MinChildRuleHolder() = default;
  MinChildRuleHolder(const MinChildRuleHolder&) = default;
  MinChildRuleHolder& operator=(const MinChildRuleHolder&) = default;

 private:
  MinChildRuleImp fMinChildRule;
};

}  // namespace tree_800

#endif
