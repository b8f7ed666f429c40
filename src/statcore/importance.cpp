// Variable importance: each split node credits the predictor of its primary
// split with the split's improvement, and the predictor of each surrogate with
// the surrogate's association times the surrogate's own improvement.
// Competitors earn nothing. A rule without a stored improvement (a host-given
// split the search never scored) adds nothing.
#include "cartree/importance.h"

#include <algorithm>
#include <memory>

#include "cartree/alg_settings.h"
#include "cartree/core_settings.h"
#include "cartree/node.h"
#include "cartree/split_rule.h"
#include "cartree/tree_algorithm.h"

namespace tree_800 {

namespace {

void Credit(const SplitRule* rule, bool surrogate, std::vector<double>& out) {
  if (rule == nullptr) return;
  double improvement = 0;
  if (!rule->GetStatistic(ImprovementStatistic, improvement)) return;
  double weight = 1.0;
  if (surrogate && !rule->GetStatistic(AssociationStatistic, weight)) return;
  const int v = rule->GetVariable();
  if (v < 0 || static_cast<std::size_t>(v) >= out.size()) return;
  out[static_cast<std::size_t>(v)] += weight * improvement;
}

void Walk(const Node& node, std::vector<double>& out) {
  if (node.GetChildCount() == 0) return;
  std::unique_ptr<SplitRule> primary(node.GetSplit(0));
  Credit(primary.get(), false, out);
  for (int i = 0; i < node.GetSurrogateCount(); ++i) {
    std::unique_ptr<SplitRule> surrogate(node.GetSurrogate(i));
    Credit(surrogate.get(), true, out);
  }
  for (int i = 0; i < node.GetChildCount(); ++i) {
    if (const Node* child = node.GetChild(i)) Walk(*child, out);
  }
}

}  // namespace

std::vector<double> ComputeImportance(const Node& root, int predictorCount) {
  std::vector<double> out(static_cast<std::size_t>(std::max(predictorCount, 0)), 0.0);
  Walk(root, out);
  return out;
}

std::vector<double> ComputeImportance(const TreeAlgorithm& tree) {
  const Node* root = tree.GetRoot();
  std::unique_ptr<AlgSettings> settings(tree.GetSettings());
  const CoreSettings* core = settings != nullptr ? settings->GetCoreSettings() : nullptr;
  if (root == nullptr || core == nullptr) return std::vector<double>();
  return ComputeImportance(*root, core->GetPredictorCount());
}

std::vector<double> ScaleImportance(const std::vector<double>& importance) {
  std::vector<double> out(importance.size(), 0.0);
  double largest = 0.0;
  for (double v : importance) largest = std::max(largest, v);
  if (!(largest > 0.0)) return out;
  for (std::size_t i = 0; i < importance.size(); ++i) out[i] = 100.0 * importance[i] / largest;
  return out;
}

}  // namespace tree_800
