// The growth sequence every front of the library runs, written once: grow
// the root, grow the tree, validate it, read its subtree sequence, prune,
// renumber, then the statistics, the importances and the scoring snapshot.
// It sees the library through its public interface alone; the command and
// the Python module each give it a tree made from their records and turn
// what it returns into their own reports and errors, so the two cannot
// drift apart in what they grow or in the order they ask for it.
#ifndef CARTREE_TOOLS_GROWTH_SEQUENCE_H
#define CARTREE_TOOLS_GROWTH_SEQUENCE_H

#include <functional>
#include <optional>
#include <vector>

#include "cartree/scorer.h"
#include "cartree/statistics.h"
#include "cartree/status.h"
#include "cartree/tree_algorithm.h"

namespace cartree_growth {

// The steps, in the order they run.
enum class Step { Grow, Branch, Validate, Prune, Results, Done };

// What the tree is validated by, and whether it is pruned.
struct GrowthPlan {
  bool testSample = false;  // the test records given to the tree are passed through it
  bool crossValidate = false;
  bool prune = false;
  // Prune to the subtree of the learning-sample sequence that this
  // complexity value keeps, or to the largest with at most this many
  // leaves, in place of the pruning rule's choice (the library's
  // SubtreeAtComplexity and SubtreeWithLeaves). At most one of the three.
  std::optional<double> pruneAtComplexity;
  std::optional<int> pruneToLeaves;
  // Grows the tree in place of its own Grow() and GrowBranch(), giving the
  // status of each (a growth whose workers exchange as they go); empty: the
  // tree's own two.
  std::function<void(tree_800::TreeAlgorithm&, VxTree_800::VxStatus& grow,
                     VxTree_800::VxStatus& branch)>
      grow;
};

// The front's hand in the sequence: told before each step that may take long
// (Grow, Branch, Validate, Prune) and before the results are read
// (Results), and after each of the first four, with its status. After()
// answering false ends the sequence there (the front saw a stop asked for,
// or its records failed); a step's exception passes through.
class GrowthObserver {
 public:
  virtual ~GrowthObserver() {}
  virtual void Before(Step) {}
  virtual bool After(Step, const VxTree_800::VxStatus&) { return true; }
  // Each warning of the growth (GrowthResult::warnings), once the tree is grown.
  virtual void Warn(int) {}
  // The grown tree once validated and its subtrees read, before it is
  // pruned and renumbered (also when it is not pruned).
  virtual void Grown(const tree_800::TreeAlgorithm&) {}
};

// One row of the cost-complexity sequence as the fronts show it; risks are
// the system-missing value where the sample has none.
struct SubtreeStep {
  double complexity = 0;
  int leaves = 0;
  double risk[3] = {0, 0, 0};  // learning, test, cross-validation
  double riskSE[3] = {0, 0, 0};
};

struct SubtreeSteps {
  bool hasRisk[3] = {false, false, false};
  int chosen = -1;
  int chosenBy = -1;  // the library's sample number, -1 without a table
  std::vector<SubtreeStep> rows;
};

// Makes one row of each run of rows whose complexity values are one for
// pruning (the collapses of equally weak links): the run's last, smallest
// subtree, at the run's first value. A chosen row inside a run stays a row
// of its own, so that the mark is on the subtree pruning keeps; the rest of
// the run after it is merged as a run of its own.
void MergeTiedSteps(SubtreeSteps& steps);

struct GrowthResult {
  // The step the sequence ended at: Done when every step ran, else the one
  // whose status was an error or after which the observer said stop.
  Step ended = Step::Done;
  VxTree_800::VxStatus status;  // the status of that step
  VxTree_800::VxStatus grow;    // Grow() and GrowBranch(); a root that
  VxTree_800::VxStatus branch;  // cannot be split is a tree of one node
  // The warning codes of the two, the second only when it differs.
  std::vector<int> warnings;
  // The grown tree's subtree sequence, before any pruning, with tied steps
  // merged; subtreesStatus is ComputeSubtrees's. Pruned where the plan
  // points, the row of the subtree kept is the chosen one (-1 when no row
  // has its leaf count), chosen by the learning sample.
  SubtreeSteps subtrees;
  VxTree_800::VxStatus subtreesStatus;
  bool pruned = false;
  // After the renumbering: the statistics of the learning sample and of the
  // validation asked for (by the library's sample number; a sample not
  // asked for is left unset), the importances and the scoring snapshot.
  bool hasStatistics[3] = {false, false, false};
  VxTree_800::VxStatus statisticsStatus[3];
  tree_800::TreeStatistics statistics[3];
  std::vector<double> importance;
  VxTree_800::VxStatus snapshotStatus;
  tree_800::TreeModel snapshot;
};

// Runs the sequence on `tree`, made over the front's records. Stops at the
// first error of Grow, GrowBranch (but for kNothingSplit), the validation or
// the pruning; the subtree table, the statistics and the snapshot are read
// as they come, their statuses kept for the front to judge.
GrowthResult RunGrowth(tree_800::TreeAlgorithm& tree, const GrowthPlan& plan,
                       GrowthObserver* observer);

}  // namespace cartree_growth

#endif
