/*
 * Stores the category search settings, checks each new value, and finds them on an algorithm
 * settings object by a run-time cast to the holder mixin. A refused value returns false and leaves
 * the old one in place.
 */
#include "model/category_search_imp.h"

#include <cmath>
#include <limits>

#include "cartree/alg_settings.h"

namespace tree_800 {

CategorySearchImp::~CategorySearchImp() {}

CategorySearch* CategorySearchImp::Clone() const {
  return new CategorySearchImp(*this);
}

int CategorySearchImp::GetMethod() const {
  return fMethod;
}

int CategorySearchImp::GetCategoryLimit() const {
  return fLimit;
}

double CategorySearchImp::GetGroupingBudget() const {
  return fBudget;
}

bool CategorySearchImp::SetMethod(int method) {
  if (method != ExhaustiveCategorySearch && method != ExactCategorySearch) return false;
  fMethod = method;
  return true;
}

bool CategorySearchImp::SetCategoryLimit(int limit) {
  if (limit != NoCategoryLimit && limit < 2) return false;
  fLimit = limit;
  return true;
}

bool CategorySearchImp::SetGroupingBudget(double budget) {
  // NaN fails every comparison, so the negated test refuses it; isfinite then refuses +infinity.
  if (!(budget >= 1.0) || !std::isfinite(budget)) return false;
  fBudget = budget;
  return true;
}

int CategorySearchImp::SearchLimit(int maxCategories) const {
  // A stored limit counts only for the exact search: with limit 12 and maxCategories 25, the
  // exhaustive search gets 25 and the exact one 12.
  if (fMethod != ExactCategorySearch) return maxCategories;
  return fLimit == NoCategoryLimit ? std::numeric_limits<int>::max() : fLimit;
}

CategorySearchHolder::~CategorySearchHolder() {}

CategorySearch* GetCategorySearch(AlgSettings& settings) {
  // Cross-cast between unrelated bases; null unless the object also derives from the holder.
  auto* holder = dynamic_cast<CategorySearchHolder*>(&settings);
  return holder != nullptr ? &holder->HeldCategorySearch() : nullptr;
}

const CategorySearch* GetCategorySearch(const AlgSettings& settings) {
  const auto* holder = dynamic_cast<const CategorySearchHolder*>(&settings);
  return holder != nullptr ? &holder->HeldCategorySearch() : nullptr;
}

}  // namespace tree_800
