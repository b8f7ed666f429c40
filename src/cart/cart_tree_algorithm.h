// The CART tree algorithm: the growing driver completed with what is
// particular to CART. It copies the CART settings of the target's kind,
// chooses the impurity engine, keeps the class count table of the learning
// sample, reads the training records into the root, checks the target and
// adapts categories, priors and costs, and grows nodes through CartNode.
#ifndef CARTREE_CART_CART_TREE_ALGORITHM_H
#define CARTREE_CART_CART_TREE_ALGORITHM_H

#include <vector>

#include "cart/class_count_table.h"
#include "statcore/common_tree_algorithm.h"

namespace VxTree_800 {
class WorkerPool;
}

namespace cart_800 {

class CartNode;
class ClsEngine;

class CartTreeAlgorithm : public statcom_800::CommonTreeAlgorithm {
 public:
  CartTreeAlgorithm();
  ~CartTreeAlgorithm() override;

  const VxTree_800::VxVersion* GetVersion() const override;
  VxTree_800::VxStatus Initialize(const tree_800::AlgSettings& settings, RecordIterator& train,
                                  RecordIterator* test,
                                  const VxTree_800::EnvironmentSettings* env) override;
  int GrowTree() override;
  int GrowNodeWithRule(tree_800::SplitRuleImp* rule, tree_800::Node* node) override;
  // Splits every open leaf under node once, in pre-order; with workers of
  // more than one thread the leaves are split side by side, each on one
  // worker, into the same tree.
  int ExpandLeaves(tree_800::Node* node, bool includeClosed) override;
  statcom_800::CacheData* NewCacheData() override;
  statcom_800::CommonTreeAlgorithm* NewAlgorithm() override;

  const ClassCountTable& GetCountTable() const { return fCountTable; }
  const ClsEngine* GetEngine() const { return fpEngine; }

 private:
  int SplitSideBySide(const std::vector<CartNode*>& leaves, VxTree_800::WorkerPool& workers);
  void ChooseEngine();
  // One pass over the training iterator into the root: 0, 1 (the iterator
  // says it was interrupted) or the code of a failed write.
  int LoadRecords(CartNode& root, bool classification);
  // What loading needs to know of the settings.
  struct LoadPlan {
    bool classification = false;
    int frequencyWeight = -1;
    int caseWeight = -1;
    double targetMissing = 0.0;
    // The views the root's first pass reads while loading.
    int observed = 1;
  };
  // Whether a host record is loaded; counts the cause of one left out.
  bool Admits(const VxTree_800::TRecord<double>* record, const LoadPlan& plan);
  // The loading on the tree's workers, a block of records at a time, with
  // each view written by one worker: the same files and root as serially.
  // Throws VxStatus as the serial loading does.
  void LoadInBlocks(CartNode& root, const LoadPlan& plan, VxTree_800::WorkerPool& workers);
  int CheckTarget(const CartNode& root, bool classification) const;
  // Categories, priors and costs fitted to the classes found: 0, 10006,
  // 10033 or 10028.
  int AdaptCategories();

  ClassCountTable fCountTable;
  ClsEngine* fpEngine;
};

}  // namespace cart_800

#endif
