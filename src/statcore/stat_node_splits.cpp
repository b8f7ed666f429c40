// The split lists of a node: the primary with its competitors ranked by
// improvement (a host's rule first), the surrogates ranked by association,
// each trimmed to the settings' counts, and the check of a host's rule.
#include <algorithm>

#include "cartree/alg_settings.h"
#include "cartree/core_settings.h"
#include "cartree/missing.h"
#include "cartree/status.h"
#include "cartree/stop_rule.h"
#include "cartree/variable_settings.h"
#include "foundation/shared_codes.h"
#include "foundation/tolerances.h"
#include "model/cost_imp.h"
#include "model/o_split_rule.h"
#include "model/priors_imp.h"
#include "model/settings_queries.h"
#include "model/split_rule_imp.h"
#include "statcore/node_data_source.h"
#include "statcore/settings_view.h"
#include "statcore/stat_node_imp.h"
#include "statcore/stat_predictor.h"
#include "statcore/summary_functions.h"
#include "storage/observation.h"

namespace statcom_800 {

namespace {

using tree_800::SplitRuleImp;

using VxTree_800::kOriginHost;
using VxTree_800::kOriginSearch;
using VxTree_800::kTolerance;
// Improvements within the relative tolerance of the larger rank as equal.
using VxTree_800::RankEqual;

// Insertion sort: the tie test is not transitive, so std::sort's strict weak
// order cannot be promised; the lists are as short as the predictor list.
template <typename Before>
void RankSort(std::vector<SplitRuleImp*>& rules, Before before) {
  for (std::size_t i = 1; i < rules.size(); ++i) {
    SplitRuleImp* rule = rules[i];
    std::size_t j = i;
    while (j > 0 && before(rule, rules[j - 1])) {
      rules[j] = rules[j - 1];
      --j;
    }
    rules[j] = rule;
  }
}

void DeleteFrom(std::vector<SplitRuleImp*>& rules, std::size_t keep) {
  for (std::size_t i = keep; i < rules.size(); ++i) delete rules[i];
  if (rules.size() > keep) rules.resize(keep);
}

}  // namespace

void StatNodeImp::AddSplit(SplitRuleImp* rule, bool resort) {
  if (rule == nullptr) return;
  if (!rule->HasOrigin(kOriginSearch)) {
    auto given = std::remove_if(fSplits.begin(), fSplits.end(), [](SplitRuleImp* r) {
      if (r->HasOrigin(kOriginSearch)) return false;
      delete r;
      return true;
    });
    fSplits.erase(given, fSplits.end());
  }
  fSplits.insert(fSplits.begin(), rule);
  if (resort) SortSplits();
}

void StatNodeImp::SortSplits() {
  RankSort(fSplits, [](const SplitRuleImp* a, const SplitRuleImp* b) {
    bool hostA = a->HasOrigin(kOriginHost);
    bool hostB = b->HasOrigin(kOriginHost);
    if (hostA != hostB) return hostA;
    double ia = a->GetStatistic(tree_800::ImprovementStatistic);
    double ib = b->GetStatistic(tree_800::ImprovementStatistic);
    if (!RankEqual(ia, ib)) return ia > ib;
    return a->GetVariable() < b->GetVariable();
  });
}

void StatNodeImp::TrimSplits() {
  int keep = SettingsView(fpContext).MaxCompetitors();
  if (!fSplits.empty() && fSplits.front()->HasOrigin(kOriginHost)) ++keep;
  DeleteFrom(fSplits, static_cast<std::size_t>(std::max(keep, 0)));
}

void StatNodeImp::AddSurrogate(SplitRuleImp* rule) {
  if (rule != nullptr) fSurrogates.insert(fSurrogates.begin(), rule);
}

void StatNodeImp::SortSurrogates() {
  RankSort(fSurrogates, [](const SplitRuleImp* a, const SplitRuleImp* b) {
    double sa = a->GetStatistic(tree_800::AssociationStatistic);
    double sb = b->GetStatistic(tree_800::AssociationStatistic);
    if (!RankEqual(sa, sb)) return sa > sb;
    if (a->HasStatistic(tree_800::ImprovementStatistic) &&
        b->HasStatistic(tree_800::ImprovementStatistic)) {
      double ia = a->GetStatistic(tree_800::ImprovementStatistic);
      double ib = b->GetStatistic(tree_800::ImprovementStatistic);
      if (!RankEqual(ia, ib)) return ia > ib;
    }
    return a->GetVariable() < b->GetVariable();
  });
}

void StatNodeImp::TrimSurrogates() {
  DeleteFrom(fSurrogates,
             static_cast<std::size_t>(std::max(SettingsView(fpContext).MaxSurrogates(), 0)));
}

int StatNodeImp::ValidateSplit(const SplitRuleImp& rule) const {
  SettingsView settings(fpContext);
  int variable = rule.GetVariable();
  const StatPredictor* predictor = GetPredictorObject(variable);
  if (variable < 0 || variable >= settings.PredictorCount() || predictor == nullptr) {
    return VxTree_800::kInvalidSplitRule;
  }
  if (predictor->SingleClass()) return VxTree_800::kNothingSplit;
  if (predictor->NoSplit()) return VxTree_800::kPredictorNotUsable;
  int children = rule.GetChildCount();
  if (children == 1) return VxTree_800::kInvalidSplitRule;
  if ((fFlags & Pure) != 0) return VxTree_800::kNothingSplit;
  if (children == 0) return VxTree_800::kSuccess;
  if (children > 2) return VxTree_800::kInvalidSplitRule;
  bool nominal = settings.PredictorLevel(variable) == 0;
  // A rule of the other kind cannot describe this predictor's values.
  if (nominal == rule.IsOrdered()) return VxTree_800::kInvalidSplitRule;
  const StatPredictor* pred = predictor;
  if (nominal) {
    int count = 0;
    if (!pred->GetValueCount(count) || count <= 0) return VxTree_800::kSuccess;
    std::vector<double> categories(static_cast<std::size_t>(count));
    if (!pred->GetValues(categories.data(), count)) return VxTree_800::kSuccess;
    int result = rule.GetMissingChild() < 0 ? VxTree_800::kSuccess : VxTree_800::kInvalidSplitRule;
    std::vector<bool> marked(static_cast<std::size_t>(children), false);
    for (double category : categories) {
      int branch = rule.Route(category);
      if (branch < 0 || branch >= children) {
        result = VxTree_800::kInvalidSplitRule;
      } else {
        marked[branch] = true;
      }
    }
    for (bool m : marked) {
      if (!m) result = VxTree_800::kInvalidSplitRule;
    }
    // The variable's missing code is missing, never a category: a grouping
    // that gave it a child would route those records as a value while every
    // tally of the split counts them as missing.
    if (rule.Route(pred->GetMissingValue()) >= 0) result = VxTree_800::kInvalidSplitRule;
    return result;
  }
  double low = 0.0;
  double high = 0.0;
  if (!pred->GetRange(low, high)) return VxTree_800::kSuccess;
  double bound = static_cast<const tree_800::OSplitRule&>(rule).GetFirstBound();
  if (bound == tree_800::SystemMissing()) return VxTree_800::kInvalidSplitRule;
  if (bound > high - kTolerance || bound < low - kTolerance) return VxTree_800::kInvalidSplitRule;
  return VxTree_800::kSuccess;
}

}  // namespace statcom_800
