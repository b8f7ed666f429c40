#include "statcore/cross_validation.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cartree/alg_settings.h"
#include "cartree/core_settings.h"
#include "cartree/node.h"
#include "cartree/progress.h"
#include "cartree/stop_rule.h"
#include "foundation/shared_codes.h"
#include "foundation/worker_pool.h"
#include "model/split_rule_imp.h"
#include "statcore/cache_data.h"
#include "statcore/common_tree_algorithm.h"
#include "statcore/cv_sampler_imp.h"
#include "statcore/cv_subtree_risks.h"
#include "statcore/node_data_source.h"
#include "statcore/node_data_view.h"
#include "statcore/node_data_view_iterator.h"
#include "statcore/rec_view_iterator.h"
#include "statcore/stat_node_imp.h"
#include "statcore/stop_state.h"
#include "statcore/subtree_sequence.h"

namespace statcom_800 {

namespace {

using VxTree_800::kCrossValidation;
using VxTree_800::kOriginSearch;
using VxTree_800::kTestSample;
using VxTree_800::VxStatus;

// Below this many learning records the fold trees grow one after another on
// the calling thread, asking the host's poller at every poll of their own:
// they take too little time for workers to gain anything.
constexpr int kFoldsTogetherRecords = 5000;

// Every split was found by the search and every leaf is closed.
bool CompletelyGrown(const StatNodeImp* node) {
  const tree_800::SplitRuleImp* first = node->GetSplitImp(0);
  // Origins are bits: a search rule whose children were reordered (bit 4)
  // is still the search's; a host-given one lacks bit 1.
  if (first != nullptr && !first->HasOrigin(kOriginSearch)) return false;
  if (node->GetChildCount() == 0) return !node->IsOpen();
  for (int i = 0; i < node->GetChildCount(); ++i) {
    if (!CompletelyGrown(static_cast<const StatNodeImp*>(node->GetChild(i)))) return false;
  }
  return true;
}

// The fold records are rebuilt from one view, which must hold the
// variables 1 .. n in core-settings order.
bool HoldsEveryVariable(const dqg_800::NodeDataView& view, int n) {
  const std::vector<std::int32_t>& codes = view.GetTemplate()->GetPredictorCodes();
  if (static_cast<int>(codes.size()) != n) return false;
  for (int j = 0; j < n; ++j) {
    if (codes[static_cast<std::size_t>(j)] != j + 1) return false;
  }
  return true;
}

// What every fold tree is built from.
struct FoldInputs {
  const tree_800::AlgSettings* settings;
  const VxTree_800::EnvironmentSettings* environment;
  dqg_800::NodeDataView* view;
  int predictorCount;
  bool viewHasFrequencyWeight;
  bool viewHasCaseWeight;
  bool weighted;
  double total;
  int recordCount;
  int seed;
  int folds;
  // Set while fold trees grow at once: their passes over the one view take
  // turns, and they ask the host nothing themselves.
  std::mutex* viewMutex = nullptr;
};

// A fold tree polls through this: a stop requested of the cross-validated
// tree (possibly from another thread) or asked for by the host's poller stops
// the fold tree, and is recorded on the cross-validated tree's stop state.
class FoldPoller : public tree_800::InterruptPoller {
 public:
  // Without askHost (a fold tree on a worker thread) only the stop state is
  // read: the calling thread asks the host's poller and records its answer.
  FoldPoller(StopState& owner, bool askHost) : fOwner(owner), fAskHost(askHost) {}
  bool ShouldStop() override {
    if (fOwner.GetState() != StopState::kRunning) return true;
    if (!fAskHost) return false;
    tree_800::InterruptPoller* host = fOwner.GetPoller();
    if (host == nullptr || !host->ShouldStop()) return false;
    fOwner.Request(StopState::kHostRequest);
    return true;
  }

 private:
  StopState& fOwner;
  bool fAskHost;
};

// What the host's listener sees while fold k of v grows: "fold" (1 .. v) and
// "folds" (v), and the fold tree's own values by their usual names.
class FoldReport : public VxTree_800::ProgressReport {
 public:
  FoldReport(const VxTree_800::ProgressReport* inner, int fold, int folds)
      : fpInner(inner), fFold(fold), fFolds(folds) {}
  int GetIntValue(const std::string& name) const override {
    if (name == "fold") return fFold;
    if (name == "folds") return fFolds;
    return fpInner != nullptr ? fpInner->GetIntValue(name) : 0;
  }
  double GetDoubleValue(const std::string& name) const override {
    return fpInner != nullptr ? fpInner->GetDoubleValue(name) : 0.0;
  }

 private:
  const VxTree_800::ProgressReport* fpInner;
  int fFold;
  int fFolds;
};

class FoldListener : public tree_800::ProgressListener {
 public:
  FoldListener(tree_800::ProgressListener* host, int fold, int folds)
      : fpHost(host), fFold(fold), fFolds(folds) {}
  void OnProgress(VxTree_800::ProgressReport* report) override {
    FoldReport wrapped(report, fFold, fFolds);
    fpHost->OnProgress(&wrapped);
  }

 private:
  tree_800::ProgressListener* fpHost;
  int fFold;
  int fFolds;
};

// The records of one pass, as the fold tree reads them. When fold trees
// grow at once, the pass holds the view from its start until its records end
// (or the pass is given up): the view is then closed and handed on, while
// the fold tree goes on with the records it has copied.
class FoldPass : public CommonTreeAlgorithm::RecordIterator {
 public:
  FoldPass(RecViewIterator& records, dqg_800::NodeDataView* view, std::unique_lock<std::mutex> lock)
      : fRecords(records), fpView(view), fLock(std::move(lock)) {}
  ~FoldPass() override { Release(); }
  int Next() override {
    const int code = fReleased ? 1 : fRecords.Next();
    if (code != 0) Release();
    return code;
  }
  VxTree_800::TRecord<double>* Current() override {
    return fReleased ? nullptr : fRecords.Current();
  }
  int Status() override { return fRecords.Status(); }
  // Closes (rewinds) the view once and lets the next pass have it.
  void Release() {
    if (fReleased) return;
    fReleased = true;
    fpView->Close();
    if (fLock.owns_lock()) fLock.unlock();
  }

 private:
  RecViewIterator& fRecords;
  dqg_800::NodeDataView* fpView;
  std::unique_lock<std::mutex> fLock;
  bool fReleased = false;
};

// One pass of the view through the fold sampler into `use`.
template <typename Use>
void WithFoldRecords(const FoldInputs& in, int fold, int part, Use use) {
  std::unique_lock<std::mutex> lock;
  if (in.viewMutex != nullptr) lock = std::unique_lock<std::mutex>(*in.viewMutex);
  CVSamplerImp sampler(in.total, in.recordCount, in.seed, in.folds, fold, false, in.weighted);
  std::unique_ptr<dqg_800::NodeDataViewIterator> source(in.view->NewIterator());
  RecViewIterator records(source.get(), in.predictorCount, in.viewHasFrequencyWeight,
                          in.viewHasCaseWeight, &sampler, part);
  FoldPass pass(records, in.view, std::move(lock));
  use(pass);
  pass.Release();
}

// The tree for one fold: grown fully on the other folds, with the held-out
// fold passed through it as its test sample. Null with the failing status.
CommonTreeAlgorithm* BuildFoldTree(CommonTreeAlgorithm& algorithm, const FoldInputs& in, int fold,
                                   VxStatus& status) {
  std::unique_ptr<tree_800::AlgSettings> foldSettings(in.settings->Clone());
  foldSettings->GetValidationSpec()->SetMethod(kTestSample);
  std::unique_ptr<CommonTreeAlgorithm> tree(algorithm.NewAlgorithm());
  if (tree == nullptr) {
    status = VxStatus(VxTree_800::kInvalidArgument, false);
    return nullptr;
  }
  const bool onCallingThread = in.viewMutex == nullptr;
  FoldPoller poller(algorithm.GetStopState(), onCallingThread);
  tree->SetInterruptPoller(&poller);
  tree_800::ProgressListener* host = onCallingThread ? algorithm.GetProgressListener() : nullptr;
  FoldListener listener(host, fold + 1, in.folds);
  if (host != nullptr) {
    tree->SetProgressListener(&listener);
    FoldReport starting(nullptr, fold + 1, in.folds);
    host->OnProgress(&starting);
  }
  WithFoldRecords(in, fold, 0, [&](CommonTreeAlgorithm::RecordIterator& train) {
    status = tree->Initialize(*foldSettings, train, nullptr, in.environment);
    // A tree that could not set itself up has nothing to grow from.
    if (status.IsError()) return;
    foldSettings.reset();
    status = tree->Grow();
  });
  if (status.IsError()) return nullptr;
  // A sweep that was stopped or failed leaves a part-grown fold tree, whose
  // risk would be taken for the fold's.
  const VxStatus branch = tree->GrowBranch(nullptr);
  if (branch.GetCode() == VxTree_800::kInterrupted || branch.IsError()) {
    status = VxStatus(branch.GetCode(), false);
    return nullptr;
  }
  WithFoldRecords(in, fold, 1,
                  [&](CommonTreeAlgorithm::RecordIterator& test) { tree->ApplyTestSample(&test); });
  status = VxStatus();
  tree->SetInterruptPoller(nullptr);
  tree->SetProgressListener(nullptr);
  return tree.release();
}

}  // namespace

VxStatus CrossValidateTree(CommonTreeAlgorithm& algorithm, double& cvRisk, double& cvRiskSE,
                           std::int32_t& flags) {
  const tree_800::AlgSettings* settings = algorithm.GetContext().GetSettings();
  const StatNodeImp* root = static_cast<const StatNodeImp*>(algorithm.GetRoot());
  CacheData* cache = algorithm.GetCache();
  int code = VxTree_800::kSuccess;
  const int method = settings == nullptr ? 0 : settings->GetValidationSpec()->GetMethod();
  const int folds = settings == nullptr ? 0 : settings->GetValidationSpec()->GetFoldCount();
  if (method != kCrossValidation) {
    code = VxTree_800::kNotCrossValidation;
  } else if (root == nullptr) {
    code = VxTree_800::kNoTree;
  } else if (!CompletelyGrown(root)) {
    code = VxTree_800::kNotCompletelyGrown;
  } else if (static_cast<double>(folds) > root->GetCount(0)) {
    code = VxTree_800::kTooFewCasesForFolds;
  }

  StopState& stop = algorithm.GetStopState();
  if (code == VxTree_800::kSuccess && (flags & CommonTreeAlgorithm::kCrossValidated) == 0) {
    // A stop requested before the call is reported here, once.
    if (stop.CheckAtStart() != 0) return VxStatus(VxTree_800::kInterrupted, false);
    flags |= CommonTreeAlgorithm::kCrossValidated;
    cvRisk = 0.0;
    cvRiskSE = 0.0;
    const tree_800::CoreSettings* core = settings->GetCoreSettings();
    dqg_800::NodeDataSource* source =
        cache != nullptr && cache->HasCVSource() ? cache->GetCVSource() : root->GetDataSource();
    if (source == nullptr || source->GetViewCount() == 0 ||
        !HoldsEveryVariable(*source->GetView(0), core->GetPredictorCount())) {
      flags &= ~CommonTreeAlgorithm::kCrossValidated;
      return VxStatus(VxTree_800::kCachingFailed, false);
    }
    FoldInputs in;
    in.settings = settings;
    in.environment = algorithm.GetEnvironment();
    in.view = source->GetView(0);
    in.predictorCount = core->GetPredictorCount();
    in.viewHasFrequencyWeight = in.view->GetTemplate()->GetFrequencyWeightPosition() >= 0;
    in.viewHasCaseWeight = in.view->GetTemplate()->GetCaseWeightPosition() >= 0;
    in.weighted = core->HasFrequencyWeight();
    in.total = root->GetCount(0);
    in.recordCount = static_cast<int>(root->GetRecordCount(0));
    in.seed = settings->GetValidationSpec()->GetSeed();
    in.folds = folds;

    // The main tree's pruning sequence: fold trees are pruned at the
    // geometric mean of the complexity values that bound each subtree. The
    // root alone is the best subtree from its value to infinity, so every
    // fold tree is pruned to its root for it, however strong its own links.
    const std::vector<SequenceRow> rows = LearningSequence(*root);
    std::vector<double> pruneAt(rows.size());
    for (std::size_t j = 0; j < rows.size(); ++j) {
      pruneAt[j] = j + 1 < rows.size() ? std::sqrt(rows[j].fComplexity * rows[j].fNextComplexity)
                                       : std::numeric_limits<double>::infinity();
    }
    CvRiskSums sums(*root, *settings, pruneAt);

    // Partial sums are no estimate: after a failed fold the cross-validation
    // is not done, and its data stay for another attempt.
    auto notDone = [&]() {
      flags &= ~CommonTreeAlgorithm::kCrossValidated;
      cvRisk = 0.0;
      cvRiskSE = 0.0;
    };
    // An interrupted cross-validation reports the stop once: the request is
    // acknowledged, so the next call runs normally.
    auto interrupted = [&]() {
      notDone();
      if (stop.GetState() == StopState::kRequested) stop.SetState(StopState::kAcknowledged);
      return VxStatus(VxTree_800::kInterrupted, false);
    };
    // The schedule. Fold trees grow at once, each on a worker, when there
    // are workers, files of the tree's own and records enough: their growth
    // mostly waits on its temporary files, and those waits overlap. Their
    // passes over the one view then take turns, the calling thread asks the
    // host's poller and tells the listener how many are done. Otherwise they
    // grow one after another on the calling thread, asking the host's poller
    // at every poll of their own and telling the listener of their growth.
    VxTree_800::WorkerPool* workers = algorithm.GetContext().GetWorkers();
    const bool together =
        workers != nullptr && workers->GetThreadCount() > 1 &&
        (in.environment == nullptr || in.environment->GetStorageProvider() == nullptr) &&
        in.recordCount >= kFoldsTogetherRecords;
    VxTree_800::WorkerPool& pool = together ? *workers : VxTree_800::WorkerPool::Inline();
    std::mutex viewMutex;
    if (together) in.viewMutex = &viewMutex;

    // statuses[i] and shares[i] are fold i's alone; the shares are added in
    // fold order after the loop, as one after another.
    std::vector<VxStatus> statuses(static_cast<std::size_t>(folds));
    std::vector<CvRiskSums::FoldShare> shares(static_cast<std::size_t>(folds));
    // Set by a fold that failed or was stopped: no later fold starts.
    std::atomic<bool> failed{false};
    tree_800::ProgressListener* host = together ? algorithm.GetProgressListener() : nullptr;
    int reported = 0;
    bool stopped = false;
    try {
      pool.ParallelFor(
          folds,
          [&](int i) {
            VxStatus& status = statuses[static_cast<std::size_t>(i)];
            std::unique_ptr<CommonTreeAlgorithm> fold(BuildFoldTree(algorithm, in, i, status));
            if (fold != nullptr && fold->GetRoot() != nullptr) {
              shares[static_cast<std::size_t>(i)] =
                  sums.ShareOf(*static_cast<const StatNodeImp*>(fold->GetRoot()));
            }
            if (fold == nullptr) failed.store(true);
          },
          // Inline the monitor runs before each fold: the poller is asked
          // before each fold (besides the fold trees' own asking), and a
          // failed fold is the last. With workers it runs as folds finish.
          [&](int finished) {
            if (failed.load()) return false;
            if (host != nullptr && finished > reported) {
              reported = finished;
              FoldReport done(nullptr, finished, folds);
              host->OnProgress(&done);
            }
            if (stop.Poll() == 0) return true;
            stopped = true;
            return false;
          });
    } catch (...) {
      notDone();
      throw;
    }
    if (stopped || stop.GetState() != StopState::kRunning) return interrupted();
    // The folds started are 0 .. j for some j, and each started fold ran to
    // its end: the first failure in fold order is the same on any schedule.
    for (int i = 0; i < folds; ++i) {
      const VxStatus& status = statuses[static_cast<std::size_t>(i)];
      if (status.GetCode() == VxTree_800::kInterrupted) return interrupted();
      if (status.IsError()) {
        notDone();
        return status;
      }
      sums.Add(shares[static_cast<std::size_t>(i)]);
    }

    sums.Estimate(0, cvRisk, cvRiskSE);
    std::vector<CvSubtreeRisk> subtrees(rows.size());
    for (std::size_t j = 0; j < rows.size(); ++j) {
      subtrees[j].fLeafCount = rows[j].fLeafCount;
      subtrees[j].fNextComplexity = rows[j].fNextComplexity;
      sums.Estimate(j + 1, subtrees[j].fRisk, subtrees[j].fRiskSE);
    }
    algorithm.SetCvSubtrees(std::move(subtrees));
  }

  // A refused call keeps the data: the host may complete the tree and ask
  // again, and the root's own views need not hold every variable.
  if (code == VxTree_800::kSuccess && cache != nullptr && cache->HasCVSource()) {
    cache->DeleteCVSource();
  }
  return VxStatus(code, false);
}

}  // namespace statcom_800
