// The node as the growth sees it: the tree model's node plus the link to the
// tree's shared record, the node's data source, one predictor object per
// predictor variable, the stop flags and the bookkeeping of the split search.
// The algorithm's own node class derives from it and supplies the search.
#ifndef CARTREE_STATCORE_STAT_NODE_IMP_H
#define CARTREE_STATCORE_STAT_NODE_IMP_H

#include <cstdint>
#include <vector>

#include "foundation/double_array.h"
#include "foundation/exact_sum.h"
#include "model/node_imp.h"
#include "statcore/stat_cls_info_imp.h"
#include "statcore/stat_reg_info_imp.h"
#include "statcore/stop_state.h"
#include "statcore/tree_context.h"

namespace tree_800 {
class ProgressListener;
class SplitRuleImp;
}  // namespace tree_800

namespace dqg_800 {
class NodeDataSource;
class Observation;
}  // namespace dqg_800

namespace statcom_800 {

class StatPredictor;
class TreeProgressReport;

// Stop flags (the low 12 bits of the flag word): a node with none is open.
enum StopFlag : std::int32_t {
  TooFewCases = 0x001,
  MaxDepthReached = 0x002,
  ChildTooFewCases = 0x004,
  NoUsefulSplit = 0x008,
  Pure = 0x010,
  TooSmallShare = 0x080,
  ChildTooSmallShare = 0x100
};

// State bits above the stop flags.
enum NodeStateBit : std::int32_t {
  kStopFlagMask = 0xFFF,
  // The test-sample statistics are final (or the node keeps none).
  kTestFinal = 0x1000,
  // The node owns its data source and shares it with new children.
  kOwnsSharedSource = 0x2000,
  // The node owns its data source and derives one for each new child.
  kOwnsDerivingSource = 0x4000,
  // Class probabilities and prediction must be recomputed.
  kPredictionStale = 0x8000
};

// Search state of a node made a leaf again: its primary split is known.
constexpr std::int32_t kSearchPrimaryKnown = 4;

class StatNodeImp : public tree_800::NodeImp {
 public:
  // A root of the tree that shares `context`.
  explicit StatNodeImp(TreeContext* context);
  // A node for the same tree as `other` (a child, not yet linked).
  explicit StatNodeImp(const StatNodeImp& other);
  StatNodeImp& operator=(const StatNodeImp&) = delete;
  ~StatNodeImp() override;

  int GetPredictorCount() const override;
  bool RemoveChildren(bool asLeaf) override;
  bool IsClassification() const override;

  // A new node of the same concrete class for the same tree, not yet linked.
  virtual StatNodeImp* CreateChild() = 0;
  // The node's split step. `givenRule` is a host-given rule or null.
  virtual int Expand(StopState& stop, tree_800::ProgressListener* listener,
                     TreeProgressReport* report, const tree_800::SplitRuleImp* givenRule) = 0;
  // Sets the stop flags that hold and returns the low 12 bits of the flag word.
  virtual int UpdateStopFlags();

  int GetStopFlags() const { return fFlags & kStopFlagMask; }
  bool IsOpen() const { return GetStopFlags() == 0; }
  std::int32_t GetFlags() const { return fFlags; }
  void SetFlags(std::int32_t bits) { fFlags |= bits; }
  void ClearFlags(std::int32_t bits) { fFlags &= ~bits; }
  std::int32_t GetSearchState() const { return fSearchState; }
  void SetSearchState(std::int32_t state) { fSearchState = state; }
  TreeContext* GetContext() const { return fpContext; }
  // Number of parent links up to the root.
  int GetDepth() const;

  // Takes the tree's next node number.
  void TakeNodeNumber();

  // Replaces the data source, deleting the old one when it differs and was
  // owned. Owned: marks it owned (shared with new children unless the node
  // derives sources for them). Not owned: clears both ownership marks.
  void SetDataSource(dqg_800::NodeDataSource* source, bool owned);
  dqg_800::NodeDataSource* GetDataSource() const { return fpDataSource; }
  bool OwnsDataSource() const { return (fFlags & (kOwnsSharedSource | kOwnsDerivingSource)) != 0; }

  // Predictor objects, indexed by predictor index; the node owns them.
  void AddPredictor(StatPredictor* predictor) { fPredictors.push_back(predictor); }
  StatPredictor* GetPredictorObject(int i) const;
  int GetPredictorObjectCount() const { return static_cast<int>(fPredictors.size()); }

  // Candidate splits. A rule that is not the search's own replaces any
  // earlier rule of the same kind, so at most one host-given rule exists.
  void AddSplit(tree_800::SplitRuleImp* rule, bool resort);
  // Host-given rule first, then by improvement (descending, equal within a
  // relative 100 x 2^-52), then by predictor index.
  void SortSplits();
  // Keeps the competitor limit of the settings, plus one for a host-given first rule.
  void TrimSplits();
  void AddSurrogate(tree_800::SplitRuleImp* rule);
  // By association, then improvement when both have one, then predictor index.
  void SortSurrogates();
  // Keeps the surrogate limit of the settings.
  void TrimSurrogates();

  // The child-size test after a split: returns the ChildTooFewCases and
  // ChildTooSmallShare bits of the flag word.
  int CheckChildren();
  // Creates and links the children for `rule`, by default the first
  // candidate split; nothing happens when there is neither.
  void MakeChildren(const tree_800::SplitRuleImp* rule = nullptr);
  // permutation[i] is the new position of child i. False (and nothing
  // changes) unless it is a permutation of the children.
  bool ReorderChildren(const std::vector<int>& permutation);

  // Accumulation of the summaries: target y, frequency weight f, case weight w.
  void AddTrainingCase(double y, double f, double w);
  void AddTrainingCase(const dqg_800::Observation& observation);
  void AddTestCase(double target, double frequency);
  void ResetTestSummary();
  // After every test record has been added: marks the test statistics final
  // and stores the test summary's node probability (test priors).
  void FinishTestPass();
  // Class probabilities, predicted class and node probability from the
  // training summary (classification nodes only).
  void UpdateClassPrediction();
  // The node's share of the tree risk for a sample; system-missing when it
  // cannot be formed.
  double GetRisk(int sample) const;

  // Checks a host-given rule against this node: 0, or the status code that
  // says why it cannot split the node (10011, 10013, 10015).
  int ValidateSplit(const tree_800::SplitRuleImp& rule) const;

  StatClsInfoImp* GetStatClsInfo(int sample) const;
  StatRegInfoImp* GetStatRegInfo(int sample) const;
  const VxTree_800::DoubleArray& GetWeightedCounts() const { return fWeightedCounts; }

 protected:
  const StatNodeImp* Root() const;
  void SetUp();

  std::int32_t fFlags;
  dqg_800::NodeDataSource* fpDataSource;
  TreeContext* fpContext;
  VxTree_800::DoubleArray fWeightedCounts;
  std::vector<VxTree_800::ExactSum> fWeightedSums;  // exact, behind fWeightedCounts
  std::vector<StatPredictor*> fPredictors;
  std::int32_t fSearchState;
};

}  // namespace statcom_800

#endif
