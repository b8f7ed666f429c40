// The tree-algorithm object a host gets from the factory: reading results
// (TreeAlgorithmBase) and building, editing, validating and pruning the tree
// (TreeAlgorithm). The order of the virtual operations is part of the binary
// interface with hosts; new operations go at the end, never in between.
//
// Calling order: Grow(), then GrowBranch(nullptr) for a full tree (or
// GrowLevel / SplitByRule / CollapseNode for an interactive one); optionally
// ApplyTestSample or CrossValidate, as the validation method says; optionally
// Prune(); then RenumberNodes() and the reads. Operations called out of order
// answer with a status code. The algorithm keeps plain pointers to the
// iterators, the listener and the poller: they must outlive it.
#ifndef CARTREE_TREE_ALGORITHM_H
#define CARTREE_TREE_ALGORITHM_H

#include <utility>

#include "cartree/export.h"
#include "cartree/records.h"
#include "cartree/status.h"

namespace VxTree_800 {
class VxVersion;
}  // namespace VxTree_800

namespace tree_800 {

class AlgSettings;
class Gains;
class GainsSpec;
class InterruptPoller;
class Node;
class ProgressListener;
class SplitRule;
class TreeStatistics;

class CARTREE_INTERFACE TreeAlgorithmBase {
 public:
  // Deletes the tree, the data cache with its temporary files, and the
  // algorithm's copies of the settings and the environment.
  virtual ~TreeAlgorithmBase() {}
  // Null before growth or after a failed growth; owned by the algorithm.
  virtual Node* GetRoot() const = 0;
  // The first node in pre-order with this node number, else null.
  virtual Node* GetNode(int number) const = 0;
  virtual bool IsClassification() const = 0;
  // A new copy of the algorithm's settings, owned by the caller; null when
  // the algorithm was never initialised.
  virtual AlgSettings* GetSettings() const = 0;
  virtual VxTree_800::VxStatus ComputeGains(const GainsSpec& spec, Gains& out) const = 0;
  // sample: 0 learning, 1 test, 2 cross-validation.
  virtual VxTree_800::VxStatus ComputeStatistics(int sample, TreeStatistics& out) const = 0;
  // One object shared by the whole library; never delete it.
  virtual const VxTree_800::VxVersion* GetVersion() const = 0;
};

class CARTREE_INTERFACE TreeAlgorithm : public TreeAlgorithmBase {
 public:
  // The children of one parent, in the order they are to take: a contiguous
  // array given by its begin and end.
  typedef std::pair<Node* const*, Node* const*> NodeRange;

  ~TreeAlgorithm() override {}
  // Reads the training records and prepares the root node.
  virtual VxTree_800::VxStatus Grow() = 0;
  // Grows the subtree under node (null: the root) until no leaf can be split.
  virtual VxTree_800::VxStatus GrowBranch(Node* node) = 0;
  // Splits a leaf (null: the root) with a rule the host built. 10013 for a
  // rule that does not fit the node, such as a grouping of categories that
  // gives the variable's missing-value code a child (that code is missing).
  virtual VxTree_800::VxStatus SplitByRule(const SplitRule& rule, Node* node) = 0;
  // Splits every open leaf under node (null: the root) once.
  virtual VxTree_800::VxStatus GrowLevel(Node* node) = 0;
  virtual VxTree_800::VxStatus ReorderChildren(const NodeRange& children) = 0;
  // Cost-complexity pruning: keeps the chosen subtree of the pruning
  // sequence. Codes: 10001 without a tree; 10031 (error) when a collapse
  // cannot rebuild a node's data from its leaves' temporary files. The
  // collapses follow the sequence step by step, so a failed Prune leaves a
  // tree of the sequence: the subtree before the failing step (the tree
  // before the call when the first collapse fails; when it fails while the
  // splits that lower no risk are removed, the tree with part of them gone).
  virtual VxTree_800::VxStatus Prune() = 0;
  // Removes everything below node (null: the root). Codes: 10001 without a
  // tree, 10004 for a node of another tree, 10031 (error) when the node's
  // data cannot be rebuilt from its leaves' temporary files; the node then
  // keeps its children as they were.
  virtual VxTree_800::VxStatus CollapseNode(Node* node) = 0;
  // Grows one tree per fold. The fold trees heed the poller and RequestStop;
  // a stop returns 1 (interrupted) as an error and leaves the tree as it was,
  // not cross-validated, so a later call starts again.
  virtual VxTree_800::VxStatus CrossValidate() = 0;
  // Null: the test iterator given when the algorithm was created.
  virtual VxTree_800::VxStatus ApplyTestSample(
      VxTree_800::AIterator<VxTree_800::TRecord<double>>* test) = 0;
  // Null removes the listener or poller; neither is owned.
  virtual void SetProgressListener(ProgressListener* listener) = 0;
  virtual void SetInterruptPoller(InterruptPoller* poller) = 0;
  // Asks a running growth to stop; may be called from another host thread.
  virtual void RequestStop() = 0;
  // Numbers all nodes breadth-first from 0 (the root).
  virtual void RenumberNodes() = 0;
};

}  // namespace tree_800

#endif
