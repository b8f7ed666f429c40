// The summaries of a node: the learning sample's as the training records
// pass, the test sample's as it is run through the tree, the class
// prediction and the node's risk.
#include <algorithm>

#include "cartree/alg_settings.h"
#include "cartree/core_settings.h"
#include "cartree/missing.h"
#include "cartree/status.h"
#include "cartree/stop_rule.h"
#include "cartree/variable_settings.h"
#include "foundation/shared_codes.h"
#include "foundation/tolerances.h"
#include "model/cost_imp.h"
#include "model/o_split_rule.h"
#include "model/priors_imp.h"
#include "model/settings_queries.h"
#include "model/split_rule_imp.h"
#include "statcore/node_data_source.h"
#include "statcore/settings_view.h"
#include "statcore/stat_node_imp.h"
#include "statcore/stat_predictor.h"
#include "statcore/summary_functions.h"
#include "storage/observation.h"

namespace statcom_800 {

namespace {

using VxTree_800::kHistogramBins;

}  // namespace

// In a classification node y must already be a class code that fits an int, because the cast
// happens before AddCase can refuse the record.
void StatNodeImp::AddTrainingCase(double y, double f, double w) {
  if (fIsClassification) {
    int j = static_cast<int>(y);
    StatClsInfoImp* info = GetStatClsInfo(0);
    // AddCase runs first and its result is the gate: a record it refuses stays out of the weighted
    // counts as well. Without a case weight the weighted counts are left untouched.
    if (info != nullptr && info->AddCase(j, f) && SettingsView(fpContext).HasCaseWeight()) {
      // An exact sum, so that the weighted count does not depend on the
      // order of the records.
      const auto u = static_cast<std::size_t>(j);
      // The sums grow with the highest code seen. A first record of class 4 makes five sums, and
      // those of classes 0 to 3 wait for their own records.
      if (u >= fWeightedSums.size()) fWeightedSums.resize(u + 1);
      fWeightedSums[u].Add(w * f);
      fWeightedCounts.Set(j, fWeightedSums[u].Read());
    }
    return;
  }
  StatRegInfoImp* info = GetStatRegInfo(0);
  if (info == nullptr) return;
  if (fpParent == nullptr) {
    // The root learns the range now; its histogram is filled once the range is known.
    if (fpContext != nullptr) fpContext->WidenTargetRange(y);
  } else if (fpContext != nullptr) {
    // A child's bins are laid over the target range in the context, which the root's records
    // widen. The root's pass must therefore be complete before a child takes its first record, or
    // the bin edges would move under frequencies already counted.
    info->AddBin(
        StatRegInfoImp::BinOf(y, fpContext->fTargetLow, fpContext->fTargetHigh, kHistogramBins), f);
  }
  info->AddCase(y, f, w);
}

void StatNodeImp::AddTrainingCase(const dqg_800::Observation& observation) {
  AddTrainingCase(observation.GetTarget(), observation.GetFrequencyWeight(),
                  observation.GetCaseWeight());
}

// A test record is measured against the training summary, which supplies the class number or the
// prediction. When either summary is absent the record is dropped.
void StatNodeImp::AddTestCase(double target, double frequency) {
  if (fIsClassification) {
    StatClsInfoImp* test = GetStatClsInfo(1);
    const StatClsInfoImp* train = GetStatClsInfo(0);
    if (test == nullptr || train == nullptr) return;
    // A NaN or out-of-range code must not reach the cast.
    if (!(target >= 0.0 && target < train->GetClassNumber())) return;
    // With 3 classes, targets from 0 up to but not including 3 get here, and the cast truncates,
    // so 2.7 counts as class 2.
    test->AddCase(static_cast<int>(target), frequency);
    return;
  }
  StatRegInfoImp* test = GetStatRegInfo(1);
  const StatRegInfoImp* train = GetStatRegInfo(0);
  if (test == nullptr || train == nullptr) return;
  if (fpContext != nullptr) {
    // The edges are those of the training range, so a test value outside it lands in the first or
    // the last bin.
    test->AddBin(StatRegInfoImp::BinOf(target, fpContext->fTargetLow, fpContext->fTargetHigh,
                                       kHistogramBins),
                 frequency);
  }
  // With a case weight of 1.0 a weighted sum here equals the frequency sum. AddCase may also
  // refresh WeightedMean from the test values, which is why the training prediction is written
  // back after it for each record.
  test->AddCase(target, frequency, 1.0);
  // The test summary keeps predicting the training value.
  test->SetExtra(tree_800::WeightedMean, train->GetPrediction());
}

// Seeds the emptied test summary with the training prediction, so a node that no test record
// reaches still carries one. The training prediction must be settled before this runs.
void StatNodeImp::ResetTestSummary() {
  SettingsView settings(fpContext);
  if (fIsClassification) {
    StatClsInfoImp* test = GetStatClsInfo(1);
    const StatClsInfoImp* train = GetStatClsInfo(0);
    if (test == nullptr) return;
    // Reset comes before the class number and the predicted class are set, so that it cannot wipe
    // them out.
    test->Reset();
    test->SetClassNumber(train != nullptr ? train->GetClassNumber() : settings.ClassCount());
    if (train != nullptr) test->SetPredictedClass(train->GetPredictedClass());
    return;
  }
  StatRegInfoImp* test = GetStatRegInfo(1);
  const StatRegInfoImp* train = GetStatRegInfo(0);
  if (test == nullptr) return;
  // The bin count must be the one AddTestCase passes to BinOf, or its bin numbers would not fit
  // this histogram.
  test->SetUp(kHistogramBins, settings.HasFrequencyWeight(), settings.HasCaseWeight(), 1);
  if (train != nullptr) test->SetExtra(tree_800::WeightedMean, train->GetPrediction());
}

// Call it once the whole test sample has been run through the tree: the node probability is formed
// against the root's test counts, and partial ones would give a wrong value.
void StatNodeImp::FinishTestPass() {
  // The flag is raised before the early returns, so regression nodes and nodes without priors
  // count as final too.
  fFlags |= kTestFinal;
  if (!fIsClassification) return;
  StatClsInfoImp* test = GetStatClsInfo(1);
  const StatClsInfoImp* rootTest = Root()->GetStatClsInfo(1);
  const tree_800::PriorsImp* priors = SettingsView(fpContext).Priors();
  if (test == nullptr || rootTest == nullptr || priors == nullptr) return;
  test->SetNodeProbability(
      NodeProbability(*test, *rootTest, priors->GetSet(3), priors->GetSetLength(3)));
}

// Reads the root's training counts next to the node's own, so the root's training pass must be
// over. If a summary, the priors or the costs are absent, the old prediction stays.
void StatNodeImp::UpdateClassPrediction() {
  if (!fIsClassification) return;
  SettingsView settings(fpContext);
  const tree_800::PriorsImp* priors = settings.Priors();
  const tree_800::CostImp* costs = settings.Costs();
  StatClsInfoImp* info = GetStatClsInfo(0);
  const StatNodeImp* root = Root();
  const StatClsInfoImp* rootInfo = root->GetStatClsInfo(0);
  if (priors == nullptr || costs == nullptr || info == nullptr || rootInfo == nullptr) return;
  int k = info->GetClassNumber();
  std::vector<double> nodeWeighted;
  std::vector<double> rootWeighted;
  bool weighted = settings.HasCaseWeight();
  if (weighted) {
    nodeWeighted.resize(static_cast<std::size_t>(k));
    rootWeighted.resize(static_cast<std::size_t>(k));
    // Both arrays run over the node's own k classes, so an index means the same class in the node
    // and in the root.
    for (int j = 0; j < k; ++j) {
      nodeWeighted[j] = fWeightedCounts.Get(j);
      rootWeighted[j] = root->fWeightedCounts.Get(j);
    }
  }
  // The namespace is spelled out because the bare name would find this member function instead of
  // the free one. Null arrays say that there are no case weights.
  statcom_800::UpdateClassPrediction(*info, *rootInfo, weighted ? nodeWeighted.data() : nullptr,
                                     weighted ? rootWeighted.data() : nullptr, *priors, *costs);
}

// Combines the node's proportion of the sample with its risk within the node. A system-missing
// proportion is returned as it is, before any summary is looked at.
double StatNodeImp::GetRisk(int sample) const {
  double a = GetProportion(sample);
  if (a == tree_800::SystemMissing()) return a;
  double g = tree_800::SystemMissing();
  const StatNodeImp* root = Root();
  if (fIsClassification) {
    SettingsView settings(fpContext);
    const tree_800::PriorsImp* priors = settings.Priors();
    const tree_800::CostImp* costs = settings.Costs();
    const tree_800::ClsInfo* info = GetClsInfo(sample);
    const tree_800::ClsInfo* rootInfo = root->GetClsInfo(sample);
    if (info != nullptr && rootInfo != nullptr && priors != nullptr && costs != nullptr) {
      // Sample 0 takes priors set 1 and any other sample set 3, the set FinishTestPass also uses.
      int set = sample == 0 ? 1 : 3;
      g = WithinNodeRisk(*info, *rootInfo, priors->GetSet(set), priors->GetSetLength(set),
                         costs->GetMatrix(1));
    }
  } else {
    const tree_800::RegInfoImp* info = GetRegInfoImp(sample);
    if (info != nullptr && root->GetRegInfoImp(sample) != nullptr) g = info->GetSquaredError();
  }
  // If a summary, the priors or the costs were absent, g is still system-missing when it is handed
  // over here.
  return NodeRiskShare(a, g);
}

}  // namespace statcom_800
