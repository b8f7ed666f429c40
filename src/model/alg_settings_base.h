// The shared implementation of the algorithm settings, written once over the
// interface it completes: AlgSettingsBase<I> holds the search limits, the core
// settings copy, the validation method and the stopping rule;
// CartSettingsBase<I> adds the pruning settings and the surrogate limit.
// Both hold the category search settings and the minimum child rule beside
// the interface, as further bases that GetCategorySearch and GetMinChildRule
// find, so that the interfaces' slots stay as they are.
// The concrete classes derive from CartSettingsBase<CCartSettings> and
// CartSettingsBase<CartSettings>, so the public interfaces stay free of fields.
#ifndef CARTREE_MODEL_ALG_SETTINGS_BASE_H
#define CARTREE_MODEL_ALG_SETTINGS_BASE_H

#include <cstdint>
#include <memory>

#include "cartree/alg_settings.h"
#include "model/category_search_imp.h"
#include "model/core_settings_imp.h"
#include "model/min_child_rule_imp.h"
#include "model/pruning_spec_imp.h"
#include "model/stop_rule_imp.h"
#include "model/validation_spec_imp.h"

namespace tree_800 {

// The competitor limit kept within [1, predictorCount] (1 wins when the count is 0).
int ClampCompetitors(int limit, int predictorCount);
// The surrogate limit kept within [0, predictorCount - 1].
int ClampSurrogates(int limit, int predictorCount);
// Gives `fresh`'s target the level of `held`'s target when the two disagree on
// being continuous, so copying never turns a classification object into a
// regression one or back.
void KeepTargetNature(const CoreSettings& held, CoreSettings& fresh);

template <class Interface>
class AlgSettingsBase : public Interface, public CategorySearchHolder, public MinChildRuleHolder {
 public:
  ~AlgSettingsBase() override {
    delete fpCoreSettings;
    delete fpValidationSpec;
    delete fpStopRule;
  }

  int GetMaxCompetitors() const override { return fMaxCompetitors; }
  int GetMaxCategories() const override { return fMaxCategories; }
  CoreSettings* GetCoreSettings() const override { return fpCoreSettings; }
  ValidationSpec* GetValidationSpec() override { return fpValidationSpec; }
  const ValidationSpec* GetValidationSpec() const override { return fpValidationSpec; }
  StopRule* GetStopRule() override { return fpStopRule; }
  const StopRule* GetStopRule() const override { return fpStopRule; }
  void CopyFrom(const AlgSettings& other) override { CopyAlgPart(other); }

 protected:
  explicit AlgSettingsBase(const CoreSettings& core) { SetAll(5, 25, &core, nullptr, nullptr); }
  AlgSettingsBase(const AlgSettingsBase& other)
      : Interface(), CategorySearchHolder(), MinChildRuleHolder() {
    CopyAlgPart(other);
  }
  AlgSettingsBase& operator=(const AlgSettingsBase&) = delete;

  void CopyAlgPart(const AlgSettings& other) {
    const auto* search = dynamic_cast<const CategorySearchHolder*>(&other);
    if (search != nullptr) HeldCategorySearch() = search->HeldCategorySearch();
    const auto* minChild = dynamic_cast<const MinChildRuleHolder*>(&other);
    if (minChild != nullptr) HeldMinChildRule() = minChild->HeldMinChildRule();
    SetAll(other.GetMaxCompetitors(), other.GetMaxCategories(), other.GetCoreSettings(),
           other.GetValidationSpec(), other.GetStopRule());
  }

  // Replaces the limits and the three held objects. Every copy is taken before
  // anything is deleted, so the sources may be this object's own.
  void SetAll(int maxCompetitors, int maxCategories, const CoreSettings* core,
              const ValidationSpec* validation, const StopRule* stop) {
    std::unique_ptr<ValidationSpec> newValidation(validation != nullptr ? validation->Clone()
                                                                        : new ValidationSpecImp());
    std::unique_ptr<CoreSettings> newCore(core != nullptr ? core->Clone() : new CoreSettingsImp());
    if (fpCoreSettings != nullptr) KeepTargetNature(*fpCoreSettings, *newCore);
    std::unique_ptr<StopRule> newStop(stop != nullptr ? stop->Clone() : new StopRuleImp());
    delete fpCoreSettings;
    delete fpValidationSpec;
    delete fpStopRule;
    fMaxCompetitors = maxCompetitors;
    fMaxCategories = maxCategories;
    fpCoreSettings = newCore.release();
    fpValidationSpec = newValidation.release();
    fpStopRule = newStop.release();
    fMaxCompetitors = ClampCompetitors(fMaxCompetitors, fpCoreSettings->GetPredictorCount());
  }

 private:
  std::int32_t fMaxCompetitors = 5;
  std::int32_t fMaxCategories = 25;
  CoreSettings* fpCoreSettings = nullptr;
  ValidationSpec* fpValidationSpec = nullptr;
  StopRule* fpStopRule = nullptr;
};

template <class Interface>
class CartSettingsBase : public AlgSettingsBase<Interface> {
  using Base = AlgSettingsBase<Interface>;

 public:
  ~CartSettingsBase() override { delete fpPruningSpec; }

  PruningSpec* GetPruningSpec() override { return fpPruningSpec; }
  const PruningSpec* GetPruningSpec() const override { return fpPruningSpec; }
  int GetMaxSurrogates() const override { return fMaxSurrogates; }
  void SetMaxSurrogates(int count) override {
    fMaxSurrogates = ClampSurrogates(count, this->GetCoreSettings()->GetPredictorCount());
  }
  void CopyFrom(const AlgSettings& other) override { CopyCartPart(other); }

 protected:
  explicit CartSettingsBase(const CoreSettings& core) : Base(core) {
    fpPruningSpec = new PruningSpecImp();
    fMaxSurrogates = ClampSurrogates(5, this->GetCoreSettings()->GetPredictorCount());
    this->GetStopRule()->SetMaxDepth(5);
  }
  CartSettingsBase(const CartSettingsBase& other) : Base(other) {
    fpPruningSpec = CloneOrDefault(other.GetPruningSpec());
    fMaxSurrogates =
        ClampSurrogates(other.GetMaxSurrogates(), this->GetCoreSettings()->GetPredictorCount());
  }
  CartSettingsBase& operator=(const CartSettingsBase&) = delete;

  // The base part, then the pruning settings and the surrogate limit
  // when the other object is CART settings of either kind.
  void CopyCartPart(const AlgSettings& other) {
    this->CopyAlgPart(other);
    const int kind = other.GetAlgorithmKind();
    if (kind != RegressionCart && kind != ClassificationCart) return;
    const CartSettings* cart = dynamic_cast<const CartSettings*>(&other);
    if (cart == nullptr) return;
    PruningSpec* pruning = CloneOrDefault(cart->GetPruningSpec());
    delete fpPruningSpec;
    fpPruningSpec = pruning;
    fMaxSurrogates =
        ClampSurrogates(cart->GetMaxSurrogates(), this->GetCoreSettings()->GetPredictorCount());
  }

 private:
  static PruningSpec* CloneOrDefault(const PruningSpec* spec) {
    return spec != nullptr ? spec->Clone() : new PruningSpecImp();
  }

  PruningSpec* fpPruningSpec = nullptr;
  std::int32_t fMaxSurrogates = 0;
};

}  // namespace tree_800

#endif
