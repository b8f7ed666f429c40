// Read-only views of a tree's settings for the node machinery: every query
// answers a neutral value when the tree has no settings.
#ifndef CARTREE_STATCORE_SETTINGS_VIEW_H
#define CARTREE_STATCORE_SETTINGS_VIEW_H

#include "cartree/alg_settings.h"
#include "cartree/core_settings.h"
#include "cartree/stop_rule.h"
#include "model/cost_imp.h"
#include "model/priors_imp.h"
#include "model/settings_queries.h"
#include "statcore/tree_context.h"

namespace statcom_800 {

// Holds one borrowed pointer, copied from the tree context at construction, and asks the settings
// afresh on each query, so nothing is cached. The settings must outlive the view, and a context
// that later points to other settings does not change a view already made.
struct SettingsView {
  explicit SettingsView(const TreeContext* context)
      : fpSettings(context == nullptr ? nullptr : context->fpSettings) {}

  // Null without settings, and also when the settings hand out no core settings; the weight and
  // predictor count queries test this result, so they cover both cases.
  const tree_800::CoreSettings* Core() const {
    return fpSettings == nullptr ? nullptr : fpSettings->GetCoreSettings();
  }
  // With no settings this answers true while ClassCount() answers 0, so true alone does not
  // promise any classes.
  bool IsClassification() const {
    return fpSettings == nullptr || tree_800::IsClassificationTarget(*fpSettings);
  }
  int ClassCount() const { return fpSettings == nullptr ? 0 : tree_800::ClassCountOf(*fpSettings); }
  bool HasFrequencyWeight() const { return Core() != nullptr && Core()->HasFrequencyWeight(); }
  bool HasCaseWeight() const { return Core() != nullptr && Core()->HasCaseWeight(); }
  int PredictorCount() const { return Core() == nullptr ? 0 : Core()->GetPredictorCount(); }
  int PredictorLevel(int i) const { return tree_800::PredictorLevel(*fpSettings, i); }
  int ValidationMethod() const {
    const tree_800::AlgSettings* settings = fpSettings;
    return settings == nullptr ? 0 : settings->GetValidationSpec()->GetMethod();
  }
  const tree_800::StopRule* Stop() const {
    const tree_800::AlgSettings* settings = fpSettings;
    return settings == nullptr ? nullptr : settings->GetStopRule();
  }
  int MaxCompetitors() const { return fpSettings == nullptr ? 0 : fpSettings->GetMaxCompetitors(); }
  int MaxSurrogates() const {
    return fpSettings == nullptr ? 0 : tree_800::SurrogateLimitOf(*fpSettings);
  }
  // Priors and costs of a classification tree, null otherwise.
  const tree_800::PriorsImp* Priors() const {
    const tree_800::AlgSettings* settings = fpSettings;
    if (settings == nullptr) return nullptr;
    // The cast yields null both for a null pointer and for priors of another implementation type,
    // so callers must test the result.
    return dynamic_cast<const tree_800::PriorsImp*>(tree_800::PriorsOf(*settings));
  }
  const tree_800::CostImp* Costs() const {
    const tree_800::AlgSettings* settings = fpSettings;
    if (settings == nullptr) return nullptr;
    return dynamic_cast<const tree_800::CostImp*>(tree_800::CostOf(*settings));
  }

  // Not owned: the struct never deletes it.
  tree_800::AlgSettings* fpSettings;
};

}  // namespace statcom_800

#endif
