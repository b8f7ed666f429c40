#include "cart/cart_predictor.h"

namespace cart_800 {

CartPredictor::~CartPredictor() {}

void CartPredictor::CopyFrom(const statcom_800::StatPredictor& prototype) {
  statcom_800::StatPredictor::CopyFrom(prototype);
  const auto* cart = dynamic_cast<const CartPredictor*>(&prototype);
  fpCountTable = cart != nullptr ? cart->fpCountTable : nullptr;
}

bool CartPredictor::SetEngine(ClsEngine* engine) {
  (void)engine;
  return false;
}

}  // namespace cart_800
