// The target, the predictors in record order and the weight flags. The core
// settings own every variable they hold.
#ifndef CARTREE_MODEL_CORE_SETTINGS_IMP_H
#define CARTREE_MODEL_CORE_SETTINGS_IMP_H

#include "cartree/array.h"
#include "cartree/core_settings.h"

namespace tree_800 {

class CoreSettingsImp : public CoreSettings {
 public:
  CoreSettingsImp();
  // Deep copy: a clone of the target and of every predictor, in order.
  CoreSettingsImp(const CoreSettingsImp& other);
  CoreSettingsImp& operator=(const CoreSettingsImp& other) = delete;
  ~CoreSettingsImp() override;

  VariableSettings* AddPredictor() override;
  void SetHasFrequencyWeight(bool present) override;
  void SetHasCaseWeight(bool present) override;
  CoreSettings* Clone() const override;
  int GetPredictorCount() const override;
  VariableSettings* GetPredictor(int index) override;
  const VariableSettings* GetPredictor(int index) const override;
  VariableSettings* GetTarget() override;
  const VariableSettings* GetTarget() const override;
  bool HasFrequencyWeight() const override;
  bool HasCaseWeight() const override;

 private:
  // Deletes every variable and the array; safe on a partly built object.
  void Release();

  VariableSettings* fpTarget;
  VxTree_800::ArrayRW<VariableSettings*>* fpPredictorSettings;
  bool fHasFrequencyWeight;
  bool fHasCaseWeight;
};

}  // namespace tree_800

#endif
