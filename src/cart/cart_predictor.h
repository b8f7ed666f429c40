// A predictor of a CART tree: adds the link to the tree's class count table,
// whose valid and pair totals are the denominators of the node probabilities
// of classification splits.
#ifndef CARTREE_CART_CART_PREDICTOR_H
#define CARTREE_CART_CART_PREDICTOR_H

#include "statcore/stat_predictor.h"

namespace cart_800 {

class ClassCountTable;

class CartPredictor : public statcom_800::StatPredictor {
 public:
  CartPredictor() : fpCountTable(nullptr) {}
  ~CartPredictor() override;

  // The predictor of variable `index` for a root node, of the leaf class the
  // target's and the variable's measurement levels call for, with its missing
  // code, bound, and linked to the count table and the engine (the engine is
  // ignored by regression predictors). Null for an index outside the
  // predictors. The caller owns the result.
  static CartPredictor* Create(tree_800::AlgSettings& settings, int index,
                               const ClassCountTable* table, ClsEngine* engine);

  void CopyFrom(const statcom_800::StatPredictor& prototype) override;
  bool SetEngine(ClsEngine* engine) override;

  void SetCountTable(const ClassCountTable* table) { fpCountTable = table; }
  const ClassCountTable* GetCountTable() const { return fpCountTable; }

 protected:
  const ClassCountTable* fpCountTable;  // classification only, not owned
};

}  // namespace cart_800

#endif
