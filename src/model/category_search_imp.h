// The category search settings held by every algorithm settings object, and
// the mixin that holds them, through which GetCategorySearch finds them
// without a slot of the public settings interfaces.
#ifndef CARTREE_MODEL_CATEGORY_SEARCH_IMP_H
#define CARTREE_MODEL_CATEGORY_SEARCH_IMP_H

#include <cstdint>

#include "cartree/category_search.h"

namespace tree_800 {

class CategorySearchImp : public CategorySearch {
 public:
  static constexpr double kDefaultGroupingBudget = 67108864.0;  // 2^26

  CategorySearchImp() = default;
  CategorySearchImp(const CategorySearchImp& other) = default;
  CategorySearchImp& operator=(const CategorySearchImp& other) = default;
  ~CategorySearchImp() override;

  CategorySearch* Clone() const override;
  int GetMethod() const override;
  int GetCategoryLimit() const override;
  double GetGroupingBudget() const override;
  bool SetMethod(int method) override;
  bool SetCategoryLimit(int limit) override;
  bool SetGroupingBudget(double budget) override;

  // The most categories a nominal predictor is searched with: the settings'
  // maximum category count for the exhaustive search, else the limit (the
  // largest int for none).
  int SearchLimit(int maxCategories) const;

 private:
  std::int32_t fMethod = ExhaustiveCategorySearch;
  std::int32_t fLimit = NoCategoryLimit;
  double fBudget = kDefaultGroupingBudget;
};

class CategorySearchHolder {
 public:
  virtual ~CategorySearchHolder();
  CategorySearchImp& HeldCategorySearch() { return fCategorySearch; }
  const CategorySearchImp& HeldCategorySearch() const { return fCategorySearch; }

 protected:
  CategorySearchHolder() = default;
  CategorySearchHolder(const CategorySearchHolder&) = default;
  CategorySearchHolder& operator=(const CategorySearchHolder&) = default;

 private:
  CategorySearchImp fCategorySearch;
};

}  // namespace tree_800

#endif
