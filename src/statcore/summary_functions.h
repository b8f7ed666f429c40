// Figures computed from a node's classification summary, the summary of the
// same sample at the root, a priors set and a cost matrix:
//   p(t)       = sum over classes j present in t of N_j(t) prior_j / N_j
//   p(j | t)   = N_j(t) prior_j / (N_j p(t))
//   ratio_j    = N_j(t) / N_j
//   r(t)       = sum over j of p(j | t) cost(predicted, j)
// N_j(t) are the node's counts and N_j the root's. Values that cannot be formed
// (an empty root, p(t) = 0) are the system-missing value. Priors beyond the
// given count are 0, and cost cells outside the matrix are unit costs.
#ifndef CARTREE_STATCORE_SUMMARY_FUNCTIONS_H
#define CARTREE_STATCORE_SUMMARY_FUNCTIONS_H

#include <vector>

#include "cartree/summaries.h"
#include "model/cost_imp.h"
#include "model/priors_imp.h"
#include "statcore/stat_cls_info_imp.h"

namespace statcom_800 {

// Node probability p(t); system-missing when the root's total is not positive.
double NodeProbability(const tree_800::ClsInfo& node, const tree_800::ClsInfo& root,
                       const double* priors, int priorCount);

// p(j | t) with the priors.
double ClassProbabilityWithPriors(const tree_800::ClsInfo& node, const tree_800::ClsInfo& root,
                                  const double* priors, int priorCount, int j);

// N_j(t) / N_j; system-missing when N_j is not positive.
double CountRatio(const tree_800::ClsInfo& node, const tree_800::ClsInfo& root, int j);

// Within-node risk r(t) of the node's predicted class; terms that are
// system-missing are left out.
double WithinNodeRisk(const tree_800::ClsInfo& node, const tree_800::ClsInfo& root,
                      const double* priors, int priorCount, const tree_800::CostMatrix& costs);

// A node's share of the tree risk: its proportion a times its within-node
// risk g, system-missing when either is.
double NodeRiskShare(double a, double g);

// The outcome of the class prediction of a node.
struct ClassPrediction {
  int fPredictedClass = -1;
  // False when no class has a positive weight: the probabilities are then not set.
  bool fHasProbabilities = false;
  std::vector<double> fProbabilities;
  // Expected misclassification cost of each class as the prediction.
  std::vector<double> fExpectedCosts;
};

// Class prediction from plain arrays of k classes:
//   b_j = N_j(t) / N_j x prior_j (0 when N_j is not positive), p(j | t) = b_j / sum b,
//   the predicted class minimises G_k = sum over j with N_j > 0 of cost(k, j) b_j.
// Costs within k x 1e-10 of the best are a tie, which the lower class code
// wins unless its own count (tieCounts) is 0 and the other class's is positive.
ClassPrediction PredictClass(const double* nodeCounts, const double* rootCounts, int k,
                             const double* priors, int priorCount,
                             const tree_800::CostMatrix& costs, const double* tieCounts);

// Completes a node's training summary once its data are in: class
// probabilities and predicted class from the priors of set 2 and the costs in
// effect, then p(t) from the plain counts and the priors of set 1.
// nodeWeighted / rootWeighted: case-weighted class counts when the data have a
// case weight (both or neither), else null to use the summaries' counts.
void UpdateClassPrediction(StatClsInfoImp& node, const tree_800::ClsInfo& root,
                           const double* nodeWeighted, const double* rootWeighted,
                           const tree_800::PriorsImp& priors, const tree_800::CostImp& cost);

}  // namespace statcom_800

#endif
