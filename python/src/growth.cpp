#include "growth.h"

#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "cartree/cartree.h"
#include "cartree/exceptions.h"
#include "disk_probe.h"
#include "growth_sequence.h"
#include "memory_share.h"

namespace cartree_py {

namespace {

// Records between two questions to the host whether to stop: the library
// itself does not ask while it reads the records.
constexpr std::size_t kPollEvery = 4096;

// Codes that say the data or the settings cannot make a tree, as opposed to
// a failing disk or an internal fault.
bool IsBadInput(int code) {
  // The answer becomes GrowError's badInput flag, so a code listed here reaches Python as
  // ValueError and any other as RuntimeError.
  switch (code) {
    case VxTree_800::kInvalidArgument:
    case VxTree_800::kZeroTotalWeight:
    case VxTree_800::kTooManyTargetCategories:
    case VxTree_800::kConstantTarget:
    case VxTree_800::kPredictorNotUsable:
    case VxTree_800::kInvalidSplitRule:
    case VxTree_800::kTooFewCasesForFolds:
    case VxTree_800::kPriorsByCostsImpossible:
      return true;
    default:
      return false;
  }
}

// Does not return, so callers need no branch after it. The message joins the failed step, the
// numeric code and the library's own description of that code.
[[noreturn]] void Fail(const VxTree_800::VxStatus& status, const std::string& what) {
  const int code = status.GetCode();
  throw GrowError(code, IsBadInput(code),
                  what + ": status " + std::to_string(code) + " (" +
                      VxTree_800::VxStatus::Describe(code) + ")");
}

// Turns the module's callbacks into the library's poller and listener, and
// remembers a stop once asked for.
class Bridge : public tree_800::InterruptPoller, public tree_800::ProgressListener {
 public:
  // The callbacks are borrowed and must outlive the bridge; null is allowed.
  explicit Bridge(GrowCallbacks* callbacks) : fpCallbacks(callbacks) {}

  // The stop is latched: after the first yes the callbacks are not asked again and each later call
  // returns true. With null callbacks this poller asks for no stop.
  bool ShouldStop() override {
    if (!fStopped && fpCallbacks != nullptr && fpCallbacks->ShouldStop()) fStopped = true;
    return fStopped;
  }

  void OnProgress(VxTree_800::ProgressReport* report) override {
    // Once a stop is known, progress is no longer passed on, so Python is not called again while
    // the library winds down.
    if (fStopped || fpCallbacks == nullptr || report == nullptr) return;
    fpCallbacks->OnProgress(report->GetIntValue("nodes"), report->GetDoubleValue("root node"),
                            report->GetDoubleValue("current node"), report->GetIntValue("fold"),
                            report->GetIntValue("folds"));
    // A callback that failed asks for the stop through ShouldStop.
    ShouldStop();
  }

  // Reads the latch without asking the callbacks, so it cannot itself cause a stop.
  bool Stopped() const { return fStopped; }

 private:
  GrowCallbacks* fpCallbacks;
  bool fStopped = false;
};

RuleView ReadRule(const tree_800::SplitRule& rule, bool nominal) {
  RuleView view;
  view.variable = rule.GetVariable();
  view.nominal = nominal;
  view.missingChild = rule.GetMissingChild();
  view.hasImprovement = rule.GetStatistic(tree_800::ImprovementStatistic, view.improvement);
  view.hasAssociation = rule.GetStatistic(tree_800::AssociationStatistic, view.association);
  view.provenBest = rule.IsProvenBest();
  const int children = rule.GetChildCount();
  for (int c = 0; c < children; ++c) {
    BranchView branch;
    branch.nominal = nominal;
    std::unique_ptr<tree_800::ValueSet> values(rule.GetValueSet(c));
    if (values && values->IsNominal()) {
      const auto& set = static_cast<const tree_800::NValueSet&>(*values);
      std::unique_ptr<tree_800::NValueSetIter> it(set.CreateIterator());
      while (it && it->Next()) branch.codes.push_back(it->GetValue());
      branch.described = true;
    } else if (values) {
      const auto& set = static_cast<const tree_800::OValueSet&>(*values);
      branch.hasLower = set.HasLower();
      branch.hasUpper = set.HasUpper();
      branch.lower = set.GetLower();
      branch.upper = set.GetUpper();
      branch.lowerIncluded = !set.IsLowerExcluded();
      branch.upperIncluded = !set.IsUpperExcluded();
      branch.described = true;
    }
    view.branches.push_back(branch);
  }
  return view;
}

NodeView ReadNode(const tree_800::Node& node, int parent, int depth,
                  const std::vector<int>& levels) {
  NodeView view;
  view.number = node.GetNodeNumber();
  view.parent = parent;
  view.depth = depth;
  view.majorityChild = node.GetMajorityChild();
  view.count = node.GetCount(0);
  view.recordCount = node.GetRecordCount(0);
  view.proportion = node.GetProportion(0);
  view.prediction = node.GetPrediction();
  if (const tree_800::ClsInfo* info = node.GetClsInfo(0)) {
    for (int j = 0; j < info->GetClassNumber(); ++j) {
      view.classCounts.push_back(info->GetClassCount(j));
      view.probabilities.push_back(info->GetClassProbability(j));
    }
  }
  if (const tree_800::RegInfo* info = node.GetRegInfo(0)) {
    view.mean = info->GetMean();
    view.sd = info->GetSpread();
    view.min = info->GetMin();
    view.max = info->GetMax();
  }
  auto nominal = [&levels](int variable) {
    return variable >= 0 && variable < static_cast<int>(levels.size()) &&
           levels[static_cast<std::size_t>(variable)] == tree_800::Nominal;
  };
  for (int i = 0; i < node.GetSplitCount(); ++i) {
    std::unique_ptr<tree_800::SplitRule> rule(node.GetSplit(i));
    if (rule) view.splits.push_back(ReadRule(*rule, nominal(rule->GetVariable())));
  }
  for (int i = 0; i < node.GetSurrogateCount(); ++i) {
    std::unique_ptr<tree_800::SplitRule> rule(node.GetSurrogate(i));
    if (rule) view.surrogates.push_back(ReadRule(*rule, nominal(rule->GetVariable())));
  }
  for (int c = 0; c < node.GetChildCount(); ++c) {
    if (const tree_800::Node* child = node.GetChild(c))
      view.children.push_back(child->GetNodeNumber());
  }
  return view;
}

// Every node in pre-order, with a stack of its own: a tree may be a chain
// deeper than the thread's stack allows calls.
void ReadNodes(const tree_800::Node& root, const std::vector<int>& levels,
               const std::map<const tree_800::Node*, int>& pruneSteps, std::vector<NodeView>& out) {
  struct Pending {
    const tree_800::Node* node;
    int parent;
    int depth;
  };
  std::vector<Pending> stack{{&root, -1, 0}};
  while (!stack.empty()) {
    const Pending at = stack.back();
    stack.pop_back();
    out.push_back(ReadNode(*at.node, at.parent, at.depth, levels));
    auto step = pruneSteps.find(at.node);
    if (step != pruneSteps.end()) out.back().pruneStep = step->second;
    const int number = out.back().number;
    for (int c = at.node->GetChildCount() - 1; c >= 0; --c) {
      if (const tree_800::Node* child = at.node->GetChild(c)) {
        stack.push_back({child, number, at.depth + 1});
      }
    }
  }
}

// Why the temporary directory takes no more files, asked of the system: its
// free space and inodes, then a small file written and removed. The system's
// error number, or 0 when the directory looks sound now.
int ProbeDirectory(const std::string& directory) {
  struct statvfs fs;
  if (statvfs(directory.c_str(), &fs) != 0) return errno;
  if ((fs.f_flag & ST_RDONLY) != 0) return EROFS;
  // (A file system of no blocks, such as /proc, is no disk that fills.)
  const bool privileged = geteuid() == 0;
  if (fs.f_blocks > 0 && (privileged ? fs.f_bfree : fs.f_bavail) == 0) return ENOSPC;
  if (fs.f_files > 0 && (privileged ? fs.f_ffree : fs.f_favail) == 0) return ENOSPC;
  return cartree_growth::ProbeWrite(directory, 64 * 1024);
}

// The disk failure of a growth that stopped on its temporary files, made
// while the tree still exists: the files it still holds keep the disk as
// full as the failure found it.
DiskFailure DiskFailureOf(const std::string& directory, const std::string& what) {
  // A write that failed on this thread left its reason in errno (the
  // library's cleanup that follows does not reset it); these numbers are
  // no leftovers of ordinary calls. Else the directory is tried again.
  const int left = errno;
  const int error = left == ENOSPC || left == EDQUOT || left == EFBIG || left == EIO
                        ? left
                        : ProbeDirectory(directory);
  std::string context = "the tree's temporary files could not be written";
  if (!what.empty()) context += " (" + what + ")";
  std::string message;
  if (error != 0) {
    message = std::string(std::strerror(error)) + ": " + context;
  } else {
    message = context + " in '" + directory + "'";
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
      message += "; this process may write files of " + std::to_string(limit.rlim_cur) +
                 " bytes at most (ulimit -f)";
    } else {
      message += "; the system gives no reason now that the tree's files are gone";
    }
  }
  return DiskFailure(directory, error, message);
}

// The subtree sequence as the command shows it, tied steps merged.
void ReadSubtrees(const cartree_growth::SubtreeSteps& steps, GrowOutcome& outcome) {
  for (int sample = 0; sample < 3; ++sample) outcome.hasSubtreeRisk[sample] = steps.hasRisk[sample];
  for (const cartree_growth::SubtreeStep& step : steps.rows) {
    SubtreeRow row;
    row.complexity = step.complexity;
    row.leaves = step.leaves;
    for (int sample = 0; sample < 3; ++sample) {
      row.risk[sample] = step.risk[sample];
      row.riskSE[sample] = step.riskSE[sample];
    }
    outcome.subtrees.push_back(row);
  }
  outcome.chosenSubtree = steps.chosen;
  outcome.chosenBy = steps.chosenBy;
}

std::unique_ptr<tree_800::AlgSettings> MakeSettings(const GrowSpec& spec, const GrowData& data) {
  std::unique_ptr<tree_800::CoreSettings> core(cart_800::AlgorithmFactory::CreateCoreSettings());
  core->GetTarget()->SetMeasurementLevel(spec.targetLevel);
  if (spec.classification) core->GetTarget()->SetCategoryCount(spec.classCount);
  for (std::size_t j = 0; j < spec.levels.size(); ++j) {
    tree_800::VariableSettings* predictor = core->AddPredictor();
    predictor->SetMeasurementLevel(spec.levels[j]);
    if (spec.levels[j] == tree_800::Nominal) predictor->SetCategoryCount(spec.categoryCounts[j]);
  }
  core->SetHasFrequencyWeight(data.frequencyWeight.data != nullptr);
  core->SetHasCaseWeight(data.caseWeight.data != nullptr);
  std::unique_ptr<tree_800::AlgSettings> settings(
      cart_800::AlgorithmFactory::CreateAlgSettings(*core));
  if (!settings) {
    throw GrowError(VxTree_800::kInvalidArgument, true,
                    "the library made no settings for these data");
  }
  if (auto* cls = dynamic_cast<tree_800::CCartSettings*>(settings.get())) {
    cls->SetImpurityMeasure(spec.impurity);
    tree_800::Priors* priors = cls->GetPriors();
    if (spec.priorsType == tree_800::DataPriors) priors->SetType(tree_800::DataPriors);
    if (spec.priorsType == tree_800::CustomPriors) {
      for (std::size_t j = 0; j < spec.priors.size(); ++j) {
        priors->SetPrior(static_cast<int>(j), spec.priors[j]);
      }
    }
    priors->SetAdjustByCost(spec.adjustPriorsByCosts);
    for (std::size_t i = 0; i < spec.costs.size(); ++i) {
      for (std::size_t j = 0; j < spec.costs[i].size(); ++j) {
        if (i != j)
          cls->GetCost()->SetCost(static_cast<int>(i), static_cast<int>(j), spec.costs[i][j]);
      }
    }
  }
  tree_800::StopRule* stop = settings->GetStopRule();
  stop->SetMaxDepth(spec.maxDepth);
  stop->SetMinParentCases(spec.minParent);
  stop->SetMinChildCases(spec.minChild);
  stop->SetMinParentPercent(spec.minParentPercent);
  stop->SetMinChildPercent(spec.minChildPercent);
  stop->SetMinImpurityChange(spec.minImprovement);
  // The exact search over the groupings of a nominal predictor's categories.
  if (tree_800::CategorySearch* search = tree_800::GetCategorySearch(*settings)) {
    search->SetMethod(tree_800::ExactCategorySearch);
    if (!search->SetCategoryLimit(spec.maxCategories)) {
      throw GrowError(VxTree_800::kInvalidArgument, true, "the library refused the category limit");
    }
  }
  if (tree_800::MinChildRule* rule = tree_800::GetMinChildRule(*settings)) {
    if (!rule->SetMode(spec.minChildRule)) {
      throw GrowError(VxTree_800::kInvalidArgument, true,
                      "the library refused the minimum child rule");
    }
  }
  if (auto* cart = dynamic_cast<tree_800::CartSettings*>(settings.get())) {
    cart->SetMaxSurrogates(spec.surrogates);
    cart->GetPruningSpec()->SetSEMultiplier(spec.seMultiplier);
    cart->GetPruningSpec()->SetMinimumRisk(spec.minRisk);
  }
  if (spec.folds > 0) {
    tree_800::ValidationSpec* validation = settings->GetValidationSpec();
    if (!validation->SetMethod(tree_800::CrossValidation) ||
        !validation->SetFoldCount(spec.folds) || !validation->SetSeed(spec.seed)) {
      throw GrowError(VxTree_800::kInvalidArgument, true,
                      "the library refused the cross-validation folds or seed");
    }
  }
  return settings;
}

}  // namespace

// The slots are the target, the predictors, the frequency weight and the case weight. Three
// predictors and both weights give a width of 6, with the weights in slots 4 and 5; without a
// frequency weight the case weight moves to slot 4.
ColumnRecords::ColumnRecords(const GrowData& data, GrowCallbacks* callbacks)
    : fData(data), fpCallbacks(callbacks) {
  std::size_t width = 1 + data.predictors.size();
  if (data.frequencyWeight.data != nullptr) ++width;
  if (data.caseWeight.data != nullptr) ++width;
  fBuffer.resize(width);
}

ColumnRecords::~ColumnRecords() {
  // The record points into the buffer, which it must not free.
  fRecord.fpData = nullptr;
  fRecord.fOwner = false;
}

// Returns 0 with a record in place and 1 when there is none, whether the rows ran out or a stop
// was asked for; Status tells the two apart.
int ColumnRecords::Next() {
  fPositioned = false;
  while (!fInterrupted && fNext < fData.rows) {
    // The position advances before the weight tests, so that a continue moves on to the next row
    // instead of repeating this one.
    const std::size_t row = fNext++;
    // Polls at rows 0, 4096, 8192 and so on. Source rows are counted, not delivered records, so a
    // long run of dropped rows is still interruptible.
    if (row % kPollEvery == 0 && fpCallbacks != nullptr && fpCallbacks->ShouldStop()) {
      fInterrupted = true;
      break;
    }
    std::size_t at = 1 + fData.predictors.size();
    if (fData.frequencyWeight.data != nullptr) {
      // A frequency weight that rounds to 0 and a case weight of 0 remove the row.
      const double w = fData.frequencyWeight.At(row);
      // The negated comparison also drops a NaN weight, for which w < 0.5 would be false. A weight
      // of 0.4 removes the row; 0.5 keeps it and is passed on unrounded.
      if (!(w >= 0.5)) continue;
      fBuffer[at++] = w;
    }
    if (fData.caseWeight.data != nullptr) {
      const double w = fData.caseWeight.At(row);
      if (!(w > 0)) continue;
      fBuffer[at] = w;
    }
    fBuffer[0] = fData.target.At(row);
    FillRow(fData.predictors, row, tree_800::SystemMissing(), fBuffer.data() + 1);
    fRecord.fpData = fBuffer.data();
    fRecord.fSize = static_cast<std::int32_t>(fBuffer.size());
    fPositioned = true;
    return 0;
  }
  return 1;
}

VxTree_800::TRecord<double>* ColumnRecords::Current() {
  return fPositioned ? &fRecord : nullptr;
}

int ColumnRecords::Status() {
  return fInterrupted ? VxTree_800::kIteratorInterrupted : 0;
}

// Starts another pass from row 0. An interruption is not cleared, so after a stop Reset returns
// false and Next keeps returning 1.
bool ColumnRecords::Reset() {
  fNext = 0;
  fPositioned = false;
  return !fInterrupted;
}

namespace {

// Fits with the default budget that grow side by side in this process share
// one pool, measured when the first of them starts: each measuring for
// itself would see again the memory the others have yet to take. The pool is
// measured anew once none of them is growing.
class DefaultPool {
 public:
  explicit DefaultPool(VxTree_800::EnvironmentSettings& env) {
    std::lock_guard<std::mutex> lock(Mutex());
    if (Users()++ == 0) Shared().SetMemoryBudget(cartree_growth::DefaultMemoryBudget());
    env = Shared();
  }
  ~DefaultPool() {
    std::lock_guard<std::mutex> lock(Mutex());
    --Users();
  }
  DefaultPool(const DefaultPool&) = delete;
  DefaultPool& operator=(const DefaultPool&) = delete;

 private:
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static int& Users() {
    static int users = 0;
    return users;
  }
  static VxTree_800::EnvironmentSettings& Shared() {
    static VxTree_800::EnvironmentSettings* shared = new VxTree_800::EnvironmentSettings();
    return *shared;
  }
};

GrowOutcome GrowTree(const GrowSpec& spec, const GrowData& data, GrowCallbacks* callbacks,
                     const std::string& directory, const TreeGrowth& growth) {
  std::unique_ptr<tree_800::AlgSettings> settings = MakeSettings(spec, data);
  VxTree_800::EnvironmentSettings env;
  std::unique_ptr<DefaultPool> pool;
  if (spec.memoryBudget < 0) {
    pool.reset(new DefaultPool(env));
  } else {
    env.SetMemoryBudget(spec.memoryBudget);
  }
  env.SetTempDirectoryUtf8(directory.c_str());
  env.SetSortMemoryKB(spec.sortMemoryKB);
  env.SetMergeWidth(spec.mergeWidth);
  env.SetThreadCount(spec.threads);

  Bridge bridge(callbacks);
  ColumnRecords train(data, callbacks);
  // Deleting the algorithm removes its temporary files, also on the way out
  // of a failure below.
  errno = 0;
  std::unique_ptr<tree_800::TreeAlgorithm> tree(
      cart_800::AlgorithmFactory::CreateTree(*settings, train, nullptr, &env));
  if (!tree) throw DiskFailureOf(directory, "setting them up failed");
  tree->SetInterruptPoller(&bridge);
  if (callbacks != nullptr && callbacks->WantsProgress()) tree->SetProgressListener(&bridge);
  // A stop is one the host asked for; the library's code 1 without such a
  // request is a growth its files let down, as 10031 is. The errors of a
  // step are the module's own, raised once the sequence ended at it.
  class Steps : public cartree_growth::GrowthObserver {
   public:
    Steps(tree_800::TreeAlgorithm& tree, Bridge& bridge, ColumnRecords& train,
          const std::string& directory)
        : fTree(tree), fBridge(bridge), fTrain(train), fDirectory(directory) {}
    // A failed write leaves its reason in errno, which DiskFailureOf reads.
    void Before(cartree_growth::Step step) override {
      errno = 0;
      if (step == cartree_growth::Step::Results) {
        fTree.SetProgressListener(nullptr);
        fTree.SetInterruptPoller(nullptr);
      }
    }
    bool After(cartree_growth::Step, const VxTree_800::VxStatus& status) override {
      CheckStop();
      const int code = status.GetCode();
      if (code == VxTree_800::kInterrupted)
        throw DiskFailureOf(fDirectory, "the growth stopped on them");
      if (code == VxTree_800::kCachingFailed) {
        throw DiskFailureOf(fDirectory,
                            "status 10031, " + std::string(VxTree_800::VxStatus::Describe(code)));
      }
      return true;
    }
    void CheckStop() const {
      if (fBridge.Stopped() || fTrain.Status() == VxTree_800::kIteratorInterrupted)
        throw GrowStopped();
    }
    // The learning sequence of the grown tree, read before any pruning, so
    // that the fitted tree can be pruned to any of its steps later.
    void Grown(const tree_800::TreeAlgorithm& tree) override {
      std::vector<std::pair<const tree_800::Node*, int>> steps;
      tree_800::SubtreeTable table;
      if (!tree_800::ComputePruningSteps(tree, steps).IsOK() ||
          !tree_800::ComputeSubtrees(tree, tree_800::SubtreeTable::kLearningSample, table).IsOK()) {
        return;
      }
      for (const auto& step : steps) pruneSteps[step.first] = step.second;
      for (int j = 0; j < table.GetSubtreeCount(); ++j) {
        SubtreeRow row;
        row.complexity = table.GetComplexity(j);
        row.leaves = table.GetLeafCount(j);
        for (int sample = 0; sample < 3; ++sample) {
          row.risk[sample] = table.GetRisk(sample, j);
          row.riskSE[sample] = table.GetRiskSE(sample, j);
        }
        sequence.push_back(row);
      }
    }
    std::map<const tree_800::Node*, int> pruneSteps;
    std::vector<SubtreeRow> sequence;

   private:
    tree_800::TreeAlgorithm& fTree;
    Bridge& fBridge;
    ColumnRecords& fTrain;
    const std::string& fDirectory;
  };
  Steps steps(*tree, bridge, train, directory);
  cartree_growth::GrowthPlan plan;
  plan.crossValidate = spec.folds > 0;
  plan.prune = spec.prune;
  plan.grow = growth;

  GrowOutcome outcome;
  cartree_growth::GrowthResult grown;
  try {
    grown = cartree_growth::RunGrowth(*tree, plan, &steps);
  } catch (const CacheException& e) {
    steps.CheckStop();
    throw DiskFailureOf(directory, e.what());
  } catch (const dqg_800::DqUtilsException& e) {
    steps.CheckStop();
    throw DiskFailureOf(directory, e.what());
  }
  switch (grown.ended) {
    case cartree_growth::Step::Grow:
      if (grown.status.GetCode() == VxTree_800::kConstantTarget) throw ConstantTarget();
      Fail(grown.status, "the tree could not be grown");
    case cartree_growth::Step::Branch:
      Fail(grown.status, "the tree could not be grown");
    case cartree_growth::Step::Validate:
      Fail(grown.status, "the tree could not be cross-validated");
    case cartree_growth::Step::Prune:
      Fail(grown.status, "the tree could not be pruned");
    default:
      break;
  }
  outcome.warnings = grown.warnings;
  if (grown.subtreesStatus.IsOK()) ReadSubtrees(grown.subtrees, outcome);

  const tree_800::TreeStatistics& learning = grown.statistics[0];
  if (grown.statisticsStatus[0].IsOK() && learning.HasStatistics()) {
    outcome.risk = learning.GetRisk();
    outcome.riskSE = learning.GetRiskSE();
    const int k = learning.GetCategoryCount();
    for (int p = 0; p < k; ++p) {
      std::vector<double> row;
      for (int a = 0; a < k; ++a) row.push_back(learning.GetCell(p, a));
      outcome.misclassification.push_back(row);
    }
  }
  const tree_800::TreeStatistics& cv = grown.statistics[2];
  if (grown.hasStatistics[2] && grown.statisticsStatus[2].IsOK() && cv.HasStatistics()) {
    outcome.hasCV = true;
    outcome.cvRisk = cv.GetRisk();
    outcome.cvRiskSE = cv.GetRiskSE();
  }
  if (grown.snapshotStatus.IsError()) {
    Fail(grown.snapshotStatus, "the grown tree could not be copied for scoring");
  }
  outcome.model = grown.snapshot;
  const tree_800::Node* root = tree->GetRoot();
  if (root == nullptr) throw GrowError(VxTree_800::kNoTree, false, "the library grew no tree");
  ReadNodes(*root, spec.levels, steps.pruneSteps, outcome.nodes);
  outcome.sequence = steps.sequence;
  outcome.importance = grown.importance;
  return outcome;
}

}  // namespace

GrowOutcome Grow(const GrowSpec& spec, const GrowData& data, GrowCallbacks* callbacks,
                 const TreeGrowth& growth) {
  return GrowTree(spec, data, callbacks, spec.tempDir.empty() ? std::string(".") : spec.tempDir,
                  growth);
}

}  // namespace cartree_py
