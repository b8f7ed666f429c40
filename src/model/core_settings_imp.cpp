/*
 * Builds, deep-copies and destroys a target variable and an array of predictor variables. Both
 * constructors start from null pointers and fill them step by step, so Release can undo a
 * half-finished build as well as serve the destructor. Variables enter the array through
 * AppendOwned, which covers the moment between allocation and storage.
 */
#include "model/core_settings_imp.h"

#include <memory>

#include "model/variable_settings_imp.h"

namespace tree_800 {

namespace {

// Appends `variable` to `array`, deleting it when the append fails, so that an
// allocation failure loses nothing to a leak.
void AppendOwned(VxTree_800::ArrayRW<VariableSettings*>& array, VariableSettings* variable) {
  std::unique_ptr<VariableSettings> owned(variable);
  array.PushBack(owned.get());
  owned.release();
}

}  // namespace

CoreSettingsImp::CoreSettingsImp()
    : fpTarget(nullptr),
      fpPredictorSettings(nullptr),
      fHasFrequencyWeight(false),
      fHasCaseWeight(false) {
  try {
    fpTarget = new VariableSettingsImp();
    fpPredictorSettings = new VxTree_800::ArrayRW<VariableSettings*>();
  } catch (...) {
    // The destructor does not run for an object whose constructor threw, so what was built so far
    // must be deleted here.
    Release();
    throw;
  }
}

CoreSettingsImp::CoreSettingsImp(const CoreSettingsImp& other)
    : CoreSettings(),
      fpTarget(nullptr),
      fpPredictorSettings(nullptr),
      fHasFrequencyWeight(other.fHasFrequencyWeight),
      fHasCaseWeight(other.fHasCaseWeight) {
  try {
    fpTarget = other.fpTarget != nullptr ? other.fpTarget->Clone() : new VariableSettingsImp();
    fpPredictorSettings = new VxTree_800::ArrayRW<VariableSettings*>();
    const int n = other.GetPredictorCount();
    for (int i = 0; i < n; ++i) {
      const VariableSettings* p = other.fpPredictorSettings->At(i);
      // A null entry is copied as null, so predictor indexes in the copy match those in the
      // source.
      AppendOwned(*fpPredictorSettings, p != nullptr ? p->Clone() : nullptr);
    }
  } catch (...) {
    Release();
    throw;
  }
}

CoreSettingsImp::~CoreSettingsImp() {
  Release();
}

void CoreSettingsImp::Release() {
  delete fpTarget;
  fpTarget = nullptr;
  if (fpPredictorSettings != nullptr) {
    // The array holds plain pointers, so the variables are deleted while it can still be read, and
    // the array after them.
    for (int i = 0; i < fpPredictorSettings->GetSize(); ++i) delete fpPredictorSettings->At(i);
    delete fpPredictorSettings;
    fpPredictorSettings = nullptr;
  }
}

// The new predictor goes last and its index is the previous count. The caller may fill it in
// through the returned pointer but must not delete it.
VariableSettings* CoreSettingsImp::AddPredictor() {
  VariableSettings* p = new VariableSettingsImp();
  AppendOwned(*fpPredictorSettings, p);
  return p;
}

void CoreSettingsImp::SetHasFrequencyWeight(bool present) {
  fHasFrequencyWeight = present;
}

void CoreSettingsImp::SetHasCaseWeight(bool present) {
  fHasCaseWeight = present;
}

// The caller owns the result.
CoreSettings* CoreSettingsImp::Clone() const {
  return new CoreSettingsImp(*this);
}

int CoreSettingsImp::GetPredictorCount() const {
  return fpPredictorSettings != nullptr ? fpPredictorSettings->GetSize() : 0;
}

VariableSettings* CoreSettingsImp::GetPredictor(int index) {
  return fpPredictorSettings->At(index);
}

const VariableSettings* CoreSettingsImp::GetPredictor(int index) const {
  return fpPredictorSettings->At(index);
}

VariableSettings* CoreSettingsImp::GetTarget() {
  return fpTarget;
}

const VariableSettings* CoreSettingsImp::GetTarget() const {
  return fpTarget;
}

bool CoreSettingsImp::HasFrequencyWeight() const {
  return fHasFrequencyWeight;
}

bool CoreSettingsImp::HasCaseWeight() const {
  return fHasCaseWeight;
}

}  // namespace tree_800
