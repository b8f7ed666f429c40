/*
 * Keeps track of which categories of a nominal predictor occur in a node and derives ranges, value
 * lists, flags and split rules from them. The shared state is fPresent, one byte per category
 * code: Mark sets entries and lengthens it as needed, and the range and value queries read it once
 * the tally is done. Bind supplies the limit that FlagPresent applies.
 */
#include "cart/cat_predictor.h"

#include <algorithm>

#include "cartree/alg_settings.h"
#include "model/category_search_imp.h"
#include "model/n_split_rule.h"

namespace cart_800 {

CatPredictor::~CatPredictor() {}

bool CatPredictor::GetRange(double& low, double& high) const {
  if (!TallyDone()) return false;
  // Both ends stay at -1 when no category occurred. With categories 2 and 5 present the range is 2
  // to 5.
  low = high = -1.0;
  for (std::size_t c = 0; c < fPresent.size(); ++c) {
    if (fPresent[c] == 0) continue;
    if (low < 0.0) low = static_cast<double>(c);
    high = static_cast<double>(c);
  }
  return true;
}

bool CatPredictor::GetValueCount(int& count) const {
  if (!TallyDone()) return false;
  count = static_cast<int>(std::count(fPresent.begin(), fPresent.end(), 1));
  return true;
}

// Fills in ascending order and returns true even if fewer than count categories exist; the rest of
// out is then left untouched.
bool CatPredictor::GetValues(double* out, int count) const {
  if (!TallyDone() || out == nullptr || count < 1) return false;
  int n = 0;
  for (std::size_t c = 0; c < fPresent.size() && n < count; ++c) {
    if (fPresent[c] != 0) out[n++] = static_cast<double>(c);
  }
  return true;
}

void CatPredictor::Bind(int variableIndex, tree_800::AlgSettings* settings) {
  CartPredictor::Bind(variableIndex, settings);
  // Reset before the early returns, so that binding again without a category search keeps nothing
  // from the previous settings.
  fExactSearch = false;
  fGroupingBudget = tree_800::CategorySearchImp::kDefaultGroupingBudget;
  if (settings == nullptr) return;
  const tree_800::CategorySearch* search = tree_800::GetCategorySearch(*settings);
  const auto* imp = dynamic_cast<const tree_800::CategorySearchImp*>(search);
  if (imp == nullptr) return;
  fMaxCategories = imp->SearchLimit(settings->GetMaxCategories());
  fExactSearch = imp->GetMethod() == tree_800::ExactCategorySearch;
  fGroupingBudget = imp->GetGroupingBudget();
}

void CatPredictor::CopyFrom(const statcom_800::StatPredictor& prototype) {
  CartPredictor::CopyFrom(prototype);
  fPresent.clear();
  fPresentAllocated = false;
  const auto* cat = dynamic_cast<const CatPredictor*>(&prototype);
  if (cat == nullptr || cat->fPresent.empty()) return;
  std::size_t length = 0;
  for (std::size_t c = 0; c < cat->fPresent.size(); ++c) {
    if (cat->fPresent[c] != 0) length = c + 1;
  }
  // Only the length is taken over, not the marks. A prototype of 16 entries with categories 1 and
  // 4 present gives 5 zeros here.
  fPresent.assign(length, 0);
  fPresentAllocated = true;
}

bool CatPredictor::ContainsValue(double value) const {
  const int c = CategoryOf(value);
  return c >= 0 && static_cast<std::size_t>(c) < fPresent.size() &&
         fPresent[static_cast<std::size_t>(c)] != 0;
}

void CatPredictor::AllocatePresent() {
  if (fPresentAllocated) return;
  // Just a starting size, as Mark extends it.
  fPresent.assign(NoSplit() ? 1 : 16, 0);
  fPresentAllocated = true;
}

void CatPredictor::ListCategories(int blocks, std::vector<int>& out) const {
  out.clear();
  const int used = std::min(blocks, fBlocks);
  for (int c = 0; c < fRows; ++c) {
    if (HasWeight(c, used)) out.push_back(c);
  }
}

void CatPredictor::FlagPresent() {
  const auto present = std::count(fPresent.begin(), fPresent.end(), 1);
  if (present > fMaxCategories) fState |= Bit::TooManyCategories;
  if (present < 2) fState |= Bit::NoSplit;
}

// Needs a non-empty ascending list, because the last category sets the rule's size. For cats 0, 3,
// 7 and bits 1, 0 the size is 8, category 0 goes to child 0, and 3 and 7 go to child 1.
tree_800::NSplitRule* CatPredictor::MakeRule(const std::vector<int>& cats,
                                             const std::vector<int>& bits, bool swap) const {
  const int m = static_cast<int>(cats.size());
  auto* rule = new tree_800::NSplitRule(fVariableIndex, cats.back() + 1);
  for (int i = 0; i < m; ++i) {
    int child = i < m - 1 && bits[static_cast<std::size_t>(i)] != 0 ? 0 : 1;
    if (swap) child = 1 - child;
    rule->AssignCategory(cats[static_cast<std::size_t>(i)], child);
  }
  return rule;
}

void CatPredictor::Mark(int category) {
  if (category < 0) return;
  const auto c = static_cast<std::size_t>(category);
  // At least doubles, to keep repeated growth cheap: from 16 entries, category 20 gives 32 and
  // category 40 gives 41.
  if (c >= fPresent.size()) fPresent.resize(std::max(c + 1, 2 * fPresent.size()), 0);
  fPresent[c] = 1;
  fPresentAllocated = true;
}

}  // namespace cart_800
