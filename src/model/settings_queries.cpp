/*
 * Answers questions about a run by reading its core settings. Overloads that take AlgSettings
 * unwrap the core settings and pass on to the CoreSettings form, so each rule is written once.
 * Core settings and target are dereferenced without a check and must exist. Priors and costs share
 * one gate that yields null unless the settings are for classification, and CheckTargetCategories
 * is the one query that can write.
 */
#include "model/settings_queries.h"

namespace tree_800 {

namespace {

// The algorithm kind and the target's level must both say classification. The cast can still yield
// null, so callers test the result before using it.
const CCartSettings* AsClassification(const AlgSettings& settings) {
  if (settings.GetAlgorithmKind() != ClassificationCart) return nullptr;
  if (!IsClassificationTarget(settings)) return nullptr;
  return dynamic_cast<const CCartSettings*>(&settings);
}

}  // namespace

bool IsClassificationTarget(const CoreSettings& core) {
  return core.GetTarget()->GetMeasurementLevel() != Continuous;
}

bool IsClassificationTarget(const AlgSettings& settings) {
  return IsClassificationTarget(*settings.GetCoreSettings());
}

int ClassCountOf(const CoreSettings& core) {
  return IsClassificationTarget(core) ? core.GetTarget()->GetCategoryCount() : 0;
}

int ClassCountOf(const AlgSettings& settings) {
  return ClassCountOf(*settings.GetCoreSettings());
}

int OrderedPredictorCount(const CoreSettings& core, int m) {
  const int count = core.GetPredictorCount();
  if (m > count) m = count;
  int ordered = 0;
  for (int i = 0; i < m; ++i) {
    // Every level except Nominal counts as ordered, Continuous included. A zero or negative m
    // skips the loop and gives 0.
    if (core.GetPredictor(i)->GetMeasurementLevel() != Nominal) ++ordered;
  }
  return ordered;
}

int OrderedPredictorCount(const AlgSettings& settings, int m) {
  return OrderedPredictorCount(*settings.GetCoreSettings(), m);
}

int NominalPredictorCount(const CoreSettings& core) {
  const int count = core.GetPredictorCount();
  // Taken as the remainder, so nominal and ordered predictors together always make up the full
  // count.
  return count - OrderedPredictorCount(core, count);
}

int NominalPredictorCount(const AlgSettings& settings) {
  return NominalPredictorCount(*settings.GetCoreSettings());
}

int FrequencyWeightElement(const CoreSettings& core) {
  return core.HasFrequencyWeight() ? core.GetPredictorCount() + 1 : -1;
}

int CaseWeightElement(const CoreSettings& core) {
  if (!core.HasCaseWeight()) return -1;
  // With 3 predictors the target is element 0, the predictors are 1 to 3, the frequency weight is
  // 4 and the case weight 5. Without a frequency weight the case weight moves up to 4.
  return core.GetPredictorCount() + (core.HasFrequencyWeight() ? 2 : 1);
}

int PredictorLevel(const AlgSettings& settings, int i) {
  return settings.GetCoreSettings()->GetPredictor(i)->GetMeasurementLevel();
}

VariableSettings* PredictorSettings(const AlgSettings& settings, int i) {
  return settings.GetCoreSettings()->GetPredictor(i);
}

bool CheckTargetCategories(CoreSettings& core, int n, bool update) {
  VariableSettings* target = core.GetTarget();
  const int stored = target->GetCategoryCount();
  if (stored == n) return false;
  if (update) target->SetCategoryCount(n);
  // Judged on the count read before the update. A stored 0 with n = 3 is filled in silently and
  // gives false, while a stored 2 gives true, whether or not it was updated.
  return stored >= 1;
}

bool CheckTargetCategories(AlgSettings& settings, int n, bool update) {
  return CheckTargetCategories(*settings.GetCoreSettings(), n, update);
}

Priors* PriorsOf(AlgSettings& settings) {
  // The cast to const selects the overload that does the lookup; without it this function would
  // call itself without end. Dropping const afterwards only restores the access the caller already
  // had to the settings.
  return const_cast<Priors*>(PriorsOf(static_cast<const AlgSettings&>(settings)));
}

const Priors* PriorsOf(const AlgSettings& settings) {
  const CCartSettings* cls = AsClassification(settings);
  return cls != nullptr ? cls->GetPriors() : nullptr;
}

Cost* CostOf(AlgSettings& settings) {
  return const_cast<Cost*>(CostOf(static_cast<const AlgSettings&>(settings)));
}

const Cost* CostOf(const AlgSettings& settings) {
  const CCartSettings* cls = AsClassification(settings);
  return cls != nullptr ? cls->GetCost() : nullptr;
}

int SurrogateLimitOf(const AlgSettings& settings) {
  const int kind = settings.GetAlgorithmKind();
  // Both CART kinds pass here, whatever the target's level, unlike the gate used for priors and
  // costs.
  if (kind != RegressionCart && kind != ClassificationCart) return 0;
  const CartSettings* cart = dynamic_cast<const CartSettings*>(&settings);
  return cart != nullptr ? cart->GetMaxSurrogates() : 0;
}

}  // namespace tree_800
