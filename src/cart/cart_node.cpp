#include "cart/cart_node.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <vector>

#include "cart/class_count_table.h"
#include "cartree/alg_settings.h"
#include "cartree/core_settings.h"
#include "cartree/progress.h"
#include "cartree/status.h"
#include "cartree/stop_rule.h"
#include "cartree/variable_settings.h"
#include "foundation/progress_report.h"
#include "foundation/shared_codes.h"
#include "foundation/worker_pool.h"
#include "model/o_split_rule.h"
#include "model/settings_queries.h"
#include "model/split_rule_imp.h"
#include "statcore/node_data_source.h"
#include "statcore/node_data_view.h"
#include "statcore/node_data_view_iterator.h"
#include "statcore/stat_predictor.h"
#include "statcore/stat_reg_info_imp.h"
#include "storage/observation.h"
#include "storage/view_template.h"

namespace cart_800 {

using statcom_800::StatPredictor;
using statcom_800::StopState;
using tree_800::SplitRuleImp;
typedef StatPredictor::Bit Bit;

namespace {

using VxTree_800::kCrossValidation;
using VxTree_800::kHistogramBins;
using VxTree_800::kOriginHost;
using VxTree_800::kOriginSearch;

// Position of variable v among the predictor columns of a view, -1 when the
// view does not hold it.
int ColumnOf(const dqg_800::ViewTemplate& t, int v) {
  const std::vector<std::int32_t>& codes = t.GetPredictorCodes();
  for (std::size_t j = 0; j < codes.size(); ++j) {
    if (codes[j] == v + 1) return static_cast<int>(j);
  }
  return -1;
}

// Where a view's records hold their weights, target and id, read from the
// template once per view.
struct RecordLayout {
  explicit RecordLayout(const dqg_800::ViewTemplate& t)
      : target(t.GetTargetPosition()),
        frequency(t.GetFrequencyWeightPosition()),
        caseWeight(t.GetCaseWeightPosition()),
        id(t.GetIdPosition()),
        columns(t.GetColumnCount()) {}
  // FW x CW, as the observation's own getters give them.
  double Weight(const double* r) const {
    return (frequency < 0 ? 1.0 : r[frequency]) * (caseWeight < 0 ? 1.0 : r[caseWeight]);
  }
  std::int32_t Id(const double* r) const { return id < 0 ? -1 : static_cast<std::int32_t>(r[id]); }
  std::int32_t target;
  std::int32_t frequency;
  std::int32_t caseWeight;
  std::int32_t id;
  std::int32_t columns;
};

// Calls f with the predictor kind as a compile-time constant, for the loops
// made for one kind.
template <typename F>
void WithKind(PredictorKind kind, F f) {
  using K = PredictorKind;
  switch (kind) {
    case K::kClsOrd:
      f(std::integral_constant<K, K::kClsOrd>());
      break;
    case K::kRegOrd:
      f(std::integral_constant<K, K::kRegOrd>());
      break;
    case K::kClsCat:
      f(std::integral_constant<K, K::kClsCat>());
      break;
    case K::kRegCat:
      f(std::integral_constant<K, K::kRegCat>());
      break;
  }
}

// How many records ahead a loop asks for the branch entry it will look up.
constexpr std::int32_t kPrefetchAhead = 8;

// Hands step(values, branch) every record of the view, read in place a block
// at a time, with the branch its id has in the branch store (-1 without one).
template <typename Step>
void ForEachRecord(dqg_800::NodeDataViewIterator& it, const RecordLayout& layout,
                   const BranchStore* branches, Step step) {
  const std::ptrdiff_t columns = layout.columns;
  std::int32_t count = 0;
  while (double* block = it.NextRecords(count)) {
    if (branches == nullptr) {
      for (std::int32_t i = 0; i < count; ++i) step(block + i * columns, -1);
      continue;
    }
    for (std::int32_t k = 0; k < std::min(count, kPrefetchAhead); ++k)
      branches->Prefetch(layout.Id(block + k * columns));
    for (std::int32_t i = 0; i < count; ++i) {
      double* values = block + i * columns;
      if (i + kPrefetchAhead < count)
        branches->Prefetch(layout.Id(values + kPrefetchAhead * columns));
      step(values, branches->Get(layout.Id(values)));
    }
  }
}

// The records of a view fed to one predictor of kind K: the kind is fixed at
// compile time, so each record costs its value loads and the predictor's
// step. branches: the branch store to look records up in by id, or null for
// none.
template <PredictorKind K>
void FeedAll(dqg_800::NodeDataViewIterator& it, const PredictorFeed& f,
             const BranchStore* branches) {
  const RecordLayout layout(*it.Current()->GetTemplate());
  CartPredictor& predictor = *f.predictor;
  const std::int32_t position = f.position;
  ForEachRecord(it, layout, branches, [&](double* values, int b) {
    FeedValue(predictor, K, values[position], values[layout.target], layout.Weight(values), b);
  });
}

// What a child does with a record its parent routes to it in a pass over a
// sorted view: write it to its view (if view is set) and feed it to the one
// predictor bound to the view (if predictor is set).
struct RouteTarget {
  dqg_800::NodeDataView* view = nullptr;
  CartPredictor* predictor = nullptr;
  std::int32_t position = 0;
};

// The records of a view routed by their stored branch: fed to the parent's
// one predictor of the view (parentFeed, or none), then written and fed by
// the child of the branch (targets[fallback] for a record without one), in
// the order of the general walk. K: the kind of the children's predictor.
template <PredictorKind K>
void RouteAll(dqg_800::NodeDataViewIterator& it, const BranchStore& branches,
              const PredictorFeed* parentFeed, const std::vector<RouteTarget>& targets,
              int fallback) {
  const dqg_800::ViewTemplate& t = *it.Current()->GetTemplate();
  const RecordLayout layout(t);
  dqg_800::Observation record(&t);
  const int count = static_cast<int>(targets.size());
  ForEachRecord(it, layout, &branches, [&](double* values, int b) {
    const double target = values[layout.target];
    const double weight = layout.Weight(values);
    if (parentFeed != nullptr) {
      FeedValue(*parentFeed->predictor, parentFeed->kind, values[parentFeed->position], target,
                weight, b);
    }
    const RouteTarget& to = targets[static_cast<std::size_t>(b < 0 || b >= count ? fallback : b)];
    if (to.view != nullptr) {
      record.Borrow(reinterpret_cast<const char*>(values));
      to.view->Write(record);
    }
    if (to.predictor != nullptr)
      FeedValue(*to.predictor, K, values[to.position], target, weight, -1);
  });
}

}  // namespace

CartNode::CartNode(statcom_800::TreeContext* context, const ClassCountTable* countTable,
                   ClsEngine* engine, int viewCount)
    : statcom_800::StatNodeImp(context),
      fStartView(0),
      fViewMarks(static_cast<std::size_t>(std::max(viewCount, 0)), kUnread),
      fpCountTable(countTable),
      fpEngine(engine),
      fRoutingStartView(0),
      fpDirectoryKeeper(nullptr) {
  // The root's source derives one source of its own for every child.
  SetFlags(statcom_800::kOwnsDerivingSource);
  tree_800::AlgSettings* settings = context == nullptr ? nullptr : context->fpSettings;
  const int n = settings == nullptr ? 0 : settings->GetCoreSettings()->GetPredictorCount();
  for (int v = 0; v < n; ++v) {
    AddPredictor(CartPredictor::Create(*settings, v, countTable, engine, GetStatRegInfo(0)));
  }
}

CartNode::CartNode(const CartNode& parent)
    : statcom_800::StatNodeImp(parent),
      fStartView(0),
      fViewMarks(parent.fViewMarks.size(), kUnread),
      fpCountTable(parent.fpCountTable),
      fTemplates(parent.fTemplates),
      fpEngine(parent.fpEngine),
      fRoutingStartView(0),
      fpDirectoryKeeper(nullptr) {
  for (StatPredictor* p : parent.fPredictors) AddPredictor(p == nullptr ? nullptr : p->Clone());
}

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

// --- settings questions -------------------------------------------------------

bool CartNode::SurrogatesWanted() const {
  const tree_800::AlgSettings* s = fpContext == nullptr ? nullptr : fpContext->fpSettings;
  return s != nullptr && tree_800::SurrogateLimitOf(*s) > 0;
}

bool CartNode::HasMainView() const {
  return !fTemplates.empty() && fTemplates[0]->GetSortPosition() < 0;
}

bool CartNode::IsNominal(int v) const {
  const tree_800::AlgSettings* s = fpContext == nullptr ? nullptr : fpContext->fpSettings;
  if (s == nullptr || v < 0 || v >= s->GetCoreSettings()->GetPredictorCount()) return false;
  return tree_800::PredictorLevel(*s, v) == tree_800::Nominal;
}

int CartNode::SortedView(int v) const {
  if (IsNominal(v)) return 0;
  const tree_800::AlgSettings* s = fpContext == nullptr ? nullptr : fpContext->fpSettings;
  if (s == nullptr) return 0;
  int view = tree_800::OrderedPredictorCount(*s, v + 1);
  if (!HasMainView()) --view;
  return std::max(view, 0);
}

bool CartNode::PrimaryHasMissing() const {
  const SplitRuleImp* primary = Primary();
  if (primary == nullptr) return false;
  const StatPredictor* p = GetPredictorObject(primary->GetVariable());
  return p != nullptr && p->HasMissing();
}

bool CartNode::SomePredictor(int role, bool orderedOnly) const {
  for (std::size_t v = 0; v < fPredictors.size(); ++v) {
    const StatPredictor* p = fPredictors[v];
    if (p == nullptr || (orderedOnly && IsNominal(static_cast<int>(v)))) continue;
    if (!p->IsDone(role)) return true;
  }
  return false;
}

// --- pass preparation -----------------------------------------------------------

PassFacts CartNode::Facts(const SplitRuleImp* given) const {
  PassFacts f;
  f.state = fSearchState;
  f.viewCount = GetViewCount();
  f.hasMainView = HasMainView();
  f.surrogatesWanted = SurrogatesWanted();
  if (!fIsClassification) {
    const statcom_800::StatRegInfoImp* info = GetStatRegInfo(0);
    double sum = 0.0;
    for (int i = 0; info != nullptr && i < info->GetBinCount(); ++i) sum += info->GetBinValue(i);
    f.histogramEmpty = info != nullptr && sum == 0.0;
  }
  if (const SplitRuleImp* primary = Primary()) {
    f.hasPrimary = true;
    f.primaryVariable = primary->GetVariable();
    f.primaryNominal = IsNominal(f.primaryVariable);
    f.primaryView = SortedView(f.primaryVariable);
    f.primaryHasMissing = PrimaryHasMissing();
  }
  f.hasSurrogates = !fSurrogates.empty();
  f.routingStartView = fRoutingStartView;
  if (given != nullptr) {
    f.hasGiven = true;
    f.givenVariable = given->GetVariable();
    f.givenView = SortedView(f.givenVariable);
  }
  return f;
}

void CartNode::PrepareRoot(const std::vector<const dqg_800::ViewTemplate*>& templates) {
  fTemplates = templates;
  ForgetFeeds();
  fViewMarks.assign(templates.size(), kSkip);
  PassFacts facts = Facts(nullptr);
  facts.loading = true;
  PassPlan plan = PlanPass(facts);
  Apply(plan, nullptr, nullptr);
}

void CartNode::PreparePass(const SplitRuleImp* given, CartNode* filler, int fillerStart) {
  PassFacts facts = Facts(given);
  if (filler != nullptr) {
    facts.fillerMarks = &filler->fViewMarks;
    facts.fillerStart = fillerStart;
  }
  PassPlan plan = PlanPass(facts);
  Apply(plan, given, filler);
  if ((fFlags & kRouteToChildren) != 0) {
    for (std::size_t i = 0; i < fChildren.size(); ++i)
      Child(i)->PreparePass(nullptr, this, fStartView);
  }
}

void CartNode::Apply(PassPlan& plan, const SplitRuleImp* given, CartNode* filler) {
  std::vector<bool> accepted(plan.offers.size(), false);
  for (std::size_t i = 0; i < plan.offers.size(); ++i) accepted[i] = Offer(plan.offers[i], given);
  SettlePass(plan, accepted, filler == nullptr ? nullptr : &filler->fViewMarks);
  ClearFlags(kPassFlags);
  SetFlags(plan.flags);
  fViewMarks.swap(plan.marks);
  fStartView = plan.startView;
  fRoutingStartView = plan.routingStartView;
}

bool CartNode::Offer(const PassOffer& offer, const SplitRuleImp* given) {
  const dqg_800::ViewTemplate* t = Template(offer.view);
  auto* rule = const_cast<SplitRuleImp*>(offer.primaryRule ? Primary() : given);
  bool accepted = false;
  for (std::int32_t code : t->GetPredictorCodes()) {
    const int v = code - 1;
    if ((offer.only >= 0 && v != offer.only) || v == offer.except) continue;
    StatPredictor* p = GetPredictorObject(v);
    if (p == nullptr || (offer.nominalOnly && !IsNominal(v))) continue;
    const int role =
        offer.role != 0 ? offer.role : (IsNominal(v) ? Bit::RoleSearch : Bit::RoleTally);
    if (p->BeginPass(const_cast<dqg_800::ViewTemplate*>(t), role, rule, offer.primaryHasMissing)) {
      accepted = true;
    }
  }
  return accepted;
}

// --- one observation ------------------------------------------------------------

int CartNode::Branch(const dqg_800::Observation& obs, const int* branchColumns,
                     std::int32_t flags) {
  if ((flags & kBranchById) != 0) return fBranches.Get(obs.GetID());
  const SplitRuleImp* primary = Primary();
  if (primary == nullptr || branchColumns == nullptr) return -1;
  int b = primary->Route(obs.GetPredictor(branchColumns[0]));
  if (b < 0 && (flags & kUseSurrogates) != 0) {
    for (std::size_t i = 0; i < fSurrogates.size() && b < 0; ++i) {
      b = fSurrogates[i]->Route(obs.GetPredictor(branchColumns[i + 1]));
    }
    if (b < 0) b = primary->GetMajorityChild();
  }
  if ((flags & kStoreBranch) != 0) fBranches.Store(obs.GetID(), b);
  return b;
}

void CartNode::AddToHistogram(const dqg_800::Observation& obs) {
  statcom_800::StatRegInfoImp* info = GetStatRegInfo(0);
  if (info == nullptr || fpContext == nullptr) return;
  info->AddBin(statcom_800::StatRegInfoImp::BinOf(obs.GetTarget(), fpContext->fTargetLow,
                                                  fpContext->fTargetHigh, kHistogramBins),
               obs.GetFrequencyWeight());
}

void CartNode::ForgetFeeds() {
  fFeeds.Forget();
  for (std::size_t i = 0; i < fChildren.size(); ++i) Child(i)->ForgetFeeds();
}

void CartNode::Observe(dqg_800::Observation& obs, int view, const int* branchColumns,
                       std::int32_t topFlags) {
  CartNode* n = this;
  const int* columns = branchColumns;
  for (;;) {
    const std::int32_t flags = n == this ? topFlags : n->fFlags;
    if ((flags & kWriteToViews) != 0) n->fpDataSource->GetView(view)->Write(obs);
    if ((flags & kAddToSummary) != 0 && view == n->fStartView) {
      n->AddTrainingCase(obs);
    } else if ((flags & kAddToHistogram) != 0) {
      n->AddToHistogram(obs);
    }
    int b = -1;
    if ((flags & kBranchById) != 0) {
      b = n->fBranches.Get(obs.GetID());
    } else if ((flags & (kComputeBranch | kUseSurrogates)) != 0) {
      b = n->Branch(obs, columns, flags);
    }
    if ((flags & (kFeedSearch | kFeedSurrogates)) != 0) {
      const std::vector<PredictorFeed>& feeds =
          n->fFeeds.Of(view, obs.GetTemplate(), n->fPredictors);
      if (!feeds.empty()) {
        double* values = obs.GetValues();
        const double target = obs.GetTarget();
        const double weight = obs.GetFrequencyWeight() * obs.GetCaseWeight();
        for (const PredictorFeed& f : feeds) {
          FeedValue(*f.predictor, f.kind, values[f.position], target, weight, b);
        }
      }
    }
    if ((flags & kRouteToChildren) == 0 || n->fChildren.empty()) return;
    const int count = static_cast<int>(n->fChildren.size());
    if (b < 0 || b >= count) {
      // Only a host's rule can leave a record without a branch; it goes to
      // the majority child, or to the child made for what the rule cannot place.
      const SplitRuleImp* primary = n->Primary();
      const int majority = primary == nullptr ? -1 : primary->GetMajorityChild();
      b = (majority >= 0 && majority < count) ? majority : count - 1;
    }
    n = n->Child(b);
    columns = nullptr;
  }
}

// --- one pass ---------------------------------------------------------------------

CartNode::ViewScan CartNode::PrepareScan(int d) {
  ViewScan scan;
  // Branch columns: the primary's and, with surrogates, every surrogate's.
  if ((fFlags & (kComputeBranch | kUseSurrogates | kBranchById)) != 0 && Primary() != nullptr) {
    const dqg_800::ViewTemplate& t = *Template(d);
    scan.columns.push_back(ColumnOf(t, Primary()->GetVariable()));
    if ((fFlags & kUseSurrogates) != 0) {
      for (const SplitRuleImp* s : fSurrogates)
        scan.columns.push_back(ColumnOf(t, s->GetVariable()));
    }
    const bool complete =
        std::find(scan.columns.begin(), scan.columns.end(), -1) == scan.columns.end();
    if (complete) {
      ClearFlags(kBranchById);
      scan.useColumns = true;
    } else {
      SetFlags(kBranchById);
    }
    if (d != fStartView) ClearFlags(kStoreBranch);
  }
  scan.flags = fFlags;
  return scan;
}

bool CartNode::ReadView(int d, StopState& stop) {
  const ViewScan scan = PrepareScan(d);
  ForgetFeeds();
  return Scan(d, scan, stop);
}

bool CartNode::Scan(int d, const ViewScan& scan, StopState& stop) {
  const bool routing = (scan.flags & kRouteToChildren) != 0;
  const int* columns = scan.useColumns ? scan.columns.data() : nullptr;
  dqg_800::NodeDataView* view = fpDataSource->GetView(d);
  // Closes the views on every way out; a child's view whose last records
  // cannot be flushed counts as a failed write.
  struct Closer {
    CartNode* node;
    dqg_800::NodeDataView* view;
    int d;
    bool routing;
    bool Close() {
      if (view == nullptr) return true;
      view->Close();
      view = nullptr;
      bool ok = true;
      if (!routing) return ok;
      for (std::size_t i = 0; i < node->fChildren.size(); ++i) {
        dqg_800::NodeDataSource* source = node->Child(i)->fpDataSource;
        if (source != nullptr && source->Close(d) != 0) ok = false;
      }
      return ok;
    }
    ~Closer() { Close(); }
  } closer{this, view, d, routing};
  if (routing) {
    for (std::size_t i = 0; i < fChildren.size(); ++i) Child(i)->fpDataSource->Open(d, true);
  }
  bool ok = true;
  {
    std::unique_ptr<dqg_800::NodeDataViewIterator> it(view->NewIterator());
    try {
      if (!FeedOne(*it, d, scan.flags) && !RouteById(*it, d, scan.flags)) {
        while (it->Next() == 0) Observe(*it->Current(), d, columns, scan.flags);
      }
    } catch (const VxTree_800::VxStatus&) {
      // A view of this node or of a child would not take its record.
      ok = false;
    }
  }
  if (!closer.Close()) ok = false;
  if (!ok) stop.Request(StopState::kWriteFailed);
  return ok;
}

bool CartNode::FeedOne(dqg_800::NodeDataViewIterator& it, int d, std::int32_t flags) {
  // Only feeding: nothing written, summed or routed, and a branch, if any,
  // looked up by id.
  constexpr std::int32_t kMore =
      kWriteToViews | kAddToSummary | kAddToHistogram | kStoreBranch | kRouteToChildren;
  if ((flags & kMore) != 0 || (flags & (kFeedSearch | kFeedSurrogates)) == 0) return false;
  const bool byId = (flags & kBranchById) != 0;
  if (!byId && (flags & (kComputeBranch | kUseSurrogates)) != 0) return false;
  const std::vector<PredictorFeed>& feeds = fFeeds.Of(d, Template(d), fPredictors);
  if (feeds.size() != 1) return false;
  const PredictorFeed f = feeds[0];
  const BranchStore* branches = byId ? &fBranches : nullptr;
  WithKind(f.kind, [&](auto kind) { FeedAll<decltype(kind)::value>(it, f, branches); });
  return true;
}

bool CartNode::RouteById(dqg_800::NodeDataViewIterator& it, int d, std::int32_t flags) {
  constexpr std::int32_t kFeeds = kFeedSearch | kFeedSurrogates;
  // The parent only looks the branch up and feeds at most one predictor.
  constexpr std::int32_t kParentMore = kWriteToViews | kAddToSummary | kAddToHistogram;
  if ((flags & kRouteToChildren) == 0 || (flags & kBranchById) == 0 || (flags & kParentMore) != 0 ||
      fChildren.empty()) {
    return false;
  }
  const dqg_800::ViewTemplate* t = Template(d);
  const PredictorFeed* parentFeed = nullptr;
  if ((flags & kFeeds) != 0) {
    const std::vector<PredictorFeed>& feeds = fFeeds.Of(d, t, fPredictors);
    if (feeds.size() > 1) return false;
    if (!feeds.empty()) parentFeed = &feeds[0];
  }
  // Each child only writes and feeds at most one predictor, of one kind for
  // all of them, in a first pass that neither branches nor routes.
  constexpr std::int32_t kChildMore =
      kAddToHistogram | kComputeBranch | kUseSurrogates | kBranchById | kStoreBranch;
  std::vector<RouteTarget> targets(fChildren.size());
  PredictorKind kind = PredictorKind::kClsOrd;
  bool kindSeen = false;
  for (std::size_t c = 0; c < fChildren.size(); ++c) {
    CartNode* child = Child(c);
    const std::int32_t cf = child->fFlags;
    if ((cf & kChildMore) != 0 || ((cf & kAddToSummary) != 0 && d == child->fStartView) ||
        ((cf & kRouteToChildren) != 0 && !child->fChildren.empty())) {
      return false;
    }
    if ((cf & kWriteToViews) != 0) targets[c].view = child->fpDataSource->GetView(d);
    if ((cf & kFeeds) == 0) continue;
    const std::vector<PredictorFeed>& feeds = child->fFeeds.Of(d, t, child->fPredictors);
    if (feeds.size() > 1 || (kindSeen && !feeds.empty() && feeds[0].kind != kind)) return false;
    if (feeds.empty()) continue;
    kind = feeds[0].kind;
    kindSeen = true;
    targets[c].predictor = feeds[0].predictor;
    targets[c].position = feeds[0].position;
  }
  // As the general walk places a record without a branch.
  const int count = static_cast<int>(fChildren.size());
  const int majority = Primary() == nullptr ? -1 : Primary()->GetMajorityChild();
  const int fallback = (majority >= 0 && majority < count) ? majority : count - 1;
  WithKind(kind, [&](auto k) {
    RouteAll<decltype(k)::value>(it, fBranches, parentFeed, targets, fallback);
  });
  return true;
}

void CartNode::ReadAhead(StopState& stop, std::vector<std::uint8_t>& outcome, int& polled,
                         int& stopAt) {
  const int n = GetViewCount();
  polled = 1;
  stopAt = n;
  VxTree_800::WorkerPool* workers = fpContext == nullptr ? nullptr : fpContext->GetWorkers();
  std::vector<int> views;
  for (int i = 1; i < n; ++i) {
    const int d = (fStartView + i) % n;
    if (fViewMarks[d] == kRead) views.push_back(d);
  }
  // A node split on a worker (several leaves at once) shares the workers
  // with the other leaves.
  if (workers == nullptr || workers->GetThreadCount() <= 1 || views.size() < 2) {
    return;
  }
  // The poll of position 1, before anything is read.
  polled = 2;
  if (stop.Poll() != 0) {
    stopAt = 1;
    return;
  }
  // Everything the workers share is settled here, in the serial order: each
  // view's flags and branch columns, and the feeds of this node and its
  // children, which only read afterwards.
  std::vector<ViewScan> scans;
  scans.reserve(views.size());
  for (int d : views) scans.push_back(PrepareScan(d));
  ForgetFeeds();
  for (int d : views) {
    fFeeds.Of(d, Template(d), fPredictors);
    if ((fFlags & kRouteToChildren) != 0) {
      for (std::size_t c = 0; c < fChildren.size(); ++c) {
        Child(c)->fFeeds.Of(d, Template(d), Child(c)->fPredictors);
      }
    }
  }
  // One poll as each view is read, for the next position, so that the host
  // is asked as often as serially; a stop requested from another thread or a
  // failed write is seen by the workers before their next view.
  const auto monitor = [&](int finished) {
    while (stopAt == n && polled < n && polled <= finished + 1) {
      if (stop.Poll() != 0) stopAt = polled;
      ++polled;
    }
    return stopAt == n;
  };
  std::vector<std::uint8_t> done(views.size(), 0);
  workers->ParallelFor(
      static_cast<int>(views.size()),
      [&](int k) {
        if (stop.GetState() != StopState::kRunning) return;
        const auto u = static_cast<std::size_t>(k);
        done[u] = Scan(views[u], scans[u], stop) ? 1 : 2;
      },
      monitor);
  for (std::size_t k = 0; k < views.size(); ++k)
    outcome[static_cast<std::size_t>(views[k])] = done[k];
}

void CartNode::FinishStartView(bool check, bool& active) {
  if ((fFlags & kAddToSummary) != 0) {
    UpdateClassPrediction();
    ClearFlags(kAddToSummary);
  }
  ClearFlags(kAddToHistogram);
  if ((fFlags & kRouteToChildren) == 0) return;
  if (check && CheckChildren() != 0) {
    RemoveChildren(true);
    ClearFlags(kRouteToChildren);
    active = false;
    return;
  }
  bool unused = true;
  for (std::size_t i = 0; i < fChildren.size(); ++i) Child(i)->FinishStartView(false, unused);
}

int CartNode::Collect(int d, const SplitRuleImp* given) {
  int result = 0;
  const dqg_800::ViewTemplate* t = Template(d);
  const tree_800::AlgSettings* settings = fpContext->fpSettings;
  const int maxCategories = settings == nullptr ? 0 : settings->GetMaxCategories();
  for (std::int32_t code : t->GetPredictorCodes()) {
    StatPredictor* p = GetPredictorObject(code - 1);
    if (p == nullptr || !p->IsBoundTo(t)) continue;
    SplitRuleImp* r = p->TakeResult(const_cast<dqg_800::ViewTemplate*>(t));
    if (r == nullptr) {
      if (given != nullptr) result = VxTree_800::kNothingSplit;
    } else if (fSearchState > 3) {
      AddSurrogate(r);
    } else if (given != nullptr) {
      r->SetOrigin(kOriginHost);
      if (given->GetChildCount() > 0) r->Assign(*given);
      AddSplit(r, true);
    } else {
      AddSplit(r, false);
    }
    p->EndPass(const_cast<dqg_800::ViewTemplate*>(t));
    if (p->TooManyCategories() && maxCategories >= 2) result = VxTree_800::kTooManyCategoriesInNode;
  }
  return result;
}

void CartNode::EndView(int d) {
  auto* t = const_cast<dqg_800::ViewTemplate*>(Template(d));
  for (std::int32_t code : t->GetPredictorCodes()) {
    StatPredictor* p = GetPredictorObject(code - 1);
    if (p != nullptr) p->EndPass(t);
  }
}

int CartNode::RunPass(StopState& stop, tree_800::ProgressListener* listener,
                      statcom_800::TreeProgressReport* report, const SplitRuleImp* givenRule,
                      bool hostGiven) {
  std::unique_ptr<SplitRuleImp> copy;
  if (givenRule != nullptr && fSearchState < kPrimaryKnown) {
    copy.reset(givenRule->Clone());
    if (copy->IsOrdered()) static_cast<tree_800::OSplitRule*>(copy.get())->UnswapChildren();
  }
  const SplitRuleImp* given = copy.get();
  // The root's first pass was prepared before the loading, which read it.
  const bool loaded = fpParent == nullptr && fSearchState == kNew;
  if (!loaded) PreparePass(given, nullptr, 0);

  const int n = GetViewCount();
  double x = static_cast<double>(n) * fSearchState;
  int result = 0;
  bool active = true;
  bool stopped = false;
  // The views after the start view may be read ahead on the workers; the
  // loop then takes their outcomes in the serial order, polls where the
  // read-ahead did not, and reads what it left.
  std::vector<std::uint8_t> ahead(static_cast<std::size_t>(n), 0);
  int polled = 1;
  int stopAt = n;
  for (int i = 0; i < n; ++i) {
    const int d = (fStartView + i) % n;
    const bool routing = (fFlags & kRouteToChildren) != 0;
    if (i == 1 && !stopped && active) ReadAhead(stop, ahead, polled, stopAt);
    if (!stopped && i >= stopAt) {
      stopped = true;
      result = VxTree_800::kInterrupted;
    }
    if (!stopped && i >= polled && stop.Poll() != 0) {
      stopped = true;
      result = VxTree_800::kInterrupted;
    }
    if (!stopped) {
      if (fViewMarks[d] == kRead && active) {
        const std::uint8_t read = ahead[static_cast<std::size_t>(d)];
        if (read == 2 || (read == 0 && !ReadView(d, stop))) {
          stop.Poll();
          stopped = true;
          result = VxTree_800::kInterrupted;
        }
      }
    }
    if (!stopped) {
      if (d == fStartView) FinishStartView(!hostGiven, active);
      if (active && (fViewMarks[d] == kRead || IsFilled() || loaded)) {
        const int r = Collect(d, given);
        if (r != 0) result = r;
        if ((fFlags & kRouteToChildren) != 0) {
          for (std::size_t c = 0; c < fChildren.size(); ++c) {
            const int rc = Child(c)->Collect(d, nullptr);
            if (rc != 0) result = rc;
          }
        }
      }
    }
    EndView(d);
    if (routing && (fFlags & kRouteToChildren) != 0) {
      for (std::size_t c = 0; c < fChildren.size(); ++c) Child(c)->EndView(d);
    }
    x += 1.0;
    if (listener != nullptr && report != nullptr && n > 0) {
      report->SetNodeProgress(std::min(1.0, x / (7.0 * n)));
      listener->OnProgress(report);
    }
  }
  if (result == VxTree_800::kSuccess || result == VxTree_800::kTooManyCategoriesInNode) {
    const bool routing = (fFlags & kRouteToChildren) != 0;
    Transition();
    if (routing) {
      for (std::size_t c = 0; c < fChildren.size(); ++c) Child(c)->Transition();
    }
  }
  return result;
}

// --- states -----------------------------------------------------------------------

void CartNode::Enter(int state) {
  fSearchState = state;
  if (state != kSplitDone && state != kTerminal) return;
  fBranches.Release();
  if (state != kSplitDone || fpDataSource == nullptr || !OwnsDataSource()) return;
  if (fpParent != nullptr) {
    // With workers, the files go on the reaper's thread while growth goes on.
    statcom_800::SourceReaper* reaper = fpContext == nullptr ? nullptr : fpContext->GetReaper();
    if (reaper != nullptr) {
      ClearFlags(statcom_800::kOwnsSharedSource | statcom_800::kOwnsDerivingSource);
      reaper->Discard(fpDataSource);
    }
    SetDataSource(nullptr, false);
    return;
  }
  const tree_800::AlgSettings* settings = fpContext->fpSettings;
  if (settings != nullptr && settings->GetValidationSpec() != nullptr &&
      settings->GetValidationSpec()->GetMethod() == kCrossValidation) {
    return;
  }
  // The root's source made the working directory the children's files are
  // in: it stays, emptied, until the tree goes.
  dqg_800::NodeDataSource* source = fpDataSource;
  ClearFlags(statcom_800::kOwnsSharedSource | statcom_800::kOwnsDerivingSource);
  SetDataSource(nullptr, false);
  if (fpDirectoryKeeper == nullptr) {
    fpDirectoryKeeper = source;
    source->OpenAll(true);
    source->CloseAll();
  } else {
    delete source;
  }
}

void CartNode::FinishSearch() {
  if (!fSplits.empty()) {
    SortSplits();
    TrimSplits();
  }
  Enter(UpdateStopFlags() != 0 ? kTerminal : kPrimaryKnown);
}

void CartNode::Transition() {
  const bool fed = (fFlags & (kFeedSearch | kFeedSurrogates)) != 0;
  switch (fSearchState) {
    case kNew: {
      bool ordered = false;
      for (std::size_t v = 0; v < fPredictors.size(); ++v) {
        if (fPredictors[v] != nullptr && !IsNominal(static_cast<int>(v))) ordered = true;
      }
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
        Enter(kTerminal);
      } else if (GetViewCount() > 1) {
        fSearchState = kSurrogates;
      } else {
        SortSurrogates();
        TrimSurrogates();
        Enter(SurrogatesWanted() && PrimaryHasMissing() ? kRouteWithSurrogates : kSplitDone);
      }
      break;
    case kSurrogates:
      SortSurrogates();
      TrimSurrogates();
      if (fChildren.empty()) {
        Enter(kTerminal);
      } else {
        Enter(SurrogatesWanted() && PrimaryHasMissing() ? kRouteWithSurrogates : kSplitDone);
      }
      break;
    case kRouteWithSurrogates:
      Enter(fChildren.empty() ? kTerminal : kSplitDone);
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
      if (c == 0 || (c == 1 && givenRule->GetChildCount() == 0)) {
        SplitRuleImp* copy = r->Clone();
        copy->SetOrigin(kOriginHost);
        AddSplit(copy, true);
        matched = true;
        break;
      }
    }
    if (!matched) fSearchState = IsNominal(givenRule->GetVariable()) ? kTally : kSearch;
  }
  int result = VxTree_800::kSuccess;
  while ((result == VxTree_800::kSuccess || result == VxTree_800::kTooManyCategoriesInNode) &&
         fSearchState < kPrimaryKnown) {
    const int r = RunPass(stop, listener, report, givenRule, false);
    if (r != 0) result = r;
  }
  if (givenRule != nullptr) fSearchState = kPrimaryKnown;
  return result;
}

void CartNode::PrepareSplit() {
  if (fSearchState != kTerminal && !fSplits.empty() && fChildren.empty()) MakeChildren();
}

int CartNode::SplitNode(StopState& stop, tree_800::ProgressListener* listener,
                        statcom_800::TreeProgressReport* report, bool hostGiven) {
  if (fSearchState == kTerminal) return VxTree_800::kNothingSplit;
  if (fSplits.empty()) {
    Enter(kTerminal);
    return VxTree_800::kNothingSplit;
  }
  if (fChildren.empty()) MakeChildren();
  int result = VxTree_800::kSuccess;
  // A pass that cannot read or write its data throws; the children made so
  // far go, and the node is the leaf it was before the split began.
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
    if (result != VxTree_800::kInterrupted && fSearchState == kSplitDone) {
      StopState children;
      for (std::size_t i = 0; i < fChildren.size(); ++i)
        Child(i)->Expand(children, listener, report, nullptr);
    }
  } catch (...) {
    RemoveChildren(true);
    fSearchState = kPrimaryKnown;
    throw;
  }
  if (result == VxTree_800::kInterrupted) {
    RemoveChildren(true);
    fSearchState = kPrimaryKnown;
    return result;
  }
  if (report != nullptr) {
    report->NodeDone();
    if (listener != nullptr) listener->OnProgress(report);
  }
  return result;
}

}  // namespace cart_800
