#include "cart/cart_predictor.h"

#include "cart/cls_cat_predictor.h"
#include "cart/cls_ord_predictor.h"
#include "cart/reg_cat_predictor.h"
#include "cart/reg_ord_predictor.h"
#include "cartree/alg_settings.h"
#include "cartree/core_settings.h"
#include "cartree/variable_settings.h"
#include "model/settings_queries.h"

namespace cart_800 {

CartPredictor* CartPredictor::Create(tree_800::AlgSettings& settings, int index,
                                     const ClassCountTable* table, ClsEngine* engine) {
  const tree_800::CoreSettings* core = settings.GetCoreSettings();
  if (core == nullptr || index < 0 || index >= core->GetPredictorCount()) return nullptr;
  const tree_800::VariableSettings* variable = core->GetPredictor(index);
  if (variable == nullptr) return nullptr;
  const bool ordered = variable->GetMeasurementLevel() != tree_800::Nominal;
  CartPredictor* predictor = nullptr;
  if (tree_800::IsClassificationTarget(settings)) {
    predictor = ordered ? static_cast<CartPredictor*>(new ClsOrdPredictor())
                        : static_cast<CartPredictor*>(new ClsCatPredictor());
  } else {
    predictor = ordered ? static_cast<CartPredictor*>(new RegOrdPredictor())
                        : static_cast<CartPredictor*>(new RegCatPredictor());
  }
  predictor->SetMissingValue(variable->GetMissingValue());
  predictor->Bind(index, &settings);
  predictor->SetCountTable(table);
  predictor->SetEngine(engine);
  return predictor;
}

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
