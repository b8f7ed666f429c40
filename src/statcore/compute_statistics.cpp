/*
 * Reports the risk, its standard error and the misclassification table of an already grown tree
 * for one sample, growing and changing nothing in the tree. The request is checked first, then the
 * leaves are gathered once and serve both the risk sum and the table. Results build up in a local
 * object that reaches the caller after the last early return.
 */
#include "statcore/compute_statistics.h"

#include <vector>

#include "cartree/alg_settings.h"
#include "cartree/missing.h"
#include "cartree/status.h"
#include "cartree/stop_rule.h"
#include "foundation/shared_codes.h"
#include "model/tree_statistics_imp.h"
#include "statcore/common_tree_algorithm.h"
#include "statcore/pruning.h"
#include "statcore/stat_node_imp.h"
#include "statcore/test_sample.h"

namespace statcom_800 {

namespace {

using VxTree_800::kCrossValidation;
using VxTree_800::kLearningSample;
using VxTree_800::kTestSample;

// Appends the leaves depth first in child order; a root without children is its own single leaf.
void CollectLeaves(const tree_800::Node* node, std::vector<const StatNodeImp*>& out) {
  if (node->GetChildCount() == 0) {
    out.push_back(static_cast<const StatNodeImp*>(node));
    return;
  }
  for (int i = 0; i < node->GetChildCount(); ++i) CollectLeaves(node->GetChild(i), out);
}

// The sum of the leaves' risks; the system-missing value for a sample
// without weight or as soon as one leaf has none (adding the sentinel would
// make a number out of nothing).
double TreeRisk(const StatNodeImp& root, const std::vector<const StatNodeImp*>& leaves,
                int sample) {
  // Negated so that a NaN weight also counts as no weight.
  if (!(root.GetCount(sample) > 0.0)) return tree_800::SystemMissing();
  double risk = 0.0;
  for (const StatNodeImp* leaf : leaves) {
    double r = leaf->GetRisk(sample);
    if (r == tree_800::SystemMissing()) return r;
    risk += r;
  }
  return risk;
}

}  // namespace

int ComputeTreeStatistics(const CommonTreeAlgorithm& algorithm, int sample, double cvRisk,
                          double cvRiskSE, tree_800::TreeStatistics& out) {
  const tree_800::AlgSettings* settings = algorithm.GetContext().GetSettings();
  int method = (settings != nullptr && settings->GetValidationSpec() != nullptr)
                   ? settings->GetValidationSpec()->GetMethod()
                   : 0;
  // The learning sample passes under any validation method. This check comes before the tree
  // check, so a mismatch is reported even without a tree.
  if (sample != kLearningSample && method != sample) return VxTree_800::kStatisticsSampleMismatch;
  const auto* root = static_cast<const StatNodeImp*>(algorithm.GetRoot());
  if (root == nullptr) return VxTree_800::kNoTree;

  std::vector<const StatNodeImp*> leaves;
  CollectLeaves(root, leaves);
  // Both stay missing, and the call still returns 0, when cross-validation is configured but not
  // done.
  double risk = tree_800::SystemMissing();
  double se = tree_800::SystemMissing();
  if (sample == kLearningSample) {
    risk = TreeRisk(*root, leaves, kLearningSample);
    se = SubtreeRiskSE(*root, nullptr, kLearningSample, 0);
  } else if (sample == kTestSample) {
    if (!TestSummariesFinal(*root)) return VxTree_800::kTestSampleUnusable;
    risk = TreeRisk(*root, leaves, kTestSample);
    se = SubtreeRiskSE(*root, nullptr, kTestSample, 0);
  } else if ((algorithm.GetFlags() & CommonTreeAlgorithm::kCrossValidated) != 0) {
    // CrossValidateTree zeroes its figures when it fails and clears the flag, so the test above
    // keeps those zeros from passing as a risk of 0.
    risk = cvRisk;
    se = cvRiskSE;
  }

  tree_800::TreeStatisticsImp statistics;
  statistics.SetClassification(algorithm.IsClassification());
  statistics.SetRisk(risk);
  statistics.SetRiskSE(se);
  const tree_800::ClsInfoImp* rootInfo = root->GetClsInfoImp(kLearningSample);
  if (algorithm.IsClassification() && rootInfo != nullptr) {
    const int k = rootInfo->GetClassNumber();
    if (sample == kCrossValidation) {
      // Held-out counts arise in the fold trees, not in this tree's leaves, so there are no cells
      // to fill.
      statistics.SetCategoryCountOnly(k);
    } else {
      statistics.SetCategoryCount(k);
      for (const StatNodeImp* leaf : leaves) {
        const tree_800::ClsInfoImp* info = leaf->GetClsInfoImp(sample);
        if (info == nullptr) continue;
        const int predicted = info->GetPredictedClass();
        // Keeps j inside the table, which is sized by the root's learning classes.
        const int classes = info->GetClassNumber() < k ? info->GetClassNumber() : k;
        // A leaf predicting class 1 with counts 5 and 2 adds 5 to cell (1, 0) and 2 to cell (1,
        // 1).
        for (int j = 0; j < classes; ++j)
          statistics.AddToCell(predicted, j, info->GetClassCount(j));
      }
    }
  }
  out.Set(statistics);
  return 0;
}

}  // namespace statcom_800
