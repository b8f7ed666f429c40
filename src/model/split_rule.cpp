/*
 * Wraps one polymorphic split rule in a handle that can be copied by value: the handle owns its
 * SplitRuleImp, copies it with Clone and deletes it when it is replaced or destroyed. Queries and
 * changes are forwarded to that object. A handle may hold none, and then queries give fixed
 * neutral answers and changes do nothing.
 */
#include "cartree/split_rule.h"

#include "cartree/variable_settings.h"
#include "model/n_split_rule.h"
#include "model/o_split_rule.h"

namespace tree_800 {

// The level picks the concrete class here, once: Nominal makes an NSplitRule, any other level an
// OSplitRule built from the settings.
SplitRule::SplitRule(const VariableSettings& settings, int variable)
    : fpImp(settings.GetMeasurementLevel() == Nominal
                ? static_cast<SplitRuleImp*>(new NSplitRule(variable, 0))
                : static_cast<SplitRuleImp*>(new OSplitRule(settings, variable))) {}

// Clones imp, so ownership of the argument stays with the caller.
SplitRule::SplitRule(const SplitRuleImp* imp) : fpImp(imp != nullptr ? imp->Clone() : nullptr) {}

SplitRule::SplitRule(const SplitRule& other)
    : fpImp(other.fpImp != nullptr ? other.fpImp->Clone() : nullptr) {}

SplitRule& SplitRule::operator=(const SplitRule& other) {
  // Clone first: other may be this handle, and a failed clone keeps ours.
  SplitRuleImp* copy = other.fpImp != nullptr ? other.fpImp->Clone() : nullptr;
  delete fpImp;
  fpImp = copy;
  return *this;
}

SplitRule::~SplitRule() {
  delete fpImp;
}

int SplitRule::GetChildCount() const {
  return fpImp != nullptr ? fpImp->GetChildCount() : 0;
}

ValueSet* SplitRule::GetValueSet(int child) const {
  return fpImp != nullptr ? fpImp->GetValueSet(child) : nullptr;
}

int SplitRule::GetMissingChild() const {
  return fpImp != nullptr ? fpImp->GetMissingChild() : -1;
}

// The 0 of an empty handle is also the index of the first predictor, so the result alone does not
// show that a rule is present.
int SplitRule::GetVariable() const {
  return fpImp != nullptr ? fpImp->GetVariable() : 0;
}

bool SplitRule::GetStatistic(int kind, double& value) const {
  return fpImp != nullptr && fpImp->GetStatistic(kind, value);
}

bool SplitRule::IsProvenBest() const {
  return fpImp != nullptr && fpImp->IsProvenBest();
}

bool SplitRule::HasOrigin(int bits) const {
  return fpImp != nullptr && fpImp->HasOrigin(bits);
}

bool SplitRule::HasStatistic(int kind) const {
  return fpImp != nullptr && fpImp->HasStatistic(kind);
}

void SplitRule::SetMissingChild(bool separate) {
  if (fpImp != nullptr) fpImp->SetMissingChild(separate);
}

bool SplitRule::SetFromValueSet(const ValueSet& set) {
  return fpImp != nullptr && fpImp->SetFromValueSet(set);
}

}  // namespace tree_800
