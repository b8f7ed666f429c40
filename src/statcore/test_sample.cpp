#include "statcore/test_sample.h"

#include <cmath>
#include <vector>

#include "cartree/alg_settings.h"
#include "cartree/core_settings.h"
#include "cartree/left_out.h"
#include "cartree/priors.h"
#include "cartree/status.h"
#include "cartree/stop_rule.h"
#include "cartree/variable_settings.h"
#include "model/priors_imp.h"
#include "model/settings_queries.h"
#include "statcore/common_tree_algorithm.h"
#include "statcore/stat_node_imp.h"

namespace statcom_800 {

namespace {

typedef VxTree_800::TRecord<double> Record;
typedef VxTree_800::AIterator<Record> RecordIterator;

void PreOrder(StatNodeImp* node, std::vector<StatNodeImp*>& out) {
  out.push_back(node);
  for (int i = 0; i < node->GetChildCount(); ++i) {
    PreOrder(static_cast<StatNodeImp*>(node->GetChild(i)), out);
  }
}

// Positions the iterator on the first record of a pass. 0 with `ready` set
// when a record is waiting, 0 with it clear when the pass starts with Next(),
// or the status code that says why there is no pass.
int StartPass(RecordIterator* iterator, bool& ready) {
  ready = false;
  if (iterator == nullptr) return VxTree_800::kNotTestSampleValidation;
  if (iterator->Next() == 0) {
    ready = true;
    return 0;
  }
  auto* multiPass = dynamic_cast<VxTree_800::AMultiPassIterator<Record>*>(iterator);
  if (multiPass == nullptr) return VxTree_800::kTestSampleUnusable;
  bool rewound = false;
  try {
    rewound = multiPass->Reset();
  } catch (...) {
    return VxTree_800::kTestSampleUnusable;
  }
  return rewound ? 0 : VxTree_800::kNotTestSampleValidation;
}

}  // namespace

bool TestSummariesFinal(const StatNodeImp& root) {
  if ((root.GetFlags() & kTestFinal) == 0) return false;
  for (int i = 0; i < root.GetChildCount(); ++i) {
    if (!TestSummariesFinal(*static_cast<const StatNodeImp*>(root.GetChild(i)))) return false;
  }
  return true;
}

int ApplyTestSampleTo(CommonTreeAlgorithm& algorithm, RecordIterator* test) {
  auto* root = static_cast<StatNodeImp*>(algorithm.GetRoot());
  if (root == nullptr) return VxTree_800::kNoTree;
  tree_800::AlgSettings* settings = algorithm.GetContext().GetSettings();
  if (settings == nullptr || settings->GetValidationSpec() == nullptr ||
      settings->GetValidationSpec()->GetMethod() != tree_800::TestSample) {
    return VxTree_800::kNotTestSampleValidation;
  }
  if (test == nullptr) {
    if (TestSummariesFinal(*root)) return 0;
    test = algorithm.GetTestIterator();
  }
  bool ready = false;
  int code = StartPass(test, ready);
  if (code != 0) return code;

  std::vector<StatNodeImp*> nodes;
  PreOrder(root, nodes);
  // The marks go with the old figures: a pass that does not finish leaves
  // nothing that reads as final.
  for (StatNodeImp* node : nodes) {
    node->ResetTestSummary();
    node->ClearFlags(kTestFinal);
  }

  const tree_800::CoreSettings* core = settings->GetCoreSettings();
  const int n = core->GetPredictorCount();
  const int weightColumn = core->HasFrequencyWeight() ? n + 1 : -1;
  const int needed = (weightColumn >= 0 ? weightColumn : n) + 1;
  const double missing = core->GetTarget()->GetMissingValue();
  const bool regression = !root->IsClassification();
  for (;;) {
    if (!ready && test->Next() != 0) break;
    ready = false;
    const Record* record = test->Current();
    if (record == nullptr) break;
    // Reading past a short record is not an option; the pass cannot be used.
    if (record->fpData == nullptr || record->fSize < needed) {
      return VxTree_800::kTestSampleUnusable;
    }
    const double* values = record->fpData;
    double y = values[0];
    if (y == missing) continue;
    double w = weightColumn >= 0 ? values[weightColumn] : 1.0;
    // As in training: a NaN target, a regression target beyond the limit or
    // a weight that is not a finite number from 0 to the limit would turn
    // every figure of the nodes it reaches into nonsense.
    if (y != y || !(w >= 0.0 && w <= tree_800::kMaxRecordWeight)) continue;
    if (regression && !(std::fabs(y) <= tree_800::kMaxTargetMagnitude)) continue;
    StatNodeImp* node = root;
    for (;;) {
      node->AddTestCase(y, w);
      int branch = node->Route(values + 1);
      if (branch < 0 || branch >= node->GetChildCount()) break;
      node = static_cast<StatNodeImp*>(node->GetChild(branch));
    }
  }

  if (root->IsClassification()) {
    auto* priors = dynamic_cast<tree_800::PriorsImp*>(tree_800::PriorsOf(*settings));
    const tree_800::ClsInfoImp* rootTest = root->GetClsInfoImp(1);
    if (priors != nullptr && rootTest != nullptr && root->GetCount(1) > 0.0) {
      // Stored only for data priors without cost adjustment.
      priors->SetTestPriors(rootTest->GetClassCounts(), rootTest->GetClassNumber());
    }
  }
  for (StatNodeImp* node : nodes) node->FinishTestPass();
  return 0;
}

}  // namespace statcom_800
