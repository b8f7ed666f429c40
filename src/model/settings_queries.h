// Plain questions the library asks of its settings copy: the nature of the
// target, the class count, predictor counts by level, the target category
// check, and the priors, costs and surrogate limit by algorithm kind.
#ifndef CARTREE_MODEL_SETTINGS_QUERIES_H
#define CARTREE_MODEL_SETTINGS_QUERIES_H

#include "cartree/alg_settings.h"
#include "cartree/core_settings.h"

namespace tree_800 {

// The target's level is not Continuous.
bool IsClassificationTarget(const CoreSettings& core);
bool IsClassificationTarget(const AlgSettings& settings);

// 0 for a regression target, else the target's category count.
int ClassCountOf(const CoreSettings& core);
int ClassCountOf(const AlgSettings& settings);

// How many of predictors 0 .. m-1 are ordered (level not Nominal); m is kept
// within the predictor count.
int OrderedPredictorCount(const CoreSettings& core, int m);
int OrderedPredictorCount(const AlgSettings& settings, int m);
// Predictor count less the ordered predictors among all of them.
int NominalPredictorCount(const CoreSettings& core);
int NominalPredictorCount(const AlgSettings& settings);

// Record elements of the two weights: after the target (element 0) and the
// predictors (1 .. n), the frequency weight first; -1 when not declared.
int FrequencyWeightElement(const CoreSettings& core);
int CaseWeightElement(const CoreSettings& core);

// Predictor i's level and variable settings; i is not checked.
int PredictorLevel(const AlgSettings& settings, int i);
VariableSettings* PredictorSettings(const AlgSettings& settings, int i);

// Compares the stored category count c with the n classes found in the data:
// true when c >= 1 and c differs from n. When c differs from n and `update`
// is set, the stored count becomes n.
bool CheckTargetCategories(CoreSettings& core, int n, bool update);
bool CheckTargetCategories(AlgSettings& settings, int n, bool update);

// The priors and costs of classification CART settings; null for a
// continuous target and for any other kind of settings.
Priors* PriorsOf(AlgSettings& settings);
const Priors* PriorsOf(const AlgSettings& settings);
Cost* CostOf(AlgSettings& settings);
const Cost* CostOf(const AlgSettings& settings);

// GetMaxSurrogates() of CART settings of either kind, else 0.
int SurrogateLimitOf(const AlgSettings& settings);

}  // namespace tree_800

#endif
