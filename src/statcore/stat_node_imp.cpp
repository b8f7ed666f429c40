#include "statcore/stat_node_imp.h"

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
#include "statcore/stat_predictor.h"
#include "statcore/summary_functions.h"
#include "storage/observation.h"

namespace statcom_800 {

namespace {

using tree_800::SplitRuleImp;

using VxTree_800::kHistogramBins;
using VxTree_800::kOriginHost;
using VxTree_800::kOriginSearch;
using VxTree_800::kTestSample;
constexpr int kSurrogateRole = 4;
using VxTree_800::kTolerance;
// Improvements within the relative tolerance of the larger rank as equal.
using VxTree_800::RankEqual;

// Insertion sort: the tie test is not transitive, so std::sort's strict weak
// order cannot be promised; the lists are as short as the predictor list.
template <typename Before>
void RankSort(std::vector<SplitRuleImp*>& rules, Before before) {
  for (std::size_t i = 1; i < rules.size(); ++i) {
    SplitRuleImp* rule = rules[i];
    std::size_t j = i;
    while (j > 0 && before(rule, rules[j - 1])) {
      rules[j] = rules[j - 1];
      --j;
    }
    rules[j] = rule;
  }
}

void DeleteFrom(std::vector<SplitRuleImp*>& rules, std::size_t keep) {
  for (std::size_t i = keep; i < rules.size(); ++i) delete rules[i];
  if (rules.size() > keep) rules.resize(keep);
}

// Read-only views of the tree's settings; every query answers a neutral value
// when the tree has no settings.
struct SettingsView {
  explicit SettingsView(const TreeContext* context)
      : fpSettings(context == nullptr ? nullptr : context->fpSettings) {}

  const tree_800::CoreSettings* Core() const {
    return fpSettings == nullptr ? nullptr : fpSettings->GetCoreSettings();
  }
  bool IsClassification() const {
    return fpSettings == nullptr || tree_800::IsClassificationTarget(*fpSettings);
  }
  int ClassCount() const { return fpSettings == nullptr ? 0 : tree_800::ClassCountOf(*fpSettings); }
  bool HasFrequencyWeight() const { return Core() != nullptr && Core()->HasFrequencyWeight(); }
  bool HasCaseWeight() const { return Core() != nullptr && Core()->HasCaseWeight(); }
  int PredictorCount() const { return Core() == nullptr ? 0 : Core()->GetPredictorCount(); }
  int PredictorLevel(int i) const { return tree_800::PredictorLevel(*fpSettings, i); }
  int ValidationMethod() const {
    const tree_800::AlgSettings* settings = fpSettings;
    return settings == nullptr ? 0 : settings->GetValidationSpec()->GetMethod();
  }
  const tree_800::StopRule* Stop() const {
    const tree_800::AlgSettings* settings = fpSettings;
    return settings == nullptr ? nullptr : settings->GetStopRule();
  }
  int MaxCompetitors() const { return fpSettings == nullptr ? 0 : fpSettings->GetMaxCompetitors(); }
  int MaxSurrogates() const {
    return fpSettings == nullptr ? 0 : tree_800::SurrogateLimitOf(*fpSettings);
  }
  // Priors and costs of a classification tree, null otherwise.
  const tree_800::PriorsImp* Priors() const {
    const tree_800::AlgSettings* settings = fpSettings;
    if (settings == nullptr) return nullptr;
    return dynamic_cast<const tree_800::PriorsImp*>(tree_800::PriorsOf(*settings));
  }
  const tree_800::CostImp* Costs() const {
    const tree_800::AlgSettings* settings = fpSettings;
    if (settings == nullptr) return nullptr;
    return dynamic_cast<const tree_800::CostImp*>(tree_800::CostOf(*settings));
  }

  tree_800::AlgSettings* fpSettings;
};

// A new source holding the data of `sources` in order, or null when the merge fails.
dqg_800::NodeDataSource* MergeSources(const std::vector<dqg_800::NodeDataSource*>& sources) {
  dqg_800::NodeDataSource* merged = nullptr;
  try {
    merged = sources.front()->MakeChild();
    if (merged->MergeFrom(sources) == 0) return merged;
  } catch (...) {
  }
  delete merged;
  return nullptr;
}

void CollectLeafSources(tree_800::Node* node, std::vector<dqg_800::NodeDataSource*>& out) {
  if (node->GetChildCount() == 0) {
    dqg_800::NodeDataSource* source = static_cast<StatNodeImp*>(node)->GetDataSource();
    // Leaves that share one source contribute it once.
    if (source != nullptr && std::find(out.begin(), out.end(), source) == out.end()) {
      out.push_back(source);
    }
    return;
  }
  for (int i = 0; i < node->GetChildCount(); ++i) CollectLeafSources(node->GetChild(i), out);
}

}  // namespace

StatNodeImp::StatNodeImp(TreeContext* context)
    : fFlags(0), fpDataSource(nullptr), fpContext(context), fSearchState(0) {
  SetUp();
}

StatNodeImp::StatNodeImp(const StatNodeImp& other)
    : tree_800::NodeImp(),
      fFlags(0),
      fpDataSource(nullptr),
      fpContext(other.fpContext),
      fSearchState(0) {
  SetUp();
}

StatNodeImp::~StatNodeImp() {
  // Only the node itself: the subtree goes without any merge of its data.
  StatNodeImp::RemoveChildren(false);
  if (OwnsDataSource()) delete fpDataSource;
  fpDataSource = nullptr;
  for (StatPredictor* predictor : fPredictors) delete predictor;
  fPredictors.clear();
  fWeightedCounts.Free();
}

void StatNodeImp::SetUp() {
  fpParent = nullptr;
  fpDataSource = nullptr;
  fSearchState = 0;
  TakeNodeNumber();
  SettingsView settings(fpContext);
  bool withTest = settings.ValidationMethod() == kTestSample;
  fFlags = withTest ? 0 : kTestFinal;
  if (settings.IsClassification()) {
    int k = settings.ClassCount();
    auto* train = new StatClsInfoImp();
    train->SetClassNumber(k);
    SetClsInfo(0, train);
    if (withTest) {
      auto* test = new StatClsInfoImp();
      test->SetClassNumber(k);
      SetClsInfo(1, test);
    }
    if (settings.HasCaseWeight() && k > 0) fWeightedCounts.SetLength(k);
  } else {
    bool fw = settings.HasFrequencyWeight();
    bool cw = settings.HasCaseWeight();
    auto* train = new StatRegInfoImp();
    train->SetUp(kHistogramBins, fw, cw, 0);
    SetRegInfo(0, train);
    if (withTest) {
      auto* test = new StatRegInfoImp();
      test->SetUp(kHistogramBins, fw, cw, 1);
      SetRegInfo(1, test);
    }
  }
}

void StatNodeImp::TakeNodeNumber() {
  if (fpContext != nullptr) fNodeNumber = fpContext->TakeNodeNumber();
}

int StatNodeImp::GetPredictorCount() const {
  return SettingsView(fpContext).PredictorCount();
}

bool StatNodeImp::IsClassification() const {
  return SettingsView(fpContext).IsClassification();
}

int StatNodeImp::GetDepth() const {
  int depth = 0;
  for (const tree_800::Node* node = fpParent; node != nullptr; node = node->GetParent()) ++depth;
  return depth;
}

const StatNodeImp* StatNodeImp::Root() const {
  return static_cast<const StatNodeImp*>(FindRoot());
}

StatPredictor* StatNodeImp::GetPredictorObject(int i) const {
  return (i >= 0 && static_cast<std::size_t>(i) < fPredictors.size()) ? fPredictors[i] : nullptr;
}

StatClsInfoImp* StatNodeImp::GetStatClsInfo(int sample) const {
  return static_cast<StatClsInfoImp*>(GetClsInfoImp(sample));
}

StatRegInfoImp* StatNodeImp::GetStatRegInfo(int sample) const {
  return static_cast<StatRegInfoImp*>(GetRegInfoImp(sample));
}

int StatNodeImp::UpdateStopFlags() {
  SettingsView settings(fpContext);
  const tree_800::StopRule* stop = settings.Stop();
  double count = GetCount(0);
  if (stop != nullptr) {
    if (GetDepth() >= stop->GetMaxDepth()) fFlags |= MaxDepthReached;
    if (count < stop->GetMinParentCases()) fFlags |= TooFewCases;
    double rootCount = Root()->GetCount(0);
    if (rootCount > 0.0 && count / rootCount < stop->GetMinParentPercent() / 100.0) {
      fFlags |= TooSmallShare;
    }
  }
  bool pure = true;
  if (fIsClassification) {
    const tree_800::PriorsImp* priors = settings.Priors();
    // Priors filter the classes only once they have been fitted to the data.
    bool filter = priors != nullptr && priors->GetCount() > 0;
    const StatClsInfoImp* info = GetStatClsInfo(0);
    int present = 0;
    for (int j = 0; info != nullptr && j < info->GetClassNumber() && present < 2; ++j) {
      if (info->GetClassCount(j) >= 1.0 && (!filter || priors->GetPrior(j) > 0.0)) ++present;
    }
    pure = present < 2;
  } else {
    const StatRegInfoImp* info = GetStatRegInfo(0);
    // The system-missing spread of one record or none is below the tolerance.
    pure = info == nullptr || !(info->GetSpread() >= kTolerance);
  }
  if (pure) fFlags |= Pure;
  return GetStopFlags();
}

int StatNodeImp::CheckChildren() {
  SettingsView settings(fpContext);
  const tree_800::StopRule* stop = settings.Stop();
  if (stop != nullptr) {
    double rootCount = Root()->GetCount(0);
    for (tree_800::Node* child : fChildren) {
      double count = child->GetCount(0);
      if (count < stop->GetMinChildCases()) fFlags |= ChildTooFewCases;
      if (rootCount > 0.0 && count / rootCount < stop->GetMinChildPercent() / 100.0) {
        fFlags |= ChildTooSmallShare;
      }
    }
  }
  return fFlags & (ChildTooFewCases | ChildTooSmallShare);
}

void StatNodeImp::SetDataSource(dqg_800::NodeDataSource* source, bool owned) {
  if (source != fpDataSource && OwnsDataSource()) delete fpDataSource;
  fpDataSource = source;
  if (owned) {
    if ((fFlags & kOwnsDerivingSource) == 0) fFlags |= kOwnsSharedSource;
  } else {
    fFlags &= ~(kOwnsSharedSource | kOwnsDerivingSource);
  }
}

void StatNodeImp::AddSplit(SplitRuleImp* rule, bool resort) {
  if (rule == nullptr) return;
  if (!rule->HasOrigin(kOriginSearch)) {
    auto given = std::remove_if(fSplits.begin(), fSplits.end(), [](SplitRuleImp* r) {
      if (r->HasOrigin(kOriginSearch)) return false;
      delete r;
      return true;
    });
    fSplits.erase(given, fSplits.end());
  }
  fSplits.insert(fSplits.begin(), rule);
  if (resort) SortSplits();
}

void StatNodeImp::SortSplits() {
  RankSort(fSplits, [](const SplitRuleImp* a, const SplitRuleImp* b) {
    bool hostA = a->HasOrigin(kOriginHost);
    bool hostB = b->HasOrigin(kOriginHost);
    if (hostA != hostB) return hostA;
    double ia = a->GetStatistic(tree_800::ImprovementStatistic);
    double ib = b->GetStatistic(tree_800::ImprovementStatistic);
    if (!RankEqual(ia, ib)) return ia > ib;
    return a->GetVariable() < b->GetVariable();
  });
}

void StatNodeImp::TrimSplits() {
  int keep = SettingsView(fpContext).MaxCompetitors();
  if (!fSplits.empty() && fSplits.front()->HasOrigin(kOriginHost)) ++keep;
  DeleteFrom(fSplits, static_cast<std::size_t>(std::max(keep, 0)));
}

void StatNodeImp::AddSurrogate(SplitRuleImp* rule) {
  if (rule != nullptr) fSurrogates.insert(fSurrogates.begin(), rule);
}

void StatNodeImp::SortSurrogates() {
  RankSort(fSurrogates, [](const SplitRuleImp* a, const SplitRuleImp* b) {
    double sa = a->GetStatistic(tree_800::AssociationStatistic);
    double sb = b->GetStatistic(tree_800::AssociationStatistic);
    if (!RankEqual(sa, sb)) return sa > sb;
    if (a->HasStatistic(tree_800::ImprovementStatistic) &&
        b->HasStatistic(tree_800::ImprovementStatistic)) {
      double ia = a->GetStatistic(tree_800::ImprovementStatistic);
      double ib = b->GetStatistic(tree_800::ImprovementStatistic);
      if (!RankEqual(ia, ib)) return ia > ib;
    }
    return a->GetVariable() < b->GetVariable();
  });
}

void StatNodeImp::TrimSurrogates() {
  DeleteFrom(fSurrogates,
             static_cast<std::size_t>(std::max(SettingsView(fpContext).MaxSurrogates(), 0)));
}

void StatNodeImp::MakeChildren(const SplitRuleImp* rule) {
  const SplitRuleImp* first = fSplits.empty() ? nullptr : fSplits.front();
  if (rule == nullptr) rule = first;
  if (rule == nullptr) return;
  int n = rule->GetChildCount();
  if (rule == first && rule->GetMissingChild() == -1 && rule->GetMajorityChild() == -1) ++n;
  for (int i = 0; i < n; ++i) {
    StatNodeImp* child = CreateChild();
    child->fpParent = this;
    fChildren.push_back(child);
    if (fpDataSource == nullptr) continue;
    if ((fFlags & kOwnsDerivingSource) == 0) {
      child->SetDataSource(fpDataSource, false);
    } else {
      // The child derives sources for its own children in turn.
      child->fFlags |= kOwnsDerivingSource;
      child->SetDataSource(fpDataSource->MakeChild(), true);
    }
  }
}

bool StatNodeImp::ReorderChildren(const std::vector<int>& permutation) {
  std::size_t n = fChildren.size();
  if (permutation.size() != n) return false;
  std::vector<tree_800::Node*> reordered(n, nullptr);
  for (std::size_t i = 0; i < n; ++i) {
    int p = permutation[i];
    if (p < 0 || static_cast<std::size_t>(p) >= n || reordered[p] != nullptr) return false;
    reordered[p] = fChildren[i];
  }
  if (!fSplits.empty()) fSplits.front()->Renumber(permutation);
  for (SplitRuleImp* surrogate : fSurrogates) surrogate->Renumber(permutation);
  fChildren = reordered;
  return true;
}

bool StatNodeImp::RemoveChildren(bool asLeaf) {
  if (asLeaf && !fChildren.empty() && !OwnsDataSource()) {
    std::vector<dqg_800::NodeDataSource*> sources;
    CollectLeafSources(this, sources);
    if (!sources.empty()) {
      dqg_800::NodeDataSource* merged = MergeSources(sources);
      // The subtree stays as it was when its data cannot be gathered.
      if (merged == nullptr) return false;
      SetDataSource(merged, true);
    }
  }
  fSearchState = kSearchPrimaryKnown;
  if (asLeaf) {
    auto given = std::remove_if(fSplits.begin(), fSplits.end(), [](SplitRuleImp* r) {
      if (r->HasOrigin(kOriginSearch)) return false;
      delete r;
      return true;
    });
    fSplits.erase(given, fSplits.end());
    SortSplits();
    for (StatPredictor* predictor : fPredictors) predictor->ClearDone(kSurrogateRole);
  }
  return tree_800::NodeImp::RemoveChildren(asLeaf);
}

void StatNodeImp::AddTrainingCase(double y, double f, double w) {
  if (fIsClassification) {
    int j = static_cast<int>(y);
    StatClsInfoImp* info = GetStatClsInfo(0);
    if (info != nullptr && info->AddCase(j, f) && SettingsView(fpContext).HasCaseWeight()) {
      fWeightedCounts.Add(j, w * f);
    }
    return;
  }
  StatRegInfoImp* info = GetStatRegInfo(0);
  if (info == nullptr) return;
  if (fpParent == nullptr) {
    // The root learns the range now; its histogram is filled once the range is known.
    if (fpContext != nullptr) fpContext->WidenTargetRange(y);
  } else if (fpContext != nullptr) {
    info->AddBin(
        StatRegInfoImp::BinOf(y, fpContext->fTargetLow, fpContext->fTargetHigh, kHistogramBins), f);
  }
  info->AddCase(y, f, w);
}

void StatNodeImp::AddTrainingCase(const dqg_800::Observation& observation) {
  AddTrainingCase(observation.GetTarget(), observation.GetFrequencyWeight(),
                  observation.GetCaseWeight());
}

void StatNodeImp::AddTestCase(double target, double frequency) {
  if (fIsClassification) {
    StatClsInfoImp* test = GetStatClsInfo(1);
    const StatClsInfoImp* train = GetStatClsInfo(0);
    if (test == nullptr || train == nullptr) return;
    // A NaN or out-of-range code must not reach the cast.
    if (!(target >= 0.0 && target < train->GetClassNumber())) return;
    test->AddCase(static_cast<int>(target), frequency);
    return;
  }
  StatRegInfoImp* test = GetStatRegInfo(1);
  const StatRegInfoImp* train = GetStatRegInfo(0);
  if (test == nullptr || train == nullptr) return;
  if (fpContext != nullptr) {
    test->AddBin(StatRegInfoImp::BinOf(target, fpContext->fTargetLow, fpContext->fTargetHigh,
                                       kHistogramBins),
                 frequency);
  }
  test->AddCase(target, frequency, 1.0);
  // The test summary keeps predicting the training value.
  test->SetExtra(tree_800::WeightedMean, train->GetPrediction());
}

void StatNodeImp::ResetTestSummary() {
  SettingsView settings(fpContext);
  if (fIsClassification) {
    StatClsInfoImp* test = GetStatClsInfo(1);
    const StatClsInfoImp* train = GetStatClsInfo(0);
    if (test == nullptr) return;
    test->Reset();
    test->SetClassNumber(train != nullptr ? train->GetClassNumber() : settings.ClassCount());
    if (train != nullptr) test->SetPredictedClass(train->GetPredictedClass());
    return;
  }
  StatRegInfoImp* test = GetStatRegInfo(1);
  const StatRegInfoImp* train = GetStatRegInfo(0);
  if (test == nullptr) return;
  test->SetUp(kHistogramBins, settings.HasFrequencyWeight(), settings.HasCaseWeight(), 1);
  if (train != nullptr) test->SetExtra(tree_800::WeightedMean, train->GetPrediction());
}

void StatNodeImp::FinishTestPass() {
  fFlags |= kTestFinal;
  if (!fIsClassification) return;
  StatClsInfoImp* test = GetStatClsInfo(1);
  const StatClsInfoImp* rootTest = Root()->GetStatClsInfo(1);
  const tree_800::PriorsImp* priors = SettingsView(fpContext).Priors();
  if (test == nullptr || rootTest == nullptr || priors == nullptr) return;
  test->SetNodeProbability(
      NodeProbability(*test, *rootTest, priors->GetSet(3), priors->GetSetLength(3)));
}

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
    for (int j = 0; j < k; ++j) {
      nodeWeighted[j] = fWeightedCounts.Get(j);
      rootWeighted[j] = root->fWeightedCounts.Get(j);
    }
  }
  statcom_800::UpdateClassPrediction(*info, *rootInfo, weighted ? nodeWeighted.data() : nullptr,
                                     weighted ? rootWeighted.data() : nullptr, *priors, *costs);
}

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
      int set = sample == 0 ? 1 : 3;
      g = WithinNodeRisk(*info, *rootInfo, priors->GetSet(set), priors->GetSetLength(set),
                         costs->GetMatrix(1));
    }
  } else {
    const tree_800::RegInfoImp* info = GetRegInfoImp(sample);
    if (info != nullptr && root->GetRegInfoImp(sample) != nullptr) g = info->GetSquaredError();
  }
  return NodeRiskShare(a, g);
}

int StatNodeImp::ValidateSplit(const SplitRuleImp& rule) const {
  SettingsView settings(fpContext);
  int variable = rule.GetVariable();
  const StatPredictor* predictor = GetPredictorObject(variable);
  if (variable < 0 || variable >= settings.PredictorCount() || predictor == nullptr) {
    return VxTree_800::kInvalidSplitRule;
  }
  if (predictor->SingleClass()) return VxTree_800::kNothingSplit;
  if (predictor->NoSplit()) return VxTree_800::kPredictorNotUsable;
  int children = rule.GetChildCount();
  if (children == 1) return VxTree_800::kInvalidSplitRule;
  if ((fFlags & Pure) != 0) return VxTree_800::kNothingSplit;
  if (children == 0) return VxTree_800::kSuccess;
  if (children > 2) return VxTree_800::kInvalidSplitRule;
  bool nominal = settings.PredictorLevel(variable) == 0;
  // A rule of the other kind cannot describe this predictor's values.
  if (nominal == rule.IsOrdered()) return VxTree_800::kInvalidSplitRule;
  const StatPredictor* pred = predictor;
  if (nominal) {
    int count = 0;
    if (!pred->GetValueCount(count) || count <= 0) return VxTree_800::kSuccess;
    std::vector<double> categories(static_cast<std::size_t>(count));
    if (!pred->GetValues(categories.data(), count)) return VxTree_800::kSuccess;
    int result = rule.GetMissingChild() < 0 ? VxTree_800::kSuccess : VxTree_800::kInvalidSplitRule;
    std::vector<bool> marked(static_cast<std::size_t>(children), false);
    for (double category : categories) {
      int branch = rule.Route(category);
      if (branch < 0 || branch >= children) {
        result = VxTree_800::kInvalidSplitRule;
      } else {
        marked[branch] = true;
      }
    }
    for (bool m : marked) {
      if (!m) result = VxTree_800::kInvalidSplitRule;
    }
    // The variable's missing code is missing, never a category: a grouping
    // that gave it a child would route those records as a value while every
    // tally of the split counts them as missing.
    if (rule.Route(pred->GetMissingValue()) >= 0) result = VxTree_800::kInvalidSplitRule;
    return result;
  }
  double low = 0.0;
  double high = 0.0;
  if (!pred->GetRange(low, high)) return VxTree_800::kSuccess;
  double bound = static_cast<const tree_800::OSplitRule&>(rule).GetFirstBound();
  if (bound == tree_800::SystemMissing()) return VxTree_800::kInvalidSplitRule;
  if (bound > high - kTolerance || bound < low - kTolerance) return VxTree_800::kInvalidSplitRule;
  return VxTree_800::kSuccess;
}

}  // namespace statcom_800
