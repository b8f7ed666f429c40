// Which impurity engine a classification tree uses: 0 Gini, 1 twoing, 2
// ordered twoing for an ordinal target (Gini for a nominal one); any other code
// is treated as 0.
#ifndef CARTREE_CART_ENGINE_CHOICE_H
#define CARTREE_CART_ENGINE_CHOICE_H

#include "cart/cls_engine.h"

namespace cart_800 {

// The impurity code the engine choice keeps: unknown codes become 0 (Gini).
int EffectiveImpurityCode(int impurity);
// A new engine, owned by the caller, for an impurity code and the target's
// measurement level (0 nominal, 1 ordinal).
ClsEngine* CreateClsEngine(int impurity, int targetLevel);

}  // namespace cart_800

#endif
