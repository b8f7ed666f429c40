// A nominal predictor of a classification tree. Its search pass also tallies:
// the category table holds the class weights of each category (one block of
// class columns for the search; per primary branch for a surrogate search),
// and the end of the pass rebuilds the categories present from it.
//
// The search scores every grouping of the present categories into two sides,
// walking them in Gray-code order so that each step moves one category's
// class weights across and costs one engine evaluation. The last present
// category always stays on the right (child 1), which visits each two-group
// partition once. The surrogate search walks the same way, scoring how well
// each grouping reproduces the node's primary split, in either direction.
#ifndef CARTREE_CART_CLS_CAT_PREDICTOR_H
#define CARTREE_CART_CLS_CAT_PREDICTOR_H

#include <vector>

#include "cart/cat_predictor.h"
#include "cart/category_orderings.h"
#include "foundation/exact_sum.h"

namespace tree_800 {
class NSplitRule;
}

namespace cart_800 {

class SplitState;
class SurrogateState;

class ClsCatPredictor : public CatPredictor {
 public:
  ClsCatPredictor() : CatPredictor(PredictorKind::kClsCat), fpEngine(nullptr), fColumns(0) {}
  ~ClsCatPredictor() override;

  void CopyFrom(const statcom_800::StatPredictor& prototype) override;
  bool BeginPass(dqg_800::ViewTemplate* view, int role, tree_800::SplitRuleImp* givenRule,
                 bool primaryHasMissing) override;
  void EndPass(dqg_800::ViewTemplate* view) override;
  statcom_800::StatPredictor* Clone() const override;
  tree_800::SplitRuleImp* TakeResult(dqg_800::ViewTemplate* view) override;
  bool SetEngine(ClsEngine* engine) override;

  // The role's step for a category value x already read and recoded.
  bool Step(double x, double target, double weight, double count, int primaryBranch);

  // Weight of class j in block b of category c (0 outside the table).
  double TableAt(int c, int block, int j) const;
  const ClsEngine* GetEngine() const { return fpEngine; }

 private:
  void FinishTally();
  // The classes the split states hold: those the engine, the count table and
  // the table all know of.
  int SweepClassCount() const;
  const double* Row(int c, int block) const {
    return fTable.data() + (static_cast<std::size_t>(c) * static_cast<std::size_t>(fBlocks) +
                            static_cast<std::size_t>(block)) *
                               static_cast<std::size_t>(fColumns);
  }
  bool HasWeight(int c, int blocks) const override;
  tree_800::SplitRuleImp* Search();
  tree_800::SplitRuleImp* Surrogate();
  // The best grouping of the m listed categories, from the prepared state
  // and their node probabilities (m rows of k), by walking every grouping;
  // those that leave a side too small by `minimum` (counts: the listed
  // categories') are passed over.
  GroupingResult WalkAll(SplitState& state, const std::vector<double>& probs, int m, int k,
                         const std::vector<double>& counts, const ChildMinimum& minimum) const;
  // The same by the exact search: orderings where they are exact, the walk
  // within the grouping budget, else the best of a few orderings with
  // `proven` cleared. When the best grouping leaves a side too small, the
  // walk within the budget, else the best allowed prefix, not proven.
  GroupingResult SearchExact(const SplitState& state, const std::vector<double>& probs, int m,
                             int k, const std::vector<double>& counts, const ChildMinimum& minimum,
                             bool& proven) const;
  // The surrogate walk's best groupings of each direction, and its running
  // extremes, found without the walk.
  void BestSurrogatePatterns(const std::vector<int>& cats, SurrogateState& state,
                             std::vector<int>& sameBits, std::vector<int>& reverseBits) const;

  // Widens every row to `columns` classes, keeping the weights.
  void GrowColumns(int columns);
  // Reads the exact table into fTable, which the searches read.
  void SettleTable();
  // Category-major rows of fBlocks x fColumns: exact sums while the pass
  // reads, then their doubles.
  std::vector<VxTree_800::ExactSum> fSums;
  std::vector<double> fTable;
  ClsEngine* fpEngine;
  int fColumns;
};

}  // namespace cart_800

#endif
