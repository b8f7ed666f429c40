// The algorithm settings: the one object that tells the library what tree to
// grow. They hold their own copies of the core settings, the validation
// method and the stopping rule; CART settings add the pruning
// settings and the surrogate limit, classification CART settings the
// priors, the costs and the impurity measure. Getters hand out the held
// objects, which stay owned by the settings and may be changed in place.
#ifndef CARTREE_ALG_SETTINGS_H
#define CARTREE_ALG_SETTINGS_H

#include "cartree/core_settings.h"
#include "cartree/export.h"
#include "cartree/priors.h"
#include "cartree/stop_rule.h"

namespace tree_800 {

// What GetAlgorithmKind() answers.
enum AlgorithmKind : int { RegressionCart = 0, ClassificationCart = 1 };

// Impurity measures of a classification tree.
enum ImpurityMeasure : int {
  GiniImpurity = 0,
  TwoingImpurity = 1,
  OrderedTwoingImpurity = 2  // used for an ordinal target; Gini otherwise
};

class CARTREE_INTERFACE AlgSettings {
 public:
  virtual ~AlgSettings() {}
  virtual int GetAlgorithmKind() const = 0;
  // A deep copy of the same concrete class, owned by the caller.
  virtual AlgSettings* Clone() const = 0;
  // How many candidate splits a node keeps; kept within [1, predictor count].
  virtual int GetMaxCompetitors() const = 0;
  // Nominal predictors with more categories present in a node are not
  // searched there, unless the exact category search sets another limit
  // (cartree/category_search.h).
  virtual int GetMaxCategories() const = 0;
  // The held copy of the core settings. Changing it in place does not
  // re-apply the limits' clamps.
  virtual CoreSettings* GetCoreSettings() const = 0;
  virtual ValidationSpec* GetValidationSpec() = 0;
  virtual const ValidationSpec* GetValidationSpec() const = 0;
  virtual StopRule* GetStopRule() = 0;
  virtual const StopRule* GetStopRule() const = 0;
  // Takes the other object's limits (its category search settings and
  // minimum child rule included, cartree/category_search.h,
  // cartree/min_child_rule.h), core settings, validation method
  // and stopping rule, each as a copy; the target keeps the regression or
  // classification level these settings had. Subclasses take their own parts
  // too when the other object is of a fitting kind. Safe with *this.
  virtual void CopyFrom(const AlgSettings& other) = 0;
};

class CARTREE_INTERFACE CartSettings : public AlgSettings {
 public:
  ~CartSettings() override {}
  virtual PruningSpec* GetPruningSpec() = 0;
  virtual const PruningSpec* GetPruningSpec() const = 0;
  // Surrogates a split keeps; within [0, predictor count - 1].
  virtual int GetMaxSurrogates() const = 0;
  // Stores the limit clamped to [0, predictor count - 1].
  virtual void SetMaxSurrogates(int count) = 0;
};

class CARTREE_INTERFACE CCartSettings : public CartSettings {
 public:
  ~CCartSettings() override {}
  virtual Priors* GetPriors() = 0;
  virtual const Priors* GetPriors() const = 0;
  virtual Cost* GetCost() = 0;
  virtual const Cost* GetCost() const = 0;
  virtual int GetImpurityMeasure() const = 0;
  // Stored as given; an unknown code grows with Gini.
  virtual void SetImpurityMeasure(int measure) = 0;
};

}  // namespace tree_800

#endif
