// The node as the growth sees it (stat_node_imp.h): construction, the
// questions about the tree and the node, the stop flags, the data source
// and the children. The split lists and the summaries have files of their own.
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
#include "statcore/settings_view.h"
#include "statcore/stat_predictor.h"
#include "statcore/summary_functions.h"
#include "storage/observation.h"

namespace statcom_800 {

namespace {

using tree_800::SplitRuleImp;

using VxTree_800::kHistogramBins;
using VxTree_800::kOriginSearch;
using VxTree_800::kTestSample;
using VxTree_800::kTolerance;

// A new source holding the data of `sources` in order, or null when the merge fails.
dqg_800::NodeDataSource* MergeSources(const std::vector<dqg_800::NodeDataSource*>& sources) {
  // Declared outside the try so that a source already made is deleted both when MergeFrom returns
  // nonzero and when it throws. The list must not be empty, because front() is taken unchecked.
  dqg_800::NodeDataSource* merged = nullptr;
  try {
    merged = sources.front()->MakeChild();
    if (merged->MergeFrom(sources) == 0) return merged;
  } catch (...) {
  }
  delete merged;
  return nullptr;
}

// Walks the subtree depth first in child order, which fixes the order in which MergeSources joins
// the data. A node without children contributes its own source.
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

// Takes only the context from other; the flags, summaries and node number are made anew by SetUp.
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
  fWeightedSums.clear();
}

// Reads fpContext, so both constructors set that before calling.
void StatNodeImp::SetUp() {
  fpParent = nullptr;
  fpDataSource = nullptr;
  fSearchState = 0;
  TakeNodeNumber();
  SettingsView settings(fpContext);
  bool withTest = settings.ValidationMethod() == kTestSample;
  // Assigned, not or-ed: every stop flag and ownership mark starts cleared.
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
    // Without case weights both weighted arrays stay empty, and ImportTrainSummary leaves them
    // alone when no part brings any.
    if (settings.HasCaseWeight() && k > 0) {
      fWeightedCounts.SetLength(k);
      fWeightedSums.assign(static_cast<std::size_t>(k), VxTree_800::ExactSum());
    }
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

// The root has depth 0 and its children depth 1.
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

// The cast is unchecked; it holds because SetUp fills these slots with StatClsInfoImp objects.
// Sample 1 is filled only when the settings ask for a test sample.
StatClsInfoImp* StatNodeImp::GetStatClsInfo(int sample) const {
  return static_cast<StatClsInfoImp*>(GetClsInfoImp(sample));
}

StatRegInfoImp* StatNodeImp::GetStatRegInfo(int sample) const {
  return static_cast<StatRegInfoImp*>(GetRegInfoImp(sample));
}

// Flags are only added here, so one set earlier stays in the result until ClearFlags removes it,
// even if its condition no longer holds.
int StatNodeImp::UpdateStopFlags() {
  SettingsView settings(fpContext);
  const tree_800::StopRule* stop = settings.Stop();
  double count = GetCount(0);
  if (stop != nullptr) {
    // Reaching the limit is enough: with a maximum of 5, a node at depth 5 is not open.
    if (GetDepth() >= stop->GetMaxDepth()) fFlags |= MaxDepthReached;
    if (count < stop->GetMinParentCases()) fFlags |= TooFewCases;
    double rootCount = Root()->GetCount(0);
    // The share is taken of the root, not of the parent. With 1000 root cases and a minimum of 2
    // percent, 15 cases give 0.015 and set the flag, while 20 give 0.02 and do not.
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
    // Counting ends at the second class found, as two already make the node impure. Class counts
    // of 40, 0.5 and 0 leave one present, so the node is pure.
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

// Needs the children's training counts to be filled. The flags go on this node, not on the child
// that is too small, and bits from an earlier call are returned too.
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
  // Ownership must be tested before the marks change below. Passing the current source again
  // deletes nothing and only changes who owns it.
  if (source != fpDataSource && OwnsDataSource()) delete fpDataSource;
  fpDataSource = source;
  if (owned) {
    if ((fFlags & kOwnsDerivingSource) == 0) fFlags |= kOwnsSharedSource;
  } else {
    fFlags &= ~(kOwnsSharedSource | kOwnsDerivingSource);
  }
}

void StatNodeImp::MakeChildren(const SplitRuleImp* rule) {
  const SplitRuleImp* first = fSplits.empty() ? nullptr : fSplits.front();
  if (rule == nullptr) rule = first;
  if (rule == nullptr) return;
  int n = rule->GetChildCount();
  // The node's first candidate gets one more child when it names neither a missing child nor a
  // majority child: two branches then make three children. Other rules get just their own count.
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
      // The deriving mark must be set before this call, or SetDataSource would mark the source as
      // shared and the child would pass it on instead of deriving new ones.
      child->SetDataSource(fpDataSource->MakeChild(), true);
    }
  }
}

// For children A, B, C the permutation 2, 0, 1 gives B, C, A.
bool StatNodeImp::ReorderChildren(const std::vector<int>& permutation) {
  std::size_t n = fChildren.size();
  if (permutation.size() != n) return false;
  std::vector<tree_800::Node*> reordered(n, nullptr);
  for (std::size_t i = 0; i < n; ++i) {
    int p = permutation[i];
    // A slot already filled means a repeated position. The work is done on a local list, so
    // returning here leaves the node untouched.
    if (p < 0 || static_cast<std::size_t>(p) >= n || reordered[p] != nullptr) return false;
    reordered[p] = fChildren[i];
  }
  // The first split and the surrogates refer to children by position and must move with them; the
  // other candidates keep their numbering.
  if (!fSplits.empty()) fSplits.front()->Renumber(permutation);
  for (SplitRuleImp* surrogate : fSurrogates) surrogate->Renumber(permutation);
  fChildren = reordered;
  return true;
}

bool StatNodeImp::RemoveChildren(bool asLeaf) {
  // Gathering must come before the base class removes the children, since it reads their sources.
  // A node that owns a source keeps that one.
  if (asLeaf && !fChildren.empty() && !OwnsDataSource()) {
    std::vector<dqg_800::NodeDataSource*> sources;
    CollectLeafSources(this, sources);
    if (!sources.empty()) {
      dqg_800::NodeDataSource* merged = MergeSources(sources);
      // The subtree stays as it was when its data cannot be gathered.
      if (merged == nullptr) return false;
      // This node owned nothing, so the old pointer is replaced without a delete, and children
      // made later share the merged source.
      SetDataSource(merged, true);
    }
  }
  fSearchState = kSearchPrimaryKnown;
  if (asLeaf) {
    // The test deletes each rule that did not come from the search, so the erase has to follow at
    // once: the tail may still hold pointers to deleted rules.
    auto given = std::remove_if(fSplits.begin(), fSplits.end(), [](SplitRuleImp* r) {
      if (r->HasOrigin(kOriginSearch)) return false;
      delete r;
      return true;
    });
    fSplits.erase(given, fSplits.end());
    SortSplits();
    // The surrogate role counts as not done again, while the search state set above keeps the
    // primary as known.
    for (StatPredictor* predictor : fPredictors)
      predictor->ClearDone(StatPredictor::Bit::RoleSurrogate);
  }
  return tree_800::NodeImp::RemoveChildren(asLeaf);
}

}  // namespace statcom_800
