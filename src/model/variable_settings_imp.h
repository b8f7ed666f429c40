// One variable as the host described it. No setter validates its argument.
#ifndef CARTREE_MODEL_VARIABLE_SETTINGS_IMP_H
#define CARTREE_MODEL_VARIABLE_SETTINGS_IMP_H

#include <cstdint>

#include "cartree/variable_settings.h"

namespace tree_800 {

// The four private fields are plain values that own nothing, so memberwise copying is enough here.
class VariableSettingsImp : public VariableSettings {
 public:
  VariableSettingsImp();
  VariableSettingsImp(const VariableSettingsImp& other) = default;
  VariableSettingsImp& operator=(const VariableSettingsImp& other) = default;
  ~VariableSettingsImp() override;

  VariableSettings* Clone() const override;
  double GetMissingValue() const override;
  int GetMeasurementLevel() const override;
  bool GetUserFlag() const override;
  int GetCategoryCount() const override;
  // An unknown level is not neutral: the cache's IsOrdered only asks whether the level differs
  // from Nominal, so any other number counts as ordered.
  void SetMeasurementLevel(int level) override;
  void SetMissingValue(double code) override;
  void SetUserFlag(bool flag) override;
  void SetCategoryCount(int count) override;

 private:
  // With the double first, the two 32-bit integers and the flag follow it without padding in
  // between.
  double fMissingValue;
  std::int32_t fCategoryCount;
  std::int32_t fMeasurementLevel;
  bool fUserFlag;
};

}  // namespace tree_800

#endif
