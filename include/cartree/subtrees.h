// The cost-complexity sequence of a grown tree as the host reads it: one row
// per subtree that pruning can keep, from the largest (row 0, the tree less
// the splits that lower no risk) to the root alone (the last row), with
// each subtree's complexity value, size and risk estimates, and the row the
// pruning settings choose.
//
// The complexity value of row j is the link strength at which subtree j
// takes over from the one before it: 0 for row 0, and for every later row
// the (R(t) - R(T_t)) / (|T_t| - 1) of the node collapsed to reach it, so
// that subtree j is the smallest subtree of least R(T) + a |T| for a between
// its own value and the next row's. Risks are the library's own: learning
// and test risks are sums of node risks over the subtree's leaves, with the
// standard errors of the whole-tree statistics; the cross-validated risk of
// row j is that of the fold trees, each pruned at the geometric mean of the
// complexity values of rows j and j + 1 (for the last row, the root alone
// from its value on, at infinity: every fold tree cut to its root) and
// scored on its held-out fold, combined over the folds as the whole tree's
// cross-validated risk is.
//
// Every pruning step is a row, also where several links are equally weak:
// their steps follow one another at complexity values that differ only by
// rounding (SameComplexity tells them apart from distinct values).
#ifndef CARTREE_SUBTREES_H
#define CARTREE_SUBTREES_H

#include <utility>
#include <vector>

#include "cartree/export.h"
#include "cartree/status.h"

namespace tree_800 {

class Node;
class TreeAlgorithm;

// What ComputeSubtrees fills. The host owns it. Empty, it has no rows and
// no chosen row (-1).
class CARTREE_API SubtreeTable {
 public:
  // The samples a risk column comes from, and by which a row is chosen.
  enum Sample : int { kAutomatic = -1, kLearningSample = 0, kTestSample = 1, kCrossValidation = 2 };

  SubtreeTable();
  SubtreeTable(const SubtreeTable& other);
  SubtreeTable& operator=(const SubtreeTable& other);
  virtual ~SubtreeTable();

  int GetSubtreeCount() const;
  // Row j's figures; for j out of range, the system-missing value or 0.
  double GetComplexity(int j) const;
  int GetLeafCount(int j) const;
  // Every split has two children: one split fewer than leaves.
  int GetSplitCount(int j) const;
  // sample: 0 learning, 1 test, 2 cross-validation. The system-missing value
  // where the table has no such estimate.
  double GetRisk(int sample, int j) const;
  double GetRiskSE(int sample, int j) const;
  // Whether the rows carry the sample's risks.
  bool HasRisk(int sample) const;
  // The row the pruning settings choose, and the sample whose risks chose it.
  int GetChosen() const;
  int GetChosenBy() const;

  // Filling; the library's use.
  void Clear();
  // Appends a row without risks.
  void AddSubtree(double complexity, int leafCount);
  void SetRisk(int sample, int j, double risk, double se);
  void SetChosen(int j, int sample);

 private:
  struct Row {
    double fComplexity;
    int fLeafCount;
    double fRisk[3];
    double fRiskSE[3];
  };
  const Row* RowAt(int j) const;

  std::vector<Row> fRows;
  bool fHasRisk[3];
  int fChosen;
  int fChosenBy;
};

// Fills `out` with the sequence of the library's tree and the row Prune()
// would keep now. The test column needs the test records passed through the
// tree (ApplyTestSample), the cross-validated column a CrossValidate() done
// on this tree as it is now (a tree edited since has none). `sample` picks
// the risks that choose: kAutomatic chooses as Prune() does (by the
// cross-validated risks when they exist, else by the test sample when its
// records have been applied, else by the learning sample). Codes: 10001
// without a tree; 10004 for a tree not made by this library or an unknown
// sample; 10002 when the test sample is asked for but not applied; 10020
// when cross-validation is asked for but has no risks for this tree.
CARTREE_API VxTree_800::VxStatus ComputeSubtrees(const TreeAlgorithm& tree, SubtreeTable& out);
CARTREE_API VxTree_800::VxStatus ComputeSubtrees(const TreeAlgorithm& tree, int sample,
                                                 SubtreeTable& out);

// Whether two complexity values are one value for pruning: they differ by no
// more than the pruning tolerance (1e-10, relative to the larger above 1).
// Consecutive rows at one value are collapses of equally weak links, which
// pruning at any complexity value makes all or none of.
CARTREE_API bool SameComplexity(double a, double b);

// Prune() with the choosing sample given: keeps the subtree the pruning
// settings choose by that sample's risks (kAutomatic is Prune() itself).
// The test sample is applied first when it has not been. The codes of
// ComputeSubtrees; the tree is unchanged when it fails.
CARTREE_API VxTree_800::VxStatus PruneBy(TreeAlgorithm& tree, int sample);

// The row that pruning at complexity value `alpha` keeps: the last row whose
// value is at most alpha, with the pruning tolerance (relative above 1) as
// slack, so that a value rounding put a few ulps below a row's still reaches
// that row, and the steps of equally weak links go all at once. +infinity
// gives the last row (the root alone). -1 for an empty table or an alpha
// that is negative or not a number.
CARTREE_API int SubtreeAtComplexity(const SubtreeTable& table, double alpha);

// The row that pruning to at most `leaves` leaves keeps: the largest of the
// subtrees that pruning at some complexity value keeps (the last row of each
// run of equally weak links) with at most that many leaves. -1 for an empty
// table or fewer than 1 leaf.
CARTREE_API int SubtreeWithLeaves(const SubtreeTable& table, int leaves);

// The step of the learning-sample sequence (the rows of
// ComputeSubtrees(tree, kLearningSample, ...)) at which each node becomes a
// leaf, for every split node that does, in pre-order: row j is the tree with
// every node of step 0 to j cut back to a leaf, 0 marking the splits that
// lower no risk. The tree's leaves and the nodes below a split that lowers
// no risk have no step. The tree is
// unchanged. Codes: 10001 without a tree; 10004 for a tree not made by this
// library.
CARTREE_API VxTree_800::VxStatus ComputePruningSteps(const TreeAlgorithm& tree,
                                                     std::vector<std::pair<const Node*, int>>& out);

// Cuts the tree back to row `row` of its learning-sample sequence, as
// Prune() cuts it to the row it chooses (a test sample plays no part). Codes:
// 10001 without a tree; 10004 for a tree not made by this library or a row
// out of range (the tree then stays as it is); the code of a collapse that
// failed, which leaves a subtree of the sequence, as a failed Prune() does.
CARTREE_API VxTree_800::VxStatus PruneToSubtree(TreeAlgorithm& tree, int row);

}  // namespace tree_800

#endif
