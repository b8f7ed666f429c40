// How an observation reaches the predictors of a pass: FeedValue is the one
// way into every predictor, for the node's passes and for Accept alike. It
// dispatches once on the predictor's kind tag, makes the missing-value test
// (CartPredictor::AcceptValue) and calls the value-level step of its search
// class directly: no virtual call or cast check per observation.
//
// FeedsOf lists the predictors of a node bound to a view, with the place of
// each one's value in the view's records, once per view and pass.
#ifndef CARTREE_CART_PREDICTOR_FEED_H
#define CARTREE_CART_PREDICTOR_FEED_H

#include <cstdint>
#include <vector>

#include "cart/cart_predictor.h"
#include "cart/cls_cat_predictor.h"
#include "cart/cls_ord_predictor.h"
#include "cart/reg_cat_predictor.h"
#include "cart/reg_ord_predictor.h"

namespace dqg_800 {
class ViewTemplate;
}

namespace cart_800 {

// x: the predictor's value inside the record (a nominal predictor may recode
// it in place); weight FW x CW; primaryBranch the observation's branch under
// the primary split in a surrogate pass, -1 when it has none. False when the
// value is missing or the step took nothing.
inline bool FeedValue(CartPredictor& p, PredictorKind kind, double& x, double target, double weight,
                      int primaryBranch) {
  using K = PredictorKind;
  // The missing-value test comes first for every kind. The ordered kinds,
  // fed most, are told apart by a compare each; a switch over all four
  // compiles to a jump table, which costs them more.
  if (kind == K::kClsOrd) {
    return p.AcceptValue<K::kClsOrd>(x) &&
           static_cast<ClsOrdPredictor&>(p).Step(x, target, weight, primaryBranch);
  }
  if (kind == K::kRegOrd) {
    return p.AcceptValue<K::kRegOrd>(x) &&
           static_cast<RegOrdPredictor&>(p).Step(x, target, weight, primaryBranch);
  }
  switch (kind) {
    case K::kClsCat: {
      if (!p.AcceptValue<K::kClsCat>(x)) return false;
      auto& cat = static_cast<ClsCatPredictor&>(p);
      cat.Recode(x);
      return cat.Step(x, target, weight, primaryBranch);
    }
    case K::kRegCat: {
      if (!p.AcceptValue<K::kRegCat>(x)) return false;
      auto& cat = static_cast<RegCatPredictor&>(p);
      cat.Recode(x);
      return cat.Step(x, target, weight, primaryBranch);
    }
    default:
      return false;
  }
}

// A predictor bound to the view being read, its kind, and the position of
// its value in the view's records.
struct PredictorFeed {
  CartPredictor* predictor;
  PredictorKind kind;
  std::int32_t position;
};

// The feeds of the predictors bound to template t, in the template's column
// order. predictors: a node's, by variable (CART predictors or null).
std::vector<PredictorFeed> FeedsOf(const dqg_800::ViewTemplate& t,
                                   const std::vector<statcom_800::StatPredictor*>& predictors);

}  // namespace cart_800

#endif
