/*
 * Holds one variable's settings as plain values. A new object is continuous, has no categories and
 * uses the system-missing value as its missing code. The setters store what they are given without
 * checks, so range and consistency are up to the caller.
 */
#include "model/variable_settings_imp.h"

#include "cartree/missing.h"

namespace tree_800 {

VariableSettingsImp::VariableSettingsImp()
    : fMissingValue(SystemMissing()),
      fCategoryCount(0),
      fMeasurementLevel(Continuous),
      fUserFlag(true) {}

VariableSettingsImp::~VariableSettingsImp() {}

// The caller owns the returned copy.
VariableSettings* VariableSettingsImp::Clone() const {
  return new VariableSettingsImp(*this);
}

double VariableSettingsImp::GetMissingValue() const {
  return fMissingValue;
}

int VariableSettingsImp::GetMeasurementLevel() const {
  return fMeasurementLevel;
}

bool VariableSettingsImp::GetUserFlag() const {
  return fUserFlag;
}

int VariableSettingsImp::GetCategoryCount() const {
  return fCategoryCount;
}

void VariableSettingsImp::SetMeasurementLevel(int level) {
  fMeasurementLevel = level;
}

void VariableSettingsImp::SetMissingValue(double code) {
  fMissingValue = code;
}

void VariableSettingsImp::SetUserFlag(bool flag) {
  fUserFlag = flag;
}

// Independent of the measurement level: setting one does not adjust the other.
void VariableSettingsImp::SetCategoryCount(int count) {
  fCategoryCount = count;
}

}  // namespace tree_800
