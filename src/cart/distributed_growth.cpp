/*
 * Grows one classification or regression tree on several ranks at once, each holding a slice of
 * the records. GrowDistributed shuffles the records into slices, installs a DistributedExchange on
 * the tree and starts the growth. After loading and after each pass over a node's views, the
 * exchange gathers every rank's partial sums and hands each predictor and node the global ones.
 * Messages carry no labels inside, so all ranks must build the same items in the same order.
 * Ordered searches and surrogates need further rounds, in which some slices may sweep again. A
 * failed exchange throws a VxStatus.
 */
#include "cart/distributed_growth.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cart/cart_node.h"
#include "cart/cart_tree_algorithm.h"
#include "cart/class_count_table.h"
#include "cart/cls_cat_predictor.h"
#include "cart/cls_ord_predictor.h"
#include "cart/ord_predictor.h"
#include "cart/reg_cat_predictor.h"
#include "cart/reg_ord_predictor.h"
#include "cart/slice_sweep.h"
#include "cartree/alg_settings.h"
#include "cartree/core_settings.h"
#include "cartree/status.h"
#include "cartree/tree_algorithm.h"
#include "foundation/shared_codes.h"
#include "foundation/worker_pool.h"
#include "model/settings_queries.h"
#include "statcore/cache_data.h"
#include "statcore/node_data_view.h"
#include "statcore/node_data_view_iterator.h"
#include "statcore/slice_shuffle.h"
#include "statcore/stat_predictor.h"
#include "statcore/stat_reg_info_imp.h"
#include "storage/observation.h"
#include "storage/view_template.h"

namespace cart_800 {

using statcom_800::StatPredictor;
using VxTree_800::VxStatus;
typedef StatPredictor::Bit Bit;

namespace {

// The steps of a node's exchanges, the third part of their tags.
enum Step : std::int64_t {
  // Tag combines these numbers with the tree, the node and a part, so two exchanges of one node
  // stay apart only while their step numbers differ. The size of a number says nothing about when
  // its exchange takes place.
  kLoadTable = 1,
  kLoadRange = 10,
  kLoadMissing = 15,
  kSeeds = 16,
  kLoadPairs = 17,
  kSurrogateReports = 11,
  kSurrogateVerdicts = 12,
  kSurrogateChain = 13,
  kSurrogateFinal = 14,
  kLoadSummary = 2,
  kStartView = 3,
  kOtherViews = 4,
  kVerdicts = 5,
  kChain = 6,
  kFinal = 7,
};

// The test-only switch of SetEverySliceSweptAgain.
bool gEverySliceSweptAgain = false;

// Throws instead of returning a code, so that the readers and exchanges below can be used in the
// middle of an expression without a check after each call.
[[noreturn]] void Fail(int code = VxTree_800::kCachingFailed) {
  throw VxStatus(code, false);
}

}  // namespace

// Plain bytes of numbers, in the order written.
class DistributedExchange::Writer {
 public:
  // Only a reference to the string is kept, with no position of its own, so a caller may append to
  // the same string between two Puts, as ExchangeItems does with its extra bytes. The string must
  // outlive the writer.
  explicit Writer(std::string& out) : fOut(out) {}
  // The bytes are copied as they lie in memory, without type or length. The ranks must therefore
  // agree on type sizes and byte order, and Reader must ask for the same types in the same order.
  template <typename T>
  void Put(T x) {
    fOut.append(reinterpret_cast<const char*>(&x), sizeof x);
  }
  // An exact sum as the doubles whose exact sum it is, the largest first:
  // each the nearest double to what is left, which shrinks by 2^53 at every
  // step, so that a few of them carry it whole.
  void PutSum(const VxTree_800::ExactSum& sum) {
    // Works on a copy, because the loop below uses the sum up while it takes off term after term.
    VxTree_800::ExactSum rest(sum);
    std::vector<double> terms;
    // For 2^60 + 1 the first Read gives 2^60, the rest is 1, the second Read gives 1 and the third
    // 0, so two terms are written. The limit of 48 also keeps the number of terms within the one
    // byte that holds it.
    for (int i = 0; i < 48; ++i) {
      const double x = rest.Read();
      if (x == 0.0) break;
      terms.push_back(x);
      // An infinity or NaN is sent as the last term. Subtracting it would never bring the rest to
      // zero.
      if (!std::isfinite(x)) break;
      rest.Subtract(x);
    }
    Put<std::uint8_t>(static_cast<std::uint8_t>(terms.size()));
    for (double x : terms) Put<double>(x);
  }
  // An empty vector still writes its count of 0, so the reader finds the next field at the
  // expected place.
  void PutSums(const std::vector<VxTree_800::ExactSum>& v) {
    Put<std::int64_t>(static_cast<std::int64_t>(v.size()));
    for (const VxTree_800::ExactSum& x : v) PutSum(x);
  }

 private:
  std::string& fOut;
};

// A cursor over one rank's bytes. It refers to the string without copying it, so the string must
// stay in place while the reader is used. A start position lets ExchangeItems resume where the
// previous item ended.
class DistributedExchange::Reader {
 public:
  explicit Reader(const std::string& in, std::size_t pos = 0) : fIn(in), fPos(pos) {}
  template <typename T>
  T Get() {
    T x{};
    // Checked before the copy, so a part that is too short ends in a throw and not in a read
    // beyond the string. It also keeps fPos within the string's size, which the subtractions in
    // GetBytes and GetSums rely on.
    if (fPos + sizeof x > fIn.size()) Fail();
    // Copied with memcpy because the fields are packed without padding, so a double can start at
    // an unaligned position.
    std::memcpy(&x, fIn.data() + fPos, sizeof x);
    fPos += sizeof x;
    return x;
  }
  std::vector<unsigned char> GetBytes() {
    const auto n = Get<std::int64_t>();
    // Testing for a negative count first keeps the cast from turning it into a huge unsigned one.
    if (n < 0 || static_cast<std::size_t>(n) > fIn.size() - fPos) Fail();
    std::vector<unsigned char> v(
        fIn.begin() + static_cast<std::ptrdiff_t>(fPos),
        fIn.begin() + static_cast<std::ptrdiff_t>(fPos + static_cast<std::size_t>(n)));
    fPos += static_cast<std::size_t>(n);
    return v;
  }
  // The terms come largest first, but the order does not matter to an exact sum. A count of 0
  // gives the sum 0.
  VxTree_800::ExactSum GetSum() {
    VxTree_800::ExactSum sum;
    const auto n = Get<std::uint8_t>();
    for (int i = 0; i < n; ++i) sum.Add(Get<double>());
    return sum;
  }
  std::vector<VxTree_800::ExactSum> GetSums() {
    const auto n = Get<std::int64_t>();
    // Every sum takes at least the one byte of its term count, so a vector cannot have more
    // entries than there are bytes left. The test comes before the reserve, which would otherwise
    // ask for whatever memory a damaged count names.
    if (n < 0 || static_cast<std::size_t>(n) > fIn.size() - fPos) Fail();
    std::vector<VxTree_800::ExactSum> v;
    v.reserve(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) v.push_back(GetSum());
    return v;
  }
  SweepState GetState() {
    SweepState s;
    if (!s.ReadFrom(fIn, fPos)) Fail();
    return s;
  }
  SliceReport GetReport() {
    SliceReport r;
    if (!r.ReadFrom(fIn, fPos)) Fail();
    return r;
  }
  // ExchangeItems stores this after each item and rank, and builds the next item's reader from it.
  std::size_t Position() const { return fPos; }

 private:
  const std::string& fIn;
  std::size_t fPos;
};

// One unit of a round: something of a node that each rank knows in part. The kind selects the byte
// layout in both halves of ExchangeItems, and an item is recognised only by its place in the list.
// The pointers are borrowed, so nodes, predictors and tally sources must outlive the round.
struct DistributedExchange::Item {
  enum Kind {
    kSummary,
    kBins,
    kOrdTally,
    kOrdSeed,
    kCatTable,
    kRegTable,
    kOrdSearch,
    kOrdSurrogate
  };
  Item(Kind k, CartNode* n, int d, StatPredictor* p, const OrdPredictor* source)
      : kind(k), node(n), view(d), predictor(p), tallySource(source) {}
  Kind kind;
  CartNode* node;
  int view;
  // Null for kSummary and kBins, which concern the node itself.
  StatPredictor* predictor;
  // The tally a loaded root's ordered predictor reports: its slice's.
  const OrdPredictor* tallySource;
  // A search's reports and own outcomes, by slice.
  std::vector<SliceReport> reports;
  // Both vectors are filled in rank order, so own[r] is the best candidate that slice r found by
  // itself.
  std::vector<OrdCandidate> own;
  // A surrogate sweep's sums below this rank's slice and over the node.
  OrdPredictor::SurrogateSums below;
  // The sums of all ranks, equal everywhere, while below differs from rank to rank and stays empty
  // on rank 0.
  OrdPredictor::SurrogateSums total;
  // Holds this rank's slice number and the last value of the nearest lower slice that has one, so
  // that a new sweep can see the boundary between the two slices.
  OrdPredictor::SurrogateSeed seed;
};

namespace {

// Writes field by field, which keeps the padding of the struct out of the bytes. GetCandidate must
// read the same fields in the same order.
void PutCandidate(std::string& out, const OrdCandidate& c) {
  out.append(reinterpret_cast<const char*>(&c.improvement), sizeof(double));
  out.append(reinterpret_cast<const char*>(&c.association), sizeof(double));
  out.append(reinterpret_cast<const char*>(&c.cut), sizeof(double));
  // Two booleans share one byte: bit 1 for the cut and bit 2 for swapped sides, so a swapped
  // candidate with a cut is written as 3.
  const char flags = static_cast<char>((c.hasCut ? 1 : 0) | (c.swapped ? 2 : 0));
  out.push_back(flags);
  const std::int32_t child = c.majorityChild;
  out.append(reinterpret_cast<const char*>(&child), sizeof child);
  out.append(reinterpret_cast<const char*>(&c.majorityShare), sizeof(double));
}

template <typename R>
OrdCandidate GetCandidate(R& in) {
  OrdCandidate c;
  c.improvement = in.template Get<double>();
  c.association = in.template Get<double>();
  c.cut = in.template Get<double>();
  const char flags = in.template Get<char>();
  c.hasCut = (flags & 1) != 0;
  c.swapped = (flags & 2) != 0;
  c.majorityChild = in.template Get<std::int32_t>();
  c.majorityShare = in.template Get<double>();
  return c;
}

// Exact sums of vectors of different lengths.
void AddInto(std::vector<VxTree_800::ExactSum>& sum,
             const std::vector<VxTree_800::ExactSum>& part) {
  // A rank may know fewer classes than another, and its absent entries count as 0: adding {3, 4,
  // 5} to {1, 2} gives {4, 6, 5}.
  if (sum.size() < part.size()) sum.resize(part.size());
  for (std::size_t i = 0; i < part.size(); ++i) sum[i].Add(part[i]);
}

}  // namespace

// The number of left sums is written with them, so outcomes of different lengths can follow one
// another. GetOutcome is the exact mirror of this order.
void DistributedExchange::PutOutcome(std::string& bytes,
                                     const OrdPredictor::SurrogateOutcome& outcome) {
  Writer w(bytes);
  w.Put<double>(outcome.best);
  w.Put<std::int8_t>(outcome.hasCut ? 1 : 0);
  w.Put<double>(outcome.cut);
  w.PutSums(outcome.left);
  w.Put<std::int64_t>(outcome.records);
  w.PutSum(outcome.weight);
  w.PutSum(outcome.weighted);
}

OrdPredictor::SurrogateOutcome DistributedExchange::GetOutcome(Reader& in) {
  OrdPredictor::SurrogateOutcome outcome;
  outcome.best = in.Get<double>();
  outcome.hasCut = in.Get<std::int8_t>() != 0;
  outcome.cut = in.Get<double>();
  outcome.left = in.GetSums();
  outcome.records = in.Get<std::int64_t>();
  outcome.weight = in.GetSum();
  outcome.weighted = in.GetSum();
  return outcome;
}

void DistributedExchange::PutSummary(std::string& bytes,
                                     const statcom_800::StatNodeImp::TrainSummary& summary) {
  Writer w(bytes);
  w.Put<double>(summary.records);
  w.PutSums(summary.counts);
  w.PutSums(summary.weighted);
  const statcom_800::StatRegInfoImp::Sums& reg = summary.regression;
  w.Put<double>(reg.min);
  w.Put<double>(reg.max);
  w.Put<double>(reg.records);
  // GetSummary goes through the same seven sums in the same order. Exchanging two names in only
  // one of the lists would swap their values without any read failing.
  for (const VxTree_800::ExactSum* x :
       {&reg.f, &reg.fy, &reg.fy2, &reg.fy3, &reg.fy4, &reg.fw, &reg.fwy}) {
    w.PutSum(*x);
  }
  w.PutSums(reg.bins);
}

statcom_800::StatNodeImp::TrainSummary DistributedExchange::GetSummary(Reader& in) {
  statcom_800::StatNodeImp::TrainSummary summary;
  // Each field is read in a statement of its own, because the position in the bytes moves with
  // every read and the order must follow PutSummary.
  summary.records = in.Get<double>();
  summary.counts = in.GetSums();
  summary.weighted = in.GetSums();
  statcom_800::StatRegInfoImp::Sums& reg = summary.regression;
  reg.min = in.Get<double>();
  reg.max = in.Get<double>();
  reg.records = in.Get<double>();
  for (VxTree_800::ExactSum* x :
       {&reg.f, &reg.fy, &reg.fy2, &reg.fy3, &reg.fy4, &reg.fw, &reg.fwy}) {
    *x = in.GetSum();
  }
  reg.bins = in.GetSums();
  return summary;
}

// While the switch is on, both Resolve methods replace every slice's verdict by kDepends, which
// sends the slices through the chain rounds even where the reports would have settled the matter.
void SetEverySliceSweptAgain(bool on) {
  gEverySliceSweptAgain = on;
}

// The group is held by reference and must outlive the exchange. The tree number goes into every
// tag, which keeps trees grown over the same group apart.
DistributedExchange::DistributedExchange(statcom_800::Collective& group, std::int64_t treeNumber)
    : fGroup(group), fTree(treeNumber) {}

DistributedExchange::~DistributedExchange() {}

// All ranks have to arrive at the same tag independently, so it is formed only from numbers they
// share and never from a rank or a local count.
std::string DistributedExchange::Tag(std::int64_t node, std::int64_t step,
                                     std::int64_t part) const {
  return statcom_800::CollectiveTag({fTree, node, step, part});
}

// A stopped group, a non-zero code and a result without exactly one entry per rank all end in the
// same throw. Callers can therefore index all[r] for every rank r without a test of their own.
void DistributedExchange::AllGather(const std::string& tag, const std::string& mine,
                                    std::vector<std::string>& all) {
  if (fGroup.Stopped() || fGroup.AllGather(tag, mine, all) != 0 ||
      static_cast<int>(all.size()) != fGroup.Size()) {
    Fail();
  }
}

// Used with Receive for the chains only, where one rank's end state concerns just the next rank.
// Everything else goes through AllGather.
void DistributedExchange::Send(const std::string& tag, int destination, const std::string& bytes) {
  if (fGroup.Stopped() || fGroup.Send(tag, destination, bytes) != 0) Fail();
}

void DistributedExchange::Receive(const std::string& tag, int source, std::string& bytes) {
  if (fGroup.Stopped() || fGroup.Receive(tag, source, bytes) != 0) Fail();
}

// --- the root -----------------------------------------------------------------------

void DistributedExchange::AfterLoading(CartTreeAlgorithm& tree, CartNode& root) {
  std::vector<std::string> all;
  // The class count table: every rank counted its own rows.
  ClassCountTable& table = tree.CountTable();
  if (tree.IsClassification()) {
    ClassCountTable::Totals mine;
    table.ExportTotals(mine);
    std::string bytes;
    Writer w(bytes);
    w.Put<std::int32_t>(mine.classCount);
    w.PutSums(mine.counts);
    w.PutSums(mine.weights);
    w.PutSums(mine.validCounts);
    w.PutSums(mine.validWeights);
    AllGather(Tag(root.GetNodeNumber(), kLoadTable), bytes, all);
    std::vector<ClassCountTable::Totals> parts(all.size());
    for (std::size_t r = 0; r < all.size(); ++r) {
      Reader in(all[r]);
      parts[r].classCount = in.Get<std::int32_t>();
      parts[r].counts = in.GetSums();
      parts[r].weights = in.GetSums();
      parts[r].validCounts = in.GetSums();
      parts[r].validWeights = in.GetSums();
    }
    // With surrogates, every pair's totals over this rank's records, taken
    // before the table holds every rank's totals (a pair with a predictor
    // never missing here reads the valid totals of the other).
    // GetSettings hands over a copy.
    const std::unique_ptr<tree_800::AlgSettings> copy(tree.GetSettings());
    const bool surrogates = tree_800::SurrogateLimitOf(*copy) > 0;
    std::string pairs;
    if (surrogates) {
      const int n = table.PredictorCount();
      // The classes of all ranks, so that every rank writes as many.
      int k = 0;
      // A rank that never met the last class would otherwise write fewer cells. With class counts
      // 2 and 3 on two ranks, both write 3 cells per pair, the first rank's last one being 0.
      for (const ClassCountTable::Totals& part : parts) k = std::max(k, part.classCount);
      Writer w(pairs);
      std::vector<double> cells;
      // Each unordered pair appears once, with u below v. For 3 predictors and 2 classes the order
      // is (0,1), (0,2), (1,2), which makes 6 doubles. GivePairTotals receives the sums in this
      // same order.
      for (int u = 0; u < n; ++u) {
        for (int v = u + 1; v < n; ++v) {
          table.PairTotals(u, v, cells);
          cells.resize(static_cast<std::size_t>(std::max(k, 0)), 0.0);
          for (double x : cells) w.Put<double>(x);
        }
      }
    }
    // Read before ImportTotals for the same reason as the pairs: it has to speak of this rank's
    // own rows.
    const bool missingHere = table.AnyMissing();
    table.ImportTotals(parts);
    if (surrogates) {
      std::string flag(1, missingHere ? '\1' : '\0');
      AllGather(Tag(root.GetNodeNumber(), kLoadMissing), flag, all);
      // The decision comes from the gathered flags and not from the local one. All ranks then
      // either enter the pair exchange or skip it together, and none waits for a rank that went
      // past it.
      bool missing = false;
      for (const std::string& part : all) {
        if (part.size() != 1) Fail();
        if (part[0] != 0) missing = true;
      }
      if (missing) {
        // Fractional weights would make the sums of the ranks' pair totals
        // other doubles than one machine's: such a growth is refused on every
        // rank alike.
        if (table.CaseWeightColumn() >= 0) Fail(VxTree_800::kInvalidArgument);
        AllGather(Tag(root.GetNodeNumber(), kLoadPairs), pairs, all);
        // These are plain doubles, not exact sums. Without case weights the cells are whole
        // numbers, so adding them rank by rank does not round while the totals stay below 2^53.
        std::vector<double> sums(pairs.size() / sizeof(double), 0.0);
        for (const std::string& part : all) {
          // All ranks have the same predictors and the same k, so a part of another size means
          // that the ranks disagree, and adding cell by cell would mix up the pairs.
          if (part.size() != pairs.size()) Fail();
          Reader in(part);
          for (double& x : sums) x += in.Get<double>();
        }
        table.GivePairTotals(std::move(sums));
      }
    }
  }
  // A regression target's range, which the bins of every node's summary
  // are spread over.
  if (!tree.IsClassification()) {
    statcom_800::TreeContext& context = tree.GetContext();
    std::string bytes;
    Writer w(bytes);
    w.Put<double>(context.fTargetLow);
    w.Put<double>(context.fTargetHigh);
    AllGather(Tag(root.GetNodeNumber(), kLoadRange), bytes, all);
    for (const std::string& part : all) {
      Reader in(part);
      const double low = in.Get<double>();
      const double high = in.Get<double>();
      // A rank without rows holds the empty range, +inf to -inf.
      if (low < context.fTargetLow) context.fTargetLow = low;
      // Ranks with 2 to 9, no rows, and 1 to 5 all end with 1 to 9, since +inf lowers no minimum
      // and -inf raises no maximum.
      if (high > context.fTargetHigh) context.fTargetHigh = high;
    }
  }
  // The root's summary.
  {
    statcom_800::StatNodeImp::TrainSummary summary;
    // Exported before anything is imported, so that the part sent covers this rank's rows alone.
    // The gathered parts include this rank's own again.
    root.ExportTrainSummary(summary);
    std::string bytes;
    PutSummary(bytes, summary);
    AllGather(Tag(root.GetNodeNumber(), kLoadSummary), bytes, all);
    std::vector<statcom_800::StatNodeImp::TrainSummary> parts;
    for (const std::string& part : all) {
      Reader in(part);
      parts.push_back(GetSummary(in));
    }
    root.ImportTrainSummary(parts);
  }
  // The tallies of the root's slices: a fresh predictor tallies each given
  // view as the tally pass of a child tallies its routed one.
  dqg_800::NodeDataSource* source = root.GetDataSource();
  // One slot per predictor, left null for those that are not ordered. CollectItems later points
  // the root's tally items at these slots.
  fRootSlices.clear();
  fRootSlices.resize(root.fPredictors.size());
  for (std::size_t v = 0; v < root.fPredictors.size(); ++v) {
    auto* p = dynamic_cast<OrdPredictor*>(root.GetPredictorObject(static_cast<int>(v)));
    if (p == nullptr) continue;
    const int d = root.SortedView(static_cast<int>(v));
    // A clone does the tallying, so the root's own predictor is not disturbed. The slot takes
    // ownership before the null test.
    auto* tally = dynamic_cast<OrdPredictor*>(p->Clone());
    fRootSlices[v].reset(tally);
    if (tally == nullptr) continue;
    auto* t =
        const_cast<dqg_800::ViewTemplate*>(source->GetTemplates()[static_cast<std::size_t>(d)]);
    if (!tally->BeginPass(t, Bit::RoleTally, nullptr, false)) continue;
    dqg_800::NodeDataView* view = source->GetView(d);
    {
      // The iterator lives in an inner block so that it is gone before the view is closed. The
      // branch -1 says that no primary split applies in a tally.
      std::unique_ptr<dqg_800::NodeDataViewIterator> it(view->NewIterator());
      while (it->Next() == 0) tally->Accept(*it->Current(), -1);
    }
    view->Close();
  }
}

// --- the items of a pass ------------------------------------------------------------

void DistributedExchange::CollectItems(CartNode& node, const std::vector<int>& views, bool loaded,
                                       std::vector<Item>& items) const {
  // With routing on, the children's predictors are filled from this node's views in the same pass,
  // so their parts belong to the same round.
  const bool routing = (node.GetFlags() & kRouteToChildren) != 0;
  for (int d : views) {
    const dqg_800::ViewTemplate* t = node.Template(d);
    // The list is ordered by view, then the node before its children, then by predictor code. This
    // comes from the tree alone, which is what lets the ranks match items by position.
    const auto add = [&](CartNode& n, bool root) {
      for (std::int32_t code : t->GetPredictorCodes()) {
        // Predictor codes count from 1, the predictor objects from 0.
        const int v = code - 1;
        StatPredictor* p = n.GetPredictorObject(v);
        // A predictor bound to another view got nothing from this one, and including it would send
        // sums that this pass did not fill.
        if (p == nullptr || !p->IsBoundTo(t)) continue;
        const std::int32_t state = p->GetState();
        const auto* cart = static_cast<const CartPredictor*>(p);
        Item item(Item::kSummary, &n, d, p, nullptr);
        if (cart->GetKind() == PredictorKind::kClsOrd ||
            cart->GetKind() == PredictorKind::kRegOrd) {
          // The tally is asked for first: a predictor whose tally is still open cannot have search
          // results, whatever other role bits are set.
          if ((state & Bit::RoleTally) != 0 && !p->TallyDone()) {
            item.kind = Item::kOrdTally;
            // A loaded root's tally was taken over its slice in AfterLoading, so the item reports
            // that object, while the global facts still go to the root's own predictor.
            if (root) item.tallySource = fRootSlices[static_cast<std::size_t>(v)].get();
          } else if ((state & Bit::RoleSearch) != 0) {
            item.kind = Item::kOrdSearch;
          } else if ((state & Bit::RoleSurrogate) != 0) {
            item.kind = Item::kOrdSurrogate;
          } else {
            continue;
          }
        } else if (cart->GetKind() == PredictorKind::kClsCat ||
                   cart->GetKind() == PredictorKind::kRegCat) {
          // A categorical predictor exchanges its table in any of the three roles. The table does
          // not depend on the order of the records, so no further rounds are needed for it.
          if ((state & (Bit::RoleSearch | Bit::RoleTally | Bit::RoleSurrogate)) == 0) continue;
          item.kind = cart->GetKind() == PredictorKind::kClsCat ? Item::kCatTable : Item::kRegTable;
        } else {
          continue;
        }
        items.push_back(item);
      }
    };
    add(node, loaded);
    if (routing) {
      for (std::size_t c = 0; c < node.fChildren.size(); ++c) add(*node.Child(c), false);
    }
  }
}

// A child whose ordered predictors tally on the main view (its rows: with
// surrogates the routing pass fills the main view first) searches its
// sorted views while they are filled, later; their slices' tallies are taken
// now from the node's own slices and the branches just stored, and seed the
// child's searches.
void DistributedExchange::SeedChildren(CartNode& node) {
  if ((node.GetFlags() & kRouteToChildren) == 0 || node.fChildren.empty()) return;
  const dqg_800::ViewTemplate* start = node.Template(node.fStartView);
  std::vector<Item> items;
  for (std::size_t v = 0; v < node.fPredictors.size(); ++v) {
    const int d = node.SortedView(static_cast<int>(v));
    const dqg_800::ViewTemplate* t = node.Template(d);
    // Views without a sort order have no slices to seed. When the start view is itself the sorted
    // one, the kOrdTally item of that view has already set the seed.
    if (t->GetSortPosition() < 0 || d == node.fStartView) continue;
    std::vector<OrdPredictor*> tallies(node.fChildren.size(), nullptr);
    bool any = false;
    for (std::size_t c = 0; c < node.fChildren.size(); ++c) {
      CartNode& child = *node.Child(c);
      auto* p = dynamic_cast<OrdPredictor*>(child.GetPredictorObject(static_cast<int>(v)));
      if (p == nullptr || !p->IsBoundTo(start) || (p->GetState() & Bit::RoleTally) == 0 ||
          p->TallyDone()) {
        continue;
      }
      auto* tally = dynamic_cast<OrdPredictor*>(p->Clone());
      // fScans owns the clones until the exchange below is over, because the items only borrow
      // them.
      fScans.emplace_back(tally);
      if (tally == nullptr || !tally->BeginPass(const_cast<dqg_800::ViewTemplate*>(t),
                                                Bit::RoleTally, nullptr, false)) {
        continue;
      }
      tallies[c] = tally;
      // The item names two predictors: the clone supplies the slice's facts and the child's own
      // predictor p receives the seed.
      items.emplace_back(Item::kOrdSeed, &child, d, p, tally);
      any = true;
    }
    if (!any) continue;
    // One pass over the view serves all children: each record goes to the tally of the child its
    // stored branch leads to.
    dqg_800::NodeDataView* view = node.GetDataSource()->GetView(d);
    {
      std::unique_ptr<dqg_800::NodeDataViewIterator> it(view->NewIterator());
      while (it->Next() == 0) {
        dqg_800::Observation& obs = *it->Current();
        const int c = node.ChildOf(node.fBranches.Get(obs.GetID()));
        // A record without a child, or whose child has no tally for this predictor, is passed
        // over.
        if (c >= 0 && static_cast<std::size_t>(c) < tallies.size() && tallies[c] != nullptr) {
          tallies[static_cast<std::size_t>(c)]->Accept(obs, -1);
        }
      }
    }
    view->Close();
  }
  if (!items.empty()) ExchangeItems(node, kSeeds, items, std::string(), nullptr);
  fScans.clear();
}

void DistributedExchange::AfterStartView(CartNode& node, bool loaded) {
  std::vector<Item> items;
  const bool routing = (node.GetFlags() & kRouteToChildren) != 0;
  // A loaded root is left out here because AfterLoading has already exchanged its summary, and a
  // second import would start from sums that are already global.
  if (!loaded && (node.GetFlags() & kAddToSummary) != 0) {
    items.emplace_back(Item::kSummary, &node, node.fStartView, nullptr, nullptr);
  } else if ((node.GetFlags() & kAddToHistogram) != 0) {
    // The target bins, filled in a pass after the rest of the summary.
    items.emplace_back(Item::kBins, &node, node.fStartView, nullptr, nullptr);
  }
  if (routing) {
    for (std::size_t c = 0; c < node.fChildren.size(); ++c) {
      CartNode* child = node.Child(c);
      if ((child->GetFlags() & kAddToSummary) != 0) {
        items.emplace_back(Item::kSummary, child, node.fStartView, nullptr, nullptr);
      }
    }
  }
  const int d = node.fStartView;
  // Predictor parts are exchanged only if the start view was read in this pass, the node is filled
  // or the root was just loaded. Otherwise its predictors have nothing new.
  if (node.fViewMarks[static_cast<std::size_t>(d)] == kRead || node.IsFilled() || loaded) {
    CollectItems(node, {d}, loaded, items);
  }
  // The branches the start view stored, by id, for the views routed by id:
  // in id order, each the gap from the id before and the branch (3 for
  // none) in one variable-length number, a byte for most of them.
  const bool branches = (node.GetFlags() & kStoreBranch) != 0 &&
                        (node.GetFlags() & kComputeBranch) != 0 &&
                        node.fViewMarks[static_cast<std::size_t>(d)] == kRead;
  std::string extra;
  if (branches) {
    std::vector<std::int32_t>& ids = node.fStoredIds;
    // Sorted and without duplicates, each id is larger than the one before, so every gap below is
    // at least 1 and the unsigned shift never sees a negative number.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    // Starting from -1 gives id 0 the gap 1, and the decoder starts from the same value.
    std::int64_t previous = -1;
    for (std::int32_t id : ids) {
      const int b = node.fBranches.Get(id);
      // Id 5 after id 4 with branch 1 gives 1 * 4 + 1 = 5, one byte. A gap of 100 with branch 0
      // gives 400, written as 0x90 and 0x03: the low 7 bits (16) with the continuation bit, then
      // 3. Gaps up to 31 fit in one byte.
      std::uint64_t code = (static_cast<std::uint64_t>(id - previous) << 2) |
                           static_cast<std::uint64_t>(b < 0 ? 3 : b);
      previous = id;
      while (code >= 0x80) {
        extra.push_back(static_cast<char>((code & 0x7F) | 0x80));
        code >>= 7;
      }
      extra.push_back(static_cast<char>(code));
    }
  }
  // The ids are now in the encoded bytes or not needed at all. Giving the memory back also makes
  // the next pass start with an empty list.
  node.fStoredIds.clear();
  node.fStoredIds.shrink_to_fit();
  if (items.empty() && !branches) return;
  std::vector<std::string> extras;
  ExchangeItems(node, kStartView, items, extra, branches ? &extras : nullptr);
  if (!branches) return;
  for (std::size_t r = 0; r < extras.size(); ++r) {
    // This rank's own branches are in fBranches already.
    if (static_cast<int>(r) == Rank()) continue;
    const std::string& in = extras[r];
    std::int64_t id = -1;
    std::size_t at = 0;
    while (at < in.size()) {
      std::uint64_t code = 0;
      for (int shift = 0;; shift += 7) {
        // Nine groups of 7 bits, shifts 0 to 56, are the most a code may take. A longer run, or
        // bytes that end inside a number, is refused.
        if (at >= in.size() || shift > 56) Fail();
        const auto byte = static_cast<unsigned char>(in[at++]);
        code |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) break;
      }
      id += static_cast<std::int64_t>(code >> 2);
      // Checked before the cast to 32 bits below, which would turn a larger id into the id of
      // another record.
      if (id > 0x7FFFFFFF) Fail();
      const int b = static_cast<int>(code & 3);
      // The code 3 stands for no branch and is not stored, so the record keeps whatever fBranches
      // answers for an id it does not hold.
      if (b < 3) node.fBranches.Store(static_cast<std::int32_t>(id), b);
    }
  }
  // Comes last because a sorted slice can hold records whose branches another rank computed.
  // Before the loop above, the tallies would miss those records.
  SeedChildren(node);
}

void DistributedExchange::AfterOtherViews(CartNode& node, bool loaded) {
  const int n = node.GetViewCount();
  std::vector<int> views;
  for (int i = 1; i < n; ++i) {
    // Goes round from the start view and leaves it out: with 4 views and start view 2 the order is
    // 3, 0, 1.
    const int d = (node.fStartView + i) % n;
    if (node.fViewMarks[static_cast<std::size_t>(d)] == kRead || node.IsFilled() || loaded) {
      views.push_back(d);
    }
  }
  std::vector<Item> items;
  CollectItems(node, views, loaded, items);
  if (!items.empty()) ExchangeItems(node, kOtherViews, items, std::string(), nullptr);
  // Released only after the exchange, since the root's tally items point into these slices.
  if (loaded) fRootSlices.clear();
}

// One round: every item's local part from every rank, then each item made
// global; the searches go on in rounds of their own.
void DistributedExchange::ExchangeItems(CartNode& node, std::int64_t step, std::vector<Item>& items,
                                        const std::string& extra,
                                        std::vector<std::string>* extras) {
  // A rank's message is the length of the extra bytes, the extra bytes, and then the items one
  // after another without headers. The second switch must read exactly what the first one writes
  // for each kind, or every later item is read from the wrong place.
  std::string bytes;
  Writer w(bytes);
  w.Put<std::int64_t>(static_cast<std::int64_t>(extra.size()));
  bytes += extra;
  for (const Item& item : items) {
    switch (item.kind) {
      case Item::kSummary: {
        statcom_800::StatNodeImp::TrainSummary summary;
        item.node->ExportTrainSummary(summary);
        PutSummary(bytes, summary);
        break;
      }
      case Item::kBins: {
        const statcom_800::StatRegInfoImp* reg = item.node->GetStatRegInfo(0);
        // A node without regression facts writes an empty vector, so the item keeps its place in
        // the message.
        w.PutSums(reg != nullptr ? reg->BinSums() : std::vector<VxTree_800::ExactSum>());
        break;
      }
      case Item::kRegTable: {
        RegCatPredictor::TableFacts facts;
        static_cast<RegCatPredictor*>(item.predictor)->GetTableFacts(facts);
        w.Put<std::int32_t>(facts.rows);
        w.Put<std::int32_t>(facts.blocks);
        w.Put<std::int8_t>(facts.missing ? 1 : 0);
        w.Put<std::int64_t>(static_cast<std::int64_t>(facts.records.size()));
        for (std::int64_t n : facts.records) w.Put<std::int64_t>(n);
        w.PutSums(facts.weight);
        w.PutSums(facts.weighted);
        w.PutSums(facts.counts);
        w.Put<std::int64_t>(static_cast<std::int64_t>(facts.present.size()));
        bytes.append(facts.present.begin(), facts.present.end());
        break;
      }
      // Seeds and tallies share one layout and differ only in what is done with the global facts
      // once they are formed.
      case Item::kOrdSeed:
      case Item::kOrdTally: {
        const OrdPredictor* from = item.tallySource != nullptr
                                       ? item.tallySource
                                       : static_cast<OrdPredictor*>(item.predictor);
        OrdPredictor::TallyFacts facts;
        from->GetTallyFacts(facts);
        w.Put<std::int32_t>(facts.rangeBits);
        w.Put<double>(facts.low);
        w.Put<double>(facts.high);
        w.PutSum(facts.count);
        w.Put<std::int8_t>(facts.missing ? 1 : 0);
        w.PutSums(facts.classes);
        w.Put<std::int64_t>(facts.records);
        w.PutSum(facts.weight);
        w.PutSum(facts.weighted);
        break;
      }
      case Item::kCatTable: {
        auto* p = static_cast<ClsCatPredictor*>(item.predictor);
        ClsCatPredictor::TableFacts facts;
        p->GetTableFacts(facts);
        w.Put<std::int32_t>(facts.rows);
        w.Put<std::int32_t>(facts.blocks);
        w.Put<std::int32_t>(facts.columns);
        w.Put<std::int8_t>(facts.missing ? 1 : 0);
        w.PutSums(facts.table);
        w.PutSums(facts.counts);
        w.Put<std::int64_t>(static_cast<std::int64_t>(facts.present.size()));
        bytes.append(facts.present.begin(), facts.present.end());
        break;
      }
      case Item::kOrdSurrogate: {
        OrdPredictor::SurrogateSums sums;
        static_cast<OrdPredictor*>(item.predictor)->GetSurrogateSums(sums);
        w.PutSums(sums.valid);
        w.PutSums(sums.left);
        w.PutSums(sums.right);
        w.PutSums(sums.diff);
        w.Put<std::int64_t>(sums.records);
        for (const VxTree_800::ExactSum* x : {&sums.weight, &sums.weighted, &sums.leftWeight,
                                              &sums.rightWeight, &sums.runningDiff}) {
          w.PutSum(*x);
        }
        w.Put<std::int8_t>(sums.hasLast ? 1 : 0);
        w.Put<double>(sums.last);
        break;
      }
      case Item::kOrdSearch: {
        auto* p = static_cast<OrdPredictor*>(item.predictor);
        const SliceSweep* sweep = p->GetSliceSweep();
        SliceReport report;
        // Without a sweep an empty report goes out, so that every rank still contributes one
        // report and one candidate.
        if (sweep != nullptr) report = sweep->Report();
        report.AppendTo(bytes);
        PutCandidate(bytes, p->Best());
        break;
      }
    }
  }
  std::vector<std::string> all;
  AllGather(Tag(node.GetNodeNumber(), step), bytes, all);
  const int size = Size();
  // How far each rank's message has been read. The items are gone through one by one and for each
  // of them the ranks in order, so all messages advance side by side.
  std::vector<std::size_t> positions(static_cast<std::size_t>(size));
  if (extras != nullptr) extras->assign(static_cast<std::size_t>(size), std::string());
  for (int r = 0; r < size; ++r) {
    const std::string& part = all[static_cast<std::size_t>(r)];
    Reader in(part);
    const auto length = static_cast<std::size_t>(in.Get<std::int64_t>());
    if (in.Position() + length > part.size()) Fail();
    if (extras != nullptr)
      (*extras)[static_cast<std::size_t>(r)] = part.substr(in.Position(), length);
    positions[static_cast<std::size_t>(r)] = in.Position() + length;
  }
  bool searches = false;
  bool surrogates = false;
  for (Item& item : items) {
    switch (item.kind) {
      case Item::kSummary: {
        std::vector<statcom_800::StatNodeImp::TrainSummary> parts;
        for (int r = 0; r < size; ++r) {
          Reader in(all[static_cast<std::size_t>(r)], positions[static_cast<std::size_t>(r)]);
          parts.push_back(GetSummary(in));
          positions[static_cast<std::size_t>(r)] = in.Position();
        }
        item.node->ImportTrainSummary(parts);
        break;
      }
      // Every rank adds up two things: the facts of all slices, and the seed, which covers only
      // the slices below its own. With weights 5, 0, 7 and 4 on ranks 0 to 3, rank 2 gets a global
      // weight of 16 and a prefix of 5.
      case Item::kOrdSeed:
      case Item::kOrdTally: {
        OrdPredictor::TallyFacts global;
        OrdPredictor::SliceSeed seed;
        seed.slice = Rank();
        global.rangeBits = 0;
        global.missing = false;
        for (int r = 0; r < size; ++r) {
          Reader in(all[static_cast<std::size_t>(r)], positions[static_cast<std::size_t>(r)]);
          OrdPredictor::TallyFacts part;
          part.rangeBits = in.Get<std::int32_t>();
          part.low = in.Get<double>();
          part.high = in.Get<double>();
          part.count = in.GetSum();
          part.missing = in.Get<std::int8_t>() != 0;
          part.classes = in.GetSums();
          part.records = in.Get<std::int64_t>();
          part.weight = in.GetSum();
          part.weighted = in.GetSum();
          positions[static_cast<std::size_t>(r)] = in.Position();
          // All bits of kRangeSet must be set. A slice without valid values has no range, and its
          // low and high must not enter the minimum and maximum.
          const bool hasRange =
              (part.rangeBits & OrdPredictor::kRangeSet) == OrdPredictor::kRangeSet;
          // Slices lie in ascending order of the predictor's values, so the records of lower ranks
          // are what a single sweep would already have moved to the left when it reaches this
          // slice.
          if (r < Rank()) {
            AddInto(seed.prefix, part.classes);
            seed.prefixCount.Add(part.count);
            seed.prefixRecords += part.records;
            seed.prefixWeight.Add(part.weight);
            seed.prefixWeighted.Add(part.weighted);
            if (hasRange) {
              // Overwritten by each lower slice that has values, so the nearest one remains. If
              // rank 1 is empty, rank 2 keeps the highest value of rank 0 as its predecessor.
              seed.hasPrevious = true;
              seed.previous = part.high;
            }
          }
          if (hasRange) {
            if ((global.rangeBits & OrdPredictor::kRangeSet) != OrdPredictor::kRangeSet) {
              global.low = part.low;
              global.high = part.high;
              global.rangeBits |= OrdPredictor::kRangeSet;
            } else {
              global.low = std::min(global.low, part.low);
              global.high = std::max(global.high, part.high);
            }
          }
          AddInto(global.classes, part.classes);
          global.count.Add(part.count);
          global.records += part.records;
          global.weight.Add(part.weight);
          global.weighted.Add(part.weighted);
          global.missing = global.missing || part.missing;
        }
        auto* p = static_cast<OrdPredictor*>(item.predictor);
        // A seed item must not set the tally facts: the child's predictor receives those from its
        // own tally on the start view.
        if (item.kind == Item::kOrdTally) p->SetTallyFacts(global);
        p->SetSliceSeed(seed);
        break;
      }
      case Item::kBins: {
        std::vector<std::vector<VxTree_800::ExactSum>> parts;
        for (int r = 0; r < size; ++r) {
          Reader in(all[static_cast<std::size_t>(r)], positions[static_cast<std::size_t>(r)]);
          parts.push_back(in.GetSums());
          positions[static_cast<std::size_t>(r)] = in.Position();
        }
        // The parts have been read above even if there is nowhere to import them, so the positions
        // stay right for the next item.
        if (statcom_800::StatRegInfoImp* reg = item.node->GetStatRegInfo(0)) reg->ImportBins(parts);
        break;
      }
      case Item::kRegTable: {
        std::vector<RegCatPredictor::TableFacts> parts(static_cast<std::size_t>(size));
        for (int r = 0; r < size; ++r) {
          Reader in(all[static_cast<std::size_t>(r)], positions[static_cast<std::size_t>(r)]);
          RegCatPredictor::TableFacts& part = parts[static_cast<std::size_t>(r)];
          part.rows = in.Get<std::int32_t>();
          part.blocks = in.Get<std::int32_t>();
          part.missing = in.Get<std::int8_t>() != 0;
          const auto n = in.Get<std::int64_t>();
          if (n < 0 || n > static_cast<std::int64_t>(all[static_cast<std::size_t>(r)].size()))
            Fail();
          for (std::int64_t i = 0; i < n; ++i) part.records.push_back(in.Get<std::int64_t>());
          part.weight = in.GetSums();
          part.weighted = in.GetSums();
          part.counts = in.GetSums();
          part.present = in.GetBytes();
          // The three vectors are parallel, one entry per record count, so unequal lengths cannot
          // come from a matching table.
          if (part.weight.size() != part.records.size() ||
              part.weighted.size() != part.records.size()) {
            Fail();
          }
          positions[static_cast<std::size_t>(r)] = in.Position();
        }
        static_cast<RegCatPredictor*>(item.predictor)->SetTableFacts(parts);
        break;
      }
      case Item::kCatTable: {
        std::vector<ClsCatPredictor::TableFacts> parts(static_cast<std::size_t>(size));
        for (int r = 0; r < size; ++r) {
          Reader in(all[static_cast<std::size_t>(r)], positions[static_cast<std::size_t>(r)]);
          ClsCatPredictor::TableFacts& part = parts[static_cast<std::size_t>(r)];
          part.rows = in.Get<std::int32_t>();
          part.blocks = in.Get<std::int32_t>();
          part.columns = in.Get<std::int32_t>();
          part.missing = in.Get<std::int8_t>() != 0;
          part.table = in.GetSums();
          part.counts = in.GetSums();
          part.present = in.GetBytes();
          positions[static_cast<std::size_t>(r)] = in.Position();
        }
        static_cast<ClsCatPredictor*>(item.predictor)->SetTableFacts(parts);
        break;
      }
      case Item::kOrdSurrogate: {
        item.seed.slice = Rank();
        for (int r = 0; r < size; ++r) {
          Reader in(all[static_cast<std::size_t>(r)], positions[static_cast<std::size_t>(r)]);
          OrdPredictor::SurrogateSums part;
          part.valid = in.GetSums();
          part.left = in.GetSums();
          part.right = in.GetSums();
          part.diff = in.GetSums();
          part.records = in.Get<std::int64_t>();
          for (VxTree_800::ExactSum* x : {&part.weight, &part.weighted, &part.leftWeight,
                                          &part.rightWeight, &part.runningDiff}) {
            *x = in.GetSum();
          }
          part.hasLast = in.Get<std::int8_t>() != 0;
          part.last = in.Get<double>();
          positions[static_cast<std::size_t>(r)] = in.Position();
          // Each part goes into the total, and into the sums below if it comes from a lower rank.
          // On this rank and higher ones the second pointer is null and is skipped.
          for (OrdPredictor::SurrogateSums* to :
               {&item.total, r < Rank() ? &item.below : nullptr}) {
            if (to == nullptr) continue;
            AddInto(to->valid, part.valid);
            AddInto(to->left, part.left);
            AddInto(to->right, part.right);
            AddInto(to->diff, part.diff);
            to->records += part.records;
            to->weight.Add(part.weight);
            to->weighted.Add(part.weighted);
            to->leftWeight.Add(part.leftWeight);
            to->rightWeight.Add(part.rightWeight);
            to->runningDiff.Add(part.runningDiff);
          }
          if (r < Rank() && part.hasLast) {
            item.seed.hasPrevious = true;
            item.seed.previous = part.last;
          }
        }
        // Only noted here: the follow-up rounds sweep and exchange again, so they wait until every
        // item of this message has been read.
        surrogates = true;
        break;
      }
      case Item::kOrdSearch:
        for (int r = 0; r < size; ++r) {
          Reader in(all[static_cast<std::size_t>(r)], positions[static_cast<std::size_t>(r)]);
          item.reports.push_back(in.GetReport());
          item.own.push_back(GetCandidate(in));
          positions[static_cast<std::size_t>(r)] = in.Position();
        }
        searches = true;
        break;
    }
  }
  // The order is the same on every rank, so the rounds of searches and surrogates meet their
  // counterparts.
  if (searches) ResolveSearches(node, step, items);
  if (surrogates) ResolveSurrogates(node, step, items);
}

// --- the ordered searches across slices ---------------------------------------------

void DistributedExchange::ResolveSearches(CartNode& node, std::int64_t step,
                                          std::vector<Item>& items) {
  const int size = Size();
  const int rank = Rank();
  // ExtremesBelow and PlanSlices must start from the same value, otherwise the verdicts would be
  // given against another beginning than the plan assumes.
  constexpr double kInitialBest = -1.0;
  // What one search carries through the rounds. The item pointer stays good because the list of
  // items no longer grows.
  struct Search {
    Item* item;
    std::vector<SliceVerdict> verdicts;
    SlicePlan plan;
    bool reswept = false;
    OrdCandidate resweptBest;
    SweepState end;
  };
  // Round 1 was the items' exchange: every slice's report and own outcome.
  std::vector<Search> searches;
  for (Item& item : items) {
    if (item.kind != Item::kOrdSearch) continue;
    Search s;
    s.item = &item;
    searches.push_back(s);
  }
  // Round 2: the verdicts, each slice judged from the extreme below it.
  std::string verdicts;
  for (Search& s : searches) {
    // Every rank can work out the extremes from the shared reports, but only the owner of a sweep
    // can judge it. That is why the verdicts need a round of their own.
    const std::vector<double> below =
        ExtremesBelow(BestRule::kSplit, kInitialBest, s.item->reports);
    const SliceSweep* sweep = static_cast<OrdPredictor*>(s.item->predictor)->GetSliceSweep();
    SliceVerdict v = sweep == nullptr ? SliceVerdict::kNothing
                                      : sweep->Judge(below[static_cast<std::size_t>(rank)]);
    if (gEverySliceSweptAgain) v = SliceVerdict::kDepends;
    verdicts.push_back(static_cast<char>(v));
  }
  std::vector<std::string> all;
  // The step serves as the part of the tag, which keeps the verdicts of the start view apart from
  // those of the other views of the same node.
  AllGather(Tag(node.GetNodeNumber(), kVerdicts, step), verdicts, all);
  bool chains = false;
  for (std::size_t i = 0; i < searches.size(); ++i) {
    Search& s = searches[i];
    for (int r = 0; r < size; ++r) {
      const std::string& part = all[static_cast<std::size_t>(r)];
      if (part.size() != searches.size()) Fail();
      s.verdicts.push_back(static_cast<SliceVerdict>(part[i]));
    }
    // All ranks feed the same reports and verdicts into the plan and so get the same chain. Who
    // sweeps again and who waits for whom needs no further message.
    s.plan = PlanSlices(kInitialBest, s.item->reports, s.verdicts);
    if (!s.plan.chain.empty()) chains = true;
  }
  // The chains: a dependent slice sweeps again from the state the one below
  // it ended with, and passes its own end state up.
  for (std::size_t i = 0; chains && i < searches.size(); ++i) {
    // With the chain {1, 3}, rank 1 sweeps from the plan's start state and sends its end state to
    // rank 3, which sweeps from that. All ranks take the searches in the same order, so a wait in
    // one chain is only for ranks still busy with it or an earlier one.
    Search& s = searches[i];
    const std::vector<int>& chain = s.plan.chain;
    const auto at = std::find(chain.begin(), chain.end(), rank);
    if (at == chain.end()) continue;
    const std::string tag = Tag(node.GetNodeNumber(), kChain, static_cast<std::int64_t>(i));
    SweepState from = s.plan.start;
    if (at != chain.begin()) {
      std::string bytes;
      Receive(tag, *(at - 1), bytes);
      Reader in(bytes);
      from = in.GetState();
    }
    auto* p = static_cast<OrdPredictor*>(s.item->predictor);
    // The predictor must be set to the received state before the first record. Its end state and
    // best are taken after the last one.
    p->BeginResweep(from);
    dqg_800::NodeDataView* view = s.item->node->GetDataSource()->GetView(s.item->view);
    {
      std::unique_ptr<dqg_800::NodeDataViewIterator> it(view->NewIterator());
      while (it->Next() == 0) p->Accept(*it->Current(), -1);
    }
    view->Close();
    s.end = p->ResweepState();
    s.reswept = true;
    s.resweptBest = p->Best();
    if (at + 1 != chain.end()) {
      std::string bytes;
      s.end.AppendTo(bytes);
      Send(tag, *(at + 1), bytes);
    }
  }
  // Round 3, after chains only: the last state of each chain and the bests
  // of the slices swept again.
  std::vector<std::string> finals;
  if (chains) {
    std::string bytes;
    for (Search& s : searches) {
      // Only the last slice of a chain knows how the whole sweep ended, so only its state is
      // gathered.
      const bool last = !s.plan.chain.empty() && s.plan.chain.back() == rank;
      // Tells the reader what follows: 1 for an end state, 2 for a candidate, 3 for both in that
      // order, 0 for nothing.
      bytes.push_back(static_cast<char>((last ? 1 : 0) | (s.reswept ? 2 : 0)));
      if (last) s.end.AppendTo(bytes);
      if (s.reswept) PutCandidate(bytes, s.resweptBest);
    }
    AllGather(Tag(node.GetNodeNumber(), kFinal, step), bytes, finals);
  }
  // One reader per rank is kept across all searches, because each rank's bytes hold the searches
  // one after another and the position must carry over.
  std::vector<Reader> readers;
  for (const std::string& f : finals) readers.emplace_back(f);
  for (Search& s : searches) {
    // Without a chain the plan's start state is already the final one. Otherwise the last chain
    // member's state replaces it below.
    SweepState final = s.plan.start;
    std::vector<OrdCandidate> reswept(static_cast<std::size_t>(size));
    std::vector<bool> isReswept(static_cast<std::size_t>(size), false);
    for (int r = 0; chains && r < size; ++r) {
      Reader& in = readers[static_cast<std::size_t>(r)];
      const char flags = in.Get<char>();
      if ((flags & 1) != 0) final = in.GetState();
      if ((flags & 2) != 0) {
        reswept[static_cast<std::size_t>(r)] = GetCandidate(in);
        isReswept[static_cast<std::size_t>(r)] = true;
      }
    }
    OrdCandidate winner;
    // The final state names the slice in which the best cut was found. A number outside the ranks
    // means that no slice had one, and the default candidate is set.
    if (final.slice >= 0 && final.slice < size) {
      const auto w = static_cast<std::size_t>(final.slice);
      // A slice that swept again has a newer candidate, and its first one, found without knowing
      // the slices below, no longer counts.
      winner = isReswept[w] ? reswept[w] : s.item->own[w];
    }
    static_cast<OrdPredictor*>(s.item->predictor)->SetBest(winner);
  }
}

// --- the ordered surrogates across slices ------------------------------------------

// Each slice's sums are known once its sweep ends; so every slice sweeps
// again from the sums below it, with both directions' reports, and the two
// running extremes (the same direction's maximum agreement, the reverse
// one's minimum) are each resolved across slices as the search's best is.
void DistributedExchange::ResolveSurrogates(CartNode& node, std::int64_t step,
                                            std::vector<Item>& items) {
  const int size = Size();
  const int rank = Rank();
  std::vector<Item*> list;
  for (Item& item : items) {
    if (item.kind == Item::kOrdSurrogate) list.push_back(&item);
  }
  // Unlike in the search, each record comes with its branch under the primary split, looked up by
  // id in the node's stored branches.
  const auto sweepView = [&](Item& item) {
    dqg_800::NodeDataView* view = item.node->GetDataSource()->GetView(item.view);
    {
      std::unique_ptr<dqg_800::NodeDataViewIterator> it(view->NewIterator());
      while (it->Next() == 0) {
        dqg_800::Observation& obs = *it->Current();
        item.predictor->Accept(obs, node.fBranches.Get(obs.GetID()));
      }
    }
    view->Close();
  };
  // The second sweep of every slice, from the sums below it.
  std::string bytes;
  for (Item* item : list) {
    auto* p = static_cast<OrdPredictor*>(item->predictor);
    // The direction -1 restarts both directions at once. The chains below name a single direction
    // and a state to start from.
    p->RestartSurrogate(item->below, item->seed, -1, SweepState());
    sweepView(*item);
    for (int d = 0; d < 2; ++d) {
      const SliceSweep* sweep = p->GetSurrogateSweep(d);
      SliceReport report;
      if (sweep != nullptr) report = sweep->Report();
      report.AppendTo(bytes);
      const OrdPredictor::SurrogateOutcome own = p->GetSurrogateOutcome(d);
      PutOutcome(bytes, own);
    }
  }
  std::vector<std::string> all;
  AllGather(Tag(node.GetNodeNumber(), kSurrogateReports, step), bytes, all);
  struct Direction {
    std::vector<SliceReport> reports;
    std::vector<OrdPredictor::SurrogateOutcome> own;
    std::vector<SliceVerdict> verdicts;
    SlicePlan plan;
    bool reswept = false;
    OrdPredictor::SurrogateOutcome resweptOutcome;
    SweepState end;
  };
  // Item and direction share one index: entry i belongs to item i / 2 and direction i % 2, so
  // entry 5 is direction 1 of the third item. The bytes above were written in this order.
  std::vector<Direction> directions(2 * list.size());
  for (int r = 0; r < size; ++r) {
    Reader in(all[static_cast<std::size_t>(r)]);
    for (std::size_t i = 0; i < directions.size(); ++i) {
      directions[i].reports.push_back(in.GetReport());
      directions[i].own.push_back(GetOutcome(in));
    }
  }
  std::string verdicts;
  for (std::size_t i = 0; i < directions.size(); ++i) {
    const int d = static_cast<int>(i % 2);
    const auto* p = static_cast<OrdPredictor*>(list[i / 2]->predictor);
    BestRule rules[2];
    double initial[2];
    // Each direction has a rule and an initial value of its own, since one looks for a maximum and
    // the other for a minimum. The predictor supplies both.
    p->SurrogateRules(rules, initial);
    const std::vector<double> below = ExtremesBelow(rules[d], initial[d], directions[i].reports);
    const SliceSweep* sweep = p->GetSurrogateSweep(d);
    SliceVerdict v = sweep == nullptr ? SliceVerdict::kNothing
                                      : sweep->Judge(below[static_cast<std::size_t>(rank)]);
    if (gEverySliceSweptAgain) v = SliceVerdict::kDepends;
    verdicts.push_back(static_cast<char>(v));
  }
  AllGather(Tag(node.GetNodeNumber(), kSurrogateVerdicts, step), verdicts, all);
  bool chains = false;
  for (std::size_t i = 0; i < directions.size(); ++i) {
    for (int r = 0; r < size; ++r) {
      const std::string& part = all[static_cast<std::size_t>(r)];
      if (part.size() != directions.size()) Fail();
      directions[i].verdicts.push_back(static_cast<SliceVerdict>(part[i]));
    }
    BestRule rules[2];
    double initial[2];
    static_cast<OrdPredictor*>(list[i / 2]->predictor)->SurrogateRules(rules, initial);
    directions[i].plan = PlanSlices(initial[i % 2], directions[i].reports, directions[i].verdicts);
    if (!directions[i].plan.chain.empty()) chains = true;
  }
  for (std::size_t i = 0; chains && i < directions.size(); ++i) {
    Direction& dir = directions[i];
    const std::vector<int>& chain = dir.plan.chain;
    const auto at = std::find(chain.begin(), chain.end(), rank);
    if (at == chain.end()) continue;
    const std::string tag =
        Tag(node.GetNodeNumber(), kSurrogateChain, static_cast<std::int64_t>(i));
    SweepState from = dir.plan.start;
    if (at != chain.begin()) {
      std::string in;
      Receive(tag, *(at - 1), in);
      Reader reader(in);
      from = reader.GetState();
    }
    Item& item = *list[i / 2];
    auto* p = static_cast<OrdPredictor*>(item.predictor);
    const int d = static_cast<int>(i % 2);
    // The sums below this slice do not depend on the best cut, so those from the first exchange
    // are used again. Only the running best comes from the chain.
    p->RestartSurrogate(item.below, item.seed, d, from);
    sweepView(item);
    dir.end = p->ResweepState();
    dir.reswept = true;
    // Copied at once, because the chain of the other direction may restart the same predictor and
    // replace its outcome.
    dir.resweptOutcome = p->GetSurrogateOutcome(d);
    if (at + 1 != chain.end()) {
      std::string out;
      dir.end.AppendTo(out);
      Send(tag, *(at + 1), out);
    }
  }
  std::vector<std::string> finals;
  if (chains) {
    std::string out;
    for (Direction& dir : directions) {
      const bool last = !dir.plan.chain.empty() && dir.plan.chain.back() == rank;
      out.push_back(static_cast<char>((last ? 1 : 0) | (dir.reswept ? 2 : 0)));
      if (last) dir.end.AppendTo(out);
      if (dir.reswept) PutOutcome(out, dir.resweptOutcome);
    }
    AllGather(Tag(node.GetNodeNumber(), kSurrogateFinal, step), out, finals);
  }
  std::vector<Reader> readers;
  for (const std::string& f : finals) readers.emplace_back(f);
  std::vector<OrdPredictor::SurrogateOutcome> winners(directions.size());
  for (std::size_t i = 0; i < directions.size(); ++i) {
    Direction& dir = directions[i];
    SweepState final = dir.plan.start;
    std::vector<OrdPredictor::SurrogateOutcome> reswept(static_cast<std::size_t>(size));
    std::vector<bool> isReswept(static_cast<std::size_t>(size), false);
    for (int r = 0; chains && r < size; ++r) {
      Reader& in = readers[static_cast<std::size_t>(r)];
      const char flags = in.Get<char>();
      if ((flags & 1) != 0) final = in.GetState();
      if ((flags & 2) != 0) {
        reswept[static_cast<std::size_t>(r)] = GetOutcome(in);
        isReswept[static_cast<std::size_t>(r)] = true;
      }
    }
    OrdPredictor::SurrogateOutcome& winner = winners[i];
    BestRule rules[2];
    double initial[2];
    static_cast<OrdPredictor*>(list[i / 2]->predictor)->SurrogateRules(rules, initial);
    // If no slice supplies a cut, the winner keeps the direction's initial value, so it compares
    // as a direction that never improved.
    winner.best = initial[i % 2];
    if (final.slice >= 0 && final.slice < size) {
      const auto w = static_cast<std::size_t>(final.slice);
      winner = isReswept[w] ? reswept[w] : dir.own[w];
    }
  }
  // Every rank sets the same totals and the same two winners, so all of them go on with the same
  // surrogate.
  for (std::size_t k = 0; k < list.size(); ++k) {
    static_cast<OrdPredictor*>(list[k]->predictor)
        ->SetSurrogateResult(list[k]->total, winners[2 * k], winners[2 * k + 1]);
  }
}

// --- the shuffle and the growth -----------------------------------------------------

VxStatus GrowDistributed(tree_800::TreeAlgorithm& tree, statcom_800::Collective& group,
                         const statcom_800::RankRecords& records, std::int64_t treeNumber,
                         VxStatus* grown) {
  VxStatus ignored;
  VxStatus& root = grown != nullptr ? *grown : ignored;
  // Set first, so that every early return below leaves an error in the caller's status too. A null
  // pointer sends the status to the local variable.
  root = VxStatus(VxTree_800::kInvalidArgument, false);
  auto* cart = dynamic_cast<CartTreeAlgorithm*>(&tree);
  // GetSettings hands over a copy.
  const std::unique_ptr<tree_800::AlgSettings> copy(cart != nullptr ? cart->GetSettings()
                                                                    : nullptr);
  if (cart == nullptr || cart->GetCache() == nullptr || copy == nullptr) {
    return VxStatus(VxTree_800::kInvalidArgument, false);
  }
  const tree_800::AlgSettings& settings = *copy;
  const tree_800::ValidationSpec* validation = settings.GetValidationSpec();
  const bool validated =
      validation != nullptr && (validation->GetMethod() == VxTree_800::kCrossValidation ||
                                validation->GetMethod() == VxTree_800::kTestSample);
  // Growth with cross-validation or a test sample is refused before anything is exchanged, as are
  // a negative record count and a positive count without values.
  if (validated || cart->GetCache()->HasCVSource() || records.count < 0 ||
      (records.count > 0 && records.values == nullptr)) {
    return VxStatus(VxTree_800::kInvalidArgument, false);
  }
  if (cart->GetCache()->GetTrainSource() == nullptr) {
    return VxStatus(VxTree_800::kInvalidArgument, false);
  }
  // The records the loading keeps, as it reads them: the shuffle takes only
  // those, numbered among themselves.
  statcom_800::RankRecords kept = records;
  std::vector<double> values;
  std::vector<double> one;
  kept.count = 0;
  for (std::int32_t r = 0; r < records.count; ++r) {
    // The offset is computed in size_t, since the product of row and width can exceed the range of
    // int.
    const double* host =
        records.values + static_cast<std::size_t>(r) * static_cast<std::size_t>(records.width);
    if (!cart->PrepareRecord(host, records.width, one)) continue;
    values.insert(values.end(), one.begin(), one.end());
    // The width comes from the prepared record, which may have another number of columns than the
    // caller's row.
    kept.width = static_cast<int>(one.size());
    ++kept.count;
  }
  // Taken only after the loop, because the vector can move its storage while it grows.
  kept.values = values.empty() ? nullptr : values.data();
  // A rank that keeps no record still takes part in the shuffle, with the caller's width and a
  // count of 0.
  if (kept.count == 0) kept.width = records.width;
  statcom_800::ShuffleOptions options;
  options.treeNumber = treeNumber;
  const int shuffled = statcom_800::ShuffleToSlices(tree, group, kept, options, nullptr);
  // The assignment in the return gives a failed shuffle to the caller both as the result and
  // through grown.
  if (shuffled != 0) return root = VxStatus(shuffled, false);
  // Installed after the shuffle and before Grow, so that the tree has the exchange at hand from
  // the loading of its root onwards. The tree takes ownership.
  cart->SetExchange(
      std::unique_ptr<DistributedExchange>(new DistributedExchange(group, treeNumber)));
  root = tree.Grow();
  if (root.IsError()) return root;
  // From here the two statuses part: grown keeps the result of Grow, and the return value tells
  // how growing the branches went.
  return tree.GrowBranch(nullptr);
}

}  // namespace cart_800
