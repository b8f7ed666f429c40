/*
 * Builds the predictor that suits a variable and target, and feeds it single observations. Create
 * picks one of four search classes, then binds it and attaches what the tree shares: count table,
 * engine and root. CopyFrom carries the table and root links over from a prototype, and Accept
 * takes a value only from an observation of the view the predictor is bound to.
 */
#include "cart/cart_predictor.h"

#include "cart/cls_cat_predictor.h"
#include "cart/cls_ord_predictor.h"
#include "cart/predictor_feed.h"
#include "cart/reg_cat_predictor.h"
#include "cart/reg_ord_predictor.h"
#include "cartree/alg_settings.h"
#include "cartree/core_settings.h"
#include "cartree/variable_settings.h"
#include "model/settings_queries.h"
#include "storage/observation.h"
#include "storage/view_template.h"

namespace cart_800 {

CartPredictor* CartPredictor::Create(tree_800::AlgSettings& settings, int index,
                                     const ClassCountTable* table, ClsEngine* engine,
                                     const statcom_800::StatRegInfoImp* rootSummary,
                                     const tree_800::Node* root) {
  const tree_800::CoreSettings* core = settings.GetCoreSettings();
  if (core == nullptr || index < 0 || index >= core->GetPredictorCount()) return nullptr;
  const tree_800::VariableSettings* variable = core->GetPredictor(index);
  if (variable == nullptr) return nullptr;
  // Any level other than nominal is searched as ordered.
  const bool ordered = variable->GetMeasurementLevel() != tree_800::Nominal;
  CartPredictor* predictor = nullptr;
  if (tree_800::IsClassificationTarget(settings)) {
    predictor = ordered ? static_cast<CartPredictor*>(new ClsOrdPredictor())
                        : static_cast<CartPredictor*>(new ClsCatPredictor());
  } else if (ordered) {
    auto* reg = new RegOrdPredictor();
    // The root summary is set while the pointer still has its regression type, before it is stored
    // as a CartPredictor.
    reg->SetRootSummary(rootSummary);
    predictor = reg;
  } else {
    auto* reg = new RegCatPredictor();
    reg->SetRootSummary(rootSummary);
    predictor = reg;
  }
  predictor->SetMissingValue(variable->GetMissingValue());
  predictor->Bind(index, &settings);
  predictor->SetCountTable(table);
  predictor->SetEngine(engine);
  predictor->SetRoot(root);
  return predictor;
}

CartPredictor::~CartPredictor() {}

void CartPredictor::CopyFrom(const statcom_800::StatPredictor& prototype) {
  statcom_800::StatPredictor::CopyFrom(prototype);
  // A prototype of another predictor type yields null here, and both links are then cleared rather
  // than left at old values. The kind is not copied; it stays as constructed.
  const auto* cart = dynamic_cast<const CartPredictor*>(&prototype);
  fpCountTable = cart != nullptr ? cart->fpCountTable : nullptr;
  fpRoot = cart != nullptr ? cart->fpRoot : nullptr;
}

bool CartPredictor::Accept(dqg_800::Observation& obs, int primaryBranch) {
  const dqg_800::ViewTemplate* t = obs.GetTemplate();
  // Templates are compared by address, so an equal but separate template is refused.
  if (fpBoundTemplate == nullptr || t != fpBoundTemplate) return false;
  // A view without this variable leaves the column past the last predictor.
  if (fColumn < 0 || fColumn >= obs.GetPredictorCount()) return false;
  // Two steps lead to the value: fColumn selects an entry of the predictor positions, and that
  // entry indexes the observation's values. With positions {2, 5}, column 1 reads value 5.
  double& x = obs.GetValues()[t->GetPredictorPositions()[static_cast<std::size_t>(fColumn)]];
  const double count = obs.GetFrequencyWeight();
  return FeedValue(*this, fKind, x, obs.GetTarget(), count * obs.GetCaseWeight(), count,
                   primaryBranch);
}

}  // namespace cart_800
