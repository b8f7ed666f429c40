// The algorithm-independent driver behind the tree-algorithm interface. It
// owns the tree, the data cache and the copies of the settings (in the tree
// context) and of the environment; it keeps the stop state through which the
// host interrupts a growth; and it turns the growth steps of its concrete
// subclass into the public growing and editing operations.
//
// Life of an object: constructed -> Initialize -> Grow (the tree is grown)
// -> editing, validation, pruning and reading. A Grow that fails or is
// interrupted inside the growth leaves no tree and a dead object: it can only
// be read or deleted, and every later Grow says so (10029 or 10027).
#ifndef CARTREE_STATCORE_COMMON_TREE_ALGORITHM_H
#define CARTREE_STATCORE_COMMON_TREE_ALGORITHM_H

#include <cstdint>
#include <utility>
#include <vector>

#include "cartree/environment.h"
#include "cartree/left_out.h"
#include "cartree/records.h"
#include "cartree/status.h"
#include "cartree/tree_algorithm.h"
#include "foundation/progress_report.h"
#include "statcore/cv_subtree_risks.h"
#include "statcore/stop_state.h"
#include "statcore/tree_context.h"

namespace tree_800 {
class SplitRuleImp;
}

namespace statcom_800 {

class CacheData;
class StatNodeImp;

class CommonTreeAlgorithm : public tree_800::TreeAlgorithm {
 public:
  typedef VxTree_800::AIterator<VxTree_800::TRecord<double>> RecordIterator;

  // Bits of the flag word.
  enum Flag : std::int32_t {
    kCrossValidated = 0x1,
    kGrowthInterrupted = 0x4,
    kGrowthFailed = 0x8,
    kGrowthOutcomeMask = 0xC
  };

  CommonTreeAlgorithm();
  CommonTreeAlgorithm(const CommonTreeAlgorithm&) = delete;
  CommonTreeAlgorithm& operator=(const CommonTreeAlgorithm&) = delete;
  ~CommonTreeAlgorithm() override;

  tree_800::Node* GetRoot() const override;
  tree_800::Node* GetNode(int number) const override;
  bool IsClassification() const override;
  tree_800::AlgSettings* GetSettings() const override;

  VxTree_800::VxStatus Grow() override;
  VxTree_800::VxStatus GrowBranch(tree_800::Node* node) override;
  VxTree_800::VxStatus SplitByRule(const tree_800::SplitRule& rule, tree_800::Node* node) override;
  VxTree_800::VxStatus GrowLevel(tree_800::Node* node) override;
  VxTree_800::VxStatus ReorderChildren(const NodeRange& children) override;
  VxTree_800::VxStatus CollapseNode(tree_800::Node* node) override;
  VxTree_800::VxStatus ComputeStatistics(int sample, tree_800::TreeStatistics& out) const override;
  VxTree_800::VxStatus Prune() override;
  VxTree_800::VxStatus ApplyTestSample(RecordIterator* test) override;
  VxTree_800::VxStatus ComputeGains(const tree_800::GainsSpec& spec,
                                    tree_800::Gains& out) const override;
  VxTree_800::VxStatus CrossValidate() override;
  void SetProgressListener(tree_800::ProgressListener* listener) override;
  void SetInterruptPoller(tree_800::InterruptPoller* poller) override;
  void RequestStop() override;
  void RenumberNodes() override;

  // Keeps the iterators (not owned; they must outlive the object), copies the
  // environment and builds the data cache.
  virtual VxTree_800::VxStatus Initialize(const tree_800::AlgSettings& settings,
                                          RecordIterator& train, RecordIterator* test,
                                          const VxTree_800::EnvironmentSettings* env);
  // The algorithm's own copy.
  virtual const VxTree_800::EnvironmentSettings* GetEnvironment() const;

  // Growth steps of the concrete algorithm; each returns a status code.
  // Reads the training records and prepares the root.
  virtual int GrowTree() = 0;
  // Splits a leaf with a host-given rule (the driver's own copy).
  virtual int GrowNodeWithRule(tree_800::SplitRuleImp* rule, tree_800::Node* node) = 0;
  // Splits every open leaf under the node once (closed ones too when asked).
  virtual int ExpandLeaves(tree_800::Node* node, bool includeClosed) = 0;
  // A new data cache of the algorithm's kind, owned by the caller.
  virtual CacheData* NewCacheData() = 0;
  // A new, uninitialised algorithm of the same concrete class.
  virtual CommonTreeAlgorithm* NewAlgorithm() = 0;

  TreeContext& GetContext() { return fContext; }
  const TreeContext& GetContext() const { return fContext; }
  StopState& GetStopState() { return fStopState; }
  tree_800::ProgressListener* GetProgressListener() const { return fpListener; }
  TreeProgressReport& GetReport() { return fReport; }
  CacheData* GetCache() const { return fpCache; }
  RecordIterator* GetTrainIterator() const { return fpTrain; }
  RecordIterator* GetTestIterator() const { return fpTest; }
  std::int32_t GetFlags() const { return fFlags; }
  // Records the last Grow left out, by cause; HasReadRecords() tells whether
  // a Grow has read the training records.
  const tree_800::LeftOutRecords& GetLeftOut() const { return fLeftOut; }
  bool HasReadRecords() const { return fRecordsRead; }
  // The cross-validated risks of the subtrees of the pruning sequence, as
  // cross-validation left them (empty before it, or after it failed).
  const std::vector<CvSubtreeRisk>& GetCvSubtrees() const { return fCvSubtrees; }
  void SetCvSubtrees(std::vector<CvSubtreeRisk> rows) { fCvSubtrees = std::move(rows); }

  // 0 when the node belongs to this tree (null stands for the root), 10001
  // without a tree, 10004 for a node of another tree.
  int CheckNode(const tree_800::Node* node) const;

 protected:
  // Takes ownership of the root (the previous one must have been released).
  void SetRoot(StatNodeImp* root) { fpRoot = root; }
  StatNodeImp* GetStatRoot() const { return fpRoot; }
  // Releases the training source from the cache and deletes the tree.
  void DeleteTree();
  // Waits until the files of the nodes split so far are gone: a growing
  // operation returns with the files a serial one leaves.
  void DrainReaper();

  tree_800::ProgressListener* fpListener;
  TreeProgressReport fReport;
  // The stop state, the stop code and the host's interrupt poller.
  StopState fStopState;
  CacheData* fpCache;
  RecordIterator* fpTrain;
  RecordIterator* fpTest;
  StatNodeImp* fpRoot;
  TreeContext fContext;
  VxTree_800::EnvironmentSettings fEnvironment;
  double fCvRisk;
  double fCvRiskSE;
  std::vector<CvSubtreeRisk> fCvSubtrees;
  std::int32_t fFlags;
  tree_800::LeftOutRecords fLeftOut;
  bool fRecordsRead = false;

 private:
  int Expand(tree_800::Node* node, bool repeat);
  // The code a public growing operation answers for a growth step's code: a
  // stop that a failed write of a node's data caused is that failure
  // (10031), not an interrupt, and is cleared with the answer.
  int Answer(int code);
};

}  // namespace statcom_800

#endif
