// Cross-validated risks per subtree of the main tree's pruning sequence.
// While the fold trees exist, each is pruned on paper (its own weakest-link
// sequence on its learning risks) at one complexity value per column, and
// its held-out fold is scored on the leaves of the subtree that value
// selects: the fold subtree T'_k with the largest k whose complexity value
// is at most the column's (+infinity: the root alone). Column 0 is the whole fold tree (the
// estimate of ComputeStatistics(2)); column c >= 1 prunes at the c-th value given. The held-out
// figures combine over the folds exactly as the whole tree's do:
//   matrix path (classification, unless data priors without cost
//   adjustment): held-out counts M[k][j] by predicted class k and true class
//   j summed over the folds give R = sum_j,k pi_j cost(k, j) M[k][j] / N_j
//   and V = sum pi_j^2 cost^2 M / N_j^2 - sum_j (sum_k pi_j cost M / N_j^1.5)^2
//   (pi: priors set 2, cost: matrix set 1, N_j: the main root's learning
//   weight of class j);
//   risk path: with the fold subtree's held-out risk R_i, its standard error
//   S_i and the held-out weight N_i, R = sum R_i N_i / N and
//   V = (sum (R_i^2 N_i + (S_i N_i)^2) - N R^2) / N^2.
// SE = sqrt(V), 0 for negative V, missing when V overflows.
#ifndef CARTREE_STATCORE_CV_SUBTREE_RISKS_H
#define CARTREE_STATCORE_CV_SUBTREE_RISKS_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tree_800 {
class AlgSettings;
class CostImp;
class PriorsImp;
}  // namespace tree_800

namespace statcom_800 {

class StatNodeImp;

// The cross-validated risk of one subtree of the main tree's sequence as
// cross-validation found it, with what tells its subtree apart in a later
// sequence: its leaf count and the complexity value of the next row
// (+infinity for the root alone). These do not change when the tree is
// pruned to a subtree at least as large.
struct CvSubtreeRisk {
  std::int32_t fLeafCount;
  double fNextComplexity;
  double fRisk;
  double fRiskSE;
};

// The index into a fold tree's sequence of complexity values (one per
// subtree, the root alone last) of the subtree pruning at alpha keeps: the
// last one whose value is at most alpha, with the pruning tolerance (relative
// above 1) as slack, so that a value that rounding put a few ulps below a
// fold value still reaches that subtree. +infinity gives the root alone.
std::size_t FoldSubtreeAt(const std::vector<double>& complexities, double alpha);

class CvRiskSums {
 public:
  // root: the main tree's; pruneAt: the complexity value of each column c >= 1.
  CvRiskSums(const StatNodeImp& root, const tree_800::AlgSettings& settings,
             std::vector<double> pruneAt);

  // One fold tree's share of every column: the matrix path's K x K held-out
  // counts, or the risk path's R_i N_i / N and R_i^2 N_i + (S_i N_i)^2, column
  // after column. Made from a fold tree whose held-out fold has been applied
  // as its test sample; safe to make for several fold trees at once.
  typedef std::vector<double> FoldShare;
  FoldShare ShareOf(const StatNodeImp& foldRoot) const;
  // Adds the shares in fold order, so that the sums do not depend on which
  // fold tree finished first.
  void Add(const FoldShare& share);
  void AddFold(const StatNodeImp& foldRoot) { Add(ShareOf(foldRoot)); }
  // The estimate of column c and its standard error.
  void Estimate(std::size_t column, double& risk, double& se) const;
  std::size_t GetColumnCount() const { return fPruneAt.size() + 1; }

 private:
  std::size_t ShareWidth() const;
  void ShareLeaves(double* share, const StatNodeImp& foldRoot,
                   const std::vector<const StatNodeImp*>& leaves) const;

  std::vector<double> fPruneAt;
  bool fMatrixPath;
  int fClassCount;
  double fTotal;
  // Class weights of the main root's learning sample.
  std::vector<double> fClassWeights;
  const tree_800::PriorsImp* fpPriors;
  const tree_800::CostImp* fpCosts;
  // Matrix path: one K x K table per column.
  std::vector<std::vector<double>> fMatrices;
  // Risk path: sum R_i N_i / N and the accumulator A per column.
  std::vector<double> fRiskSums;
  std::vector<double> fAccumulators;
};

}  // namespace statcom_800

#endif
