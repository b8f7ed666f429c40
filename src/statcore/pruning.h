// Cost-complexity pruning and the standard error of a subtree's risk.
//
// R(t) is a node's risk as a leaf (its GetRisk for the sample), R(T_t) the
// sum of R over the current leaves below t and |T_t| their number. The link
// strength of t is g(t) = max(0, (R(t) - R(T_t)) / (|T_t| - 1)), +infinity
// for a leaf. The pruner first removes splits that do not lower the risk,
// then collapses the weakest link (smallest g) again and again until only the
// root is left: T_0 is the tree after the removal, T_j the tree after j
// collapses, and the complexity value of T_j is the g of the j-th collapse
// (0 for T_0). A subtree is then chosen by learning-sample, test-sample or
// cross-validated risk, either the minimum-risk one or, by the
// standard-error rule, the smallest one whose risk is within a multiple of
// the standard error of that minimum, and every node collapsed up to that
// subtree is collapsed in the real tree. The removal can also be marked in
// the entries only, so that a tree can be pruned on paper (the subtree
// table, the fold trees of cross-validation) and left as it is.
#ifndef CARTREE_STATCORE_PRUNING_H
#define CARTREE_STATCORE_PRUNING_H

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <vector>

#include "foundation/tolerances.h"

namespace tree_800 {
class Node;
}

namespace statcom_800 {

class StatNodeImp;

struct PruningEntry {
  // R(t): the node's risk as a leaf.
  double fNodeRisk = 0.0;
  // R(T_t): the sum of R over the current leaves below the node.
  double fSubtreeRisk = 0.0;
  // G(t): the smallest link strength in the node's current subtree.
  double fMinAlpha = std::numeric_limits<double>::infinity();
  // |T_t|: the number of current leaves below the node.
  std::int32_t fLeafCount = 1;
  // The step at which the node became a leaf; -1 = never, 0 = its split was
  // marked useless (a leaf of every subtree of the sequence).
  std::int32_t fPrunedAt = -1;
};

// One entry per node; a node without one reads as the default entry.
typedef std::map<const tree_800::Node*, PruningEntry> PruningEntries;

// g of an entry: +infinity for a leaf.
double LinkStrength(const PruningEntry& entry);

// The leaves of subtree j: the topmost nodes marked useless or collapsed at
// steps 1 .. j (and the tree's leaves outside them), the same leaves the
// final collapse keeps. Without entries, the tree's leaves.
void SubtreeLeaves(const tree_800::Node& root, const PruningEntries* entries, int j,
                   std::vector<const StatNodeImp*>& out);

// Standard error of the risk, for sample s (0 learning, 1 test), of the tree
// whose leaves these are. The system-missing value when the sample has no
// weight or the figure overflows.
double LeavesRiskSE(const StatNodeImp& root, const std::vector<const StatNodeImp*>& leaves,
                    int sample);

// Standard error of the risk of subtree j for sample s (0 learning, 1 test).
// Without entries it is the whole tree's.
double SubtreeRiskSE(const StatNodeImp& root, const PruningEntries* entries, int sample, int j);

// The steps of one pruning, on a tree of StatNodeImp nodes. The real tree is
// changed only through the collapse callback (the driver's CollapseNode),
// which answers a status code (0 when the node is a leaf now).
class CostComplexityPruner {
 public:
  typedef std::function<int(tree_800::Node*)> Collapse;

  CostComplexityPruner(StatNodeImp* root, Collapse collapse);

  // Collapses, bottom-up, every split whose children's risks add up to the
  // parent's risk (within EPS) for sample s. 0, or the code of a failed collapse.
  int RemoveUselessSplits(int sample);
  // The same splits, marked in the entries instead of collapsed: BuildEntries
  // then holds them as leaves (step 0) and CollapseUpTo collapses them.
  void MarkUselessSplits(int sample);
  // Fresh entries for every node from the risks of sample s.
  void BuildEntries(int sample);
  // The weakest-link sequence on the learning-sample entries: fills the
  // sequence (T_0 .. T_K, copies of the root's entry) and the pruned-node
  // list (the node collapsed at step j is element j-1). The tree stays as it is.
  void BuildSequence();
  // The chosen subtree index by learning-sample risk.
  int SelectByLearningSample(bool minimumRisk, double multiplier);
  // The chosen subtree index by test-sample risk; rebuilds the entries with
  // the test-sample risks and replays the pruned-node list on them.
  int SelectByTestSample(bool minimumRisk, double multiplier);
  // The root's R(T_j) for sample s along the sequence (one per element),
  // with the entries rebuilt for s and the pruned-node list replayed on
  // them: afterwards StandardError(s, j) is subtree j's for sample s.
  std::vector<double> ReplayRisks(int sample);
  double StandardError(int sample, int j) const;
  // The index chosen among subtrees with these risks and standard errors
  // (one per element of the sequence): the minimum (a tie goes to the later,
  // smaller subtree), or with the standard-error rule the last subtree whose
  // risk is at most that minimum plus multiplier times its standard error.
  static int ChooseByRisks(const std::vector<double>& risks, const std::vector<double>& errors,
                           bool minimumRisk, double multiplier);
  // Collapses every node the entries mark as a leaf at a step between 0 and
  // t, in the order of the steps: a collapse that fails at step k >= 1
  // leaves subtree k-1 of the sequence (one at step 0, where the useless
  // splits go, leaves the tree with part of them removed). 0, or the code of
  // the failed collapse.
  int CollapseUpTo(int t);

  const std::vector<PruningEntry>& GetSequence() const { return fSequence; }
  // The complexity value of each element of the sequence.
  const std::vector<double>& GetComplexities() const { return fComplexities; }
  const std::vector<tree_800::Node*>& GetPrunedNodes() const { return fPrunedNodes; }
  const PruningEntries& GetEntries() const { return fEntries; }

 private:
  double Value(tree_800::Node* node, int sample, int& code);
  void Build(const tree_800::Node* node, int sample);
  // Recomputes an inner node's entry from its children's entries.
  void Combine(const tree_800::Node* node);
  // Collapses the node in the entries at step `step` and updates its ancestors.
  void CollapseInEntries(const tree_800::Node* node, int step);
  const tree_800::Node* FindWeakestLink() const;
  const PruningEntry& EntryOf(const tree_800::Node* node) const;
  // A node to collapse, with the marked nodes above it (indices into the list).
  struct MarkedNodeRef {
    std::int32_t step;
    tree_800::Node* node;
    std::vector<std::size_t> above;
  };
  void CollectMarked(tree_800::Node* node, int t, std::vector<std::size_t>& above,
                     std::vector<MarkedNodeRef>& out) const;

  StatNodeImp* fpRoot;
  Collapse fCollapse;
  // Set while MarkUselessSplits runs: the removal marks instead of collapsing.
  bool fMarkOnly = false;
  std::set<const tree_800::Node*> fMarked;
  PruningEntries fEntries;
  std::vector<PruningEntry> fSequence;
  std::vector<double> fComplexities;
  std::vector<tree_800::Node*> fPrunedNodes;
};

}  // namespace statcom_800

#endif
