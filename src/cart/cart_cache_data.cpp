/*
 * Lists the main view's template first, if there is one, then the sorted ones in predictor order;
 * CartNode finds a view by this position.
 */
#include "cart/cart_cache_data.h"

#include "cartree/alg_settings.h"
#include "cartree/core_settings.h"

namespace cart_800 {

using dqg_800::ViewTemplate;

std::vector<ViewTemplate*> CartCacheData::MakeTemplates(const tree_800::AlgSettings& settings) {
  const tree_800::CoreSettings& core = *settings.GetCoreSettings();
  // Settings of another type count as wanting no surrogates.
  const auto* cart = dynamic_cast<const tree_800::CartSettings*>(&settings);
  const bool surrogates = cart != nullptr && cart->GetMaxSurrogates() >= 1;

  std::vector<ViewTemplate*> templates;
  try {
    ViewTemplate* main = MakeTemplate(core, surrogates ? kAllVariables : kNominalVariables, 0, 0);
    if (main != nullptr) templates.push_back(main);
    for (int i = 0; i < core.GetPredictorCount(); ++i) {
      ViewTemplate* sorted = MakeTemplate(core, kOneOrderedVariable, i, i + 1);
      if (sorted != nullptr) templates.push_back(sorted);
    }
  } catch (...) {
    // The list holds bare pointers, so templates already made must be freed here.
    statcom_800::DeleteTemplates(templates);
    throw;
  }
  return templates;
}

}  // namespace cart_800
