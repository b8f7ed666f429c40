// The CART tree algorithm: the growing driver completed with what is
// particular to CART. It copies the CART settings of the target's kind,
// chooses the impurity engine, keeps the class count table of the learning
// sample, reads the training records into the root, checks the target and
// adapts categories, priors and costs, and grows nodes through CartNode. The
// record loader and the leaf sweep have files of their own.
#ifndef CARTREE_CART_CART_TREE_ALGORITHM_H
#define CARTREE_CART_CART_TREE_ALGORITHM_H

#include <memory>
#include <vector>

#include "cart/class_count_table.h"
#include "statcore/common_tree_algorithm.h"

namespace VxTree_800 {
class WorkerPool;
}

namespace cart_800 {

class CartNode;
class ClsEngine;
class DistributedExchange;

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
  // Splits every open leaf under node once, in pre-order, through the tree's
  // workers: with more than one thread side by side, each leaf on one
  // worker, into the same tree (leaf_sweep.cpp).
  int ExpandLeaves(tree_800::Node* node, bool includeClosed) override;
  statcom_800::CacheData* NewCacheData() override;
  statcom_800::CommonTreeAlgorithm* NewAlgorithm() override;

  const ClassCountTable& GetCountTable() const { return fCountTable; }
  ClassCountTable& CountTable() { return fCountTable; }
  const ClsEngine* GetEngine() const { return fpEngine; }

  // The exchanges of a growth spread over several ranks
  // (cart/distributed_growth.h), set before the growth; none on one machine.
  void SetExchange(std::unique_ptr<DistributedExchange> exchange);
  DistributedExchange* GetExchange() const { return fpExchange.get(); }
  // The threads the tree grows on.
  int ThreadCount();
  // Whether the loading keeps a host record of `size` values, and then the
  // record as the loading reads it (the frequency weight rounded), the
  // required record size long, into out (record_loader.cpp).
  bool PrepareRecord(const double* record, int size, std::vector<double>& out) const;

 private:
  void ChooseEngine();
  // The tree's workers; a pool of one thread, which runs every loop on the
  // calling thread, before they are made.
  VxTree_800::WorkerPool& Workers();
  // One pass over the training iterator into the root, a block of records at
  // a time (record_loader.cpp): kSuccess, kInterrupted (the iterator says it
  // was interrupted) or the code of a failed write.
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
  // The blocks of records, each written to the views and walked by the root
  // by tasks of the tree's workers. Throws VxStatus when a view does not take
  // its record or a record is too short for the views.
  void LoadBlocks(CartNode& root, const LoadPlan& plan);
  int CheckTarget(const CartNode& root, bool classification) const;
  // Categories, priors and costs fitted to the classes found: kSuccess,
  // kCategoriesAdapted, kPriorsNormalised or kPriorsByCostsImpossible.
  int AdaptCategories();

  ClassCountTable fCountTable;
  ClsEngine* fpEngine;
  std::unique_ptr<DistributedExchange> fpExchange;
};

}  // namespace cart_800

#endif
