#include "cart/cart_settings_imp.h"
#include "cartree/factory.h"
#include "model/core_settings_imp.h"

namespace cart_800 {

tree_800::CoreSettings* AlgorithmFactory::CreateCoreSettings() {
  return new tree_800::CoreSettingsImp();
}

tree_800::AlgSettings* AlgorithmFactory::CreateAlgSettings(const tree_800::CoreSettings& core) {
  if (core.GetPredictorCount() <= 0) return nullptr;
  if (core.GetTarget()->GetMeasurementLevel() == tree_800::Continuous) {
    return new tree_800::RCartSettingsImp(core);
  }
  return new tree_800::CCartSettingsImp(core);
}

}  // namespace cart_800
