/*
 * Drives one tree through growing, validation, the reading of its subtree sequence, pruning and
 * renumbering, then gathers statistics, importances and the snapshot. Each step that can end the
 * run goes through one lambda, which records the status and asks the observer whether to go on, so
 * a stop and an error leave by the same path with the results so far. The subtree table is read
 * before pruning, while the tree is still whole. Its tied rows are merged, so the kept subtree is
 * later found by leaf count and not by row number.
 */
#include "growth_sequence.h"

#include <cstddef>
#include <utility>

#include "cartree/importance.h"
#include "cartree/subtrees.h"

namespace cartree_growth {

namespace {

SubtreeSteps ReadSubtrees(const tree_800::SubtreeTable& table) {
  SubtreeSteps steps;
  for (int sample = 0; sample < 3; ++sample) steps.hasRisk[sample] = table.HasRisk(sample);
  for (int j = 0; j < table.GetSubtreeCount(); ++j) {
    SubtreeStep row;
    row.complexity = table.GetComplexity(j);
    row.leaves = table.GetLeafCount(j);
    for (int sample = 0; sample < 3; ++sample) {
      row.risk[sample] = table.GetRisk(sample, j);
      row.riskSE[sample] = table.GetRiskSE(sample, j);
    }
    steps.rows.push_back(row);
  }
  // The mark has to be set before the merge, which splits runs at it and then turns it into an
  // index of the merged rows.
  steps.chosen = table.GetChosen();
  steps.chosenBy = table.GetChosenBy();
  MergeTiedSteps(steps);
  return steps;
}

// Cuts the tree back to the subtree of its learning sequence the plan
// points at; `leaves` is then that subtree's leaf count.
VxTree_800::VxStatus PruneWherePointed(tree_800::TreeAlgorithm& tree, const GrowthPlan& plan,
                                       int& leaves) {
  tree_800::SubtreeTable table;
  VxTree_800::VxStatus status =
      tree_800::ComputeSubtrees(tree, tree_800::SubtreeTable::kLearningSample, table);
  if (status.IsError()) return status;
  // The row counts in this unmerged learning-sample table, so the caller gets the leaf count back
  // to find the subtree among merged rows.
  const int row = plan.pruneAtComplexity
                      ? tree_800::SubtreeAtComplexity(table, *plan.pruneAtComplexity)
                      : tree_800::SubtreeWithLeaves(table, *plan.pruneToLeaves);
  status = tree_800::PruneToSubtree(tree, row);
  leaves = table.GetLeafCount(row);
  return status;
}

}  // namespace

// With complexities 0, 0.1, 0.1, 0.1, 0.3 and row 2 chosen, the run from row 1 stops at row 2 and
// row 3 stands alone: old rows 0, 2, 3 and 4 remain and the mark becomes 1.
void MergeTiedSteps(SubtreeSteps& s) {
  std::vector<SubtreeStep> merged;
  int chosen = -1;
  const int n = static_cast<int>(s.rows.size());
  for (int start = 0; start < n;) {
    const double value = s.rows[static_cast<std::size_t>(start)].complexity;
    int end = start;
    // Each candidate is compared with the run's first value, not with its neighbour, so small
    // differences cannot add up along a run.
    while (end + 1 < n && end != s.chosen &&
           tree_800::SameComplexity(s.rows[static_cast<std::size_t>(end + 1)].complexity, value)) {
      ++end;
    }
    SubtreeStep row = s.rows[static_cast<std::size_t>(end)];
    row.complexity = value;
    if (end == s.chosen) chosen = static_cast<int>(merged.size());
    merged.push_back(row);
    start = end + 1;
  }
  s.rows = std::move(merged);
  s.chosen = chosen;
}

GrowthResult RunGrowth(tree_800::TreeAlgorithm& tree, const GrowthPlan& plan,
                       GrowthObserver* observer) {
  GrowthObserver none;
  GrowthObserver& watch = observer != nullptr ? *observer : none;
  GrowthResult result;
  // Runs one step; false when the sequence ends at it.
  auto run = [&](Step step, VxTree_800::VxStatus status, bool failed) {
    result.status = status;
    // After() is asked even about a failed step, so the observer sees the error before the
    // sequence ends.
    if (!watch.After(step, status) || failed) {
      result.ended = step;
      return false;
    }
    return true;
  };

  watch.Before(Step::Grow);
  VxTree_800::VxStatus branched;
  if (plan.grow) {
    // The plan's function does both growths here, and its second status is held back for the
    // Branch step below.
    plan.grow(tree, result.grow, branched);
  } else {
    result.grow = tree.Grow();
  }
  if (!run(Step::Grow, result.grow, result.grow.IsError())) return result;
  watch.Before(Step::Branch);
  result.branch = plan.grow ? branched : tree.GrowBranch(nullptr);
  const bool branchFailed =
      result.branch.IsError() && result.branch.GetCode() != VxTree_800::kNothingSplit;
  if (!run(Step::Branch, result.branch, branchFailed)) return result;
  if (result.grow.IsWarning()) result.warnings.push_back(result.grow.GetCode());
  if (result.branch.IsWarning() && result.branch.GetCode() != result.grow.GetCode()) {
    result.warnings.push_back(result.branch.GetCode());
  }
  for (int code : result.warnings) watch.Warn(code);

  if (plan.testSample || plan.crossValidate) {
    watch.Before(Step::Validate);
    VxTree_800::VxStatus validated =
        plan.testSample ? tree.ApplyTestSample(nullptr) : tree.CrossValidate();
    if (!run(Step::Validate, validated, validated.IsError())) return result;
  }

  tree_800::SubtreeTable table;
  result.subtreesStatus = tree_800::ComputeSubtrees(tree, table);
  if (result.subtreesStatus.IsOK()) result.subtrees = ReadSubtrees(table);

  watch.Grown(tree);
  if (plan.prune) {
    watch.Before(Step::Prune);
    VxTree_800::VxStatus pruned = tree.Prune();
    if (!run(Step::Prune, pruned, pruned.IsError())) return result;
    result.pruned = true;
  } else if (plan.pruneAtComplexity || plan.pruneToLeaves) {
    watch.Before(Step::Prune);
    int leaves = 0;
    VxTree_800::VxStatus pruned = PruneWherePointed(tree, plan, leaves);
    if (!run(Step::Prune, pruned, pruned.IsError())) return result;
    result.pruned = true;
    result.subtrees.chosen = -1;
    result.subtrees.chosenBy = tree_800::SubtreeTable::kLearningSample;
    // No row matches when the kept subtree was merged into a smaller tied one; the mark then stays
    // -1.
    for (std::size_t j = 0; j < result.subtrees.rows.size(); ++j) {
      if (result.subtrees.rows[j].leaves == leaves) result.subtrees.chosen = static_cast<int>(j);
    }
  }
  tree.RenumberNodes();

  watch.Before(Step::Results);

  const bool asked[3] = {true, plan.testSample, plan.crossValidate};
  for (int sample = 0; sample < 3; ++sample) {
    if (!asked[sample]) continue;
    result.hasStatistics[sample] = true;
    result.statisticsStatus[sample] = tree.ComputeStatistics(sample, result.statistics[sample]);
  }
  result.importance = tree_800::ComputeImportance(tree);
  result.snapshotStatus = tree_800::TreeModel::FromTree(tree, result.snapshot);
  // Clears a warning the last step may have left: the planned steps have all run and ended is
  // still Done.
  result.status = VxTree_800::VxStatus();
  return result;
}

}  // namespace cartree_growth
