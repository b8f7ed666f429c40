// The CART data cache: a main view with every variable when surrogates are
// wanted (surrogate search reads all variables of a record together), else
// with the nominal variables only, or none when there is none; and one view
// per ordered variable, laid out as (id, target, variable, weights) and sorted
// by the variable, so that each cut point search is one ascending pass.
#ifndef CARTREE_CART_CART_CACHE_DATA_H
#define CARTREE_CART_CART_CACHE_DATA_H

#include <vector>

#include "statcore/cache_data.h"

namespace cart_800 {

class CartCacheData : public statcom_800::CacheData {
 public:
  CartCacheData() = default;
  ~CartCacheData() override = default;

  std::vector<dqg_800::ViewTemplate*> MakeTemplates(const tree_800::AlgSettings& settings) override;
};

}  // namespace cart_800

#endif
