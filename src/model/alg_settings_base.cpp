/*
 * Bounds the competitor and surrogate limits by the predictor count, and keeps a copied target on
 * the same side of the continuous divide as the held one.
 */
#include "model/alg_settings_base.h"

namespace tree_800 {

int ClampCompetitors(int limit, int predictorCount) {
  if (limit > predictorCount) limit = predictorCount;
  if (limit < 1) limit = 1;
  return limit;
}

int ClampSurrogates(int limit, int predictorCount) {
  if (limit > predictorCount - 1) limit = predictorCount - 1;
  // Tested last: with no predictors the cap is -1, which this lifts to 0.
  if (limit < 0) limit = 0;
  return limit;
}

void KeepTargetNature(const CoreSettings& held, CoreSettings& fresh) {
  const int oldLevel = held.GetTarget()->GetMeasurementLevel();
  VariableSettings* target = fresh.GetTarget();
  const bool wasContinuous = oldLevel == Continuous;
  const bool isContinuous = target->GetMeasurementLevel() == Continuous;
  if (wasContinuous != isContinuous) target->SetMeasurementLevel(oldLevel);
}

}  // namespace tree_800
