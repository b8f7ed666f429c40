/*
 * Keeps the minimum child mode, restricted to two values, and reaches it from an algorithm
 * settings object through the holder mixin.
 */
#include "model/min_child_rule_imp.h"

#include "cartree/alg_settings.h"

namespace tree_800 {

MinChildRuleImp::~MinChildRuleImp() {}

MinChildRule* MinChildRuleImp::Clone() const {
  return new MinChildRuleImp(*this);
}

int MinChildRuleImp::GetMode() const {
  return fMode;
}

bool MinChildRuleImp::SetMode(int mode) {
  // A refused mode leaves the current one unchanged.
  if (mode != UndoSmallChild && mode != RestrictSmallChild) return false;
  fMode = mode;
  return true;
}

MinChildRuleHolder::~MinChildRuleHolder() {}

MinChildRule* GetMinChildRule(AlgSettings& settings) {
  // The result points into the settings object, so it must not be deleted or outlive it.
  auto* holder = dynamic_cast<MinChildRuleHolder*>(&settings);
  return holder != nullptr ? &holder->HeldMinChildRule() : nullptr;
}

const MinChildRule* GetMinChildRule(const AlgSettings& settings) {
  const auto* holder = dynamic_cast<const MinChildRuleHolder*>(&settings);
  return holder != nullptr ? &holder->HeldMinChildRule() : nullptr;
}

}  // namespace tree_800
