// The node's life: construction, the host's questions about its predictors,
// the state machine of its search and the driver's steps (Expand, SplitNode).
#include "cart/cart_node.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#include "cart/class_count_table.h"
#include "cartree/alg_settings.h"
#include "cartree/core_settings.h"
#include "cartree/progress.h"
#include "cartree/status.h"
#include "cartree/stop_rule.h"
#include "foundation/progress_report.h"
#include "foundation/shared_codes.h"
#include "foundation/worker_pool.h"
#include "model/split_rule_imp.h"
#include "statcore/node_data_source.h"
#include "statcore/stat_predictor.h"

namespace cart_800 {

using statcom_800::StatPredictor;
using statcom_800::StopState;
using tree_800::SplitRuleImp;
typedef StatPredictor::Bit Bit;

using VxTree_800::kCrossValidation;
using VxTree_800::kOriginHost;
using VxTree_800::kOriginSearch;

// A null context or missing settings gives a node without predictors, and a negative viewCount
// counts as 0 views. fWalks takes its size from fViewMarks, which works because the class declares
// fViewMarks first.
CartNode::CartNode(statcom_800::TreeContext* context, const ClassCountTable* countTable,
                   ClsEngine* engine, int viewCount)
    : statcom_800::StatNodeImp(context),
      fStartView(0),
      fViewMarks(static_cast<std::size_t>(std::max(viewCount, 0)), kUnread),
      fpCountTable(countTable),
      fpEngine(engine),
      fWalks(fViewMarks.size()),
      fRoutingStartView(0),
      fpDirectoryKeeper(nullptr),
      fpExchange(nullptr) {
  // The root's source derives one source of its own for every child.
  SetFlags(statcom_800::kOwnsDerivingSource);
  tree_800::AlgSettings* settings = context == nullptr ? nullptr : context->fpSettings;
  const int n = settings == nullptr ? 0 : settings->GetCoreSettings()->GetPredictorCount();
  for (int v = 0; v < n; ++v) {
    // The predictor of variable v lands at position v, and the rest of the class relies on that:
    // IsNominal is asked with the position in fPredictors.
    AddPredictor(CartPredictor::Create(*settings, v, countTable, engine, GetStatRegInfo(0), this));
  }
}

// A child takes over what the whole tree shares (count table, templates, engine, exchange) but
// only the number of the view marks and walks, since its own passes fill them. Its branch store
// starts empty, and it has no directory keeper, which only a root gets.
CartNode::CartNode(const CartNode& parent)
    : statcom_800::StatNodeImp(parent),
      fStartView(0),
      fViewMarks(parent.fViewMarks.size(), kUnread),
      fpCountTable(parent.fpCountTable),
      fTemplates(parent.fTemplates),
      fpEngine(parent.fpEngine),
      fWalks(parent.fViewMarks.size()),
      fRoutingStartView(0),
      fpDirectoryKeeper(nullptr),
      fpExchange(parent.fpExchange) {
  // A null predictor is passed on as null, not skipped, so that positions go on matching variable
  // numbers in every descendant.
  for (StatPredictor* p : parent.fPredictors) AddPredictor(p == nullptr ? nullptr : p->Clone());
}

// The base version of RemoveChildren is called by name because the override would also reset the
// source's ownership flags, which matter only for a node that may get new children.
CartNode::~CartNode() {
  // The children's files live in the tree's working directory, which the
  // directory keeper removes: they go first, then this node's own source.
  statcom_800::StatNodeImp::RemoveChildren(false);
  if (OwnsDataSource()) SetDataSource(nullptr, false);
  delete fpDirectoryKeeper;
  fpDirectoryKeeper = nullptr;
}

bool CartNode::GetPredictorRange(int i, double& low, double& high) const {
  const StatPredictor* p = GetPredictorObject(i);
  return p != nullptr && p->GetRange(low, high);
}

// An ordered variable answers false without its predictor being asked, as does a position without
// a predictor.
bool CartNode::GetPredictorValueCount(int i, int& count) const {
  const StatPredictor* p = GetPredictorObject(i);
  return p != nullptr && IsNominal(i) && p->GetValueCount(count);
}

bool CartNode::GetPredictorValues(int i, double* out, int count) const {
  const StatPredictor* p = GetPredictorObject(i);
  return p != nullptr && IsNominal(i) && p->GetValues(out, count);
}

bool CartNode::GetPredictorHasMissing(int i, bool& out) const {
  const StatPredictor* p = GetPredictorObject(i);
  if (p == nullptr) return false;
  out = p->HasMissing();
  return true;
}

// The ownership flags change only when children really went and the source is this node's own. The
// branch store is emptied in either case, because its branches refer to the split that is being
// taken back.
bool CartNode::RemoveChildren(bool asLeaf) {
  const bool removed = statcom_800::StatNodeImp::RemoveChildren(asLeaf);
  // A merged source is this node's own and derives sources for new children.
  if (removed && OwnsDataSource()) {
    ClearFlags(statcom_800::kOwnsSharedSource);
    SetFlags(statcom_800::kOwnsDerivingSource);
  }
  fBranches.Release();
  return removed;
}

statcom_800::StatNodeImp* CartNode::CreateChild() {
  return new CartNode(*this);
}

VxTree_800::WorkerPool& CartNode::Workers() const {
  VxTree_800::WorkerPool* workers = fpContext == nullptr ? nullptr : fpContext->GetWorkers();
  return workers != nullptr ? *workers : VxTree_800::WorkerPool::Inline();
}

// True as soon as one predictor still has work to do in the role. Positions without a predictor
// are passed over, and with orderedOnly the nominal ones are too.
bool CartNode::SomePredictor(int role, bool orderedOnly) const {
  for (std::size_t v = 0; v < fPredictors.size(); ++v) {
    const StatPredictor* p = fPredictors[v];
    if (p == nullptr || (orderedOnly && IsNominal(static_cast<int>(v)))) continue;
    if (!p->IsDone(role)) return true;
  }
  return false;
}

// --- the state machine ------------------------------------------------------------

void CartNode::EnterAndReleaseData(int state) {
  fSearchState = state;
  // Any other state is just recorded. The two final ones drop the branches, but only kSplitDone
  // goes on to give up the data source: a terminal node keeps its records.
  if (state != kSplitDone && state != kTerminal) return;
  fBranches.Release();
  if (state != kSplitDone || fpDataSource == nullptr || !OwnsDataSource()) return;
  if (fpParent != nullptr) {
    // With workers, the files go on the reaper's thread while growth goes on.
    statcom_800::SourceReaper* reaper = fpContext == nullptr ? nullptr : fpContext->GetReaper();
    if (reaper != nullptr) {
      // The flags go before SetDataSource, so that the call merely lets go of a source the reaper
      // now holds. Without a reaper they are still set, and the same call deletes the source here.
      ClearFlags(statcom_800::kOwnsSharedSource | statcom_800::kOwnsDerivingSource);
      reaper->Discard(fpDataSource);
    }
    SetDataSource(nullptr, false);
    return;
  }
  const tree_800::AlgSettings* settings = fpContext->fpSettings;
  // Under cross-validation the root keeps its source, and with it its records, even after its
  // split is done.
  if (settings != nullptr && settings->GetValidationSpec() != nullptr &&
      settings->GetValidationSpec()->GetMethod() == kCrossValidation) {
    return;
  }
  // The root's source made the working directory the children's files are
  // in: it stays, emptied, until the tree goes.
  dqg_800::NodeDataSource* source = fpDataSource;
  // Dropping ownership first keeps SetDataSource from deleting the source, which the local pointer
  // carries on to become the keeper or to be deleted below.
  ClearFlags(statcom_800::kOwnsSharedSource | statcom_800::kOwnsDerivingSource);
  SetDataSource(nullptr, false);
  if (fpDirectoryKeeper == nullptr) {
    fpDirectoryKeeper = source;
    source->OpenAll(true);
    source->CloseAll();
  } else {
    // A keeper from an earlier split already holds the directory, so a later source is not needed,
    // and nothing else would delete it now that the flags are cleared.
    delete source;
  }
}

void CartNode::FinishSearch() {
  // The order matters: sorting brings the best split to the front, where Primary() looks, trimming
  // then cuts the tail, and UpdateStopFlags judges the primary that results. Any stop flag makes
  // the node terminal.
  if (!fSplits.empty()) {
    SortSplits();
    TrimSplits();
  }
  EnterAndReleaseData(UpdateStopFlags() != 0 ? kTerminal : kPrimaryKnown);
}

// Picks the next state from the current one and what the pass left behind. For a node with
// children, three views, surrogates wanted and a primary with missing values, the split runs
// kPrimaryKnown, kSurrogates, kRouteWithSurrogates, kSplitDone; with one view and no missing
// values it goes straight from kPrimaryKnown to kSplitDone.
void CartNode::Transition() {
  const bool fed = (fFlags & (kFeedSearch | kFeedSurrogates)) != 0;
  switch (fSearchState) {
    case kNew: {
      bool ordered = false;
      for (std::size_t v = 0; v < fPredictors.size(); ++v) {
        if (fPredictors[v] != nullptr && !IsNominal(static_cast<int>(v))) ordered = true;
      }
      // A predictor that still needs its tally comes first. Without one, a node that has only
      // nominal predictors has no sorted view to search and finishes at once.
      if (SomePredictor(Bit::RoleTally, false)) {
        fSearchState = kTally;
      } else if (!ordered) {
        FinishSearch();
      } else {
        fSearchState = kSearch;
      }
      break;
    }
    case kTally:
    case kSearch:
      // A pass no predictor took part in cannot bring the search further.
      if (fed && SomePredictor(Bit::RoleSearch, true)) {
        fSearchState = kSearch;
      } else {
        FinishSearch();
      }
      break;
    case kPrimaryKnown:
      if (fChildren.empty()) {
        EnterAndReleaseData(kTerminal);
      } else if (GetViewCount() > 1) {
        // Surrogates still have to be fed from the other views. With a single view there is
        // nothing more to read, so they are ranked right here.
        fSearchState = kSurrogates;
      } else {
        SortSurrogates();
        TrimSurrogates();
        EnterAndReleaseData(SurrogatesWanted() && PrimaryHasMissing() ? kRouteWithSurrogates
                                                                      : kSplitDone);
      }
      break;
    case kSurrogates:
      SortSurrogates();
      TrimSurrogates();
      if (fChildren.empty()) {
        EnterAndReleaseData(kTerminal);
      } else {
        EnterAndReleaseData(SurrogatesWanted() && PrimaryHasMissing() ? kRouteWithSurrogates
                                                                      : kSplitDone);
      }
      break;
    case kRouteWithSurrogates:
      EnterAndReleaseData(fChildren.empty() ? kTerminal : kSplitDone);
      break;
    default:
      break;
  }
}

int CartNode::UpdateStopFlags() {
  statcom_800::StatNodeImp::UpdateStopFlags();
  const SplitRuleImp* primary = Primary();
  const tree_800::AlgSettings* settings = fpContext == nullptr ? nullptr : fpContext->fpSettings;
  const tree_800::StopRule* rule = settings == nullptr ? nullptr : settings->GetStopRule();
  if (primary == nullptr) {
    // The flag is added to those the base class worked out. A minimum change of 0.01 rejects a
    // searched primary that improves by 0.008 but keeps one that improves by exactly 0.01. A
    // host's rule is not held to the minimum, since its origin is not the search.
    fFlags |= statcom_800::NoUsefulSplit;
  } else if (primary->HasOrigin(kOriginSearch) && rule != nullptr &&
             rule->GetMinImpurityChange() > primary->GetStatistic(tree_800::ImprovementStatistic)) {
    fFlags |= statcom_800::NoUsefulSplit;
  }
  return GetStopFlags();
}

// --- the driver's steps -------------------------------------------------------------

int CartNode::Expand(StopState& stop, tree_800::ProgressListener* listener,
                     statcom_800::TreeProgressReport* report, const SplitRuleImp* givenRule) {
  if (stop.Poll() != 0) return VxTree_800::kInterrupted;
  if ((fFlags & statcom_800::Pure) != 0) return VxTree_800::kNothingSplit;
  if (givenRule != nullptr) {
    bool matched = false;
    for (const SplitRuleImp* r : fSplits) {
      const int c = r->Compare(*givenRule);
      // A result of 1 is accepted only when the given rule names no children of its own; otherwise
      // the rules must compare equal.
      if (c == 0 || (c == 1 && givenRule->GetChildCount() == 0)) {
        SplitRuleImp* copy = r->Clone();
        // The copy counts as the host's, which exempts it from the minimum improvement in
        // UpdateStopFlags.
        copy->SetOrigin(kOriginHost);
        AddSplit(copy, true);
        matched = true;
        // The loop has to end here, because AddSplit changes the list it is walking through.
        break;
      }
    }
    // The named rollback of a host's rule the search did not find: the
    // search starts again for the rule's variable.
    if (!matched) fSearchState = IsNominal(givenRule->GetVariable()) ? kTally : kSearch;
  }
  int result = VxTree_800::kSuccess;
  // Too many categories does not end the search. The code is remembered, as only a nonzero result
  // replaces it, and is returned once the primary is known; any other nonzero code stops the loop.
  while ((result == VxTree_800::kSuccess || result == VxTree_800::kTooManyCategoriesInNode) &&
         fSearchState < kPrimaryKnown) {
    const int r = RunPass(stop, listener, report, givenRule, false);
    if (r != 0) result = r;
  }
  // With a host's rule the node counts as ready to split however the search ended, even if
  // FinishSearch made it terminal, so that SplitNode does not turn it away.
  if (givenRule != nullptr) fSearchState = kPrimaryKnown;
  return result;
}

void CartNode::PrepareSplit() {
  // Calling this before SplitNode is optional: SplitNode makes children only when there are none,
  // so those made here keep their numbers.
  if (fSearchState != kTerminal && !fSplits.empty() && fChildren.empty()) MakeChildren();
}

int CartNode::SplitNode(StopState& stop, tree_800::ProgressListener* listener,
                        statcom_800::TreeProgressReport* report, bool hostGiven) {
  if (fSearchState == kTerminal) return VxTree_800::kNothingSplit;
  if (fSplits.empty()) {
    EnterAndReleaseData(kTerminal);
    return VxTree_800::kNothingSplit;
  }
  if (fChildren.empty()) MakeChildren();
  int result = VxTree_800::kSuccess;
  // A pass that cannot read or write its data throws; the children made so
  // far go, and the node is the leaf it was before the split began: the
  // named rollback to kPrimaryKnown, also on an interrupted split.
  try {
    while (fSearchState < kSplitDone &&
           (result == VxTree_800::kSuccess || result == VxTree_800::kTooManyCategoriesInNode)) {
      if (stop.Poll() != 0) {
        result = VxTree_800::kInterrupted;
        break;
      }
      const int r = RunPass(stop, listener, report, nullptr, hostGiven);
      if (r != 0) result = r;
    }
    // Only a finished split expands its children; a node that became terminal on the way skips
    // this.
    if (result != VxTree_800::kInterrupted && fSearchState == kSplitDone) {
      // The children finish their searches unstopped; a view of theirs that
      // cannot be read fails the split as the node's own would.
      StopState children;
      // The children's return codes are not looked at. Only a failed write ends the loop early,
      // and it is then handed to the caller's stop state and treated as an interruption, which
      // takes the whole split back below.
      for (std::size_t i = 0; i < fChildren.size() && !children.WriteFailed(); ++i)
        Child(i)->Expand(children, listener, report, nullptr);
      if (children.WriteFailed()) {
        stop.Request(StopState::kWriteFailed);
        stop.Poll();
        result = VxTree_800::kInterrupted;
      }
    }
  } catch (...) {
    // The state is reset after the children are gone, so that a later SplitNode starts again from
    // the known primary. The exception then goes on to the caller.
    RemoveChildren(true);
    fSearchState = kPrimaryKnown;
    throw;
  }
  if (result == VxTree_800::kInterrupted) {
    RemoveChildren(true);
    fSearchState = kPrimaryKnown;
    return result;
  }
  // Reached only by a split that was not interrupted, so the report does not count one that was
  // taken back. The listener hears nothing without a report.
  if (report != nullptr) {
    report->NodeDone();
    if (listener != nullptr) listener->OnProgress(report);
  }
  return result;
}

}  // namespace cart_800
