#include "statcore/summary_functions.h"

#include <limits>

#include "cartree/missing.h"
#include "foundation/tolerances.h"

namespace statcom_800 {

namespace {

using VxTree_800::kTolerance;

double PriorAt(const double* priors, int priorCount, int j) {
  return (priors != nullptr && j >= 0 && j < priorCount) ? priors[j] : 0.0;
}

double Total(const tree_800::ClsInfo& info) {
  double total = 0.0;
  for (int j = 0; j < info.GetClassNumber(); ++j) total += info.GetClassCount(j);
  return total;
}

}  // namespace

double NodeProbability(const tree_800::ClsInfo& node, const tree_800::ClsInfo& root,
                       const double* priors, int priorCount) {
  if (!(Total(root) > 0.0)) return tree_800::SystemMissing();
  double p = 0.0;
  for (int j = 0; j < node.GetClassNumber(); ++j) {
    double n = node.GetClassCount(j);
    double rootCount = root.GetClassCount(j);
    // A class present in the node is present at the root; the guard only
    // keeps inconsistent summaries from dividing by zero.
    if (n > 0.0 && rootCount > 0.0) p += n * PriorAt(priors, priorCount, j) / rootCount;
  }
  return p;
}

double ClassProbabilityWithPriors(const tree_800::ClsInfo& node, const tree_800::ClsInfo& root,
                                  const double* priors, int priorCount, int j) {
  const double missing = tree_800::SystemMissing();
  double pt = NodeProbability(node, root, priors, priorCount);
  if (pt == missing || pt == 0.0) return missing;
  double n = node.GetClassCount(j);
  if (n > 0.0) {
    double rootCount = root.GetClassCount(j);
    if (!(rootCount > 0.0)) return missing;
    return n * PriorAt(priors, priorCount, j) / (rootCount * pt);
  }
  return Total(node) > 0.0 ? 0.0 : missing;
}

double CountRatio(const tree_800::ClsInfo& node, const tree_800::ClsInfo& root, int j) {
  double rootCount = root.GetClassCount(j);
  if (!(rootCount > 0.0)) return tree_800::SystemMissing();
  return node.GetClassCount(j) / rootCount;
}

double WithinNodeRisk(const tree_800::ClsInfo& node, const tree_800::ClsInfo& root,
                      const double* priors, int priorCount, const tree_800::CostMatrix& costs) {
  const double missing = tree_800::SystemMissing();
  int predicted = node.GetPredictedClass();
  double risk = 0.0;
  for (int j = 0; j < node.GetClassNumber(); ++j) {
    double p = ClassProbabilityWithPriors(node, root, priors, priorCount, j);
    // A class the node does not hold adds nothing, even at an infinite cost.
    if (p == missing || p == 0.0) continue;
    risk += p * costs.CellOrUnit(predicted, j);
  }
  return risk;
}

double NodeRiskShare(double a, double g) {
  const double missing = tree_800::SystemMissing();
  if (a == missing || g == missing) return missing;
  return a * g;
}

ClassPrediction PredictClass(const double* nodeCounts, const double* rootCounts, int k,
                             const double* priors, int priorCount,
                             const tree_800::CostMatrix& costs, const double* tieCounts) {
  ClassPrediction out;
  if (k <= 0) return out;
  std::vector<double> b(static_cast<std::size_t>(k), 0.0);
  double s = 0.0;
  for (int j = 0; j < k; ++j) {
    if (rootCounts[j] > 0.0) b[j] = nodeCounts[j] / rootCounts[j] * PriorAt(priors, priorCount, j);
    s += b[j];
  }
  if (s > 0.0) {
    out.fHasProbabilities = true;
    out.fProbabilities.resize(static_cast<std::size_t>(k));
    for (int j = 0; j < k; ++j) out.fProbabilities[j] = b[j] / s;
  }

  // Expected costs closer than this are equal: the sums gather k rounding errors.
  const double tolerance = k * kTolerance;
  int best = -1;
  double bestCost = std::numeric_limits<double>::max();
  out.fExpectedCosts.resize(static_cast<std::size_t>(k));
  for (int c = 0; c < k; ++c) {
    double g = 0.0;
    for (int j = 0; j < k; ++j) {
      // Terms with b_j = 0 are skipped rather than multiplied: the host may
      // give an infinite cost, and infinity x 0 would make every G NaN.
      if (rootCounts[j] > 0.0 && b[j] != 0.0) g += costs.CellOrUnit(c, j) * b[j];
    }
    out.fExpectedCosts[c] = g;
    // The first class is always taken, so that infinite expected costs still
    // leave a prediction.
    if (best < 0 || bestCost > g + tolerance) {
      best = c;
      bestCost = g;
    } else if (g < bestCost + tolerance) {
      // A tie: a class the node holds beats a class it does not.
      if (tieCounts != nullptr && tieCounts[best] == 0.0 && tieCounts[c] > 0.0) best = c;
    }
  }
  out.fPredictedClass = best;
  return out;
}

void UpdateClassPrediction(StatClsInfoImp& node, const tree_800::ClsInfo& root,
                           const double* nodeWeighted, const double* rootWeighted,
                           const tree_800::PriorsImp& priors, const tree_800::CostImp& cost) {
  int k = node.GetClassNumber();
  std::vector<double> nodeCounts(static_cast<std::size_t>(k), 0.0);
  std::vector<double> rootCounts(static_cast<std::size_t>(k), 0.0);
  std::vector<double> plain(static_cast<std::size_t>(k), 0.0);
  bool weighted = nodeWeighted != nullptr && rootWeighted != nullptr;
  for (int j = 0; j < k; ++j) {
    plain[j] = node.GetClassCount(j);
    nodeCounts[j] = weighted ? nodeWeighted[j] : plain[j];
    rootCounts[j] = weighted ? rootWeighted[j] : root.GetClassCount(j);
  }
  ClassPrediction prediction =
      PredictClass(nodeCounts.data(), rootCounts.data(), k, priors.GetSet(2),
                   priors.GetSetLength(2), cost.GetMatrix(1), plain.data());
  if (prediction.fHasProbabilities) {
    for (int j = 0; j < k; ++j) node.SetClassProbability(j, prediction.fProbabilities[j]);
  }
  node.SetPredictedClass(prediction.fPredictedClass);
  node.SetNodeProbability(NodeProbability(node, root, priors.GetSet(1), priors.GetSetLength(1)));
}

}  // namespace statcom_800
