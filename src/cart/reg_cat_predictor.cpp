#include "cart/reg_cat_predictor.h"

#include <algorithm>

#include "statcore/observation.h"

namespace cart_800 {

RegCatPredictor::~RegCatPredictor() {}

void RegCatPredictor::CopyFrom(const statcom_800::StatPredictor& prototype) {
  CatPredictor::CopyFrom(prototype);
  const auto* reg = dynamic_cast<const RegCatPredictor*>(&prototype);
  fpRootSummary = reg != nullptr ? reg->fpRootSummary : nullptr;
  fCategoryMoments.clear();
  fCollecting = false;
}

statcom_800::StatPredictor* RegCatPredictor::Clone() const {
  auto* copy = new RegCatPredictor();
  copy->CopyFrom(*this);
  return copy;
}

bool RegCatPredictor::BeginPass(dqg_800::ViewTemplate* view, int role,
                                tree_800::SplitRuleImp* givenRule, bool primaryHasMissing) {
  (void)primaryHasMissing;
  if (!BeginCommon(view, role, givenRule)) return false;
  AllocatePresent();
  fCategoryMoments.clear();
  fCollecting = HasRole(Bit::RoleSearch) || HasRole(Bit::RoleSurrogate);
  return true;
}

bool RegCatPredictor::Accept(dqg_800::Observation& obs, int primaryBranch) {
  (void)primaryBranch;
  double x = 0.0;
  if (!ReadCategory(obs, x)) return false;
  return Step(x, obs.GetTarget(), obs.GetFrequencyWeight() * obs.GetCaseWeight());
}

bool RegCatPredictor::Step(double x, double target, double weight) {
  const int c = CategoryOf(x);
  if (!fCollecting) {
    Mark(c);
    return true;
  }
  if (c < 0) return true;
  const auto u = static_cast<std::size_t>(c);
  if (u >= fCategoryMoments.size()) {
    fCategoryMoments.resize(std::max(u + 1, 2 * fCategoryMoments.size()));
  }
  fCategoryMoments[u].Add(target, weight);
  return true;
}

void RegCatPredictor::EndPass(dqg_800::ViewTemplate* view) {
  if (view == nullptr || !IsBoundTo(view)) return;
  if (!TallyDone()) {
    if (fCollecting) {
      fPresent.assign(std::max(fCategoryMoments.size(), fPresent.size()), 0);
      for (std::size_t c = 0; c < fCategoryMoments.size(); ++c) {
        if (fCategoryMoments[c].weight > 0.0) fPresent[c] = 1;
      }
    }
    if (std::count(fPresent.begin(), fPresent.end(), 1) < 2) fState |= Bit::NoSplit;
  }
  fCategoryMoments.clear();
  fCollecting = false;
  CatPredictor::EndPass(view);
}

}  // namespace cart_800
