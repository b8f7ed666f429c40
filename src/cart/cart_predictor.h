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

  void CopyFrom(const statcom_800::StatPredictor& prototype) override;
  bool SetEngine(ClsEngine* engine) override;

  void SetCountTable(const ClassCountTable* table) { fpCountTable = table; }
  const ClassCountTable* GetCountTable() const { return fpCountTable; }

 protected:
  const ClassCountTable* fpCountTable;  // classification only, not owned
};

}  // namespace cart_800

#endif
