// The growth of one tree by several ranks at once, each from its own
// partition of the records, against the growth of one machine from the
// records concatenated in partition order: the ranks run on threads and
// exchange through an in-process collective, and every rank must end with
// the one machine's tree. A failed exchange must end every rank with 10031
// and leave no file behind.
#include "cart/distributed_growth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "cartree/alg_settings.h"
#include "cartree/core_settings.h"
#include "cartree/environment.h"
#include "cartree/factory.h"
#include "cartree/min_child_rule.h"
#include "cartree/missing.h"
#include "cartree/node.h"
#include "cartree/records.h"
#include "cartree/split_rule.h"
#include "cartree/status.h"
#include "cartree/stop_rule.h"
#include "cartree/summaries.h"
#include "cartree/tree_algorithm.h"
#include "cartree/value_sets.h"
#include "cartree/variable_settings.h"
#include "foundation/scratch_dir.h"
#include "statcore/collective.h"
#include "statcore/thread_collective.h"
#include "tree_text.h"

namespace {

using cart_800::AlgorithmFactory;
using cartree_test::ScratchDir;
using statcom_800::Collective;
using statcom_800::ThreadCollectiveGroup;
using Rows = std::vector<std::vector<double>>;

const double kMiss = tree_800::SystemMissing();

class RowIterator : public VxTree_800::AIterator<VxTree_800::TRecord<double>> {
 public:
  RowIterator(const Rows* rows, std::size_t first, std::size_t count)
      : fpRows(rows), fNext(first), fEnd(first + count) {}
  int Next() override {
    if (fNext >= fEnd) return 1;
    const std::vector<double>& row = (*fpRows)[fNext++];
    fRecord.fpData = const_cast<double*>(row.data());
    fRecord.fSize = static_cast<std::int32_t>(row.size());
    return 0;
  }
  VxTree_800::TRecord<double>* Current() override { return &fRecord; }
  int Status() override { return 0; }

 private:
  const Rows* fpRows;
  std::size_t fNext;
  std::size_t fEnd;
  VxTree_800::TRecord<double> fRecord;
};

// How the records are made and laid out.
enum class Layout { kRandom, kByTarget, kByPredictor };

struct Data {
  bool fw = false;
  bool cw = false;
  bool missing = false;
  bool nominal = true;
  // 512 records of two classes taking turns, and a first predictor whose
  // every value holds one record of each: with 256 records a class every
  // probability is exact and each of its boundaries scores exactly 0 at the
  // root, a flat top across every slice, which each slice above the first
  // resolves only by sweeping again from the best the one below ended with.
  bool flat = false;
  // The search passes over cuts that leave a child too small.
  bool restricted = false;
  int threads = 1;
  // Records the loading leaves out (a missing target, a negative frequency
  // weight) and frequency weights it rounds.
  bool leftOut = false;
  // A continuous target instead of three classes.
  bool regression = false;
  int surrogates = 0;
  Layout layout = Layout::kRandom;
};

// Predictors: a continuous one with ties, an ordinal one of ten values, a
// nominal one of four categories (or a continuous one), a continuous one,
// and a copy of the first (a tie across predictors). The target, three
// classes, follows the first three with noise. Weights as asked: whole
// frequency weights 1 to 3, case weights in [0.5, 1.5). Sorted by the target
// or by the first predictor when the layout says so, so that each rank sees
// few classes or one range of values.
Rows MakeRows(const Data& data, int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Rows rows;
  for (int i = 0; i < n; ++i) {
    const double a = std::floor(unit(rng) * 400.0) / 4.0;
    const double b = std::floor(unit(rng) * 10.0);
    const double cat =
        data.nominal ? std::floor(unit(rng) * 4.0) : std::floor(unit(rng) * 1e4) / 1e2;
    const double d = std::floor(unit(rng) * 1e6) / 1e3;
    const double signal = a / 100.0 + b / 10.0 + (cat == 2.0 ? 0.6 : 0.0) + 0.6 * unit(rng);
    const double target = data.regression ? 10.0 * signal : std::min(2.0, std::floor(signal));
    std::vector<double> row{target, a, b, cat, d, a};
    if (data.flat) {
      row[0] = static_cast<double>(i % 2);
      row[1] = row[5] = std::floor(i / 2.0);
    }
    if (data.missing) {
      for (int v = 1; v <= 4; ++v) {
        if (unit(rng) < 0.08) row[static_cast<std::size_t>(v)] = kMiss;
      }
      row[5] = row[1];
    }
    if (data.fw) row.push_back(1.0 + std::floor(unit(rng) * 3.0));
    if (data.cw) row.push_back(0.5 + unit(rng));
    if (data.leftOut) {
      if (i % 37 == 5) row[0] = kMiss;
      if (i % 41 == 7) row[6] = -1.0;
      if (i % 13 == 2) row[6] += 0.3;
    }
    rows.push_back(row);
  }
  if (data.layout == Layout::kByTarget) {
    std::stable_sort(
        rows.begin(), rows.end(),
        [](const std::vector<double>& x, const std::vector<double>& y) { return x[0] < y[0]; });
  } else if (data.layout == Layout::kByPredictor) {
    std::stable_sort(
        rows.begin(), rows.end(),
        [](const std::vector<double>& x, const std::vector<double>& y) { return x[1] < y[1]; });
  }
  return rows;
}

// Whether the loading keeps a record.
bool Kept(const Data& data, const std::vector<double>& row) {
  return row[0] != kMiss && (!data.fw || row[6] >= 0.0);
}

// A tree in a scratch directory of its own over rows [first, first + count);
// firstId: the records kept before them, total: all records kept.
class Growth {
 public:
  Growth(const Data& data, const Rows& rows, std::size_t first, std::size_t count,
         std::int32_t firstId = 0, std::int64_t total = 0)
      : fIterator(&rows, first, count) {
    std::unique_ptr<tree_800::CoreSettings> core(AlgorithmFactory::CreateCoreSettings());
    core->GetTarget()->SetMeasurementLevel(data.regression ? tree_800::Continuous
                                                           : tree_800::Nominal);
    for (int level : {tree_800::Continuous, tree_800::Ordinal,
                      data.nominal ? tree_800::Nominal : tree_800::Continuous, tree_800::Continuous,
                      tree_800::Continuous}) {
      core->AddPredictor()->SetMeasurementLevel(level);
    }
    core->SetHasFrequencyWeight(data.fw);
    core->SetHasCaseWeight(data.cw);
    fSettings.reset(AlgorithmFactory::CreateAlgSettings(*core));
    dynamic_cast<tree_800::CartSettings&>(*fSettings).SetMaxSurrogates(data.surrogates);
    tree_800::StopRule* stop = fSettings->GetStopRule();
    stop->SetMaxDepth(5);
    stop->SetMinParentCases(20);
    stop->SetMinChildCases(data.restricted ? 25 : 7);
    if (data.restricted)
      tree_800::GetMinChildRule(*fSettings)->SetMode(tree_800::RestrictSmallChild);
    fEnvironment.SetTempDirectory(fScratch.Path().c_str());
    fEnvironment.SetThreadCount(data.threads);
    // Small sorts: many runs and merge phases for the slices.
    fEnvironment.SetSortMemoryKB(4);
    fEnvironment.SetMergeWidth(3);
    fTree.reset(AlgorithmFactory::CreateTree(*fSettings, fIterator, nullptr, &fEnvironment));
    for (std::size_t r = first; r < first + count; ++r) {
      fValues.insert(fValues.end(), rows[r].begin(), rows[r].end());
    }
    fRecords.values = fValues.data();
    fRecords.count = static_cast<std::int32_t>(count);
    fRecords.width = rows.empty() ? 0 : static_cast<int>(rows[0].size());
    fRecords.idRuns = {{0, firstId}};
    fRecords.total = total;
  }

  VxTree_800::VxStatus GrowAll() {
    VxTree_800::VxStatus status = fTree->Grow();
    if (status.IsError()) return status;
    return fTree->GrowBranch(nullptr);
  }
  VxTree_800::VxStatus GrowOn(Collective& group) {
    return cart_800::GrowDistributed(*fTree, group, fRecords);
  }

  const tree_800::Node* Root() const { return fTree->GetRoot(); }
  const tree_800::TreeAlgorithm& Tree() const { return *fTree; }
  std::vector<std::string> Files() const { return fScratch.Entries(); }
  void DeleteTree() { fTree.reset(); }

 private:
  ScratchDir fScratch;
  RowIterator fIterator;
  std::unique_ptr<tree_800::AlgSettings> fSettings;
  VxTree_800::EnvironmentSettings fEnvironment;
  std::unique_ptr<tree_800::TreeAlgorithm> fTree;
  std::vector<double> fValues;
  statcom_800::RankRecords fRecords;
};

// --- comparing two trees

std::string Exact(double x) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", x);
  return text;
}

// The sums do not depend on the order of the records nor on how they are
// shared out, so every statistic is the same double.
void ExpectClose(double a, double b, const std::string& what, double scale = 0.0) {
  (void)scale;
  EXPECT_EQ(cartree_test::Hex(a), cartree_test::Hex(b)) << what;
}

std::string ValueSetText(const tree_800::SplitRule& rule) {
  std::string out;
  for (int c = 0; c < rule.GetChildCount(); ++c) {
    std::unique_ptr<tree_800::ValueSet> set(rule.GetValueSet(c));
    out += " [";
    if (set == nullptr) {
      out += "none";
    } else if (set->IsNominal()) {
      const auto& n = dynamic_cast<const tree_800::NValueSet&>(*set);
      std::unique_ptr<tree_800::NValueSetIter> it(n.CreateIterator());
      while (it->Next()) out += std::to_string(it->GetValue()) + ",";
    } else {
      const auto& o = dynamic_cast<const tree_800::OValueSet&>(*set);
      if (o.HasLower()) out += (o.IsLowerExcluded() ? "(" : "[") + Exact(o.GetLower());
      out += ":";
      if (o.HasUpper()) out += Exact(o.GetUpper()) + (o.IsUpperExcluded() ? ")" : "]");
    }
    out += "]";
  }
  return "v" + std::to_string(rule.GetVariable()) + out + " missing " +
         std::to_string(rule.GetMissingChild());
}

// improvementScale: the root's best improvement, of the units every
// improvement is in; associations are at most 1.
void ExpectSameRules(const tree_800::Node& a, const tree_800::Node& b, bool surrogates,
                     double improvementScale, const std::string& where) {
  const int n = surrogates ? a.GetSurrogateCount() : a.GetSplitCount();
  ASSERT_EQ(n, surrogates ? b.GetSurrogateCount() : b.GetSplitCount()) << where;
  for (int i = 0; i < n; ++i) {
    const std::string what = where + (surrogates ? " surrogate " : " split ") + std::to_string(i);
    std::unique_ptr<tree_800::SplitRule> x(surrogates ? a.GetSurrogate(i) : a.GetSplit(i));
    std::unique_ptr<tree_800::SplitRule> y(surrogates ? b.GetSurrogate(i) : b.GetSplit(i));
    ASSERT_EQ(ValueSetText(*x), ValueSetText(*y)) << what;
    for (int kind : {tree_800::ImprovementStatistic, tree_800::AssociationStatistic}) {
      double u = 0.0;
      double v = 0.0;
      ASSERT_EQ(x->GetStatistic(kind, u), y->GetStatistic(kind, v)) << what;
      const double scale = kind == tree_800::ImprovementStatistic ? improvementScale : 1.0;
      ExpectClose(u, v, what + " statistic " + std::to_string(kind), scale);
    }
  }
}

// exactWeights: whole-number weights, whose sums are exact in any order.
int ExpectSameTree(const tree_800::Node& a, const tree_800::Node& b, bool regression,
                   bool exactWeights, double improvementScale, const std::string& where) {
  EXPECT_EQ(a.GetNodeNumber(), b.GetNodeNumber()) << where;
  EXPECT_EQ(a.GetRecordCount(0), b.GetRecordCount(0)) << where;
  if (exactWeights) {
    EXPECT_EQ(a.GetCount(0), b.GetCount(0)) << where;
  } else {
    ExpectClose(a.GetCount(0), b.GetCount(0), where + " count");
  }
  if (regression) {
    ExpectClose(a.GetPrediction(), b.GetPrediction(), where + " prediction");
    const tree_800::RegInfo* x = a.GetRegInfo(0);
    const tree_800::RegInfo* y = b.GetRegInfo(0);
    EXPECT_EQ(x->GetMin(), y->GetMin()) << where;
    EXPECT_EQ(x->GetMax(), y->GetMax()) << where;
    ExpectClose(x->GetSpread(), y->GetSpread(), where + " spread");
  } else {
    EXPECT_EQ(a.GetPrediction(), b.GetPrediction()) << where;
    const tree_800::ClsInfo* x = a.GetClsInfo(0);
    const tree_800::ClsInfo* y = b.GetClsInfo(0);
    EXPECT_EQ(x->GetClassNumber(), y->GetClassNumber()) << where;
    for (int j = 0; j < x->GetClassNumber(); ++j) {
      if (exactWeights) {
        EXPECT_EQ(x->GetClassCount(j), y->GetClassCount(j)) << where << " class " << j;
      } else {
        ExpectClose(x->GetClassCount(j), y->GetClassCount(j), where + " class count");
      }
      ExpectClose(x->GetClassProbability(j), y->GetClassProbability(j), where + " probability");
    }
  }
  for (int v = 0; v < a.GetPredictorCount(); ++v) {
    bool ma = false;
    bool mb = false;
    EXPECT_EQ(a.GetPredictorHasMissing(v, ma), b.GetPredictorHasMissing(v, mb)) << where;
    EXPECT_EQ(ma, mb) << where << " predictor " << v;
    double la = 0.0;
    double ha = 0.0;
    double lb = 0.0;
    double hb = 0.0;
    EXPECT_EQ(a.GetPredictorRange(v, la, ha), b.GetPredictorRange(v, lb, hb)) << where;
    EXPECT_EQ(cartree_test::Hex(la) + cartree_test::Hex(ha),
              cartree_test::Hex(lb) + cartree_test::Hex(hb))
        << where << " range of predictor " << v;
  }
  EXPECT_EQ(a.GetMajorityChild(), b.GetMajorityChild()) << where;
  ExpectSameRules(a, b, false, improvementScale, where);
  ExpectSameRules(a, b, true, improvementScale, where);
  EXPECT_EQ(a.GetChildCount(), b.GetChildCount()) << where;
  int nodes = 1;
  for (int i = 0; i < std::min(a.GetChildCount(), b.GetChildCount()); ++i) {
    nodes += ExpectSameTree(*a.GetChild(i), *b.GetChild(i), regression, exactWeights,
                            improvementScale, where + "/" + std::to_string(i));
  }
  return nodes;
}

int ExpectSameTree(const tree_800::Node& a, const tree_800::Node& b, bool regression,
                   bool exactWeights) {
  double scale = 0.0;
  if (a.GetSplitCount() > 0) {
    std::unique_ptr<tree_800::SplitRule> primary(a.GetSplit(0));
    primary->GetStatistic(tree_800::ImprovementStatistic, scale);
  }
  return ExpectSameTree(a, b, regression, exactWeights, std::fabs(scale), "root");
}

// The ranks of one distributed growth, each over its partition.
struct Ranks {
  Ranks(const Data& data, const Rows& rows, const std::vector<int>& sizes) {
    std::int64_t total = 0;
    for (const std::vector<double>& row : rows) total += Kept(data, row) ? 1 : 0;
    std::size_t first = 0;
    std::int32_t firstId = 0;
    for (int size : sizes) {
      growths.emplace_back(
          new Growth(data, rows, first, static_cast<std::size_t>(size), firstId, total));
      for (int r = 0; r < size; ++r)
        firstId += Kept(data, rows[first + static_cast<std::size_t>(r)]) ? 1 : 0;
      first += static_cast<std::size_t>(size);
    }
  }
  // Every rank's code: the growth's status code, 0 for a tree kept.
  std::vector<int> Run(ThreadCollectiveGroup& group,
                       const std::function<Collective&(Collective&)>& wrap) {
    return group.Run([&](Collective& c) {
      VxTree_800::VxStatus status = growths[static_cast<std::size_t>(c.Rank())]->GrowOn(wrap(c));
      return status.IsError() ? status.GetCode() : 0;
    });
  }
  std::vector<std::unique_ptr<Growth>> growths;
};

struct Case {
  const char* name;
  Data data;
  std::vector<int> sizes;  // rows per rank, in partition order
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

Data D(bool fw, bool cw, bool missing, bool nominal, Layout layout) {
  Data d;
  d.fw = fw;
  d.cw = cw;
  d.missing = missing;
  d.nominal = nominal;
  d.layout = layout;
  return d;
}

Data Restricted(Layout layout) {
  Data d;
  d.restricted = true;
  d.fw = true;
  d.layout = layout;
  return d;
}

Data Threads(int threads) {
  Data d;
  d.threads = threads;
  d.fw = true;
  return d;
}

Data LeftOut() {
  Data d;
  d.leftOut = true;
  d.fw = true;
  return d;
}

Data Regression(bool fw, bool cw, bool missing, Layout layout, int surrogates = 0) {
  Data d = D(fw, cw, missing, true, layout);
  d.regression = true;
  d.surrogates = surrogates;
  return d;
}

Data Surrogates(bool fw, bool cw, bool nominal, Layout layout, bool missing = false) {
  Data d = D(fw, cw, missing, nominal, layout);
  d.surrogates = 3;
  return d;
}

Data Flat() {
  Data d;
  d.flat = true;
  return d;
}

const Case kCases[] = {
    {"one_rank", D(false, false, false, false, Layout::kRandom), {700}},
    {"two_ranks", D(false, false, false, false, Layout::kRandom), {350, 350}},
    {"four_ranks_uneven", D(false, false, false, false, Layout::kRandom), {100, 250, 50, 300}},
    {"seven_ranks",
     D(false, false, false, false, Layout::kRandom),
     {100, 100, 100, 100, 100, 100, 100}},
    {"one_row_partition", D(false, false, false, false, Layout::kRandom), {1, 350, 349}},
    {"rank_without_rows", D(true, false, false, true, Layout::kRandom), {300, 0, 400}},
    {"sorted_by_target", D(false, false, false, false, Layout::kByTarget), {175, 175, 175, 175}},
    {"sorted_by_predictor",
     D(false, false, false, false, Layout::kByPredictor),
     {175, 175, 175, 175}},
    {"nominal", D(false, false, false, true, Layout::kRandom), {200, 300, 200}},
    {"frequency_weights", D(true, false, false, true, Layout::kRandom), {300, 1, 399}},
    {"case_weights", D(true, true, false, true, Layout::kRandom), {250, 250, 200}},
    {"missing_values", D(false, false, true, true, Layout::kRandom), {233, 233, 234}},
    {"flat_scores", Flat(), {100, 150, 150, 112}},
    {"surrogates", Surrogates(false, false, true, Layout::kRandom), {200, 300, 200}},
    {"surrogates_seven_ranks",
     Surrogates(true, false, false, Layout::kRandom),
     {100, 100, 100, 100, 100, 100, 100}},
    {"surrogates_case_weights", Surrogates(true, true, true, Layout::kRandom), {1, 349, 350}},
    {"surrogates_sorted_by_predictor",
     Surrogates(false, false, true, Layout::kByPredictor),
     {175, 175, 175, 175}},
    {"surrogates_sorted_by_target",
     Surrogates(true, false, false, Layout::kByTarget),
     {175, 175, 175, 175}},
    {"surrogates_missing_values",
     Surrogates(true, false, true, Layout::kRandom, true),
     {233, 233, 234}},
    {"surrogates_missing_sorted_by_target",
     Surrogates(true, false, false, Layout::kByTarget, true),
     {175, 175, 175, 175}},
    {"surrogates_missing_sorted_by_predictor",
     Surrogates(false, false, true, Layout::kByPredictor, true),
     {100, 250, 50, 300}},
    {"regression", Regression(false, false, false, Layout::kRandom), {200, 300, 200}},
    {"regression_surrogates", Regression(false, false, false, Layout::kRandom, 3), {200, 300, 200}},
    {"regression_surrogates_missing_weights",
     Regression(true, true, true, Layout::kByPredictor, 3),
     {100, 250, 50, 300}},
    {"regression_surrogates_missing_sorted_by_target",
     Regression(false, false, true, Layout::kByTarget, 2),
     {175, 175, 175, 175}},
    {"regression_one_row_partition",
     Regression(false, false, false, Layout::kRandom),
     {1, 500, 199}},
    {"regression_weights", Regression(true, true, false, Layout::kRandom), {100, 250, 50, 300}},
    {"regression_missing_sorted_by_target",
     Regression(true, false, true, Layout::kByTarget),
     {175, 175, 175, 175}},
    {"regression_sorted_by_predictor",
     Regression(false, true, false, Layout::kByPredictor),
     {100, 100, 100, 100, 100, 100, 100}},
    {"three_threads_a_rank", Threads(3), {300, 150, 250}},
    {"records_left_out", LeftOut(), {120, 300, 280}},
    {"records_left_out_two_ranks", LeftOut(), {350, 350}},
    {"records_left_out_four_ranks", LeftOut(), {100, 100, 200, 300}},
    {"restricted_search", Restricted(Layout::kRandom), {200, 100, 150, 250}},
    {"restricted_sorted_by_predictor", Restricted(Layout::kByPredictor), {200, 100, 150, 250}},
    {"missing_sorted_by_predictor",
     D(true, false, true, false, Layout::kByPredictor),
     {140, 140, 140, 140, 140}},
};

class DistributedGrowth : public ::testing::TestWithParam<Case> {};

TEST_P(DistributedGrowth, EveryRankGrowsTheTreeOfOneMachine) {
  const Case& c = GetParam();
  const Rows rows = MakeRows(c.data, c.data.flat ? 512 : 700, 41);
  Growth local(c.data, rows, 0, rows.size());
  ASSERT_FALSE(local.GrowAll().IsError());

  Ranks ranks(c.data, rows, c.sizes);
  ThreadCollectiveGroup group(static_cast<int>(c.sizes.size()));
  const std::vector<int> codes = ranks.Run(group, [](Collective& c) -> Collective& { return c; });
  for (std::size_t r = 0; r < codes.size(); ++r) {
    ASSERT_EQ(codes[r], 0) << "rank " << r << ": " << group.Reason();
  }
  EXPECT_EQ(group.PendingMessages(), 0u);
  for (std::size_t r = 0; r < ranks.growths.size(); ++r) {
    SCOPED_TRACE("rank " + std::to_string(r));
    ASSERT_NE(ranks.growths[r]->Root(), nullptr);
    const int nodes =
        ExpectSameTree(*local.Root(), *ranks.growths[r]->Root(), c.data.regression, !c.data.cw);
    // Every number of the tree, its statistics (risks) and gains, bit for bit.
    std::string a;
    std::string b;
    cartree_test::NodeText(*local.Root(), a);
    cartree_test::NodeText(*ranks.growths[r]->Root(), b);
    EXPECT_EQ(a, b);
    EXPECT_EQ(cartree_test::StatisticsText(local.Tree(), 0),
              cartree_test::StatisticsText(ranks.growths[r]->Tree(), 0));
    EXPECT_EQ(cartree_test::GainsText(local.Tree()),
              cartree_test::GainsText(ranks.growths[r]->Tree()));
    // A tree of some depth, or the comparison shows little.
    EXPECT_GE(nodes, c.data.flat ? 5 : 15);
  }
  local.DeleteTree();
  for (auto& g : ranks.growths) {
    g->DeleteTree();
    EXPECT_TRUE(g->Files().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DistributedGrowth, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

// Every slice swept once more from the state of the slices below it, as a
// dependent slice is: a chain through every rank for every search and both
// surrogate directions, which must give the same trees.
TEST(DistributedGrowthTest, SweepingEverySliceAgainChangesNoTree) {
  cart_800::SetEverySliceSweptAgain(true);
  for (const Case& c : kCases) {
    const std::string name = c.name;
    if (name != "seven_ranks" && name != "surrogates_seven_ranks" &&
        name != "surrogates_sorted_by_predictor" && name != "regression_weights" &&
        name != "flat_scores" && name != "restricted_sorted_by_predictor" &&
        name != "surrogates_missing_sorted_by_predictor" &&
        name != "regression_surrogates_missing_weights") {
      continue;
    }
    SCOPED_TRACE(name);
    const Rows rows = MakeRows(c.data, c.data.flat ? 512 : 700, 41);
    Growth local(c.data, rows, 0, rows.size());
    ASSERT_FALSE(local.GrowAll().IsError());
    Ranks ranks(c.data, rows, c.sizes);
    ThreadCollectiveGroup group(static_cast<int>(c.sizes.size()));
    const std::vector<int> codes =
        ranks.Run(group, [](Collective& each) -> Collective& { return each; });
    for (std::size_t r = 0; r < codes.size(); ++r) ASSERT_EQ(codes[r], 0) << group.Reason();
    for (auto& g : ranks.growths) {
      std::string a;
      std::string b;
      cartree_test::NodeText(*local.Root(), a);
      cartree_test::NodeText(*g->Root(), b);
      EXPECT_EQ(a, b);
    }
  }
  cart_800::SetEverySliceSweptAgain(false);
}

// A collective whose k-th operation of one rank fails, as a peer dying
// would: the group stops, and every rank must end with 10031.
class FailingCollective : public Collective {
 public:
  FailingCollective(Collective& inner, ThreadCollectiveGroup& group, int failAt)
      : fInner(inner), fGroup(group), fLeft(failAt) {}
  int Rank() const override { return fInner.Rank(); }
  int Size() const override { return fInner.Size(); }
  int AllGather(const std::string& tag, const std::string& bytes,
                std::vector<std::string>& fromEach) override {
    if (Fails()) return 10031;
    return fInner.AllGather(tag, bytes, fromEach);
  }
  int AllToAll(const std::string& tag, const std::vector<std::string>& toEach,
               std::vector<std::string>& fromEach) override {
    if (Fails()) return 10031;
    return fInner.AllToAll(tag, toEach, fromEach);
  }
  int Send(const std::string& tag, int destination, const std::string& bytes) override {
    if (Fails()) return 10031;
    return fInner.Send(tag, destination, bytes);
  }
  int Receive(const std::string& tag, int source, std::string& bytes) override {
    if (Fails()) return 10031;
    return fInner.Receive(tag, source, bytes);
  }
  bool Stopped() const override { return fInner.Stopped(); }
  int Calls() const { return fCalls; }

 private:
  bool Fails() {
    ++fCalls;
    if (--fLeft != 0) return false;
    fGroup.Abort("rank " + std::to_string(fInner.Rank()) + " failed on purpose");
    return true;
  }
  Collective& fInner;
  ThreadCollectiveGroup& fGroup;
  int fLeft;
  int fCalls = 0;
};

TEST(DistributedGrowthTest, AFailedExchangeEndsEveryRankWithNoFileLeft) {
  const Data data = D(true, false, false, true, Layout::kRandom);
  const Rows rows = MakeRows(data, 700, 43);
  const std::vector<int> sizes{250, 200, 250};
  // The exchanges of one rank in a whole growth.
  int calls = 0;
  {
    Ranks ranks(data, rows, sizes);
    ThreadCollectiveGroup group(3);
    std::vector<std::unique_ptr<FailingCollective>> wrapped(3);
    const std::vector<int> codes = ranks.Run(group, [&](Collective& c) -> Collective& {
      wrapped[static_cast<std::size_t>(c.Rank())].reset(new FailingCollective(c, group, -1));
      return *wrapped[static_cast<std::size_t>(c.Rank())];
    });
    ASSERT_EQ(codes, std::vector<int>({0, 0, 0}));
    calls = wrapped[1]->Calls();
  }
  ASSERT_GT(calls, 10);
  for (int at : {1, 2, 3, 5, calls / 3, calls / 2, calls - 1, calls}) {
    SCOPED_TRACE("failing at call " + std::to_string(at));
    Ranks ranks(data, rows, sizes);
    ThreadCollectiveGroup group(3);
    std::vector<std::unique_ptr<FailingCollective>> wrapped(3);
    const std::vector<int> codes = ranks.Run(group, [&](Collective& c) -> Collective& {
      const int failAt = c.Rank() == 1 ? at : -1;
      wrapped[static_cast<std::size_t>(c.Rank())].reset(new FailingCollective(c, group, failAt));
      return *wrapped[static_cast<std::size_t>(c.Rank())];
    });
    EXPECT_EQ(codes, std::vector<int>({10031, 10031, 10031}));
    EXPECT_TRUE(group.Aborted());
    // A failure in the root's growth leaves no tree; a later one leaves the
    // levels grown before it, as a failed write does. Either way the files go
    // with the tree.
    for (auto& g : ranks.growths) {
      g->DeleteTree();
      EXPECT_TRUE(g->Files().empty());
    }
  }
}

// Surrogates where a record misses a predictor take the pairs' totals of
// every rank, summed: with fractional weights they would not be one
// machine's, so the growth is refused on every rank alike, with nothing
// left on disk.
TEST(DistributedGrowthTest, RefusesSurrogatesWithMissingValuesAndCaseWeights) {
  Data data = D(true, true, true, true, Layout::kRandom);
  data.surrogates = 2;
  const Rows rows = MakeRows(data, 300, 45);
  Ranks ranks(data, rows, {100, 200});
  ThreadCollectiveGroup group(2);
  const std::vector<int> codes = ranks.Run(group, [](Collective& c) -> Collective& { return c; });
  // Every rank refuses after the same exchange; a group that stops as soon
  // as one rank returns may still catch a peer inside that exchange, which
  // then ends with 10031.
  EXPECT_NE(std::find(codes.begin(), codes.end(), 10004), codes.end());
  for (int code : codes) EXPECT_TRUE(code == 10004 || code == 10031) << code;
  for (auto& g : ranks.growths) {
    g->DeleteTree();
    EXPECT_TRUE(g->Files().empty());
  }
}

// The collective of one machine: the growth of one rank through its
// exchanges is the ordinary growth.
TEST(DistributedGrowthTest, OneRankOnTheSingleRankCollectiveGrowsTheOrdinaryTree) {
  const Data data = D(false, false, false, true, Layout::kRandom);
  const Rows rows = MakeRows(data, 300, 44);
  Growth local(data, rows, 0, rows.size());
  ASSERT_FALSE(local.GrowAll().IsError());
  Growth g(data, rows, 0, rows.size(), 0, static_cast<std::int64_t>(rows.size()));
  statcom_800::SingleRankCollective one;
  EXPECT_FALSE(g.GrowOn(one).IsError());
  ASSERT_NE(g.Root(), nullptr);
  std::string a;
  std::string b;
  cartree_test::NodeText(*local.Root(), a);
  cartree_test::NodeText(*g.Root(), b);
  EXPECT_EQ(a, b);
}

}  // namespace
