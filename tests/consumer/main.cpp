// Creates settings through the factory the way a host does and checks a few
// defaults. Exits non-zero on the first failed check.
#include <cstdio>
#include <memory>

#include "cartree/cartree.h"

namespace {

// Raised by Check and turned into the exit code at the end of main, so one failed check does not
// stop the later ones; only an unusable pointer makes main return early.
int failures = 0;

// What a host implements, written as plain overrides.
class Records : public VxTree_800::AMultiPassIterator<VxTree_800::TRecord<double>> {
 public:
  // Yields 0 once and then 1: the first call compares 0 with 1, the next compares 1 with 1. Reset
  // puts fAt back to 0 so another pass can start.
  int Next() override { return fAt++ < 1 ? 0 : 1; }
  // The record is a member of the iterator, so the pointer is valid only while the iterator lives
  // and must not be deleted.
  VxTree_800::TRecord<double>* Current() override { return &fRecord; }
  int Status() override { return 0; }
  bool Reset() override {
    fAt = 0;
    return true;
  }

 private:
  int fAt = 0;
  VxTree_800::TRecord<double> fRecord;
};

class Listener : public tree_800::ProgressListener {
 public:
  void OnProgress(VxTree_800::ProgressReport* report) override { (void)report; }
};

class Poller : public tree_800::InterruptPoller {
 public:
  bool ShouldStop() override { return false; }
};

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "consumer: %s\n", what);
    ++failures;
  }
}

}  // namespace

int main() {
  using cart_800::AlgorithmFactory;

  VxTree_800::VxStatus status;
  Check(status.IsOK() && status.GetCode() == 0, "a default status is success");
  Check(tree_800::SystemMissing() == -1.7976931348623157e308, "the system-missing value");

  std::unique_ptr<tree_800::CoreSettings> core(AlgorithmFactory::CreateCoreSettings());
  Check(core != nullptr, "CreateCoreSettings gives settings");
  // Check only counts, so a null result needs its own return before it is dereferenced.
  if (!core) return 1;
  Check(AlgorithmFactory::CreateAlgSettings(*core) == nullptr, "no settings without predictors");

  // The target and predictors are filled in before the second factory call, because the settings
  // take a copy of the core. Level 0 on the target leads to the classification class checked
  // below.
  core->GetTarget()->SetMeasurementLevel(0);
  core->GetTarget()->SetCategoryCount(2);
  core->AddPredictor()->SetMeasurementLevel(2);
  core->AddPredictor()->SetMeasurementLevel(0);
  Check(core->GetPredictorCount() == 2, "two predictors");

  std::unique_ptr<tree_800::AlgSettings> settings(AlgorithmFactory::CreateAlgSettings(*core));
  Check(settings != nullptr, "CreateAlgSettings gives settings");
  if (!settings) return 1;
  tree_800::CCartSettings* cart = dynamic_cast<tree_800::CCartSettings*>(settings.get());
  Check(cart != nullptr, "a nominal target gives classification settings");
  if (!cart) return 1;
  Check(cart->GetAlgorithmKind() == 1, "classification kind");
  Check(cart->GetImpurityMeasure() == 0, "Gini by default");
  // Both limits follow from the two predictors added above: 2 competitors, and 2 - 1 = 1
  // surrogate.
  Check(cart->GetMaxCompetitors() == 2, "competitors limited by the predictor count");
  Check(cart->GetMaxSurrogates() == 1, "surrogates limited by the predictor count less one");
  Check(cart->GetMaxCategories() == 25, "25 categories of a nominal predictor");
  Check(cart->GetStopRule()->GetMaxDepth() == 5, "depth 5");
  Check(cart->GetStopRule()->GetMinParentCases() == 100, "100 parent cases");
  Check(cart->GetStopRule()->GetMinChildCases() == 50, "50 child cases");
  Check(cart->GetValidationSpec()->GetMethod() == 0, "no validation");
  Check(cart->GetValidationSpec()->GetFoldCount() == 10, "10 folds");
  Check(cart->GetPruningSpec()->GetSEMultiplier() == 1.0, "one standard error");
  Check(cart->GetPriors()->GetType() == 0, "equal priors");
  Check(cart->GetCost()->IsUnit(), "unit costs");
  Check(cart->GetCoreSettings()->GetPredictorCount() == 2, "the settings hold a copy of the core");

  // The settings keep their own copy: the core may go now.
  core.reset();
  std::unique_ptr<tree_800::AlgSettings> copy(cart->Clone());
  Check(dynamic_cast<tree_800::CCartSettings*>(copy.get()) != nullptr, "a clone keeps its class");

  // A continuous target gives regression settings.
  std::unique_ptr<tree_800::CoreSettings> regression(AlgorithmFactory::CreateCoreSettings());
  // The target keeps its default level, which leads to regression; one predictor is still needed,
  // since the factory returns null without any.
  regression->AddPredictor();
  std::unique_ptr<tree_800::AlgSettings> reg(AlgorithmFactory::CreateAlgSettings(*regression));
  Check(reg != nullptr && reg->GetAlgorithmKind() == 0, "regression kind");
  Check(dynamic_cast<tree_800::CCartSettings*>(reg.get()) == nullptr,
        "regression settings are not classification settings");
  Check(dynamic_cast<tree_800::CartSettings*>(reg.get()) != nullptr, "but they are CART settings");

  // Result holders a host makes itself.
  tree_800::GainsSpec gains;
  gains.SetProfit(1, 2.0);
  tree_800::GainsSpec gainsCopy(gains);
  Check(gainsCopy.GetProfit(1) == 2.0 && gainsCopy.GetLocks() == 0, "gains request copy");
  tree_800::TreeStatistics statistics;
  Check(statistics.GetRisk() == tree_800::SystemMissing(), "empty statistics");
  tree_800::Gains table;
  Check(table.GetRowCount() == 0, "empty gains table");

  // A model a host writes itself (as after reading a model file), scored.
  tree_800::TreeModel model;
  model.predictorCount = 1;
  model.classCount = 2;
  model.nodes.resize(3);
  model.nodes[0].children = {1, 2};
  model.nodes[1].parent = model.nodes[2].parent = 0;
  tree_800::ScoringRule cut;
  cut.variable = 0;
  cut.cuts = {2.5};
  // Child entries in a rule are positions in the node's children, not node numbers: 1.0 lies below
  // the cut 2.5, takes position 0 and reaches node 1, while rightChild 1 means node 2.
  cut.cutChildren = {0};
  cut.rightChild = 1;
  model.nodes[0].rules.push_back(cut);
  // Also a position: a missing value takes children[1], which is node 2.
  model.nodes[0].majorityChild = 1;
  for (int i = 0; i < 3; ++i) {
    model.nodes[i].number = i;
    model.nodes[i].prediction = i == 1 ? 0 : 1;
    // One probability per class, so the length matches classCount; node 1 favours class 0 with
    // 0.9, in line with its prediction.
    model.nodes[i].probabilities = {i == 1 ? 0.9 : 0.2, i == 1 ? 0.1 : 0.8};
  }
  Check(model.Check().empty(), "a sound hand-made model");
  const tree_800::TreeScorer scorer(model);
  const double low[] = {1.0};
  const double missing[] = {tree_800::SystemMissing()};
  Check(scorer.Score(low, 1, false).nodeNumber == 1, "a low value goes left");
  Check(scorer.Score(missing, 1, false).nodeNumber == 2, "a missing value takes the majority");
  Check(scorer.Score(low, 1, false).probabilities[0] == 0.9, "the leaf's probabilities");
  // Makes node 2 point back to the root, giving the loop 0, 2, 0. Scoring is finished by now, so
  // the broken model is only checked.
  model.nodes[2].children = {0};
  Check(!model.Check().empty(), "a cycle is refused");
  // 1.0 / 4.0 * 100 = 25, with the largest value becoming 100.
  Check(tree_800::ScaleImportance({1.0, 4.0})[0] == 25.0, "importance scaled to the largest");

  Records records;
  Listener listener;
  Poller poller;
  // Relies on && running left to right: 0, then 1, then the reset, then 0 again.
  Check(records.Next() == 0 && records.Next() != 0 && records.Reset() && records.Next() == 0,
        "a host iterator");
  listener.OnProgress(nullptr);
  Check(!poller.ShouldStop(), "a host poller");

  if (failures == 0) std::printf("consumer: all checks passed\n");
  return failures == 0 ? 0 : 1;
}
