// Growing a tree for the Python module: the settings a fit asks for, the
// record iterator over numpy columns, the growth itself and what it hands
// back (the scoring snapshot, a plain copy of every node with its splits,
// the importances and the risk tables). The growth touches no Python object,
// so it runs with the interpreter lock released; only the callbacks take it.
#ifndef CARTREE_PY_GROWTH_H
#define CARTREE_PY_GROWTH_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cartree/progress.h"
#include "cartree/records.h"
#include "cartree/scorer.h"
#include "cartree/status.h"
#include "cartree/tree_algorithm.h"
#include "columns.h"

namespace cartree_py {

// The tree settings, already checked by the Python layer.
struct GrowSpec {
  bool classification = true;
  int targetLevel = 0;  // 0 nominal, 1 ordinal (classification), 2 continuous
  int classCount = 0;
  std::vector<int> levels;          // measurement level per predictor
  std::vector<int> categoryCounts;  // category count per nominal predictor, else 0
  int impurity = 0;
  int priorsType = 0;  // 0 equal, 1 data, 2 custom
  std::vector<double> priors;
  std::vector<std::vector<double>> costs;  // [predicted][actual]; empty for unit costs
  bool adjustPriorsByCosts = false;
  int maxDepth = 5;
  int minParent = 100;
  int minChild = 50;
  double minParentPercent = 0;
  double minChildPercent = 0;
  double minImprovement = 0.0001;
  int surrogates = 5;
  int maxCategories = 0;  // most categories of a nominal predictor searched; 0: no limit
  int minChildRule = 0;   // tree_800::MinChildMode: undo (0) or restrict (1)
  bool prune = false;
  double seMultiplier = 1.0;
  bool minRisk = false;
  int folds = 0;  // 0: no cross-validation
  int seed = 2000000;
  std::string tempDir;
  int sortMemoryKB = 4000;
  int mergeWidth = 5;
  int threads = 0;  // 0: the machine's hardware concurrency
  // Bytes the data may hold in memory; 0: temporary files only; below 0:
  // the default share of the memory available when the growth starts.
  std::int64_t memoryBudget = 0;
};

// The data of a fit: columns of equal length; weights may be absent (null data).
struct GrowData {
  std::size_t rows = 0;
  Column target;
  std::vector<Column> predictors;
  Column frequencyWeight;
  Column caseWeight;
};

// The host's side of a growth: asked between steps whether to stop, told of
// progress. Implemented by the module over Python callables.
class GrowCallbacks {
 public:
  virtual ~GrowCallbacks() {}
  virtual bool ShouldStop() = 0;
  // Without a progress callback the library is given no listener at all.
  virtual bool WantsProgress() const = 0;
  // `fold` of `folds` while a cross-validation grows its fold trees, else 0 of 0.
  virtual void OnProgress(int nodes, double root, double node, int fold, int folds) = 0;
};

// Records over numpy columns, built one at a time in a buffer of one record.
// Rows with a zero weight are passed over: they count for nothing.
class ColumnRecords : public VxTree_800::AMultiPassIterator<VxTree_800::TRecord<double>> {
 public:
  ColumnRecords(const GrowData& data, GrowCallbacks* callbacks);
  ~ColumnRecords() override;
  int Next() override;
  VxTree_800::TRecord<double>* Current() override;
  int Status() override;
  bool Reset() override;

 private:
  const GrowData& fData;
  GrowCallbacks* fpCallbacks;
  std::vector<double> fBuffer;
  VxTree_800::TRecord<double> fRecord;
  std::size_t fNext = 0;
  bool fPositioned = false;
  bool fInterrupted = false;
};

struct BranchView {
  bool nominal = false;
  bool described = false;  // false when the rule could not describe the child's values
  bool hasLower = false, hasUpper = false;
  bool lowerIncluded = false, upperIncluded = false;
  double lower = 0, upper = 0;
  std::vector<int> codes;
};

struct RuleView {
  int variable = -1;
  bool nominal = false;
  bool hasImprovement = false, hasAssociation = false;
  double improvement = 0, association = 0;
  int missingChild = -1;
  bool provenBest = true;  // the search proved it the best split of its predictor
  std::vector<BranchView> branches;
};

struct NodeView {
  int number = -1;
  int parent = -1;  // node number, -1 for the root
  int depth = 0;
  std::vector<int> children;  // node numbers
  int majorityChild = -1;
  double count = 0, recordCount = 0, proportion = 0, prediction = 0;
  std::vector<double> classCounts, probabilities;
  double mean = 0, sd = 0, min = 0, max = 0;
  std::vector<RuleView> splits;  // splits[0] the applied one, then the competitors
  std::vector<RuleView> surrogates;
  // The step of the grown tree's learning sequence (an index of
  // GrowOutcome::sequence) at which the node becomes a leaf; -1 for none.
  int pruneStep = -1;
};

// One row of the cost-complexity sequence; risks are the system-missing
// value where the sample has none.
struct SubtreeRow {
  double complexity = 0;
  int leaves = 0;
  double risk[3] = {0, 0, 0};  // learning, test, cross-validation
  double riskSE[3] = {0, 0, 0};
};

struct GrowOutcome {
  tree_800::TreeModel model;
  std::vector<NodeView> nodes;  // pre-order
  std::vector<double> importance;
  double risk = 0, riskSE = 0;
  std::vector<std::vector<double>> misclassification;  // [predicted][actual]
  bool hasCV = false;
  double cvRisk = 0, cvRiskSE = 0;
  std::vector<int> warnings;  // warning codes of the growth
  // The grown tree's subtree sequence (before any pruning), the row pruning
  // chooses and the sample that chose it (-1 without a table).
  std::vector<SubtreeRow> subtrees;
  bool hasSubtreeRisk[3] = {false, false, false};
  int chosenSubtree = -1;
  int chosenBy = -1;
  // Every step of the grown tree's learning sequence, tied steps apart:
  // what the nodes' prune steps index, so that the tree can be pruned to any
  // of them after the growth.
  std::vector<SubtreeRow> sequence;
};

// A failure of the growth, with the library's message. `badInput` tells the
// module to raise ValueError rather than RuntimeError.
class GrowError : public std::runtime_error {
 public:
  GrowError(int code, bool badInput, const std::string& message)
      : std::runtime_error(message), fCode(code), fBadInput(badInput) {}
  int Code() const { return fCode; }
  bool BadInput() const { return fBadInput; }

 private:
  int fCode;
  bool fBadInput;
};

// The target takes a single value: the library grows no tree then, and the
// module makes a one-node model itself.
class ConstantTarget : public std::runtime_error {
 public:
  ConstantTarget() : std::runtime_error("the target takes a single value") {}
};

// The tree's temporary files could not be written or read (a full disk, a
// file-size limit, a directory that takes no files): `error` is the system's
// error number found by trying the directory again while the tree still held
// its files, 0 when that try succeeded. The message begins with the system's
// text for `error` when there is one, else it names the directory.
class DiskFailure : public std::runtime_error {
 public:
  DiskFailure(const std::string& directory, int error, const std::string& message)
      : std::runtime_error(message), fDirectory(directory), fError(error) {}
  const std::string& Directory() const { return fDirectory; }
  int Error() const { return fError; }

 private:
  std::string fDirectory;
  int fError;
};

// Thrown when the callbacks asked the growth to stop; the temporary files are
// gone by then.
class GrowStopped : public std::runtime_error {
 public:
  GrowStopped() : std::runtime_error("the growth was stopped") {}
};

// Grows the tree in place of its own Grow() and GrowBranch(), giving the
// status of each: a growth spread over several workers. Empty: the tree's own.
using TreeGrowth = std::function<void(tree_800::TreeAlgorithm&, VxTree_800::VxStatus& grow,
                                      VxTree_800::VxStatus& branch)>;

GrowOutcome Grow(const GrowSpec& spec, const GrowData& data, GrowCallbacks* callbacks,
                 const TreeGrowth& growth = TreeGrowth());

}  // namespace cartree_py

#endif
