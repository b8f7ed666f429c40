// Whole trees grown through Grow that must not change when the data change in
// ways a tree cannot see: the records in another order (with the sort memory,
// the merge width and the thread count, bit for bit), every case weight
// multiplied by one constant, a frequency weight of w against w copies of the
// record, and a record of weight zero against no record at all (apart from
// the record counts). Classification and regression alike, on data with ties,
// missing values, a nominal predictor and surrogates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cart/tree_reference.h"
#include "cart/tree_text.h"
#include "cartree/alg_settings.h"
#include "cartree/core_settings.h"
#include "cartree/environment.h"
#include "cartree/factory.h"
#include "cartree/missing.h"
#include "cartree/node.h"
#include "cartree/priors.h"
#include "cartree/split_rule.h"
#include "cartree/status.h"
#include "cartree/stop_rule.h"
#include "cartree/tree_algorithm.h"
#include "cartree/variable_settings.h"
#include "foundation/growth_threads.h"
#include "foundation/scratch_dir.h"
#include "model/split_rule_imp.h"

namespace {

using cart_800::AlgorithmFactory;
using cartree_test::ScratchDir;
using cartree_test::TableIterator;
using Rows = std::vector<std::vector<double>>;

const double kMiss = tree_800::SystemMissing();
const std::vector<int> kLevels{tree_800::Continuous, tree_800::Ordinal, tree_800::Nominal,
                               tree_800::Continuous};

struct DataSetup {
  bool regression = false;
  bool fw = false;
  bool cw = false;
};

// A tree grown to the end (Grow, then GrowBranch of the root) in a scratch
// directory of its own.
class Grown {
 public:
  Grown(const DataSetup& s, const Rows& rows) : fRows(rows), fIterator(&fRows) {
    std::unique_ptr<tree_800::CoreSettings> core(AlgorithmFactory::CreateCoreSettings());
    core->GetTarget()->SetMeasurementLevel(s.regression ? tree_800::Continuous : tree_800::Nominal);
    for (int level : kLevels) core->AddPredictor()->SetMeasurementLevel(level);
    core->SetHasFrequencyWeight(s.fw);
    core->SetHasCaseWeight(s.cw);
    fSettings.reset(AlgorithmFactory::CreateAlgSettings(*core));
    dynamic_cast<tree_800::CartSettings&>(*fSettings).SetMaxSurrogates(2);
    tree_800::StopRule* stop = fSettings->GetStopRule();
    stop->SetMaxDepth(4);
    stop->SetMinParentCases(20);
    stop->SetMinChildCases(5);
    fEnvironment.SetTempDirectory(fScratch.Path().c_str());
    fEnvironment.SetThreadCount(cartree_test::kGrowthThreads);
    fTree.reset(AlgorithmFactory::CreateTree(*fSettings, fIterator, nullptr, &fEnvironment));
    EXPECT_FALSE(fTree->Grow().IsError());
    EXPECT_FALSE(fTree->GrowBranch(nullptr).IsError());
  }
  const tree_800::Node& Root() const { return *fTree->GetRoot(); }

 private:
  ScratchDir fScratch;
  Rows fRows;
  TableIterator fIterator;
  std::unique_ptr<tree_800::AlgSettings> fSettings;
  VxTree_800::EnvironmentSettings fEnvironment;
  std::unique_ptr<tree_800::TreeAlgorithm> fTree;
};

// 400 records: two continuous predictors, one ordinal with many ties, one
// nominal with four categories; the target follows the first three with
// noise; about 5% of the values are missing. Weights are appended as the
// setup asks: frequency weights 1 to 3, case weights in [0.5, 1.5).
Rows MakeRows(const DataSetup& s, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Rows rows;
  for (int i = 0; i < 400; ++i) {
    const double a = std::floor(unit(rng) * 1e6) / 1e4;
    const double b = std::floor(unit(rng) * 10.0);
    const double c = std::floor(unit(rng) * 4.0);
    const double d = a * 0.5 + std::floor(unit(rng) * 1e5) / 1e3;
    const double signal = a / 100.0 + b / 10.0 + (c == 2.0 ? 0.6 : 0.0) + 0.5 * unit(rng);
    const double target = s.regression ? 10.0 * signal : std::min(2.0, std::floor(signal));
    std::vector<double> row{target, a, b, c, d};
    for (int v = 1; v <= 4; ++v) {
      if (unit(rng) < 0.05) row[static_cast<std::size_t>(v)] = kMiss;
    }
    if (s.fw) row.push_back(1.0 + std::floor(unit(rng) * 3.0));
    if (s.cw) row.push_back(0.5 + unit(rng));
    rows.push_back(row);
  }
  return rows;
}

// Relative closeness for values that went through differently ordered sums.
void ExpectClose(double a, double b, const std::string& what) {
  EXPECT_NEAR(a, b, 1e-9 * std::max(1.0, std::fabs(a))) << what;
}

// The same splits: the variables, the partitions (Compare 0: the same cuts
// within 1e-12, the same groupings) and the improvements, one rule list
// after the other.
void ExpectSameRules(const tree_800::Node& a, const tree_800::Node& b, bool surrogates,
                     const std::string& where) {
  const int n = surrogates ? a.GetSurrogateCount() : a.GetSplitCount();
  ASSERT_EQ(n, surrogates ? b.GetSurrogateCount() : b.GetSplitCount()) << where;
  for (int i = 0; i < n; ++i) {
    std::unique_ptr<tree_800::SplitRule> ra(surrogates ? a.GetSurrogate(i) : a.GetSplit(i));
    std::unique_ptr<tree_800::SplitRule> rb(surrogates ? b.GetSurrogate(i) : b.GetSplit(i));
    const tree_800::SplitRuleImp& x = *ra->GetImp();
    const tree_800::SplitRuleImp& y = *rb->GetImp();
    const std::string what = where + (surrogates ? " surrogate " : " split ") + std::to_string(i);
    EXPECT_EQ(x.GetVariable(), y.GetVariable()) << what;
    EXPECT_EQ(x.Compare(y), 0) << what;
    ExpectClose(x.GetStatistic(cartree_test::kImprovementStatistic),
                y.GetStatistic(cartree_test::kImprovementStatistic), what);
    if (surrogates) {
      ExpectClose(x.GetStatistic(cartree_test::kAssociationStatistic),
                  y.GetStatistic(cartree_test::kAssociationStatistic), what);
    }
  }
}

// The same tree, node by node: shape, counts, predictions, primaries with
// their competitors, surrogates. recordsDiffer: the record counts may differ
// (copies, records of weight zero).
void ExpectSameTree(const tree_800::Node& a, const tree_800::Node& b, bool recordsDiffer,
                    const std::string& where = "root") {
  ASSERT_EQ(a.GetChildCount(), b.GetChildCount()) << where;
  ExpectClose(a.GetCount(0), b.GetCount(0), where + " count");
  if (!recordsDiffer) {
    EXPECT_EQ(a.GetRecordCount(0), b.GetRecordCount(0)) << where;
  }
  ExpectClose(a.GetPrediction(), b.GetPrediction(), where + " prediction");
  ExpectSameRules(a, b, false, where);
  ExpectSameRules(a, b, true, where);
  for (int i = 0; i < a.GetChildCount(); ++i) {
    ExpectSameTree(*a.GetChild(i), *b.GetChild(i), recordsDiffer, where + "/" + std::to_string(i));
  }
}

int CountNodes(const tree_800::Node& n) {
  int count = 1;
  for (int i = 0; i < n.GetChildCount(); ++i) count += CountNodes(*n.GetChild(i));
  return count;
}

class Metamorphic : public ::testing::TestWithParam<bool> {
 protected:
  DataSetup Make(bool fw, bool cw) const {
    DataSetup s;
    s.regression = GetParam();
    s.fw = fw;
    s.cw = cw;
    return s;
  }
};

TEST_P(Metamorphic, RecordsInAnotherOrderGiveTheSameTree) {
  const DataSetup s = Make(true, true);
  const Rows rows = MakeRows(s, 11);
  Rows shuffled = rows;
  std::mt19937 rng(5);
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  Grown a(s, rows);
  Grown b(s, shuffled);
  // A tree of some depth, or the comparison shows little.
  ASSERT_GE(CountNodes(a.Root()), 7);
  ExpectSameTree(a.Root(), b.Root(), false);
}

TEST_P(Metamorphic, CaseWeightsScaledByAConstantGiveTheSameSplits) {
  const DataSetup s = Make(false, true);
  const Rows rows = MakeRows(s, 12);
  Rows scaled = rows;
  for (std::vector<double>& r : scaled) r.back() *= 2.5;
  Grown a(s, rows);
  Grown b(s, scaled);
  ASSERT_GE(CountNodes(a.Root()), 7);
  ExpectSameTree(a.Root(), b.Root(), false);
}

TEST_P(Metamorphic, AFrequencyWeightOfWGivesTheTreeOfWCopies) {
  const DataSetup weighted = Make(true, false);
  const Rows rows = MakeRows(weighted, 13);
  Rows copies;
  for (const std::vector<double>& r : rows) {
    const std::vector<double> plain(r.begin(), r.end() - 1);
    for (int k = 0; k < static_cast<int>(r.back()); ++k) copies.push_back(plain);
  }
  Grown a(weighted, rows);
  Grown b(Make(false, false), copies);
  ASSERT_GE(CountNodes(a.Root()), 7);
  EXPECT_EQ(b.Root().GetRecordCount(0), a.Root().GetCount(0));
  ExpectSameTree(a.Root(), b.Root(), true);
}

TEST_P(Metamorphic, ARecordOfWeightZeroCountsOnlyAsARecord) {
  const DataSetup s = Make(true, false);
  const Rows rows = MakeRows(s, 14);
  // Extra records of weight zero whose values repeat values of the data. A
  // value of their own would still open a boundary the sweep evaluates (it
  // looks at the distinct values of every valid record), and a cut could then
  // fall next to it: the partition of the weighted records stays, the cut
  // moves.
  Rows padded = rows;
  std::mt19937 rng(3);
  std::uniform_int_distribution<std::size_t> pick(0, rows.size() - 1);
  for (int i = 0; i < 60; ++i) {
    std::vector<double> r = rows[pick(rng)];
    r[0] = rows[pick(rng)][0];
    r.back() = 0.0;
    padded.insert(padded.begin() + static_cast<std::ptrdiff_t>(pick(rng)), r);
  }
  Grown a(s, rows);
  Grown b(s, padded);
  ASSERT_GE(CountNodes(a.Root()), 7);
  EXPECT_EQ(b.Root().GetRecordCount(0), a.Root().GetRecordCount(0) + 60);
  ExpectSameTree(a.Root(), b.Root(), true);
}

INSTANTIATE_TEST_SUITE_P(Targets, Metamorphic, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Regression" : "Classification");
                         });

// The records in another order, another sort memory and merge width (so
// other ties in the sorted views and other runs) and another thread count
// give the same tree in every bit the host can read: every sum the growth
// takes is exact, so only the records decide it, not the order they are
// summed in. Cross-validation is left out: its folds follow the order.
struct OrderCase {
  const char* name;
  bool regression = false;
  bool fw = false;
  bool cw = false;
  bool wholeCw = false;  // case weights 1, 2 or 3 rather than fractional
  bool fractionalFw = false;
  int impurity = 0;  // 0 Gini, 1 twoing, 2 ordered twoing
  bool dataPriors = false;
  bool costs = false;
};

void PrintTo(const OrderCase& c, std::ostream* os) {
  *os << c.name;
}

// 600 records of the four predictors, about 8% of each value missing, the
// last predictor a noisy copy of the first (surrogates), targets of mixed
// magnitudes for regression.
Rows MakeOrderRows(const OrderCase& c, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Rows rows;
  for (int i = 0; i < 600; ++i) {
    const double a = std::floor(unit(rng) * 1e5) / 1e3;
    const double b = std::floor(unit(rng) * 8.0);
    const double cat = std::floor(unit(rng) * 5.0);
    const double d = unit(rng) < 0.7 ? a + std::floor(unit(rng) * 10.0) / 10.0 : unit(rng) * 100.0;
    const double signal = a / 50.0 + b / 8.0 + (cat == 3.0 ? 0.7 : 0.0) + 0.6 * unit(rng);
    const double target = c.regression ? std::exp(2.0 * signal) * (0.3 + unit(rng)) / 7.0
                                       : std::min(3.0, std::floor(signal * 1.3));
    std::vector<double> row{target, a, b, cat, d};
    for (int v = 1; v <= 4; ++v) {
      if (unit(rng) < 0.08) row[static_cast<std::size_t>(v)] = kMiss;
    }
    if (c.fw)
      row.push_back(c.fractionalFw ? 0.5 + 3.0 * unit(rng) : 1.0 + std::floor(unit(rng) * 3.0));
    if (c.cw) row.push_back(c.wholeCw ? 1.0 + std::floor(unit(rng) * 3.0) : 0.05 + 2.0 * unit(rng));
    rows.push_back(row);
  }
  return rows;
}

struct Variant {
  int threads;
  int sortMemoryKB;  // 0: the default
  int mergeWidth;    // 0: the default
};

std::string GrowText(const OrderCase& c, const Rows& rows, const Variant& v, int& nodes) {
  std::unique_ptr<tree_800::CoreSettings> core(AlgorithmFactory::CreateCoreSettings());
  core->GetTarget()->SetMeasurementLevel(c.regression ? tree_800::Continuous : tree_800::Nominal);
  for (int level : kLevels) core->AddPredictor()->SetMeasurementLevel(level);
  core->SetHasFrequencyWeight(c.fw);
  core->SetHasCaseWeight(c.cw);
  std::unique_ptr<tree_800::AlgSettings> settings(AlgorithmFactory::CreateAlgSettings(*core));
  dynamic_cast<tree_800::CartSettings&>(*settings).SetMaxSurrogates(3);
  if (auto* cls = dynamic_cast<tree_800::CCartSettings*>(settings.get())) {
    cls->SetImpurityMeasure(c.impurity);
    if (c.dataPriors) cls->GetPriors()->SetType(tree_800::DataPriors);
    if (c.costs) {
      for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
          if (i != j) cls->GetCost()->SetCost(i, j, 1.0 + (i + 2 * j) % 3);
        }
      }
    }
  }
  tree_800::StopRule* stop = settings->GetStopRule();
  stop->SetMaxDepth(5);
  stop->SetMinParentCases(20);
  stop->SetMinChildCases(6);
  ScratchDir scratch;
  VxTree_800::EnvironmentSettings env;
  env.SetTempDirectory(scratch.Path().c_str());
  env.SetThreadCount(v.threads);
  if (v.sortMemoryKB > 0) env.SetSortMemoryKB(v.sortMemoryKB);
  if (v.mergeWidth > 0) env.SetMergeWidth(v.mergeWidth);
  TableIterator train(&rows);
  std::unique_ptr<tree_800::TreeAlgorithm> tree(
      AlgorithmFactory::CreateTree(*settings, train, nullptr, &env));
  if (tree == nullptr) return "no tree";
  std::string out = "grow " + std::to_string(tree->Grow().GetCode()) + ";";
  out += "branch " + std::to_string(tree->GrowBranch(nullptr).GetCode()) + ";";
  if (tree->GetRoot() == nullptr) return out;
  nodes = CountNodes(*tree->GetRoot());
  tree->RenumberNodes();
  cartree_test::NodeText(*tree->GetRoot(), out);
  out += cartree_test::StatisticsText(*tree, 0);
  out += " prune " + std::to_string(tree->Prune().GetCode()) + " ";
  tree->RenumberNodes();
  cartree_test::NodeText(*tree->GetRoot(), out);
  out += cartree_test::GainsText(*tree);
  return out;
}

// Where two texts part, with some context, rather than both texts whole.
::testing::AssertionResult SameText(const std::string& a, const std::string& b) {
  if (a == b) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  const std::size_t from = at > 200 ? at - 200 : 0;
  return ::testing::AssertionFailure()
         << "the trees part at character " << at << ":\n  " << a.substr(from, 400)
         << "\nagainst\n  " << b.substr(from, 400);
}

class OrderFree : public ::testing::TestWithParam<OrderCase> {};

TEST_P(OrderFree, OrderSortMemoryAndThreadsChangeNoBit) {
  const OrderCase& c = GetParam();
  const Rows rows = MakeOrderRows(c, 29);
  Rows shuffled = rows;
  std::mt19937 rng(17);
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  const Rows reversed(rows.rbegin(), rows.rend());
  int nodes = 0;
  const std::string first = GrowText(c, rows, {1, 0, 0}, nodes);
  // A tree of some depth, or the comparison shows little.
  ASSERT_GE(nodes, 9) << first;
  int other = 0;
  EXPECT_TRUE(SameText(first, GrowText(c, shuffled, {3, 8, 3}, other)));
  EXPECT_TRUE(SameText(first, GrowText(c, reversed, {16, 1, 9}, other)));
  EXPECT_TRUE(SameText(first, GrowText(c, shuffled, {1, 64, 33}, other)));
}

OrderCase Case(const char* name) {
  OrderCase c;
  c.name = name;
  return c;
}

const OrderCase kOrderCases[] = {
    Case("GiniUnitWeights"),
    [] {
      OrderCase c = Case("GiniWholeFrequencyAndCaseWeights");
      c.fw = c.cw = c.wholeCw = true;
      return c;
    }(),
    [] {
      OrderCase c = Case("GiniFractionalCaseWeights");
      c.cw = true;
      return c;
    }(),
    [] {
      OrderCase c = Case("GiniFractionalWeightsDataPriorsCosts");
      c.fw = c.cw = c.fractionalFw = c.dataPriors = c.costs = true;
      return c;
    }(),
    [] {
      OrderCase c = Case("TwoingFractionalWeights");
      c.fw = c.cw = true;
      c.impurity = 1;
      return c;
    }(),
    [] {
      OrderCase c = Case("OrderedTwoingFractionalCaseWeights");
      c.cw = true;
      c.impurity = 2;
      c.dataPriors = true;
      return c;
    }(),
    [] {
      OrderCase c = Case("RegressionUnitWeights");
      c.regression = true;
      return c;
    }(),
    [] {
      OrderCase c = Case("RegressionFractionalWeights");
      c.regression = c.fw = c.cw = c.fractionalFw = true;
      return c;
    }(),
    [] {
      OrderCase c = Case("RegressionWholeCaseWeights");
      c.regression = c.cw = c.wholeCw = true;
      return c;
    }(),
};

INSTANTIATE_TEST_SUITE_P(Cases, OrderFree, ::testing::ValuesIn(kOrderCases),
                         [](const ::testing::TestParamInfo<OrderCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
