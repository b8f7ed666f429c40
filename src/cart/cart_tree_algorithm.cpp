#include "cart/cart_tree_algorithm.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "cart/cart_cache_data.h"
#include "cart/cart_node.h"
#include "cart/cart_settings_imp.h"
#include "cart/cls_engine.h"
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

void CollectLeaves(tree_800::Node* node, bool includeClosed, std::vector<CartNode*>& out) {
  if (node->GetChildCount() == 0) {
    auto* leaf = static_cast<CartNode*>(node);
    if (includeClosed || leaf->IsOpen()) out.push_back(leaf);
    return;
  }
  for (int i = 0; i < node->GetChildCount(); ++i)
    CollectLeaves(node->GetChild(i), includeClosed, out);
}

// A weight a record can be counted with: a finite number from 0 up to the
// limit (NaN fails every comparison).
bool CountableWeight(double w) {
  return w >= 0.0 && w <= tree_800::kMaxRecordWeight;
}

// Whether a record can be cached at all (a target the tree can use and
// weights it can count), else the count of the cause that leaves it out.
std::int64_t* LeftOutCause(const VxTree_800::TRecord<double>& r, bool classification,
                           double targetMissing, int fw, int cw, tree_800::LeftOutRecords& left) {
  const double t = r.fpData[0];
  if (t == targetMissing) return &left.missingTarget;
  if (classification) {
    // A class is a code 0, 1, 2, ...: 2.5 is no class, nor is it class 2.
    if (!(t >= 0.0 && t <= ClassCountTable::kMaxClassCode) || t != std::floor(t)) {
      return &left.unusableTarget;
    }
  } else if (!std::isfinite(t)) {
    return &left.unusableTarget;
  }
  if (fw >= 0 && fw < r.fSize && !CountableWeight(r.fpData[fw])) return &left.frequencyWeight;
  if (cw >= 0 && cw < r.fSize && !CountableWeight(r.fpData[cw])) return &left.caseWeight;
  return nullptr;
}

}  // namespace

CartTreeAlgorithm::CartTreeAlgorithm() : fpEngine(nullptr) {}

CartTreeAlgorithm::~CartTreeAlgorithm() {
  // The nodes point at the engine and the count table: the tree goes first.
  DeleteTree();
  delete fpEngine;
  fpEngine = nullptr;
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
    if (core->GetTarget()->GetMeasurementLevel() != tree_800::Continuous) {
      copy =
          new tree_800::CCartSettingsImp(dynamic_cast<const tree_800::CCartSettingsImp&>(settings));
    } else {
      copy =
          new tree_800::RCartSettingsImp(dynamic_cast<const tree_800::RCartSettingsImp&>(settings));
    }
    fContext.SetSettings(copy);
    ChooseEngine();
  } catch (...) {
    return VxStatus(VxTree_800::kInvalidArgument, false);
  }
  return VxStatus();
}

void CartTreeAlgorithm::ChooseEngine() {
  auto* settings = dynamic_cast<tree_800::CCartSettings*>(fContext.fpSettings);
  if (fpEngine != nullptr || settings == nullptr || !tree_800::IsClassificationTarget(*settings)) {
    return;
  }
  const int code = settings->GetImpurityMeasure();
  const int effective = EffectiveImpurityCode(code);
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
  std::vector<const dqg_800::ViewTemplate*> templates(owned.begin(), owned.end());
  auto* root = new CartNode(&fContext, &fCountTable, fpEngine, static_cast<int>(templates.size()));
  SetRoot(root);
  // A kind of predictor this build has no search for.
  for (int v = 0; v < core->GetPredictorCount(); ++v) {
    if (root->GetPredictorObject(v) == nullptr) return VxTree_800::kInvalidArgument;
  }
  root->PrepareRoot(templates);
  root->SetDataSource(fpCache->GetTrainSource(), true);
  fpCache->ReleaseTrainSource();

  int code = LoadRecords(*root, classification);
  if (code != 0) return code;
  code = CheckTarget(*root, classification);
  if (code != 0) return code;
  int adapted = VxTree_800::kSuccess;
  if (classification) {
    adapted = AdaptCategories();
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
  if (fStopState.Poll() != 0) return VxTree_800::kInterrupted;
  code = root->Expand(fStopState, fpListener, &fReport, nullptr);
  return code != 0 ? code : adapted;
}

bool CartTreeAlgorithm::Admits(const VxTree_800::TRecord<double>* record, const LoadPlan& plan) {
  if (record == nullptr || record->fpData == nullptr || record->fSize < 1) return false;
  std::int64_t* cause = LeftOutCause(*record, plan.classification, plan.targetMissing,
                                     plan.frequencyWeight, plan.caseWeight, fLeftOut);
  if (cause == nullptr) return true;
  ++*cause;
  return false;
}

int CartTreeAlgorithm::LoadRecords(CartNode& root, bool classification) {
  const tree_800::AlgSettings& settings = *fContext.fpSettings;
  const tree_800::CoreSettings& core = *settings.GetCoreSettings();
  dqg_800::NodeDataSource* source = root.GetDataSource();
  dqg_800::NodeDataSource* cv = fpCache->HasCVSource() ? fpCache->GetCVSource() : nullptr;
  LoadPlan plan;
  plan.classification = classification;
  plan.frequencyWeight = tree_800::FrequencyWeightElement(core);
  plan.caseWeight = tree_800::CaseWeightElement(core);
  plan.targetMissing = core.GetTarget()->GetMissingValue();
  plan.observed = tree_800::SurrogateLimitOf(settings) > 0 ? 1 : source->GetViewCount();
  const int fw = plan.frequencyWeight;
  // The host's record stays as it is: the rounded weight goes into a copy.
  VxTree_800::TRecord<double> rounded;
  // Views with files of their own are written side by side.
  VxTree_800::WorkerPool* workers = fContext.GetWorkers();
  const bool inBlocks = workers != nullptr && workers->GetThreadCount() > 1 &&
                        source->ViewsWriteApart() && (cv == nullptr || cv->ViewsWriteApart());

  int code = 0;
  fLeftOut = tree_800::LeftOutRecords();
  fRecordsRead = true;
  source->OpenAll(true);
  if (cv != nullptr) cv->OpenAll(true);
  try {
    if (inBlocks) {
      LoadInBlocks(root, plan, *workers);
    } else {
      while (fpTrain->Next() == 0) {
        const VxTree_800::TRecord<double>* record = fpTrain->Current();
        if (!Admits(record, plan)) continue;
        if (fw >= 0 && fw < record->fSize) {
          if (rounded.fSize != record->fSize) rounded.Resize(record->fSize);
          std::memcpy(rounded.fpData, record->fpData, sizeof(double) * record->fSize);
          rounded.fpData[fw] = std::floor(rounded.fpData[fw] + 0.5);
          record = &rounded;
        }
        const std::vector<dqg_800::Observation*>& observations = source->Load(*record);
        const int n = std::min(plan.observed, static_cast<int>(observations.size()));
        for (int i = 0; i < n; ++i) root.Observe(*observations[i], i, nullptr);
        if (classification) fCountTable.AddRecord(record->fpData);
        if (cv != nullptr) cv->Load(*record);
      }
    }
  } catch (const VxStatus& status) {
    code = status.GetCode();
  }
  // A view whose last records cannot be flushed has lost them.
  if (source->CloseAll() != 0 && code == 0) code = VxTree_800::kCachingFailed;
  if (cv != nullptr && cv->CloseAll() != 0 && code == 0) code = VxTree_800::kCachingFailed;
  if (code != 0) return code;
  return fpTrain->Status() == VxTree_800::kIteratorInterrupted ? VxTree_800::kInterrupted
                                                               : VxTree_800::kSuccess;
}

namespace {

// Host records copied for the workers, kLoadBlock at a time.
constexpr int kLoadBlock = 8192;

struct RecordBlock {
  std::vector<double> values;
  int count = 0;
  // The iterator ended, or a record too short for the views did: loading
  // stops after this block (and fails for the short record).
  bool last = false;
  bool tooShort = false;
};

}  // namespace

void CartTreeAlgorithm::LoadInBlocks(CartNode& root, const LoadPlan& plan,
                                     VxTree_800::WorkerPool& workers) {
  dqg_800::NodeDataSource& source = *root.GetDataSource();
  dqg_800::NodeDataSource* cv = fpCache->HasCVSource() ? fpCache->GetCVSource() : nullptr;
  const int width =
      std::max(source.GetRequiredRecordSize(), cv == nullptr ? 1 : cv->GetRequiredRecordSize());
  const auto stride = static_cast<std::size_t>(width);
  const int views = source.GetViewCount();
  const int observed = std::min(plan.observed, views);
  const int fw = plan.frequencyWeight;
  // The root's pass reads observations of its own: the view writers fill theirs.
  std::vector<std::unique_ptr<dqg_800::Observation>> observations;
  for (int i = 0; i < observed; ++i) {
    observations.emplace_back(
        new dqg_800::Observation(source.GetTemplates()[static_cast<std::size_t>(i)]));
  }
  const auto fill = [&](RecordBlock& b) {
    b.count = 0;
    b.values.resize(static_cast<std::size_t>(kLoadBlock) * stride);
    while (b.count < kLoadBlock) {
      if (fpTrain->Next() != 0) {
        b.last = true;
        return;
      }
      const VxTree_800::TRecord<double>* record = fpTrain->Current();
      if (!Admits(record, plan)) continue;
      if (record->fSize < width) {
        b.last = b.tooShort = true;
        return;
      }
      double* to = b.values.data() + static_cast<std::size_t>(b.count) * stride;
      std::memcpy(to, record->fpData, sizeof(double) * stride);
      if (fw >= 0) to[fw] = std::floor(to[fw] + 0.5);
      ++b.count;
    }
  };

  // Per block: one task writes each view, one runs the root's pass with the
  // class counts, one loads the cross-validation source; every task keeps
  // the records' order. The calling thread reads the next block from the
  // host's iterator meanwhile: the monitor runs on it.
  RecordBlock blocks[2];
  fill(blocks[0]);
  for (int current = 0;; current = 1 - current) {
    RecordBlock& b = blocks[current];
    RecordBlock& next = blocks[1 - current];
    bool readNext = b.last;
    if (b.count > 0) {
      const std::int32_t first = source.GetLoadedCount();
      const int tasks = views + 1 + (cv != nullptr ? 1 : 0);
      workers.ParallelFor(
          tasks,
          [&](int k) {
            const double* records = b.values.data();
            if (k < views) {
              source.LoadView(k, records, width, b.count, first);
            } else if (k == views) {
              for (int r = 0; r < b.count; ++r) {
                const double* record = records + static_cast<std::size_t>(r) * stride;
                for (int i = 0; i < observed; ++i) {
                  dqg_800::Observation& o = *observations[static_cast<std::size_t>(i)];
                  source.FillObservation(i, record, first + r, o);
                  root.Observe(o, i, nullptr);
                }
                if (plan.classification) fCountTable.AddRecord(record);
              }
            } else {
              // The cross-validation source reads each record in place; the
              // wrapper owns nothing.
              VxTree_800::TRecord<double> wrapped;
              wrapped.fSize = width;
              for (int r = 0; r < b.count; ++r) {
                wrapped.fpData =
                    const_cast<double*>(records + static_cast<std::size_t>(r) * stride);
                cv->Load(wrapped);
              }
            }
          },
          [&](int) {
            if (!readNext) {
              readNext = true;
              fill(next);
            }
            return true;
          });
      source.AddLoaded(b.count);
    }
    if (b.tooShort) throw VxStatus(VxTree_800::kCachingFailed, false);
    if (b.last) return;
    if (!readNext) fill(next);
  }
}

int CartTreeAlgorithm::CheckTarget(const CartNode& root, bool classification) const {
  if (!(root.GetCount(0) > 0.0)) return VxTree_800::kZeroTotalWeight;
  if (classification) {
    const tree_800::ClsInfo* info = root.GetClsInfo(0);
    int present = 0;
    for (int j = 0; info != nullptr && j < info->GetClassNumber(); ++j) {
      if (info->GetClassCount(j) >= 1.0) ++present;
    }
    if (present == 1) return VxTree_800::kConstantTarget;
    if (present > kMaxClasses) return VxTree_800::kTooManyTargetCategories;
    return VxTree_800::kSuccess;
  }
  const tree_800::RegInfo* info = root.GetRegInfo(0);
  const double spread = info == nullptr ? tree_800::SystemMissing() : info->GetSpread();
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
  const double* weighted =
      settings.GetCoreSettings()->HasCaseWeight() ? fCountTable.ClassTotals() : counts;
  const int prepared = priors->Prepare(n, m, counts, weighted);
  int code = (!fits || changed) ? VxTree_800::kCategoriesAdapted : prepared;
  if (priors->GetAdjustByCost()) {
    if (priors->AlterByCosts(*cost)) {
      cost->SetCostsInEffectUnit(n);
    } else {
      code = VxTree_800::kPriorsByCostsImpossible;
    }
  }
  if (fpEngine != nullptr) fpEngine->Init(settings);
  return code;
}

int CartTreeAlgorithm::GrowNodeWithRule(tree_800::SplitRuleImp* rule, tree_800::Node* node) {
  auto* target = static_cast<CartNode*>(node == nullptr ? GetRoot() : node);
  if (target == nullptr) return VxTree_800::kNoTree;
  int code = target->Expand(fStopState, fpListener, &fReport, rule);
  if (code == VxTree_800::kSuccess || code == VxTree_800::kTooManyCategoriesInNode) {
    code = target->SplitNode(fStopState, fpListener, &fReport, true);
  }
  return code;
}

int CartTreeAlgorithm::ExpandLeaves(tree_800::Node* node, bool includeClosed) {
  if (node == nullptr) node = GetRoot();
  if (node == nullptr) return VxTree_800::kNoTree;
  std::vector<CartNode*> leaves;
  CollectLeaves(node, includeClosed, leaves);
  if (leaves.empty()) return VxTree_800::kNothingSplit;
  VxTree_800::WorkerPool* workers = fContext.GetWorkers();
  if (leaves.size() > 1 && workers != nullptr && workers->GetThreadCount() > 1 &&
      !workers->InWorker()) {
    return SplitSideBySide(leaves, *workers);
  }
  int code = VxTree_800::kSuccess;
  bool split = false;
  for (CartNode* leaf : leaves) {
    code = leaf->SplitNode(fStopState, fpListener, &fReport, false);
    if (code == VxTree_800::kInterrupted) return code;
    if (leaf->GetChildCount() > 0) split = true;
  }
  return split ? code : VxTree_800::kNothingSplit;
}

namespace {

// A leaf split on a worker polls this: it never calls the host's poller, but
// counts the questions, which the calling thread puts to the host's poller
// in its stead, and stops as soon as the tree's own stop state leaves running.
class TreeStopPoller : public tree_800::InterruptPoller {
 public:
  TreeStopPoller(const statcom_800::StopState& tree, std::atomic<long>& asked)
      : fTree(tree), fAsked(asked) {}
  bool ShouldStop() override {
    fAsked.fetch_add(1);
    return fTree.GetState() != statcom_800::StopState::kRunning;
  }

 private:
  const statcom_800::StopState& fTree;
  std::atomic<long>& fAsked;
};

}  // namespace

int CartTreeAlgorithm::SplitSideBySide(const std::vector<CartNode*>& leaves,
                                       VxTree_800::WorkerPool& workers) {
  using statcom_800::StopState;
  const std::size_t m = leaves.size();
  // Children in pre-order first: their node numbers are the serial sweep's.
  // Every worker is asked for, however few the leaves: each leaf reads its
  // views on the workers too.
  for (CartNode* leaf : leaves) leaf->PrepareSplit();
  // Each leaf has a stop state of its own, which sees the tree's; the
  // listener and the poller stay on this thread, and the host's poller is
  // asked as often as the leaves ask, so as often as serially.
  std::atomic<long> asked{0};
  long put = 0;
  TreeStopPoller poller(fStopState, asked);
  std::vector<std::unique_ptr<StopState>> stops;
  for (std::size_t k = 0; k < m; ++k) {
    stops.emplace_back(new StopState());
    stops.back()->SetPoller(&poller);
  }
  std::vector<int> codes(m, VxTree_800::kSuccess);
  std::vector<std::uint8_t> started(m, 0);
  std::atomic<int> done{0};
  int told = 0;
  bool stopped = false;
  const auto tell = [&]() {
    for (const int now = done.load(); told < now; ++told) {
      fReport.NodeDone();
      if (fpListener != nullptr) fpListener->OnProgress(&fReport);
    }
  };
  const auto ask = [&]() {
    for (const long now = asked.load(); !stopped && put < now; ++put) {
      if (fStopState.Poll() != 0) stopped = true;
    }
  };
  const auto monitor = [&](int) {
    tell();
    ask();
    return !stopped;
  };
  // Leaves that never started give back the children made for them, so that
  // they stay as the serial sweep would have left them.
  const auto unmake = [&]() {
    for (std::size_t k = 0; k < m; ++k) {
      if (started[k] == 0 && leaves[k]->GetChildCount() > 0) leaves[k]->RemoveChildren(true);
    }
  };
  try {
    workers.ParallelFor(
        static_cast<int>(m),
        [&](int k) {
          const auto u = static_cast<std::size_t>(k);
          if (fStopState.GetState() != StopState::kRunning) return;
          started[u] = 1;
          // A leaf without children made for it stops at once, untold, as serially.
          const bool splits = leaves[u]->GetChildCount() > 0;
          codes[u] = leaves[u]->SplitNode(*stops[u], nullptr, nullptr, false);
          if (splits && codes[u] != VxTree_800::kInterrupted) done.fetch_add(1);
        },
        monitor, workers.GetThreadCount());
  } catch (...) {
    unmake();
    throw;
  }
  unmake();
  tell();
  ask();
  bool interrupted = stopped;
  for (std::size_t k = 0; k < m; ++k) {
    if (codes[k] == VxTree_800::kInterrupted || started[k] == 0) interrupted = true;
    // A view that could not be written stops the tree as it stops a serial sweep.
    if (stops[k]->GetCode() == StopState::kWriteFailed) fStopState.Request(StopState::kWriteFailed);
  }
  if (interrupted) {
    fStopState.Poll();
    return VxTree_800::kInterrupted;
  }
  bool split = false;
  for (CartNode* leaf : leaves) {
    if (leaf->GetChildCount() > 0) split = true;
  }
  return split ? codes[m - 1] : VxTree_800::kNothingSplit;
}

statcom_800::CacheData* CartTreeAlgorithm::NewCacheData() {
  return new CartCacheData();
}

statcom_800::CommonTreeAlgorithm* CartTreeAlgorithm::NewAlgorithm() {
  return new CartTreeAlgorithm();
}

}  // namespace cart_800
