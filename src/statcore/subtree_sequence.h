// The pruning sequence of a driver's tree as rows of a subtree table, and
// the pruning itself. Useless splits are marked rather than collapsed, so
// the same plan serves the table (the tree stays as it is) and Prune()
// (which then collapses what the plan chose). The choosing sample decides
// the risks of the removal of useless splits (the test sample's when it
// chooses, else the learning sample's) and of the choice; the sequence
// itself always follows the learning risks.
#ifndef CARTREE_STATCORE_SUBTREE_SEQUENCE_H
#define CARTREE_STATCORE_SUBTREE_SEQUENCE_H

#include <vector>

namespace tree_800 {
class SubtreeTable;
}

namespace statcom_800 {

class CommonTreeAlgorithm;
class CostComplexityPruner;
class StatNodeImp;

// One row of the sequence: the elements of the pruner's sequence, less the
// second copy of a root that is alone from the start.
struct SequenceRow {
  int fLeafCount;
  double fComplexity;
  // The next row's complexity value; +infinity for the last row.
  double fNextComplexity;
};

// The rows of a pruner whose sequence has been built.
std::vector<SequenceRow> SequenceRows(const CostComplexityPruner& pruner);

// The learning-sample sequence of a tree with its useless splits marked,
// as Prune() would build it without a test sample. The tree is unchanged.
std::vector<SequenceRow> LearningSequence(const StatNodeImp& root);

// Fills the table for the algorithm's tree. sample: -1 automatic, 0, 1, 2.
// testApplied: the test records have been passed through the tree. Leaves
// the pruner's entries marked for the chosen subtree, whose sequence index
// goes to `chosenStep`. A status code: 0, 10001, 10004, 10002 or 10020.
int PlanSubtrees(const CommonTreeAlgorithm& algorithm, int sample, bool testApplied,
                 CostComplexityPruner& pruner, tree_800::SubtreeTable& table, int& chosenStep);

// The driver's Prune() (sample -1) and the host's choice of sample: applies
// the test sample when it may choose, plans, and collapses the chosen
// subtree. A status code: those of PlanSubtrees (the tree then stays as it
// is), or the code of a collapse that failed.
int PruneTree(CommonTreeAlgorithm& algorithm, int sample);

}  // namespace statcom_800

#endif
