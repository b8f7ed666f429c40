/*
 * Picks and allocates the impurity engine for a tree, first folding codes outside 0 to 2 into 0,
 * so that a code of 7 yields a Gini engine.
 */
#include "cart/engine_choice.h"

#include "cart/gini_engine.h"
#include "cart/ordered_twoing_engine.h"
#include "cart/twoing_engine.h"

namespace cart_800 {

int EffectiveImpurityCode(int impurity) {
  return impurity >= 0 && impurity <= 2 ? impurity : 0;
}

ClsEngine* CreateClsEngine(int impurity, int targetLevel) {
  switch (EffectiveImpurityCode(impurity)) {
    case 1:
      return new TwoingEngine();
    case 2:
      if (targetLevel == 1) return new OrderedTwoingEngine();
      return new GiniEngine();
    default:
      return new GiniEngine();
  }
}

}  // namespace cart_800
