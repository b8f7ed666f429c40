/*
 * Turns cost-complexity pruning into a table of nested subtrees with their risks, chooses one of
 * them and, on request, cuts the tree back to it. PlanSubtrees does the common work: it builds the
 * sequence, attaches the learning, cross-validated and test risks, and picks a step.
 * ComputeSubtrees runs it with a pruner that has no collapse function, merely to report, while
 * PruneTree brings in the test sample first and collapses the tree afterwards. The order inside
 * the plan matters, because the steps share the pruner's entries.
 */
#include "statcore/subtree_sequence.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "cartree/alg_settings.h"
#include "cartree/status.h"
#include "cartree/stop_rule.h"
#include "cartree/subtrees.h"
#include "cartree/tree_algorithm.h"
#include "foundation/shared_codes.h"
#include "foundation/tolerances.h"
#include "statcore/common_tree_algorithm.h"
#include "statcore/cv_subtree_risks.h"
#include "statcore/pruning.h"
#include "statcore/stat_node_imp.h"
#include "statcore/test_sample.h"

namespace statcom_800 {

using tree_800::SubtreeTable;

namespace {

// The complexity value stored with a cross-validated row, found again in a
// later sequence of the same tree (or of a subtree of it).
bool SameStoredComplexity(double a, double b) {
  // The difference of two equal infinities is NaN, so infinite values are compared directly.
  if (std::isinf(a) || std::isinf(b)) return a == b;
  // The tolerance is purely relative: for 0.02 it is 2e-11, and zero matches nothing but zero.
  return std::fabs(a - b) <= 1e-9 * std::max(std::fabs(a), std::fabs(b));
}

// Leaf count and upper complexity must both agree, and the first match wins. The result points
// into the stored vector, so it is valid only as long as that vector is unchanged.
const CvSubtreeRisk* FindCvRisk(const std::vector<CvSubtreeRisk>& stored, const SequenceRow& row) {
  for (const CvSubtreeRisk& cv : stored) {
    if (cv.fLeafCount == row.fLeafCount &&
        SameStoredComplexity(cv.fNextComplexity, row.fNextComplexity)) {
      return &cv;
    }
  }
  return nullptr;
}

// Settings of another type, or without a pruning specification, leave the defaults: no
// minimum-risk choice and a multiplier of 1.
void PruningRule(const CommonTreeAlgorithm& algorithm, bool& minimumRisk, double& multiplier) {
  minimumRisk = false;
  multiplier = 1.0;
  const auto* cart =
      dynamic_cast<const tree_800::CartSettings*>(algorithm.GetContext().GetSettings());
  if (cart != nullptr && cart->GetPruningSpec() != nullptr) {
    minimumRisk = cart->GetPruningSpec()->GetMinimumRisk();
    multiplier = cart->GetPruningSpec()->GetSEMultiplier();
  }
}

}  // namespace

std::vector<SequenceRow> SequenceRows(const CostComplexityPruner& pruner) {
  const std::vector<PruningEntry>& sequence = pruner.GetSequence();
  const std::vector<double>& complexities = pruner.GetComplexities();
  std::size_t count = sequence.size();
  // A root alone from the start appears twice; it is one subtree.
  if (count >= 2 && sequence[count - 2].fLeafCount <= 1) --count;
  // Each row runs from its own complexity to that of the next row. Complexities 0, 0.01 and 0.04
  // give upper ends of 0.01, 0.04 and infinity, so the last row has no limit.
  std::vector<SequenceRow> rows(count);
  for (std::size_t j = 0; j < count; ++j) {
    rows[j].fLeafCount = sequence[j].fLeafCount;
    rows[j].fComplexity = complexities[j];
    rows[j].fNextComplexity =
        j + 1 < count ? complexities[j + 1] : std::numeric_limits<double>::infinity();
  }
  return rows;
}

std::vector<SequenceRow> LearningSequence(const StatNodeImp& root) {
  // The pruner takes a writable root, hence the cast. It gets no collapse function and
  // CollapseUpTo is not called, so the tree keeps its shape.
  CostComplexityPruner pruner(const_cast<StatNodeImp*>(&root), nullptr);
  pruner.MarkUselessSplits(0);
  pruner.BuildEntries(0);
  pruner.BuildSequence();
  return SequenceRows(pruner);
}

// The outputs are cleared before any refusal, so a caller does not see an old plan after an error.
// chosenStep counts in the pruner's sequence, which can be one entry longer than the table.
int PlanSubtrees(const CommonTreeAlgorithm& algorithm, int sample, bool testApplied,
                 CostComplexityPruner& pruner, SubtreeTable& table, int& chosenStep) {
  table.Clear();
  chosenStep = 0;
  if (algorithm.GetRoot() == nullptr) return VxTree_800::kNoTree;
  if (sample < SubtreeTable::kAutomatic || sample > SubtreeTable::kCrossValidation) {
    return VxTree_800::kInvalidArgument;
  }
  if (sample == SubtreeTable::kTestSample && !testApplied) {
    return VxTree_800::kNotTestSampleValidation;
  }
  const std::vector<CvSubtreeRisk>& stored = algorithm.GetCvSubtrees();
  if (sample == SubtreeTable::kCrossValidation && stored.empty()) {
    return VxTree_800::kNotCrossValidation;
  }
  int by = sample;
  // The automatic choice prefers cross-validated risks, then an applied test sample, and falls
  // back on the learning sample.
  if (sample == SubtreeTable::kAutomatic) {
    by = !stored.empty()
             ? SubtreeTable::kCrossValidation
             : (testApplied ? SubtreeTable::kTestSample : SubtreeTable::kLearningSample);
  }

  // Useless splits are judged on the test sample only when it makes the choice. The entries are
  // built from the learning sample in either case.
  pruner.MarkUselessSplits(by == SubtreeTable::kTestSample ? 1 : 0);
  pruner.BuildEntries(0);
  pruner.BuildSequence();
  const std::vector<SequenceRow> rows = SequenceRows(pruner);
  const std::vector<PruningEntry>& sequence = pruner.GetSequence();

  std::vector<double> cvRisks;
  std::vector<double> cvErrors;
  for (const SequenceRow& row : rows) {
    const CvSubtreeRisk* cv = FindCvRisk(stored, row);
    // One row without a match is enough to give up the column. If the third of 5 rows fails, 2
    // risks are left, and the size test below sees 2 against 5.
    if (cv == nullptr) break;
    cvRisks.push_back(cv->fRisk);
    cvErrors.push_back(cv->fRiskSE);
  }
  // A tree edited since its cross-validation has no cross-validated column.
  if (cvRisks.size() != rows.size()) {
    if (by == SubtreeTable::kCrossValidation) {
      // An explicit request for cross-validation fails here, while an automatic one goes on with
      // the next best sample.
      if (sample == SubtreeTable::kCrossValidation) return VxTree_800::kNotCrossValidation;
      // The plan is made anew because the useless splits may have to be marked by the test sample
      // this time. The second call names a sample other than cross-validation, so it cannot come
      // back here.
      return PlanSubtrees(algorithm,
                          testApplied ? SubtreeTable::kTestSample : SubtreeTable::kLearningSample,
                          testApplied, pruner, table, chosenStep);
    }
    cvRisks.clear();
    cvErrors.clear();
  }

  bool minimumRisk;
  double multiplier;
  PruningRule(algorithm, minimumRisk, multiplier);
  for (std::size_t j = 0; j < rows.size(); ++j) {
    const int index = static_cast<int>(j);
    // Rows are added in sequence order, so the index j given to SetRisk is that of the subtree
    // just added.
    table.AddSubtree(rows[j].fComplexity, rows[j].fLeafCount);
    table.SetRisk(SubtreeTable::kLearningSample, index, sequence[j].fSubtreeRisk,
                  pruner.StandardError(0, index));
    if (!cvRisks.empty()) {
      table.SetRisk(SubtreeTable::kCrossValidation, index, cvRisks[j], cvErrors[j]);
    }
  }
  // The learning choice reads the learning entries, which the test replay
  // below replaces.
  int t = 0;
  if (by == SubtreeTable::kLearningSample)
    t = pruner.SelectByLearningSample(minimumRisk, multiplier);
  if (testApplied) {
    const std::vector<double> risks = pruner.ReplayRisks(1);
    std::vector<double> errors(risks.size());
    for (std::size_t j = 0; j < risks.size(); ++j) {
      errors[j] = pruner.StandardError(1, static_cast<int>(j));
      // The replay can return one risk more than there are rows, as SequenceRows drops a repeated
      // root. The extra one stays out of the table but still takes part in the choice.
      if (j < rows.size())
        table.SetRisk(SubtreeTable::kTestSample, static_cast<int>(j), risks[j], errors[j]);
    }
    if (by == SubtreeTable::kTestSample) {
      t = CostComplexityPruner::ChooseByRisks(risks, errors, minimumRisk, multiplier);
    }
  }
  if (by == SubtreeTable::kCrossValidation) {
    t = CostComplexityPruner::ChooseByRisks(cvRisks, cvErrors, minimumRisk, multiplier);
  }
  chosenStep = t;
  // A root alone from the start gives two sequence entries and one row, so a choice of step 1 is
  // shown as row 0, while chosenStep keeps the 1 that CollapseUpTo needs.
  table.SetChosen(std::min(t, static_cast<int>(rows.size()) - 1), by);
  return VxTree_800::kSuccess;
}

int PruneTree(CommonTreeAlgorithm& algorithm, int sample) {
  auto* root = static_cast<StatNodeImp*>(algorithm.GetRoot());
  if (root == nullptr) return VxTree_800::kNoTree;
  bool testApplied = false;
  // The automatic choice needs the test pass as well, since the plan may turn to it. For the other
  // samples the test summaries are left as they are.
  if (sample == SubtreeTable::kAutomatic || sample == SubtreeTable::kTestSample) {
    // A test pass that brought no weight has no risks to choose by.
    testApplied = algorithm.ApplyTestSample(nullptr).IsOK() && root->GetCount(1) > 0.0;
  }
  // Collapsing goes through the algorithm, not straight to the node, and its status code is handed
  // back to the pruner.
  CostComplexityPruner pruner(
      root, [&algorithm](tree_800::Node* node) { return algorithm.CollapseNode(node).GetCode(); });
  SubtreeTable table;
  int step = 0;
  const int code = PlanSubtrees(algorithm, sample, testApplied, pruner, table, step);
  if (code != VxTree_800::kSuccess) return code;
  // The same pruner must be used here, because the step refers to the sequence that the plan built
  // in it.
  return pruner.CollapseUpTo(step);
}

}  // namespace statcom_800

namespace tree_800 {

// The scale is at least 1, so the tolerance becomes absolute for small values and a tiny
// complexity can equal zero, unlike in SameStoredComplexity.
bool SameComplexity(double a, double b) {
  if (std::isinf(a) || std::isinf(b)) return a == b;
  const double scale = std::max(1.0, std::max(std::fabs(a), std::fabs(b)));
  return std::fabs(a - b) <= VxTree_800::kTolerance * scale;
}

VxTree_800::VxStatus ComputeSubtrees(const TreeAlgorithm& tree, SubtreeTable& out) {
  return ComputeSubtrees(tree, SubtreeTable::kAutomatic, out);
}

// Reports on the tree as it stands and runs no test pass, so an explicit request for the test
// sample is refused unless an earlier pass left usable summaries.
VxTree_800::VxStatus ComputeSubtrees(const TreeAlgorithm& tree, int sample, SubtreeTable& out) {
  out.Clear();
  const auto* algorithm = dynamic_cast<const statcom_800::CommonTreeAlgorithm*>(&tree);
  if (algorithm == nullptr) return VxTree_800::VxStatus(VxTree_800::kInvalidArgument, false);
  auto* root = static_cast<statcom_800::StatNodeImp*>(algorithm->GetRoot());
  if (root == nullptr) return VxTree_800::VxStatus(VxTree_800::kNoTree, false);
  const AlgSettings* settings = algorithm->GetContext().GetSettings();
  const bool testMethod = settings != nullptr && settings->GetValidationSpec() != nullptr &&
                          settings->GetValidationSpec()->GetMethod() == VxTree_800::kTestSample;
  // Three things are needed: the settings validate by test sample, the test summaries are final,
  // and the root's test count is above zero.
  const bool testApplied =
      testMethod && statcom_800::TestSummariesFinal(*root) && root->GetCount(1) > 0.0;
  // Nothing is collapsed: the plan only marks.
  statcom_800::CostComplexityPruner pruner(root, nullptr);
  int step = 0;
  return VxTree_800::VxStatus(
      statcom_800::PlanSubtrees(*algorithm, sample, testApplied, pruner, out, step), false);
}

// The sample is not checked here. PlanSubtrees refuses a value outside its range before anything
// is collapsed.
VxTree_800::VxStatus PruneBy(TreeAlgorithm& tree, int sample) {
  auto* algorithm = dynamic_cast<statcom_800::CommonTreeAlgorithm*>(&tree);
  if (algorithm == nullptr) return VxTree_800::VxStatus(VxTree_800::kInvalidArgument, false);
  return VxTree_800::VxStatus(statcom_800::PruneTree(*algorithm, sample), false);
}

}  // namespace tree_800
