// Scoring new records with a grown tree. A TreeModel is a self-contained copy
// of what routing needs (the splits with their surrogates and majority child,
// the node summaries); a TreeScorer routes host records through one exactly as
// the library routes records during growth and in the test-sample pass:
//
//   tree_800::TreeScorer scorer(*algorithm);          // snapshot of the tree now
//   tree_800::ScoreResult r = scorer.Score(values, n, false);
//   // r.nodeNumber, r.prediction, r.probabilities[0 .. r.classCount-1]
//
// A model does not follow later edits of the tree (Prune, CollapseNode): take
// a new snapshot to score the edited tree.
#ifndef CARTREE_SCORER_H
#define CARTREE_SCORER_H

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "cartree/export.h"
#include "cartree/records.h"
#include "cartree/status.h"

namespace tree_800 {

class Node;
class TreeAlgorithm;

// One branch test of a node. Every child below is a position in the node's
// `children` (0 .. children.size()-1), -1 meaning none.
//
// A value counts as missing when it equals `missingCode`, and for a nominal
// rule also when it is a NaN or no category code of the table. A missing
// value goes to `missingChild`. An ordered rule sends a NaN, which is not
// below any cut, to `rightChild`, as the library's own rules do.
struct ScoringRule {
  // Predictor index in the core settings: record column variable + 1 when
  // the record holds the target, else column `variable`.
  int variable = -1;
  bool nominal = false;
  // The variable's missing-value code; by default the system-missing value
  // (SystemMissing(), the most negative finite double).
  double missingCode = std::numeric_limits<double>::lowest();
  // Ordered rules: a value v goes to cutChildren[i] for the first i with
  // v <= cuts[i] (cuts ascending), else to rightChild; an interval whose cut
  // child is -1 (a gap a host's rule leaves) goes to rightChild too.
  std::vector<double> cuts;
  std::vector<int> cutChildren;
  int rightChild = -1;
  // Nominal rules: categoryChild[code] for a whole code inside the table;
  // -1 there makes the value missing.
  std::vector<int> categoryChild;
  // Where a missing value goes; -1: the rule cannot route it (next surrogate).
  int missingChild = -1;
  // The split's improvement and, for a surrogate, its association with the
  // primary split; 0 when the rule carries none.
  double improvement = 0;
  double association = 0;
  // False when the split search could not prove the rule the best split of
  // its predictor (SplitRule::IsProvenBest); routing does not use it.
  bool provenBest = true;
};

struct ScoringNode {
  int number = -1;                 // the library's node number (GetNodeNumber())
  int parent = -1;                 // index into TreeModel::nodes, -1 for the root
  std::vector<int> children;       // indexes into TreeModel::nodes; empty for a leaf
  std::vector<ScoringRule> rules;  // rules[0] the primary split, then the surrogates in rank order
  int majorityChild = -1;          // child taken when no rule routes the record
  double prediction = 0;           // class code, or the mean for regression
  std::vector<double> probabilities;  // classification: class probabilities of the node
  double count = 0;                   // learning-sample weight (GetCount(0))
  double recordCount = 0;             // learning-sample records (GetRecordCount(0))
};

// A self-contained copy of a grown tree: what scoring needs, nothing on disk.
class CARTREE_API TreeModel {
 public:
  bool classification = true;
  int predictorCount = 0;
  int classCount = 0;              // 0 for regression
  std::vector<ScoringNode> nodes;  // nodes[0] is the root, parents before children

  // The tree as it stands now (after pruning or CollapseNode, the tree as it
  // is then). kNoTree when there is none; `out` is then left empty.
  static VxTree_800::VxStatus FromTree(const TreeAlgorithm& tree, TreeModel& out);
  // As FromTree, from a root node of the library's own. Without the settings
  // the missing code of a nominal rule is the system-missing value.
  static VxTree_800::VxStatus FromRoot(const Node& root, int predictorCount, TreeModel& out);
  // Empty when the model is a sound tree (indexes in range, each node the
  // child of its parent only, parents before children, rules' variables and
  // children in range, cuts ascending, probability vectors of classCount),
  // else a one-line message saying what is wrong and where.
  std::string Check() const;
};

struct ScoreResult {
  int leaf = -1;  // index into TreeModel::nodes; -1 when the record was refused (too short)
  int nodeNumber = -1;
  double prediction = 0;                  // class code or value
  const double* probabilities = nullptr;  // classCount values owned by the scorer, or null
  int classCount = 0;
  // The node is not a leaf: none of its rules routed the record and it has
  // no majority child, so the record stops there (as in the test-sample pass).
  bool stoppedEarly = false;
};

// Routes records through a model. Immutable after construction: any number
// of threads may call Score on one scorer at once; Score does not allocate.
// Copies share the immutable routing tables.
class CARTREE_API TreeScorer {
 public:
  // Throws std::invalid_argument with Check()'s message when the model is not sound.
  explicit TreeScorer(const TreeModel& model);
  // Snapshot of the tree now; throws std::invalid_argument when there is no tree.
  explicit TreeScorer(const TreeAlgorithm& tree);
  TreeScorer(const TreeScorer& other);
  TreeScorer& operator=(const TreeScorer& other);
  ~TreeScorer();

  // `values`: one record in the host layout; `hasTarget`: column 0 is the
  // target. A record with fewer than predictorCount predictor columns (or a
  // null `values`) is refused: leaf -1.
  ScoreResult Score(const double* values, int count, bool hasTarget) const;
  ScoreResult Score(const VxTree_800::TRecord<double>& record, bool hasTarget) const;
  const TreeModel& GetModel() const;

 private:
  class Tables;
  std::shared_ptr<const Tables> fpTables;
};

}  // namespace tree_800

#endif
