// The library's entry point: every object a host uses comes from these three
// functions. The host owns what they return and deletes it through its
// virtual destructor.
#ifndef CARTREE_FACTORY_H
#define CARTREE_FACTORY_H

#include "cartree/alg_settings.h"
#include "cartree/core_settings.h"
#include "cartree/export.h"
#include "cartree/records.h"

namespace tree_800 {
class TreeAlgorithm;
}

namespace VxTree_800 {
class EnvironmentSettings;
}

namespace cart_800 {

class CARTREE_API AlgorithmFactory {
 public:
  AlgorithmFactory() {}
  AlgorithmFactory(const AlgorithmFactory&) {}
  AlgorithmFactory(AlgorithmFactory&&) noexcept {}
  AlgorithmFactory& operator=(const AlgorithmFactory&) { return *this; }
  AlgorithmFactory& operator=(AlgorithmFactory&&) noexcept { return *this; }

  // New, empty core settings: no predictor, a continuous target, no weights.
  static tree_800::CoreSettings* CreateCoreSettings();

  // Settings that fit the target of `core`, holding a copy of it: regression
  // CART settings for a continuous target, classification CART settings
  // otherwise. Null when `core` has no predictor.
  static tree_800::AlgSettings* CreateAlgSettings(const tree_800::CoreSettings& core);

  // A tree algorithm initialised with copies of `settings` and `env` (null:
  // defaults) and ready to grow, or null when the initialisation fails.
  // `train` and `test` are not copied and must outlive the algorithm.
  static tree_800::TreeAlgorithm* CreateTree(
      const tree_800::AlgSettings& settings,
      VxTree_800::AIterator<VxTree_800::TRecord<double>>& train,
      VxTree_800::AIterator<VxTree_800::TRecord<double>>* test,
      const VxTree_800::EnvironmentSettings* env);
};

}  // namespace cart_800

#endif
