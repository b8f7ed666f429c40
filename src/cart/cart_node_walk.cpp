// The walk of one observation down the nodes a pass feeds: what it does at
// each node is worked out once per view (ViewWalk, cart/view_walk.h) before
// the view is read, and Observe follows it record by record.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "cart/cart_node.h"
#include "foundation/shared_codes.h"
#include "model/split_rule_imp.h"
#include "statcore/node_data_source.h"
#include "statcore/node_data_view.h"
#include "statcore/stat_reg_info_imp.h"
#include "storage/observation.h"
#include "storage/view_template.h"

namespace cart_800 {

namespace {

// Position of variable v among the predictor columns of a view, -1 when the
// view does not hold it.
int ColumnOf(const dqg_800::ViewTemplate& t, int v) {
  const std::vector<std::int32_t>& codes = t.GetPredictorCodes();
  for (std::size_t j = 0; j < codes.size(); ++j) {
    if (codes[j] == v + 1) return static_cast<int>(j);
  }
  return -1;
}

}  // namespace

void CartNode::PrepareWalks(int d) {
  // Branch columns: the primary's and, with surrogates, every surrogate's. A
  // view that lacks one of them reads the branches the start view stored.
  std::vector<int> columns;
  bool complete = false;
  if ((fFlags & (kComputeBranch | kUseSurrogates | kBranchById)) != 0 && Primary() != nullptr) {
    const dqg_800::ViewTemplate& t = *Template(d);
    columns.push_back(ColumnOf(t, Primary()->GetVariable()));
    if ((fFlags & kUseSurrogates) != 0) {
      for (const tree_800::SplitRuleImp* s : fSurrogates)
        columns.push_back(ColumnOf(t, s->GetVariable()));
    }
    complete = std::find(columns.begin(), columns.end(), -1) == columns.end();
    if (complete) {
      ClearFlags(kBranchById);
    } else {
      SetFlags(kBranchById);
    }
    // Only the start view stores: the views after it read.
    if (d != fStartView) ClearFlags(kStoreBranch);
  }
  fWalks[static_cast<std::size_t>(d)] = MakeWalk(d, complete ? &columns : nullptr);
  if (fWalks[static_cast<std::size_t>(d)].route) {
    for (std::size_t c = 0; c < fChildren.size(); ++c) Child(c)->PrepareFilledWalks(d);
  }
}

void CartNode::PrepareFilledWalks(int d) {
  fWalks[static_cast<std::size_t>(d)] = MakeWalk(d, nullptr);
  if (fWalks[static_cast<std::size_t>(d)].route) {
    for (std::size_t c = 0; c < fChildren.size(); ++c) Child(c)->PrepareFilledWalks(d);
  }
}

ViewWalk CartNode::MakeWalk(int d, const std::vector<int>* columns) const {
  const std::int32_t flags = fFlags;
  ViewWalk w;
  w.write = (flags & kWriteToViews) != 0;
  // The summary counts each observation once, in the start view.
  w.summarise = (flags & kAddToSummary) != 0 && d == fStartView;
  w.histogram = !w.summarise && (flags & kAddToHistogram) != 0;
  if ((flags & kBranchById) != 0) {
    w.branching = ViewWalk::kByStore;
  } else if ((flags & (kComputeBranch | kUseSurrogates)) != 0 && Primary() != nullptr &&
             columns != nullptr) {
    w.branching = ViewWalk::kByRule;
    w.surrogates = (flags & kUseSurrogates) != 0;
    w.store = (flags & kStoreBranch) != 0;
    w.columns = *columns;
  }
  if ((flags & (kFeedSearch | kFeedSurrogates)) != 0) w.feeds = FeedsOf(*Template(d), fPredictors);
  w.route = (flags & kRouteToChildren) != 0 && !fChildren.empty();
  return w;
}

void CartNode::AddToHistogram(const dqg_800::Observation& obs) {
  statcom_800::StatRegInfoImp* info = GetStatRegInfo(0);
  if (info == nullptr || fpContext == nullptr) return;
  info->AddBin(
      statcom_800::StatRegInfoImp::BinOf(obs.GetTarget(), fpContext->fTargetLow,
                                         fpContext->fTargetHigh, VxTree_800::kHistogramBins),
      obs.GetFrequencyWeight());
}

void CartNode::Observe(dqg_800::Observation& obs, int view) {
  const auto v = static_cast<std::size_t>(view);
  CartNode* n = this;
  for (;;) {
    const ViewWalk& w = n->fWalks[v];
    if (w.write) n->fpDataSource->GetView(view)->Write(obs);
    if (w.summarise) {
      n->AddTrainingCase(obs);
    } else if (w.histogram) {
      n->AddToHistogram(obs);
    }
    int b = -1;
    if (w.branching == ViewWalk::kByStore) {
      b = n->fBranches.Get(obs.GetID());
    } else if (w.branching == ViewWalk::kByRule) {
      b = n->BranchByRule(obs, w);
    }
    if (!w.feeds.empty()) {
      double* values = obs.GetValues();
      const double target = obs.GetTarget();
      const double weight = obs.GetFrequencyWeight() * obs.GetCaseWeight();
      for (const PredictorFeed& f : w.feeds) {
        FeedValue(*f.predictor, f.kind, values[f.position], target, weight, b);
      }
    }
    if (!w.route) return;
    n = n->Child(n->ChildOf(b));
  }
}

}  // namespace cart_800
