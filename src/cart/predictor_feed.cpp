#include "cart/predictor_feed.h"

#include "storage/view_template.h"

namespace cart_800 {

std::vector<PredictorFeed> FeedsOf(const dqg_800::ViewTemplate& t,
                                   const std::vector<statcom_800::StatPredictor*>& predictors) {
  std::vector<PredictorFeed> feeds;
  // Only a predictor bound to the record's template reads anything from it;
  // one whose variable the template lacks reads nothing either.
  const std::vector<std::int32_t>& positions = t.GetPredictorPositions();
  for (std::int32_t code : t.GetPredictorCodes()) {
    // A CART node holds CART predictors only (CartPredictor::Create, Clone).
    auto* p = static_cast<CartPredictor*>(predictors[static_cast<std::size_t>(code - 1)]);
    if (p == nullptr || !p->IsBoundTo(&t)) continue;
    const int column = p->GetColumn();
    if (column < 0 || column >= t.GetPredictorCount()) continue;
    feeds.push_back(PredictorFeed{p, p->GetKind(), positions[static_cast<std::size_t>(column)]});
  }
  return feeds;
}

}  // namespace cart_800
