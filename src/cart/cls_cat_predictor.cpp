#include "cart/cls_cat_predictor.h"

#include <algorithm>

#include "cart/class_count_table.h"
#include "statcore/observation.h"

namespace cart_800 {

ClsCatPredictor::~ClsCatPredictor() {}

void ClsCatPredictor::CopyFrom(const statcom_800::StatPredictor& prototype) {
  CatPredictor::CopyFrom(prototype);
  const auto* cls = dynamic_cast<const ClsCatPredictor*>(&prototype);
  fpEngine = cls != nullptr ? cls->fpEngine : nullptr;
  fTable.clear();
  fBlocks = fColumns = 0;
}

statcom_800::StatPredictor* ClsCatPredictor::Clone() const {
  auto* copy = new ClsCatPredictor();
  copy->CopyFrom(*this);
  return copy;
}

bool ClsCatPredictor::SetEngine(ClsEngine* engine) {
  if (fpEngine != nullptr) return false;
  fpEngine = engine;
  return true;
}

bool ClsCatPredictor::BeginPass(dqg_800::ViewTemplate* view, int role,
                                tree_800::SplitRuleImp* givenRule, bool primaryHasMissing) {
  if (!BeginCommon(view, role, givenRule)) return false;
  AllocatePresent();
  fTable.clear();
  fBlocks = 0;
  if (HasRole(Bit::RoleSearch)) {
    fBlocks = 1;
  } else if (HasRole(Bit::RoleSurrogate)) {
    fBlocks = primaryHasMissing ? 3 : 2;
  }
  fColumns =
      fClassCount > 0 ? fClassCount : (fpCountTable != nullptr ? fpCountTable->ClassCount() : 0);
  return true;
}

bool ClsCatPredictor::Accept(dqg_800::Observation& obs, int primaryBranch) {
  double x = 0.0;
  if (!ReadCategory(obs, x)) return false;
  return Step(x, obs.GetTarget(), obs.GetFrequencyWeight() * obs.GetCaseWeight(), primaryBranch);
}

bool ClsCatPredictor::Step(double x, double target, double weight, int primaryBranch) {
  const int c = CategoryOf(x);
  if (fBlocks == 0) {
    Mark(c);
    return true;
  }
  const int j = target >= 0.0 && target < fColumns ? static_cast<int>(target) : -1;
  int block = 0;
  if (fBlocks > 1) {
    block = primaryBranch == 0 || primaryBranch == 1 ? primaryBranch : (fBlocks == 3 ? 2 : -1);
  }
  if (c < 0 || j < 0 || block < 0) return true;
  const std::size_t row = static_cast<std::size_t>(fBlocks) * static_cast<std::size_t>(fColumns);
  const std::size_t need = (static_cast<std::size_t>(c) + 1) * row;
  if (fTable.size() < need) fTable.resize(std::max(need, 2 * fTable.size()), 0.0);
  fTable[static_cast<std::size_t>(c) * row + static_cast<std::size_t>(block * fColumns + j)] +=
      weight;
  return true;
}

double ClsCatPredictor::TableAt(int c, int block, int j) const {
  if (c < 0 || block < 0 || block >= fBlocks || j < 0 || j >= fColumns) return 0.0;
  const std::size_t at =
      (static_cast<std::size_t>(c) * static_cast<std::size_t>(fBlocks) + block) * fColumns + j;
  return at < fTable.size() ? fTable[at] : 0.0;
}

void ClsCatPredictor::FinishTally() {
  if (fBlocks > 0 && fColumns > 0) {
    const std::size_t row = static_cast<std::size_t>(fBlocks) * static_cast<std::size_t>(fColumns);
    const std::size_t categories = fTable.size() / row;
    std::vector<double> classes(static_cast<std::size_t>(fColumns), 0.0);
    fPresent.assign(std::max(categories, fPresent.size()), 0);
    for (std::size_t c = 0; c < categories; ++c) {
      for (std::size_t i = 0; i < row; ++i) {
        const double w = fTable[c * row + i];
        if (w > 0.0) {
          fPresent[c] = 1;
          classes[i % static_cast<std::size_t>(fColumns)] += w;
        }
      }
    }
    const auto withWeight =
        std::count_if(classes.begin(), classes.end(), [](double w) { return w > 0.0; });
    if (withWeight <= 1) fState |= Bit::SingleClass;
  }
  const auto present = std::count(fPresent.begin(), fPresent.end(), 1);
  if (present > fMaxCategories) fState |= Bit::TooManyCategories;
  if (present < 2) fState |= Bit::NoSplit;
}

void ClsCatPredictor::EndPass(dqg_800::ViewTemplate* view) {
  if (view == nullptr || !IsBoundTo(view)) return;
  if (!TallyDone()) FinishTally();
  fTable.clear();
  fBlocks = 0;
  CatPredictor::EndPass(view);
}

}  // namespace cart_800
