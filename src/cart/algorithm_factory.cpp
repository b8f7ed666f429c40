/*
 * Makes the settings and the tree of the CART method on the heap and hands each over as a bare
 * pointer, which the caller then owns.
 */
#include <memory>

#include "cart/cart_settings_imp.h"
#include "cart/cart_tree_algorithm.h"
#include "cartree/factory.h"
#include "model/core_settings_imp.h"

namespace cart_800 {

tree_800::CoreSettings* AlgorithmFactory::CreateCoreSettings() {
  return new tree_800::CoreSettingsImp();
}

// Null when there is no predictor. Otherwise the target's level decides: Continuous gives
// RCartSettingsImp, any other level CCartSettingsImp.
tree_800::AlgSettings* AlgorithmFactory::CreateAlgSettings(const tree_800::CoreSettings& core) {
  if (core.GetPredictorCount() <= 0) return nullptr;
  if (core.GetTarget()->GetMeasurementLevel() == tree_800::Continuous) {
    return new tree_800::RCartSettingsImp(core);
  }
  return new tree_800::CCartSettingsImp(core);
}

tree_800::TreeAlgorithm* AlgorithmFactory::CreateTree(
    const tree_800::AlgSettings& settings,
    VxTree_800::AIterator<VxTree_800::TRecord<double>>& train,
    VxTree_800::AIterator<VxTree_800::TRecord<double>>* test,
    const VxTree_800::EnvironmentSettings* env) {
  // Held here so that a failed or throwing Initialize also frees the tree.
  std::unique_ptr<CartTreeAlgorithm> tree(new CartTreeAlgorithm());
  // Warnings of the initialisation are not passed on; an error leaves nothing.
  if (tree->Initialize(settings, train, test, env).IsError()) return nullptr;
  return tree.release();
}

}  // namespace cart_800
