// The data a tree is grown on: one target, the predictors in record order and
// the two weight flags. Record layout: element 0 the target, 1 .. n the n
// predictors in the order they were added, then the frequency weight when
// present, then the case weight when present.
#ifndef CARTREE_CORE_SETTINGS_H
#define CARTREE_CORE_SETTINGS_H

#include "cartree/array.h"
#include "cartree/export.h"
#include "cartree/variable_settings.h"

namespace tree_800 {

class CARTREE_INTERFACE CoreSettings {
 public:
  // Deletes the target and every predictor.
  virtual ~CoreSettings() {}
  // Appends a default variable (continuous, system-missing code) and returns
  // it for the host to fill in place; the core settings keep ownership.
  virtual VariableSettings* AddPredictor() = 0;
  virtual void SetHasFrequencyWeight(bool present) = 0;
  virtual void SetHasCaseWeight(bool present) = 0;
  // A deep copy owned by the caller, predictors in the same order.
  virtual CoreSettings* Clone() const = 0;
  virtual int GetPredictorCount() const = 0;
  // Predictor `index`, 0 .. GetPredictorCount()-1 (not checked). Its position
  // is its predictor index everywhere; its record element is index + 1.
  virtual VariableSettings* GetPredictor(int index) = 0;
  virtual const VariableSettings* GetPredictor(int index) const = 0;
  virtual VariableSettings* GetTarget() = 0;
  virtual const VariableSettings* GetTarget() const = 0;
  virtual bool HasFrequencyWeight() const = 0;
  virtual bool HasCaseWeight() const = 0;
};

}  // namespace tree_800

#endif
