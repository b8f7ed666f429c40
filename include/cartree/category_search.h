// How the split search treats a nominal predictor with many categories. Every
// algorithm settings object made by the factory holds one of these; a host
// reaches it with GetCategorySearch and changes it in place:
//
//   tree_800::CategorySearch* search = tree_800::GetCategorySearch(*settings);
//   search->SetMethod(tree_800::ExactCategorySearch);
//   search->SetCategoryLimit(tree_800::NoCategoryLimit);
//
// ExhaustiveCategorySearch (the default) tries every grouping of the
// categories present in a node, for at most GetMaxCategories() of them (25);
// a predictor with more is not searched there, and the growth warns with
// status 10034.
//
// ExactCategorySearch finds the best grouping without trying them all
// wherever that is proven exact: for two classes (priors and costs folded
// into the node probabilities) and for least squares, the categories ordered
// by the share of one class or by the mean of the target and cut once; for
// twoing, the same for each grouping of the classes into two superclasses
// (while those 2^(K-1) - 1 orderings fit GetGroupingBudget()); for ordered
// twoing, for each cut of the ordered classes. Gini with three classes or
// more has no such shortcut: every grouping is tried while 2^(L-1) x K (L
// categories, K classes) stays within GetGroupingBudget(), and beyond it the
// best of a few orderings (the principal component of the categories' class
// distributions, and each class against the rest) is taken, and the rule
// says it is not proven best (SplitRule::IsProvenBest). Surrogates are
// found exactly for any number of categories. A predictor with more
// categories present than GetCategoryLimit() is not searched, with the
// warning 10034 as above. Among equally good groupings the one the
// exhaustive search would meet first is taken, so both methods choose alike.
#ifndef CARTREE_CATEGORY_SEARCH_H
#define CARTREE_CATEGORY_SEARCH_H

#include "cartree/export.h"

namespace tree_800 {

class AlgSettings;

// What GetMethod() answers.
enum CategorySearchMethod : int { ExhaustiveCategorySearch = 0, ExactCategorySearch = 1 };

// The category limit that lets every nominal predictor be searched.
constexpr int NoCategoryLimit = 0;

class CARTREE_INTERFACE CategorySearch {
 public:
  virtual ~CategorySearch() {}
  // A deep copy, owned by the caller.
  virtual CategorySearch* Clone() const = 0;
  virtual int GetMethod() const = 0;
  // Under ExactCategorySearch, the most categories present in a node for
  // which a nominal predictor is searched there; NoCategoryLimit for no limit
  // (the default). Not used by ExhaustiveCategorySearch.
  virtual int GetCategoryLimit() const = 0;
  // Under ExactCategorySearch, the largest 2^(L-1) x K for which a Gini split
  // of K > 2 classes tries every grouping; 2^26 by default.
  virtual double GetGroupingBudget() const = 0;
  // Accepts ExhaustiveCategorySearch and ExactCategorySearch; false, and no
  // change, for any other value.
  virtual bool SetMethod(int method) = 0;
  // Accepts NoCategoryLimit or a limit of at least 2.
  virtual bool SetCategoryLimit(int limit) = 0;
  // Accepts a finite budget of at least 1.
  virtual bool SetGroupingBudget(double budget) = 0;
};

// The category search settings held by `settings` (and copied with them), or
// null for settings of a class the factory does not make.
CARTREE_API CategorySearch* GetCategorySearch(AlgSettings& settings);
CARTREE_API const CategorySearch* GetCategorySearch(const AlgSettings& settings);

}  // namespace tree_800

#endif
