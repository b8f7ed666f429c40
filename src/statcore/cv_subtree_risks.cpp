/*
 * Collects the held-out risks of the cross-validation fold trees, one column per pruning level,
 * and turns them into an estimate with a standard error. The constructor settles from the main
 * tree's root which of two paths applies, and that choice sets the layout of a share and the sums
 * that are filled. ShareOf scores one fold tree and leaves the sums alone; Add merges the share,
 * and Estimate reads a column once the folds are in. Add expects shares made with the same path,
 * class count and columns as its own.
 */
#include "statcore/cv_subtree_risks.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "cartree/alg_settings.h"
#include "cartree/missing.h"
#include "cartree/priors.h"
#include "foundation/tolerances.h"
#include "model/cost_imp.h"
#include "model/priors_imp.h"
#include "model/settings_queries.h"
#include "statcore/pruning.h"
#include "statcore/stat_node_imp.h"

namespace statcom_800 {

namespace {

bool IsMissing(double x) {
  return x == tree_800::SystemMissing();
}

// The subtractions that form a variance can come out below zero, which counts as 0. Positive
// infinity and NaN fail both comparisons and end as the missing value.
double StandardError(double variance) {
  if (variance < 0.0) return 0.0;
  if (variance < std::numeric_limits<double>::max()) return std::sqrt(variance);
  return tree_800::SystemMissing();
}

}  // namespace

// The scan stops at the first value above alpha, so the values must not decrease along the
// sequence. Leaving the small slack aside, values 0, 0.01 and 0.05 with alpha 0.02 pass 0.01, stop
// before 0.05 and give index 1.
std::size_t FoldSubtreeAt(const std::vector<double>& complexities, double alpha) {
  if (complexities.empty()) return 0;
  // Past every link: the root alone, whatever the fold tree's links.
  if (std::isinf(alpha) && alpha > 0.0) return complexities.size() - 1;
  const double slack = VxTree_800::kTolerance * std::max(1.0, alpha);
  std::size_t k = 0;
  while (k + 1 < complexities.size() && complexities[k + 1] <= alpha + slack) ++k;
  return k;
}

CvRiskSums::CvRiskSums(const StatNodeImp& root, const tree_800::AlgSettings& settings,
                       std::vector<double> pruneAt)
    : fPruneAt(std::move(pruneAt)),
      fMatrixPath(false),
      fClassCount(0),
      fTotal(root.GetCount(0)),
      fpPriors(dynamic_cast<const tree_800::PriorsImp*>(tree_800::PriorsOf(settings))),
      fpCosts(dynamic_cast<const tree_800::CostImp*>(tree_800::CostOf(settings))) {
  const tree_800::ClsInfoImp* rootInfo = root.GetClsInfoImp(0);
  // Missing class figures, priors or costs lead to the risk path, so the matrix path may use both
  // pointers without checking them again.
  fMatrixPath = root.IsClassification() && rootInfo != nullptr && fpPriors != nullptr &&
                fpCosts != nullptr &&
                (fpPriors->GetType() != tree_800::DataPriors || fpPriors->GetAdjustByCost());
  const std::size_t columns = GetColumnCount();
  if (fMatrixPath) {
    fClassCount = rootInfo->GetClassNumber();
    // Learning weights (sample 0) are copied once here, because Estimate divides the held-out
    // counts by them.
    for (int j = 0; j < fClassCount; ++j) fClassWeights.push_back(rootInfo->GetClassCount(j));
    fMatrices.assign(columns, std::vector<double>(static_cast<std::size_t>(fClassCount) *
                                                      static_cast<std::size_t>(fClassCount),
                                                  0.0));
  } else {
    fRiskSums.assign(columns, 0.0);
    fAccumulators.assign(columns, 0.0);
  }
}

// Numbers per column in a share. Three classes need 9 cells, so two pruning columns beside the
// whole tree make a share of 27.
std::size_t CvRiskSums::ShareWidth() const {
  return fMatrixPath ? static_cast<std::size_t>(fClassCount) * static_cast<std::size_t>(fClassCount)
                     : 2;
}

// The matrix path adds into the cells, so they must start at zero; the risk path overwrites its
// two numbers. A leaf without class figures for sample 1, or with a predicted class outside the
// table, adds nothing.
void CvRiskSums::ShareLeaves(double* share, const StatNodeImp& foldRoot,
                             const std::vector<const StatNodeImp*>& leaves) const {
  if (fMatrixPath) {
    const std::size_t K = static_cast<std::size_t>(fClassCount);
    for (const StatNodeImp* leaf : leaves) {
      const tree_800::ClsInfoImp* info = leaf->GetClsInfoImp(1);
      if (info == nullptr) continue;
      const int predicted = info->GetPredictedClass();
      if (predicted < 0 || predicted >= fClassCount) continue;
      const int classes = std::min(info->GetClassNumber(), fClassCount);
      for (int j = 0; j < classes; ++j) {
        const double n = info->GetClassCount(j);
        if (!IsMissing(n))
          share[static_cast<std::size_t>(predicted) * K + static_cast<std::size_t>(j)] += n;
      }
    }
    return;
  }
  const double Ni = foldRoot.GetCount(1);
  double Ri = 0.0;
  for (const StatNodeImp* leaf : leaves) {
    const double r = leaf->GetRisk(1);
    if (!IsMissing(r)) Ri += r;
  }
  const double Si = LeavesRiskSE(foldRoot, leaves, 1);
  // A fold of weight 50 out of 500 with held-out risk 0.2 gives 0.2 * 50 / 500 = 0.02. With a
  // standard error of 0.06 the second number is 0.04 * 50 + 3 * 3 = 11.
  share[0] = fTotal > 0.0 ? Ri * Ni / fTotal : 0.0;
  share[1] = Ri * Ri * Ni + (Si * Ni) * (Si * Ni);
}

CvRiskSums::FoldShare CvRiskSums::ShareOf(const StatNodeImp& foldRoot) const {
  const std::size_t width = ShareWidth();
  FoldShare share(width * GetColumnCount(), 0.0);
  std::vector<const StatNodeImp*> leaves;
  SubtreeLeaves(foldRoot, nullptr, 0, leaves);
  ShareLeaves(share.data(), foldRoot, leaves);
  if (fPruneAt.empty()) return share;
  // The fold tree is pruned on paper only: it stays whole.
  CostComplexityPruner pruner(const_cast<StatNodeImp*>(&foldRoot), nullptr);
  pruner.MarkUselessSplits(0);
  pruner.BuildEntries(0);
  pruner.BuildSequence();
  const std::vector<double>& complexities = pruner.GetComplexities();
  for (std::size_t c = 0; c < fPruneAt.size(); ++c) {
    // k counts subtrees in this pruner's sequence, so it is meaningful only together with the
    // entries of the same pruner.
    const std::size_t k = FoldSubtreeAt(complexities, fPruneAt[c]);
    leaves.clear();
    SubtreeLeaves(foldRoot, &pruner.GetEntries(), static_cast<int>(k), leaves);
    ShareLeaves(share.data() + (c + 1) * width, foldRoot, leaves);
  }
  return share;
}

void CvRiskSums::Add(const FoldShare& share) {
  const std::size_t width = ShareWidth();
  // A share of another size is dropped silently and leaves the sums as they were.
  if (share.size() != width * GetColumnCount()) return;
  for (std::size_t c = 0; c < GetColumnCount(); ++c) {
    const double* part = share.data() + c * width;
    if (fMatrixPath) {
      std::vector<double>& M = fMatrices[c];
      for (std::size_t i = 0; i < width; ++i) M[i] += part[i];
    } else {
      fRiskSums[c] += part[0];
      fAccumulators[c] += part[1];
    }
  }
}

void CvRiskSums::Estimate(std::size_t column, double& risk, double& se) const {
  risk = 0.0;
  double V = 0.0;
  if (fMatrixPath) {
    const std::size_t K = static_cast<std::size_t>(fClassCount);
    const std::vector<double>& M = fMatrices[column];
    const double* pi = fpPriors->GetSet(2);
    const int piCount = fpPriors->GetSetLength(2);
    const tree_800::CostMatrix& cost = fpCosts->GetMatrix(1);
    double A = 0.0;
    double P2 = 0.0;
    for (int j = 0; j < fClassCount; ++j) {
      const double Nj = fClassWeights[static_cast<std::size_t>(j)];
      // A class without learning weight would cause a division by zero. The negated test skips NaN
      // as well.
      if (!(Nj > 0.0)) continue;
      const double prior = pi != nullptr && j < piCount ? pi[j] : 0.0;
      double Pj = 0.0;
      for (int k = 0; k < fClassCount; ++k) {
        const double c = cost.CellOrUnit(k, j);
        const double m = M[static_cast<std::size_t>(k) * K + static_cast<std::size_t>(j)];
        // One class with prior 0.5, Nj 100, unit cost and 20 misclassified units gives risk 0.1, A
        // 0.0005 and Pj 0.01. V is then 0.0005 - 0.0001 = 0.0004, which equals 0.25 * 0.2 * 0.8 /
        // 100.
        risk += prior * c * m / Nj;
        A += prior * prior * c * c * m / (Nj * Nj);
        Pj += prior * c * m / std::pow(Nj, 1.5);
      }
      P2 += Pj * Pj;
    }
    V = A - P2;
  } else {
    risk = fRiskSums[column];
    V = fTotal > 0.0 ? (fAccumulators[column] - fTotal * risk * risk) / (fTotal * fTotal) : 0.0;
  }
  se = StandardError(V);
}

}  // namespace statcom_800
