/*
 * Takes a CART tree from settings to split nodes. Initialize stores its own copy of the settings
 * and, for a classification target, an impurity engine that suits them. GrowTree then builds the
 * root, loads the records, checks the target, adapts the categories, sorts and expands; later
 * steps read what earlier ones left in the root, the count table and the settings, so the order is
 * fixed. GrowNodeWithRule works on one node with the same stop state, listener and report.
 * Outcomes travel as integer codes, some of which are notices that don't stop the growth.
 */
#include "cart/cart_tree_algorithm.h"

#include <vector>

#include "cart/cart_cache_data.h"
#include "cart/cart_node.h"
#include "cart/cart_settings_imp.h"
#include "cart/cls_engine.h"
#include "cart/distributed_growth.h"
#include "cart/engine_choice.h"
#include "cartree/alg_settings.h"
#include "cartree/core_settings.h"
#include "cartree/missing.h"
#include "cartree/progress.h"
#include "cartree/status.h"
#include "cartree/variable_settings.h"
#include "foundation/shared_codes.h"
#include "foundation/tolerances.h"
#include "foundation/version_imp.h"
#include "foundation/worker_pool.h"
#include "model/cost_imp.h"
#include "model/priors_imp.h"
#include "model/settings_queries.h"
#include "statcore/cache_data.h"
#include "statcore/node_data_source.h"
#include "statcore/stat_predictor.h"
#include "statcore/stat_reg_info_imp.h"

namespace cart_800 {

using VxTree_800::VxStatus;

namespace {

using VxTree_800::kTolerance;
constexpr int kMaxClasses = 1000;

}  // namespace

CartTreeAlgorithm::CartTreeAlgorithm() : fpEngine(nullptr) {}

CartTreeAlgorithm::~CartTreeAlgorithm() {
  // The nodes point at the engine, the count table and the exchange: the
  // tree goes first.
  DeleteTree();
  delete fpEngine;
  fpEngine = nullptr;
}

// Takes ownership. GrowTree hands the root only the raw pointer, so the exchange must not be
// replaced while a tree that uses it exists.
void CartTreeAlgorithm::SetExchange(std::unique_ptr<DistributedExchange> exchange) {
  fpExchange = std::move(exchange);
}

int CartTreeAlgorithm::ThreadCount() {
  return Workers().GetThreadCount();
}

const VxTree_800::VxVersion* CartTreeAlgorithm::GetVersion() const {
  return VxTree_800::GetLibraryVersion();
}

VxStatus CartTreeAlgorithm::Initialize(const tree_800::AlgSettings& settings, RecordIterator& train,
                                       RecordIterator* test,
                                       const VxTree_800::EnvironmentSettings* env) {
  VxStatus status = CommonTreeAlgorithm::Initialize(settings, train, test, env);
  if (!status.IsOK()) return status;
  try {
    tree_800::AlgSettings* copy = nullptr;
    const tree_800::CoreSettings* core = settings.GetCoreSettings();
    // The target's measurement level picks the class to copy, not the type of the settings passed
    // in. If the two disagree, the reference cast throws std::bad_cast, and the handler below
    // turns it into kInvalidArgument.
    if (core->GetTarget()->GetMeasurementLevel() != tree_800::Continuous) {
      copy =
          new tree_800::CCartSettingsImp(dynamic_cast<const tree_800::CCartSettingsImp&>(settings));
    } else {
      copy =
          new tree_800::RCartSettingsImp(dynamic_cast<const tree_800::RCartSettingsImp&>(settings));
    }
    // Must come before ChooseEngine, which reads the settings back from the context.
    fContext.SetSettings(copy);
    ChooseEngine();
  } catch (...) {
    return VxStatus(VxTree_800::kInvalidArgument, false);
  }
  return VxStatus();
}

VxTree_800::WorkerPool& CartTreeAlgorithm::Workers() {
  if (fContext.GetWorkers() != nullptr) return *fContext.GetWorkers();
  return VxTree_800::WorkerPool::Inline();
}

void CartTreeAlgorithm::ChooseEngine() {
  auto* settings = dynamic_cast<tree_800::CCartSettings*>(fContext.fpSettings);
  // Regression settings fail the cast to CCartSettings, so the engine stays null for them; code
  // that uses fpEngine has to allow for that.
  if (fpEngine != nullptr || settings == nullptr || !tree_800::IsClassificationTarget(*settings)) {
    return;
  }
  const int code = settings->GetImpurityMeasure();
  const int effective = EffectiveImpurityCode(code);
  // The measure really used is written back, so that the settings and the engine agree. Only the
  // copy made in Initialize changes, not the caller's settings.
  if (effective != code) settings->SetImpurityMeasure(effective);
  fpEngine =
      CreateClsEngine(effective, settings->GetCoreSettings()->GetTarget()->GetMeasurementLevel());
}

int CartTreeAlgorithm::GrowTree() {
  tree_800::AlgSettings* settings = fContext.fpSettings;
  if (settings == nullptr || fpCache == nullptr || fpTrain == nullptr) return VxTree_800::kNoTree;
  const bool classification = IsClassification();
  tree_800::CoreSettings* core = settings->GetCoreSettings();
  if (classification) fCountTable.Setup(*core);

  const std::vector<dqg_800::ViewTemplate*>& owned = fpCache->GetTrainTemplates();
  // A vector of pointers does not convert to a vector of pointers to const, hence the element-wise
  // copy; the templates themselves are not duplicated.
  std::vector<const dqg_800::ViewTemplate*> templates(owned.begin(), owned.end());
  auto* root = new CartNode(&fContext, &fCountTable, fpEngine, static_cast<int>(templates.size()));
  // Attached to the tree before anything can fail: the early returns below don't delete the root.
  SetRoot(root);
  // A kind of predictor this build has no search for.
  for (int v = 0; v < core->GetPredictorCount(); ++v) {
    if (root->GetPredictorObject(v) == nullptr) return VxTree_800::kInvalidArgument;
  }
  root->SetExchange(fpExchange.get());
  root->PrepareRoot(templates);
  root->SetDataSource(fpCache->GetTrainSource(), true);
  fpCache->ReleaseTrainSource();

  int code = LoadRecords(*root, classification);
  if (code != 0) return code;
  // On several ranks every rank loaded its own rows: the sums they tallied
  // are exchanged before anything is decided from them, and a failed
  // exchange fails the growth as a failed write does.
  if (fpExchange != nullptr) {
    try {
      fpExchange->AfterLoading(*this, *root);
    } catch (const VxStatus& status) {
      return status.GetCode();
    }
  }
  code = CheckTarget(*root, classification);
  if (code != 0) return code;
  int adapted = VxTree_800::kSuccess;
  if (classification) {
    adapted = AdaptCategories();
    // These codes are notices: growth goes on and the code is returned at the end. Others, such as
    // kPriorsByCostsImpossible, end the growth here.
    if (adapted != VxTree_800::kSuccess && adapted != VxTree_800::kCategoriesAdapted &&
        adapted != VxTree_800::kPriorsNormalised &&
        adapted != VxTree_800::kTooManyCategoriesInNode) {
      return adapted;
    }
    // The root's predictors learn the class count found.
    for (int v = 0; v < core->GetPredictorCount(); ++v)
      root->GetPredictorObject(v)->Bind(v, settings);
  }

  if (root->GetDataSource()->SortAll(fpListener, &fReport, &fStopState, fContext.GetWorkers()) !=
      0) {
    return VxTree_800::kInterrupted;
  }
  fReport.SetRootProgress(1.0);
  if (fpListener != nullptr) fpListener->OnProgress(&fReport);
  // Polled right after the listener's turn, so a stop requested by then ends the run before the
  // expansion starts.
  if (fStopState.Poll() != 0) return VxTree_800::kInterrupted;
  if (fpExchange == nullptr) {
    code = root->Expand(fStopState, fpListener, &fReport, nullptr);
  } else {
    try {
      code = root->Expand(fStopState, fpListener, &fReport, nullptr);
    } catch (const VxStatus& status) {
      // An exception is a failure even when its status carries code 0. Passing that 0 on would
      // read as success, so kCachingFailed stands in for it.
      return status.GetCode() != 0 ? status.GetCode() : VxTree_800::kCachingFailed;
    } catch (...) {
      return VxTree_800::kCachingFailed;
    }
  }
  // A code from the expansion outranks the notice from adapting the categories, which is reported
  // only when the expansion returned 0.
  return code != 0 ? code : adapted;
}

int CartTreeAlgorithm::CheckTarget(const CartNode& root, bool classification) const {
  // Written as a negated comparison so that a NaN count is refused along with zero and negative
  // ones.
  if (!(root.GetCount(0) > 0.0)) return VxTree_800::kZeroTotalWeight;
  if (classification) {
    const tree_800::ClsInfo* info = root.GetClsInfo(0);
    int present = 0;
    for (int j = 0; info != nullptr && j < info->GetClassNumber(); ++j) {
      // A class needs a count of at least 1 to be present. With counts 5, 0.4 and 0 only the first
      // qualifies, and the target is reported as constant.
      if (info->GetClassCount(j) >= 1.0) ++present;
    }
    if (present == 1) return VxTree_800::kConstantTarget;
    // The limit itself is accepted: 1000 classes pass, 1001 are refused.
    if (present > kMaxClasses) return VxTree_800::kTooManyTargetCategories;
    return VxTree_800::kSuccess;
  }
  const tree_800::RegInfo* info = root.GetRegInfo(0);
  const double spread = info == nullptr ? tree_800::SystemMissing() : info->GetSpread();
  // A missing spread, a NaN and a value below the tolerance all make the target constant, so
  // nearly equal values are treated as equal ones.
  if (spread == tree_800::SystemMissing() || !(spread >= kTolerance)) {
    return VxTree_800::kConstantTarget;
  }
  return VxTree_800::kSuccess;
}

int CartTreeAlgorithm::AdaptCategories() {
  tree_800::AlgSettings& settings = *fContext.fpSettings;
  const int n = fCountTable.ClassCount();
  const int m = fCountTable.ClassesPresent();
  const bool changed = tree_800::CheckTargetCategories(settings, n, true);
  auto* cost = dynamic_cast<tree_800::CostImp*>(tree_800::CostOf(settings));
  auto* priors = dynamic_cast<tree_800::PriorsImp*>(tree_800::PriorsOf(settings));
  if (cost == nullptr || priors == nullptr) return VxTree_800::kInvalidArgument;
  const bool fits = cost->CheckSize(n);
  const double* counts = fCountTable.ClassCounts();
  // Without a case weight the plain counts serve as the weighted ones too, and Prepare receives
  // the same array twice.
  const double* weighted =
      settings.GetCoreSettings()->HasCaseWeight() ? fCountTable.ClassTotals() : counts;
  const int prepared = priors->Prepare(n, m, counts, weighted);
  int code = (!fits || changed) ? VxTree_800::kCategoriesAdapted : prepared;
  if (priors->GetAdjustByCost()) {
    if (priors->AlterByCosts(*cost)) {
      // The costs have just been worked into the priors. Unit costs take effect so that they don't
      // count a second time.
      cost->SetCostsInEffectUnit(n);
    } else {
      code = VxTree_800::kPriorsByCostsImpossible;
    }
  }
  // Comes last because the engine is set up from the settings, whose priors and costs may have
  // changed in the steps above.
  if (fpEngine != nullptr) fpEngine->Init(settings);
  return code;
}

// A null node means the root, and a node passed in must be a CartNode, since the cast is
// unchecked. Expand receives the given rule and SplitNode follows; having too many categories in
// the node doesn't prevent the split, and SplitNode's code then replaces that notice.
int CartTreeAlgorithm::GrowNodeWithRule(tree_800::SplitRuleImp* rule, tree_800::Node* node) {
  auto* target = static_cast<CartNode*>(node == nullptr ? GetRoot() : node);
  if (target == nullptr) return VxTree_800::kNoTree;
  int code = target->Expand(fStopState, fpListener, &fReport, rule);
  if (code == VxTree_800::kSuccess || code == VxTree_800::kTooManyCategoriesInNode) {
    code = target->SplitNode(fStopState, fpListener, &fReport, true);
  }
  return code;
}

statcom_800::CacheData* CartTreeAlgorithm::NewCacheData() {
  return new CartCacheData();
}

statcom_800::CommonTreeAlgorithm* CartTreeAlgorithm::NewAlgorithm() {
  return new CartTreeAlgorithm();
}

}  // namespace cart_800
