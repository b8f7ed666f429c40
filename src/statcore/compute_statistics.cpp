/*
 * Computes the risk, its standard error and the misclassification table for one sample. The
 * request is checked against the configured validation method and the tree, then the leaves are
 * collected once and serve both the risk sum and the table. Cross-validated figures are not
 * computed here but taken from the arguments. The result is assembled in a local object and handed
 * to the caller as the last step.
 */
#include "statcore/compute_statistics.h"

#include <vector>

#include "cartree/alg_settings.h"
#include "cartree/missing.h"
#include "cartree/status.h"
#include "cartree/stop_rule.h"
#include "model/tree_statistics_imp.h"
#include "statcore/common_tree_algorithm.h"
#include "statcore/pruning.h"
#include "statcore/stat_node_imp.h"
#include "statcore/test_sample.h"

namespace statcom_800 {

namespace {

// These sample numbers are compared directly with the validation method, so kTest and
// kCrossValidation must match the method numbers of the settings.
constexpr int kLearning = 0;
constexpr int kTest = 1;
constexpr int kCrossValidation = 2;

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
  // Written as a negation so that a NaN count is refused along with zero and negative ones.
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
  // Without a validation spec the method is 0, so only the learning sample gets past the next
  // check.
  int method = (settings != nullptr && settings->GetValidationSpec() != nullptr)
                   ? settings->GetValidationSpec()->GetMethod()
                   : 0;
  if (sample != kLearning && method != sample) return VxTree_800::kStatisticsSampleMismatch;
  const auto* root = static_cast<const StatNodeImp*>(algorithm.GetRoot());
  if (root == nullptr) return VxTree_800::kNoTree;

  std::vector<const StatNodeImp*> leaves;
  CollectLeaves(root, leaves);
  // Both stay system-missing, and the call still succeeds, when cross-validation is configured but
  // has not been done.
  double risk = tree_800::SystemMissing();
  double se = tree_800::SystemMissing();
  if (sample == kLearning) {
    risk = TreeRisk(*root, leaves, kLearning);
    se = SubtreeRiskSE(*root, nullptr, kLearning, 0);
  } else if (sample == kTest) {
    if (!TestSummariesFinal(*root)) return VxTree_800::kTestSampleUnusable;
    risk = TreeRisk(*root, leaves, kTest);
    se = SubtreeRiskSE(*root, nullptr, kTest, 0);
  } else if ((algorithm.GetFlags() & CommonTreeAlgorithm::kCrossValidated) != 0) {
    risk = cvRisk;
    se = cvRiskSE;
  }

  tree_800::TreeStatisticsImp statistics;
  statistics.SetClassification(algorithm.IsClassification());
  statistics.SetRisk(risk);
  statistics.SetRiskSE(se);
  const tree_800::ClsInfoImp* rootInfo = root->GetClsInfoImp(kLearning);
  if (algorithm.IsClassification() && rootInfo != nullptr) {
    // The table's size comes from the root's learning sample, even when the test sample fills it.
    const int k = rootInfo->GetClassNumber();
    if (sample == kCrossValidation) {
      statistics.SetCategoryCountOnly(k);
    } else {
      statistics.SetCategoryCount(k);
      for (const StatNodeImp* leaf : leaves) {
        const tree_800::ClsInfoImp* info = leaf->GetClsInfoImp(sample);
        if (info == nullptr) continue;
        const int predicted = info->GetPredictedClass();
        // Stays inside the table: with k = 3, a leaf with five classes adds only classes 0 to 2.
        const int classes = info->GetClassNumber() < k ? info->GetClassNumber() : k;
        for (int j = 0; j < classes; ++j)
          statistics.AddToCell(predicted, j, info->GetClassCount(j));
      }
    }
  }
  out.Set(statistics);
  return 0;
}

}  // namespace statcom_800
