// Gini impurity, with unit or general misclassification costs.
//
// G(p, P), the impurity of class probabilities p with total P:
//   unit costs:    1 - sum_j (p_j / P)^2
//   general costs: sum over i < j of (p_i / P) (K[i][j] + K[j][i]) (p_j / P)
// The score of a split is p(t) i(t) - p(tL) G(L, p(tL)) - p(tR) G(R, p(tR)),
// the impurity decrease weighted by the node's probability.
#ifndef CARTREE_CART_GINI_ENGINE_H
#define CARTREE_CART_GINI_ENGINE_H

#include <vector>

#include "cart/cls_engine.h"

namespace cart_800 {

class GiniEngine : public ClsEngine {
 public:
  GiniEngine();
  ~GiniEngine() override;
  int Init(tree_800::AlgSettings& settings) override;
  void PrepareNode(SplitState& state) const override;
  double Improvement(const SplitState& state) const override;
  // With unit costs, the sides' sums of squares from the tallies in one
  // loop, in the order FormSides and Improvement take them.
  double TallyImprovement(SplitState& state) const override;

  // costs: a dense ClassCount() x ClassCount() matrix, row-major, K[i][j] at
  // i * ClassCount() + j, copied; null means unit costs. costsInEffect: the
  // costs have been folded into the priors, so unit costs apply whatever the
  // matrix says. Call after SetUp.
  void SetCosts(const double* costs, bool costsInEffect);

  bool UnitCosts() const { return fUnitCosts; }
  const double* Costs() const { return fCosts.empty() ? nullptr : fCosts.data(); }
  // G(p, P) over the first n classes (at most ClassCount()); 0 for a total
  // that is not positive.
  double Impurity(const double* p, int n, double total) const;

  // Whether every off-diagonal entry of a dense n x n matrix is within
  // the fine tolerance of 1.
  static bool IsUnitCostMatrix(const double* costs, int n);

 private:
  // Unit costs, or costs set for another class count, which cannot be indexed
  // and are never used.
  bool UnitCostsApply() const {
    const auto n = static_cast<std::size_t>(ClassCount());
    return fUnitCosts || fPairCost.size() != n * n;
  }
  // total * G(p, total); 0 for a total that is not positive.
  double WeightedImpurity(const double* p, int n, double total) const;

  std::vector<double> fCosts;     // dense copy of the costs in effect
  std::vector<double> fPairCost;  // K[i][j] + K[j][i] at i * n + j for i < j
  bool fUnitCosts;
};

}  // namespace cart_800

#endif
