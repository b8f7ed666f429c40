#include "cart/cart_node.h"

#include <algorithm>
#include <memory>

#include "cart/class_count_table.h"
#include "cart/cls_cat_predictor.h"
#include "cart/cls_ord_predictor.h"
#include "cart/reg_cat_predictor.h"
#include "cart/reg_ord_predictor.h"
#include "cartree/alg_settings.h"
#include "cartree/core_settings.h"
#include "cartree/progress.h"
#include "cartree/status.h"
#include "cartree/stop_rule.h"
#include "cartree/variable_settings.h"
#include "foundation/progress_report.h"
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

constexpr int kOriginSearch = 1;
constexpr int kOriginHost = 2;
constexpr int kCrossValidation = 2;
constexpr int kBins = 10;
constexpr std::uint8_t kUnread = 0;
constexpr std::uint8_t kRead = 1;
constexpr std::uint8_t kSkip = 2;

// Position of variable v among the predictor columns of a view, -1 when the
// view does not hold it.
int ColumnOf(const dqg_800::ViewTemplate& t, int v) {
  const std::vector<std::int32_t>& codes = t.GetPredictorCodes();
  for (std::size_t j = 0; j < codes.size(); ++j) {
    if (codes[j] == v + 1) return static_cast<int>(j);
  }
  return -1;
}

// The search leaf for a variable of the settings: by the target's kind and
// the predictor's level. Regression predictors know the root's summary.
StatPredictor* NewRootPredictor(const tree_800::AlgSettings& settings, int v,
                                const statcom_800::StatRegInfoImp* rootSummary) {
  const bool classification = tree_800::IsClassificationTarget(settings);
  const bool nominal = tree_800::PredictorLevel(settings, v) == tree_800::Nominal;
  if (classification) {
    if (nominal) return new ClsCatPredictor();
    return new ClsOrdPredictor();
  }
  if (nominal) {
    auto* p = new RegCatPredictor();
    p->SetRootSummary(rootSummary);
    return p;
  }
  auto* p = new RegOrdPredictor();
  p->SetRootSummary(rootSummary);
  return p;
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
    StatPredictor* p = NewRootPredictor(*settings, v, GetStatRegInfo(0));
    AddPredictor(p);
    if (p == nullptr) continue;
    p->SetMissingValue(settings->GetCoreSettings()->GetPredictor(v)->GetMissingValue());
    p->Bind(v, settings);
    if (auto* cart = dynamic_cast<CartPredictor*>(p)) cart->SetCountTable(countTable);
    p->SetEngine(engine);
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
  std::vector<std::uint8_t>().swap(fBranchById);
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

// --- the root's first pass -----------------------------------------------------

void CartNode::PrepareRoot(const std::vector<const dqg_800::ViewTemplate*>& templates) {
  fTemplates = templates;
  ForgetFeeds();
  fViewMarks.assign(templates.size(), kSkip);
  fStartView = 0;
  ClearFlags(kPassFlags);
  const int n = GetViewCount();
  const int first = SurrogatesWanted() ? 0 : n - 1;
  for (int d = first; d >= 0; --d) {
    if (BeginView(d, 0, nullptr, -1, false)) SetFlags(kFeedSearch);
  }
  if (fSearchState == kNew) SetFlags(kAddToSummary);
}

bool CartNode::BeginView(int d, int role, const SplitRuleImp* given, int only,
                         bool primaryHasMissing) {
  const dqg_800::ViewTemplate* t = Template(d);
  bool accepted = false;
  for (std::int32_t code : t->GetPredictorCodes()) {
    const int v = code - 1;
    if (only >= 0 && v != only) continue;
    StatPredictor* p = GetPredictorObject(v);
    if (p == nullptr) continue;
    // Role 0: tally an ordered predictor, search a nominal one.
    const int r = role != 0 ? role : (IsNominal(v) ? Bit::RoleSearch : Bit::RoleTally);
    if (p->BeginPass(const_cast<dqg_800::ViewTemplate*>(t), r, const_cast<SplitRuleImp*>(given),
                     primaryHasMissing)) {
      accepted = true;
    }
  }
  return accepted;
}

// --- pass preparation -----------------------------------------------------------

void CartNode::PreparePass(const SplitRuleImp* given, CartNode* filler, int fillerStart) {
  fStartView = 0;
  ClearFlags(kPassFlags);
  std::fill(fViewMarks.begin(), fViewMarks.end(),
            (given != nullptr || filler != nullptr) ? kSkip : kUnread);
  switch (fSearchState) {
    case kNew:
    case kTally:
      PrepareTally(given, filler, fillerStart);
      break;
    case kSearch:
      PrepareSearch(given, filler);
      break;
    case kPrimaryKnown:
      if (Primary() != nullptr) PrepareRouting();
      break;
    case kSurrogates:
      PrepareSurrogates();
      break;
    case kRouteWithSurrogates:
      PrepareSurrogateRouting();
      break;
    default:
      break;
  }
  if ((fFlags & kRouteToChildren) != 0) {
    for (std::size_t i = 0; i < fChildren.size(); ++i)
      Child(i)->PreparePass(nullptr, this, fStartView);
  }
  if (!fIsClassification) {
    const statcom_800::StatRegInfoImp* info = GetStatRegInfo(0);
    double sum = 0.0;
    for (int i = 0; info != nullptr && i < info->GetBinCount(); ++i) sum += info->GetBinValue(i);
    if (info != nullptr && sum == 0.0) SetFlags(kAddToHistogram);
  }
}

void CartNode::PrepareTally(const SplitRuleImp* given, CartNode* filler, int fillerStart) {
  if (filler != nullptr) SetFlags(kWriteToViews);
  const int n = GetViewCount();
  int start = -1;
  if (given != nullptr) {
    start = IsNominal(given->GetVariable()) ? 0 : SortedView(given->GetVariable());
  } else if (filler != nullptr) {
    start = fillerStart;
  }
  const bool onlyMain = given != nullptr || (filler == nullptr && SurrogatesWanted());
  const int only = given != nullptr ? given->GetVariable() : -1;
  for (int d = onlyMain ? 0 : n - 1; d >= 0; --d) {
    if (filler != nullptr && filler->fViewMarks[d] == kSkip) continue;
    if (!BeginView(d, 0, given, only, false)) continue;
    SetFlags(kFeedSearch);
    if (filler != nullptr) filler->fViewMarks[d] = kRead;
    // A node that reads its own views reads those its predictors need.
    if (filler == nullptr) fViewMarks[d] = kRead;
    if (start < 0) start = d;
  }
  fStartView = start < 0 ? 0 : start;
  if (fSearchState == kNew) SetFlags(kAddToSummary);
}

void CartNode::PrepareSearch(const SplitRuleImp* given, CartNode* filler) {
  if (filler != nullptr) SetFlags(kWriteToViews);
  if (given != nullptr) fStartView = SortedView(given->GetVariable());
  const int n = GetViewCount();
  for (int d = 0; d < n; ++d) {
    if (d == 0 && HasMainView()) continue;
    if (given != nullptr && d != fStartView) continue;
    if (!BeginView(d, Bit::RoleSearch, given, -1, false)) continue;
    fViewMarks[d] = kRead;
    SetFlags(kFeedSearch);
  }
}

void CartNode::PrepareRouting() {
  const SplitRuleImp* primary = Primary();
  const int pv = primary->GetVariable();
  const bool surrogates = SurrogatesWanted();
  const bool nominal = IsNominal(pv);
  const bool missing = PrimaryHasMissing();
  const int n = GetViewCount();
  SetFlags(kComputeBranch);
  if (!surrogates) SetFlags(kUseSurrogates);
  if (n >= 3 || (n == 2 && (!surrogates || nominal))) SetFlags(kStoreBranch);
  fStartView = (nominal || surrogates) ? 0 : SortedView(pv);
  fRoutingStartView = fStartView;
  std::fill(fViewMarks.begin(), fViewMarks.end(), kSkip);
  fViewMarks[fStartView] = kRead;
  if (!surrogates || !missing) SetFlags(kRouteToChildren);
  if (!surrogates) return;
  const dqg_800::ViewTemplate* t = Template(fStartView);
  for (std::int32_t code : t->GetPredictorCodes()) {
    const int v = code - 1;
    StatPredictor* p = GetPredictorObject(v);
    if (v == pv || p == nullptr || !IsNominal(v)) continue;
    if (p->BeginPass(const_cast<dqg_800::ViewTemplate*>(t), Bit::RoleSurrogate,
                     const_cast<SplitRuleImp*>(primary), missing)) {
      SetFlags(kFeedSurrogates);
    }
  }
}

void CartNode::PrepareSurrogates() {
  const SplitRuleImp* primary = Primary();
  if (primary == nullptr) return;
  const int pv = primary->GetVariable();
  const bool surrogates = SurrogatesWanted();
  const bool missing = PrimaryHasMissing();
  const int n = GetViewCount();
  std::fill(fViewMarks.begin(), fViewMarks.end(), kUnread);
  if (!surrogates || !missing) {
    std::fill(fViewMarks.begin(), fViewMarks.end(), kRead);
    SetFlags(kRouteToChildren);
  }
  fViewMarks[fRoutingStartView] = kSkip;
  fStartView = IsNominal(pv) ? 0 : SortedView(pv);
  if (surrogates) {
    for (int d = n - 1; d >= 0; --d) {
      if (d == fRoutingStartView) continue;
      const dqg_800::ViewTemplate* t = Template(d);
      bool accepted = false;
      for (std::int32_t code : t->GetPredictorCodes()) {
        const int v = code - 1;
        StatPredictor* p = GetPredictorObject(v);
        if (v == pv || p == nullptr) continue;
        if (p->BeginPass(const_cast<dqg_800::ViewTemplate*>(t), Bit::RoleSurrogate,
                         const_cast<SplitRuleImp*>(primary), missing)) {
          accepted = true;
        }
      }
      if (!accepted) continue;
      fViewMarks[d] = kRead;
      SetFlags(kFeedSurrogates);
    }
  }
  if (fViewMarks[fStartView] == kRead) {
    SetFlags(kComputeBranch);
    if (!surrogates) SetFlags(kUseSurrogates);
  } else {
    SetFlags(kBranchById);
  }
}

void CartNode::PrepareSurrogateRouting() {
  const SplitRuleImp* primary = Primary();
  if (primary == nullptr) return;
  const int n = GetViewCount();
  std::fill(fViewMarks.begin(), fViewMarks.end(), kRead);
  fStartView = 0;
  SetFlags(kRouteToChildren | kComputeBranch | kUseSurrogates);
  const bool nominal = IsNominal(primary->GetVariable());
  if (PrimaryHasMissing() && (n >= 3 || (n == 2 && (!fSurrogates.empty() || nominal)))) {
    SetFlags(kStoreBranch);
  }
}

// --- one observation ------------------------------------------------------------

int CartNode::Branch(const dqg_800::Observation& obs, const int* branchColumns) {
  if ((fFlags & kBranchById) != 0) return BranchOfId(obs.GetID());
  const SplitRuleImp* primary = Primary();
  if (primary == nullptr || branchColumns == nullptr) return -1;
  int b = primary->Route(obs.GetPredictor(branchColumns[0]));
  if (b < 0 && (fFlags & kUseSurrogates) != 0) {
    for (std::size_t i = 0; i < fSurrogates.size() && b < 0; ++i) {
      b = fSurrogates[i]->Route(obs.GetPredictor(branchColumns[i + 1]));
    }
    if (b < 0) b = primary->GetMajorityChild();
  }
  if ((fFlags & kStoreBranch) != 0 && b >= 0 && b < kNoBranch) {
    const std::int32_t id = obs.GetID();
    if (id >= 0) {
      const auto u = static_cast<std::size_t>(id);
      if (u / 4 >= fBranchById.size()) {
        fBranchById.resize(std::max(u / 4 + 1, fBranchById.size() * 2), 0xFF);
      }
      const unsigned shift = 2 * (u % 4);
      fBranchById[u / 4] = static_cast<std::uint8_t>((fBranchById[u / 4] & ~(3u << shift)) |
                                                     (static_cast<unsigned>(b) << shift));
    }
  }
  return b;
}

void CartNode::AddToHistogram(const dqg_800::Observation& obs) {
  statcom_800::StatRegInfoImp* info = GetStatRegInfo(0);
  if (info == nullptr || fpContext == nullptr) return;
  info->AddBin(statcom_800::StatRegInfoImp::BinOf(obs.GetTarget(), fpContext->fTargetLow,
                                                  fpContext->fTargetHigh, kBins),
               obs.GetFrequencyWeight());
}

const std::vector<CartNode::Feed>& CartNode::MakeFeeds(int view, const dqg_800::ViewTemplate* t) {
  const auto d = static_cast<std::size_t>(view);
  if (d >= fFeeds.size()) {
    fFeeds.resize(d + 1);
    fFeedsReady.resize(d + 1, 0);
  }
  std::vector<Feed>& feeds = fFeeds[d];
  feeds.clear();
  // Only a predictor bound to the record's template reads anything from it;
  // one whose variable the template lacks reads nothing either.
  const std::vector<std::int32_t>& positions = t->GetPredictorPositions();
  for (std::int32_t code : t->GetPredictorCodes()) {
    StatPredictor* p = fPredictors[static_cast<std::size_t>(code - 1)];
    if (p == nullptr || !p->IsBoundTo(t)) continue;
    const int column = p->GetColumn();
    if (column < 0 || column >= t->GetPredictorCount()) continue;
    Feed f{p, dynamic_cast<ClsOrdPredictor*>(p), dynamic_cast<RegOrdPredictor*>(p),
           positions[static_cast<std::size_t>(column)]};
    feeds.push_back(f);
  }
  fFeedsReady[d] = 1;
  return feeds;
}

void CartNode::ForgetFeeds() {
  std::fill(fFeedsReady.begin(), fFeedsReady.end(), 0);
  for (std::size_t i = 0; i < fChildren.size(); ++i) Child(i)->ForgetFeeds();
}

void CartNode::Observe(dqg_800::Observation& obs, int view, const int* branchColumns) {
  CartNode* n = this;
  const int* columns = branchColumns;
  for (;;) {
    const std::int32_t flags = n->fFlags;
    if ((flags & kWriteToViews) != 0) n->fpDataSource->GetView(view)->Write(obs);
    if ((flags & kAddToSummary) != 0 && view == n->fStartView) {
      n->AddTrainingCase(obs);
    } else if ((flags & kAddToHistogram) != 0) {
      n->AddToHistogram(obs);
    }
    int b = -1;
    if ((flags & kBranchById) != 0) {
      b = n->BranchOfId(obs.GetID());
    } else if ((flags & (kComputeBranch | kUseSurrogates)) != 0) {
      b = n->Branch(obs, columns);
    }
    if ((flags & (kFeedSearch | kFeedSurrogates)) != 0) {
      const std::vector<Feed>& feeds = n->FeedsOf(view, obs.GetTemplate());
      if (!feeds.empty()) {
        const double* values = obs.GetValues();
        const double target = obs.GetTarget();
        const double weight = obs.GetFrequencyWeight() * obs.GetCaseWeight();
        for (const Feed& f : feeds) {
          if (f.clsOrd != nullptr) {
            const double x = values[f.position];
            if (f.clsOrd->AcceptValue(x)) f.clsOrd->Step(x, target, weight, b);
          } else if (f.regOrd != nullptr) {
            const double x = values[f.position];
            if (f.regOrd->AcceptValue(x)) f.regOrd->Step(x, target, weight, b);
          } else {
            f.predictor->Accept(obs, b);
          }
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

bool CartNode::ReadView(int d, StopState& stop) {
  const bool routing = (fFlags & kRouteToChildren) != 0;
  // Branch columns: the primary's and, with surrogates, every surrogate's.
  const int* columns = nullptr;
  if ((fFlags & (kComputeBranch | kUseSurrogates | kBranchById)) != 0 && Primary() != nullptr) {
    const dqg_800::ViewTemplate& t = *Template(d);
    fBranchColumns.clear();
    fBranchColumns.push_back(ColumnOf(t, Primary()->GetVariable()));
    if ((fFlags & kUseSurrogates) != 0) {
      for (const SplitRuleImp* s : fSurrogates)
        fBranchColumns.push_back(ColumnOf(t, s->GetVariable()));
    }
    const bool complete =
        std::find(fBranchColumns.begin(), fBranchColumns.end(), -1) == fBranchColumns.end();
    if (complete) {
      ClearFlags(kBranchById);
      columns = fBranchColumns.data();
    } else {
      SetFlags(kBranchById);
    }
    if (d != fStartView) ClearFlags(kStoreBranch);
  }
  ForgetFeeds();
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
      while (it->Next() == 0) Observe(*it->Current(), d, columns);
    } catch (const VxTree_800::VxStatus&) {
      // A view of this node or of a child would not take its record.
      ok = false;
    }
  }
  if (!closer.Close()) ok = false;
  if (!ok) stop.Request(StopState::kWriteFailed);
  return ok;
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
  for (int i = 0; i < n; ++i) {
    const int d = (fStartView + i) % n;
    const bool routing = (fFlags & kRouteToChildren) != 0;
    if (!stopped && stop.Poll() != 0) {
      stopped = true;
      result = VxTree_800::kInterrupted;
    }
    if (!stopped) {
      if (fViewMarks[d] == kRead && active && !ReadView(d, stop)) {
        stop.Poll();
        stopped = true;
        result = VxTree_800::kInterrupted;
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
  std::vector<std::uint8_t>().swap(fBranchById);
  if (state != kSplitDone || fpDataSource == nullptr || !OwnsDataSource()) return;
  if (fpParent != nullptr) {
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

int CartNode::SplitNode(StopState& stop, tree_800::ProgressListener* listener,
                        statcom_800::TreeProgressReport* report, bool hostGiven) {
  if (fSearchState == kTerminal) return VxTree_800::kNothingSplit;
  if (fSplits.empty()) {
    Enter(kTerminal);
    return VxTree_800::kNothingSplit;
  }
  if (fChildren.empty()) MakeChildren();
  int result = VxTree_800::kSuccess;
  while (fSearchState < kSplitDone &&
         (result == VxTree_800::kSuccess || result == VxTree_800::kTooManyCategoriesInNode)) {
    if (stop.Poll() != 0) {
      result = VxTree_800::kInterrupted;
      break;
    }
    const int r = RunPass(stop, listener, report, nullptr, hostGiven);
    if (r != 0) result = r;
  }
  if (result == VxTree_800::kInterrupted) {
    RemoveChildren(true);
    fSearchState = kPrimaryKnown;
    return result;
  }
  if (fSearchState == kSplitDone) {
    StopState children;
    for (std::size_t i = 0; i < fChildren.size(); ++i)
      Child(i)->Expand(children, listener, report, nullptr);
  }
  if (report != nullptr) {
    report->NodeDone();
    if (listener != nullptr) listener->OnProgress(report);
  }
  return result;
}

}  // namespace cart_800
