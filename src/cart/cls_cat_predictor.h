// A nominal predictor of a classification tree. Its search pass also tallies:
// the category table holds the class weights of each category (one block of
// class columns for the search; per primary branch for a surrogate search),
// and the end of the pass rebuilds the categories present from it.
#ifndef CARTREE_CART_CLS_CAT_PREDICTOR_H
#define CARTREE_CART_CLS_CAT_PREDICTOR_H

#include <vector>

#include "cart/cat_predictor.h"

namespace cart_800 {

class ClsCatPredictor : public CatPredictor {
 public:
  ClsCatPredictor() : fpEngine(nullptr), fBlocks(0), fColumns(0) {}
  ~ClsCatPredictor() override;

  void CopyFrom(const statcom_800::StatPredictor& prototype) override;
  bool BeginPass(dqg_800::ViewTemplate* view, int role, tree_800::SplitRuleImp* givenRule,
                 bool primaryHasMissing) override;
  bool Accept(dqg_800::Observation& obs, int primaryBranch) override;
  void EndPass(dqg_800::ViewTemplate* view) override;
  statcom_800::StatPredictor* Clone() const override;
  bool SetEngine(ClsEngine* engine) override;

  // The role's step for a category value x already read and recoded.
  bool Step(double x, double target, double weight, int primaryBranch);

  // Weight of class j in block b of category c (0 outside the table).
  double TableAt(int c, int block, int j) const;
  const ClsEngine* GetEngine() const { return fpEngine; }

 private:
  void FinishTally();

  std::vector<double> fTable;  // category-major rows of fBlocks x fColumns
  ClsEngine* fpEngine;
  int fBlocks;
  int fColumns;
};

}  // namespace cart_800

#endif
