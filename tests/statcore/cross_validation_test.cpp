// The fold record iterator over cached views, and cross-validation of grown
// trees against fold trees rebuilt in the test from the fold assignment.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cart/tree_reference.h"
#include "cartree/alg_settings.h"
#include "cartree/core_settings.h"
#include "cartree/environment.h"
#include "cartree/factory.h"
#include "cartree/left_out.h"
#include "cartree/missing.h"
#include "cartree/node.h"
#include "cartree/priors.h"
#include "cartree/progress.h"
#include "cartree/split_rule.h"
#include "cartree/statistics.h"
#include "cartree/status.h"
#include "cartree/stop_rule.h"
#include "cartree/subtrees.h"
#include "cartree/tree_algorithm.h"
#include "cartree/variable_settings.h"
#include "foundation/growth_threads.h"
#include "foundation/scratch_dir.h"
#include "statcore/cv_fixture.h"
#include "statcore/cv_sampler_imp.h"
#include "statcore/cv_subtree_risks.h"
#include "statcore/node_data_source.h"
#include "statcore/node_data_view.h"
#include "statcore/node_data_view_iterator.h"
#include "statcore/rec_view_iterator.h"
#include "statcore/tree_text.h"
#include "storage/view_template.h"

namespace {

using dqg_800::NodeDataSource;
using dqg_800::NodeDataView;
using dqg_800::NodeDataViewIterator;
using dqg_800::ViewTemplate;
using statcom_800::CVSampler;
using statcom_800::CVSamplerImp;
using statcom_800::RecViewIterator;
using Row = std::vector<double>;

// Hands out scripted counts, one per call, and records what it was asked.
class ScriptedSampler : public CVSampler {
 public:
  explicit ScriptedSampler(std::vector<double> counts) : fCounts(std::move(counts)) {}
  double Assign(double weight, int position, int part) override {
    weights.push_back(weight);
    positions.push_back(position);
    parts.push_back(part);
    std::size_t i = positions.size() - 1;
    return i < fCounts.size() ? fCounts[i] : 0.0;
  }
  double Recall(double, int, int) override { return 0.0; }
  std::vector<double> weights;
  std::vector<int> positions;
  std::vector<int> parts;

 private:
  std::vector<double> fCounts;
};

// One cached view of records [t, x1, x2, (fw), (cw)] in a fresh directory.
class CachedView {
 public:
  CachedView(const std::vector<std::int32_t>& codes, int n, bool fw, bool cw,
             const std::vector<Row>& rows)
      : fTemplate(codes, -1, 0), fTemplates{&fTemplate} {
    VxTree_800::EnvironmentSettings env;
    env.SetTempDirectory(fScratch.Path().c_str());
    fSource.reset(new NodeDataSource(fTemplates, n, fw, cw, env));
    fSource->OpenAll(true);
    for (const Row& row : rows) {
      VxTree_800::TRecord<double> record;
      record.Resize(static_cast<int>(row.size()));
      std::copy(row.begin(), row.end(), record.fpData);
      fSource->Load(record);
    }
    fSource->CloseAll();
  }

  // Every record one pass of the fold iterator hands out.
  // askTwice: every record is asked for a second time before Next().
  std::vector<Row> Pass(int n, bool fw, bool cw, CVSampler* sampler, int part,
                        bool askTwice = false) {
    NodeDataView* view = fSource->GetView(0);
    std::unique_ptr<NodeDataViewIterator> source(view->NewIterator());
    RecViewIterator records(source.get(), n, fw, cw, sampler, part);
    std::vector<Row> out;
    while (records.Next() == 0) {
      VxTree_800::TRecord<double>* record = records.Current();
      if (askTwice) {
        EXPECT_EQ(records.Current(), record);
      }
      if (record == nullptr) break;
      out.emplace_back(record->fpData, record->fpData + record->fSize);
    }
    EXPECT_NE(records.Status(), 0);
    source.reset();
    view->Close();
    return out;
  }

 private:
  cartree_test::ScratchDir fScratch;
  ViewTemplate fTemplate;
  std::vector<ViewTemplate*> fTemplates;
  std::unique_ptr<NodeDataSource> fSource;
};

TEST(RecViewIterator, WithoutASamplerGivesBackEveryRecordInHostLayout) {
  struct Case {
    const char* name;
    std::vector<std::int32_t> codes;
    bool fw;
    bool cw;
    std::vector<Row> rows;
    std::vector<Row> expected;
  };
  const Case cases[] = {
      {"id and both weights",
       {-1, 0, 1, 2, -2, -3},
       true,
       true,
       {{1, 0.5, 7, 2, 0.25}, {0, -3, 8, 1, 4}},
       {{1, 0.5, 7, 2, 0.25}, {0, -3, 8, 1, 4}}},
      {"no id, frequency weight only",
       {0, 1, 2, -2},
       true,
       false,
       {{2, 1, 1, 3}, {1, 2, 2, 5}},
       {{2, 1, 1, 3}, {1, 2, 2, 5}}},
      {"case weight only", {0, 1, 2, -3}, false, true, {{1, 4, 5, 0.5}}, {{1, 4, 5, 0.5}}},
      {"no weights", {-1, 0, 1, 2}, false, false, {{3, 9, -1}}, {{3, 9, -1}}},
  };
  for (const Case& c : cases) {
    CachedView view(c.codes, 2, c.fw, c.cw, c.rows);
    EXPECT_EQ(view.Pass(2, c.fw, c.cw, nullptr, 0), c.expected) << c.name;
  }
}

TEST(RecViewIterator, SamplerCountsOverrideTheFrequencyWeightAndZeroSkips) {
  const std::vector<Row> rows = {
      {0, 1, 1, 3, 1}, {1, 2, 2, 1, 1}, {0, 3, 3, 2, 0.5}, {1, 4, 4, 1, 1}};
  CachedView view({-1, 0, 1, 2, -2, -3}, 2, true, true, rows);
  ScriptedSampler sampler({2, 0, 2, 1});
  // A second Current() before Next() neither draws again nor moves on.
  std::vector<Row> got = view.Pass(2, true, true, &sampler, 1, true);
  const std::vector<Row> expected = {{0, 1, 1, 2, 1}, {0, 3, 3, 2, 0.5}, {1, 4, 4, 1, 1}};
  EXPECT_EQ(got, expected);
  EXPECT_EQ(sampler.weights, (std::vector<double>{3, 1, 2, 1}));
  EXPECT_EQ(sampler.positions, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(sampler.parts, (std::vector<int>{1, 1, 1, 1}));

  ScriptedSampler nothing({});
  EXPECT_TRUE(view.Pass(2, true, true, &nothing, 0).empty());
  EXPECT_EQ(nothing.positions.size(), rows.size());
}

// With seed 2000000 and 5 folds the first units fall into folds 4, 1, 3, 3,
// 1: a first record of weight 3 with fold 3 held out keeps 2 units for
// training and 1 for testing.
TEST(RecViewIterator, TrainingAndHeldOutPassesDivideEveryUnit) {
  const std::vector<Row> rows = {{0, 1, 10, 3}, {1, 2, 20, 1}, {0, 3, 30, 1}, {1, 4, 40, 2},
                                 {0, 5, 50, 5}, {1, 6, 60, 1}, {0, 7, 70, 10}};
  double total = 0;
  for (const Row& row : rows) total += row[3];
  CachedView view({0, 1, 2, -2}, 2, true, false, rows);
  for (int held = 0; held < 5; ++held) {
    CVSamplerImp trainSampler(total, 7, 2000000, 5, held, false, true);
    CVSamplerImp testSampler(total, 7, 2000000, 5, held, false, true);
    std::vector<Row> train = view.Pass(2, true, false, &trainSampler, 0);
    std::vector<Row> test = view.Pass(2, true, false, &testSampler, 1);
    if (held == 3) {
      ASSERT_FALSE(train.empty());
      ASSERT_FALSE(test.empty());
      EXPECT_EQ(train.front(), (Row{0, 1, 10, 2}));
      EXPECT_EQ(test.front(), (Row{0, 1, 10, 1}));
    }
    // Weights per record, joined on the distinct x1 values.
    std::vector<double> units(rows.size(), 0.0);
    for (const Row& r : train) units[static_cast<std::size_t>(r[1]) - 1] += r[3];
    for (const Row& r : test) units[static_cast<std::size_t>(r[1]) - 1] += r[3];
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(units[i], rows[i][3]) << held;
  }
}

TEST(RecViewIterator, WithoutAFrequencyWeightAHeldOutRecordIsSkippedForTraining) {
  std::vector<Row> rows;
  for (int i = 0; i < 10; ++i) rows.push_back({double(i % 2), double(i), 0});
  CachedView view({0, 1, 2}, 2, false, false, rows);
  // Quotas of 2 per fold; the draws 0.956, 0.287, 0.653, 0.727, 0.261, 0.949,
  // 0.275, 0.202, 0.326, 0.374 give folds 4, 1, 3, 3, 1, 4, then 2 for the
  // seventh (fold 1 is full), 2, 0, 0.
  CVSamplerImp trainSampler(10, 10, 2000000, 5, 2, false, false);
  CVSamplerImp testSampler(10, 10, 2000000, 5, 2, false, false);
  std::vector<Row> train = view.Pass(2, false, false, &trainSampler, 0);
  std::vector<Row> test = view.Pass(2, false, false, &testSampler, 1);
  EXPECT_EQ(test, (std::vector<Row>{rows[6], rows[7]}));
  EXPECT_EQ(train, (std::vector<Row>{rows[0], rows[1], rows[2], rows[3], rows[4], rows[5], rows[8],
                                     rows[9]}));
}

// A record of frequency weight 1e15 hands its units to the folds at once, in
// proportion to the quotas left. Seed 2000000, 5 folds, total 1e15 + 10:
// quotas of 2e14 + 2. The six unit records draw folds 4, 1, 3, 3, 1, 4 (as
// unit by unit), leaving 2e14 + 2, 2e14, 2e14 + 2, 2e14, 2e14 of 1e15 + 4.
// The parts 1e15 * quota / (1e15 + 4) are 2e14 + 1.1875 and 2e14 - 0.8125;
// the seventh draw 0.2753 rounds them systematically (floor of the running
// sum plus 0.2753) to 2e14 + 1, 2e14 - 1, 2e14 + 1, 2e14, 2e14 - 1. The last
// record's four units are drawn one by one again: quotas 1, 1, 1, 0, 1 and
// the draws 0.202, 0.326, 0.374, 0.194 put them into folds 1, 2, 4, 0.
TEST(RecViewIterator, AHugeFrequencyWeightFillsTheFoldsAsTheQuotasSay) {
  const double W = tree_800::kMaxRecordWeight;
  std::vector<Row> rows;
  for (int k = 0; k < 6; ++k) rows.push_back({double(k % 2), double(k + 1), 0, 1});
  rows.push_back({0, 7, 0, W});
  rows.push_back({1, 8, 0, 4});
  const double total = W + 10;
  const double T = 2e14;
  // held[k][f]: the units of record k in fold f.
  const std::vector<Row> held = {{0, 0, 0, 0, 1},
                                 {0, 1, 0, 0, 0},
                                 {0, 0, 0, 1, 0},
                                 {0, 0, 0, 1, 0},
                                 {0, 1, 0, 0, 0},
                                 {0, 0, 0, 0, 1},
                                 {T + 1, T - 1, T + 1, T, T - 1},
                                 {1, 1, 1, 0, 1}};
  CachedView view({0, 1, 2, -2}, 2, true, false, rows);
  for (int fold = 0; fold < 5; ++fold) {
    CVSamplerImp trainSampler(total, 8, 2000000, 5, fold, false, true);
    CVSamplerImp testSampler(total, 8, 2000000, 5, fold, false, true);
    std::vector<Row> train = view.Pass(2, true, false, &trainSampler, 0);
    std::vector<Row> test = view.Pass(2, true, false, &testSampler, 1);
    std::vector<double> in(rows.size(), 0.0), out(rows.size(), 0.0);
    double trainTotal = 0, testTotal = 0;
    for (const Row& r : train) {
      in[static_cast<std::size_t>(r[1]) - 1] += r[3];
      trainTotal += r[3];
    }
    for (const Row& r : test) {
      out[static_cast<std::size_t>(r[1]) - 1] += r[3];
      testTotal += r[3];
    }
    for (std::size_t k = 0; k < rows.size(); ++k) {
      EXPECT_EQ(out[k], held[k][static_cast<std::size_t>(fold)])
          << "record " << k << " fold " << fold;
      EXPECT_EQ(in[k] + out[k], rows[k][3]) << "record " << k << " fold " << fold;
    }
    // Every fold's held-out weight is its quota, its learning weight the rest.
    EXPECT_EQ(testTotal, T + 2) << fold;
    EXPECT_EQ(trainTotal, total - (T + 2)) << fold;
    for (int f = 0; f < 5; ++f) {
      EXPECT_EQ(trainSampler.GetQuota(f), 0.0);
      EXPECT_EQ(testSampler.GetQuota(f), 0.0);
    }
  }
}

// ---------------------------------------------------------------------------
// Cross-validation of grown trees.

using cart_800::AlgorithmFactory;
using cartree_test::CvSettings;
using cartree_test::CvSetup;
using cartree_test::CvTree;
using cartree_test::ExpectCode;
using cartree_test::kMissing;
using cartree_test::NoisyRows;
using cartree_test::ReferenceFolds;
using cartree_test::Rows;

struct Estimate {
  double risk;
  double se;
};

// The cross-validated estimate computed outside the library's
// cross-validation: one tree per fold, grown by the public entry point on the
// records' training units, validated on their held-out units.
// shares[k][f]: the weight units of record k that fall into fold f.
using Shares = std::vector<std::vector<double>>;

Estimate EstimateFromShares(const CvSetup& setup, const Rows& rows, const Shares& shares);

Estimate IndependentEstimate(const CvSetup& setup, const Rows& rows) {
  Shares shares;
  for (const std::vector<int>& units : ReferenceFolds(rows, setup.fw, setup.folds, setup.seed)) {
    shares.emplace_back(static_cast<std::size_t>(setup.folds), 0.0);
    for (int f : units) shares.back()[static_cast<std::size_t>(f)] += 1.0;
  }
  return EstimateFromShares(setup, rows, shares);
}

// The training (outside `fold`) and held-out weights of every record, as
// records of those weights; a record without weight on a side is left out.
void SplitByShares(const Rows& rows, const Shares& shares, bool fw, int fold, Rows& train,
                   Rows& test) {
  train.clear();
  test.clear();
  for (std::size_t k = 0; k < rows.size(); ++k) {
    double in = 0, held = 0;
    for (std::size_t f = 0; f < shares[k].size(); ++f) {
      (static_cast<int>(f) == fold ? held : in) += shares[k][f];
    }
    Row r = rows[k];
    if (in > 0) {
      if (fw) r[3] = in;
      train.push_back(r);
    }
    if (held > 0) {
      if (fw) r[3] = held;
      test.push_back(r);
    }
  }
}

Estimate EstimateFromShares(const CvSetup& setup, const Rows& rows, const Shares& shares) {
  const int v = setup.folds;
  std::unique_ptr<tree_800::AlgSettings> settings = CvSettings(setup, 1);
  double classWeight[2];
  const double N = cartree_test::SampleWeights(rows, setup.fw, setup.regression, classWeight);
  const bool matrix = !setup.regression && setup.priors != tree_800::DataPriors;
  double M[2][2] = {{0, 0}, {0, 0}};
  double risk = 0, A = 0;
  for (int i = 0; i < v; ++i) {
    Rows train, test;
    SplitByShares(rows, shares, setup.fw, i, train, test);
    cartree_test::ScratchDir scratch;
    VxTree_800::EnvironmentSettings env;
    env.SetTempDirectory(scratch.Path().c_str());
    env.SetThreadCount(cartree_test::kGrowthThreads);
    cartree_test::TableIterator trainIt(&train);
    cartree_test::TableIterator testIt(&test);
    std::unique_ptr<tree_800::TreeAlgorithm> tree(
        AlgorithmFactory::CreateTree(*settings, trainIt, &testIt, &env));
    EXPECT_FALSE(tree->Grow().IsError());
    tree->GrowBranch(nullptr);
    EXPECT_TRUE(tree->ApplyTestSample(nullptr).IsOK());
    tree_800::TreeStatistics statistics;
    EXPECT_TRUE(tree->ComputeStatistics(1, statistics).IsOK());
    if (matrix) {
      for (int p = 0; p < statistics.GetCategoryCount(); ++p) {
        for (int j = 0; j < statistics.GetCategoryCount(); ++j) M[p][j] += statistics.GetCell(p, j);
      }
    } else {
      const double Ni = tree->GetRoot()->GetCount(1);
      const double Ri = statistics.GetRisk();
      const double Si = statistics.GetRiskSE();
      risk += Ri * Ni / N;
      A += Ri * Ri * Ni + Si * Si * Ni * Ni;
    }
  }
  double V;
  if (matrix) {
    // Equal priors and unit costs: pi_j = 1/2, cost 1 off the diagonal.
    double P2 = 0;
    for (int j = 0; j < 2; ++j) {
      const double Nj = classWeight[static_cast<std::size_t>(j)];
      const double wrong = M[1 - j][j];
      risk += 0.5 * wrong / Nj;
      A += 0.25 * wrong / (Nj * Nj);
      P2 += std::pow(0.5 * wrong / std::pow(Nj, 1.5), 2);
    }
    V = A - P2;
  } else {
    V = (A - N * risk * risk) / (N * N);
  }
  return {risk, V < 0 ? 0.0 : std::sqrt(V)};
}

struct EstimateCase {
  const char* name;
  CvSetup setup;
  int records;
};

class CrossValidateEstimate : public ::testing::TestWithParam<EstimateCase> {};

TEST_P(CrossValidateEstimate, MatchesFoldTreesRebuiltFromTheFoldAssignment) {
  const EstimateCase& c = GetParam();
  const Rows rows = NoisyRows(c.records, c.setup.fw, 11, c.setup.regression);
  const Estimate expected = IndependentEstimate(c.setup, rows);
  CvTree tree(c.setup, rows);
  tree.GrowFully();
  VxTree_800::VxStatus status = tree.Tree().CrossValidate();
  EXPECT_TRUE(status.IsOK()) << status.GetCode();
  tree_800::TreeStatistics statistics;
  ASSERT_TRUE(tree.Tree().ComputeStatistics(2, statistics).IsOK());
  EXPECT_GT(statistics.GetRisk(), 0.0);
  EXPECT_NEAR(statistics.GetRisk(), expected.risk, 1e-12);
  EXPECT_NEAR(statistics.GetRiskSE(), expected.se, 1e-12);
  EXPECT_EQ(statistics.GetCell(0, 0), kMissing);

  // Done once: the second call answers success without recomputing (the
  // cross-validation data are gone by now).
  EXPECT_TRUE(tree.Tree().CrossValidate().IsOK());
  tree_800::TreeStatistics again;
  tree.Tree().ComputeStatistics(2, again);
  EXPECT_EQ(again.GetRisk(), statistics.GetRisk());
}

INSTANTIATE_TEST_SUITE_P(
    Paths, CrossValidateEstimate,
    ::testing::Values(
        EstimateCase{"MatrixWithEqualPriors", {tree_800::EqualPriors, false, 5, 2000000}, 60},
        EstimateCase{"FoldRisksWithDataPriorsAndWeights", {tree_800::DataPriors, true, 4, 77}, 45},
        EstimateCase{"FoldRisksWithTenFolds", {tree_800::DataPriors, false, 10, 2000000}, 50},
        EstimateCase{"RegressionWithWeights", {tree_800::EqualPriors, true, 5, 31, true}, 40}),
    [](const ::testing::TestParamInfo<EstimateCase>& info) { return info.param.name; });

// Each weight unit draws its fold in record order, so a record of frequency
// weight w is cross-validated exactly as w copies of it in a row.
TEST(CrossValidate, AFrequencyWeightActsAsThatManyCopies) {
  for (int priors : {tree_800::EqualPriors, tree_800::DataPriors}) {
    CvSetup weighted{priors, true, 5, 2000000};
    CvSetup copied{priors, false, 5, 2000000};
    const Rows rows = NoisyRows(40, true, 17);
    Rows copies;
    for (const Row& r : rows) {
      for (int c = 0; c < r[3]; ++c) copies.push_back({r[0], r[1], r[2]});
    }
    double risk[2], se[2];
    for (int k = 0; k < 2; ++k) {
      CvTree tree(k == 0 ? weighted : copied, k == 0 ? rows : copies);
      tree.GrowFully();
      ASSERT_TRUE(tree.Tree().CrossValidate().IsOK());
      tree_800::TreeStatistics statistics;
      tree.Tree().ComputeStatistics(2, statistics);
      risk[k] = statistics.GetRisk();
      se[k] = statistics.GetRiskSE();
    }
    EXPECT_GT(risk[0], 0.0);
    EXPECT_NEAR(risk[0], risk[1], 1e-12) << "priors " << priors;
    EXPECT_NEAR(se[0], se[1], 1e-12) << "priors " << priors;
  }
}

// The library's own fold assignment of every record: shares[k][f], from one
// sampler per held-out fold.
Shares SamplerShares(const CvSetup& setup, const Rows& rows) {
  double classWeight[2];
  const double total = cartree_test::SampleWeights(rows, setup.fw, setup.regression, classWeight);
  const int n = static_cast<int>(rows.size());
  Shares shares(rows.size(), std::vector<double>(static_cast<std::size_t>(setup.folds), 0.0));
  for (int f = 0; f < setup.folds; ++f) {
    CVSamplerImp sampler(total, n, setup.seed, setup.folds, f, false, setup.fw);
    for (int k = 0; k < n; ++k) {
      shares[static_cast<std::size_t>(k)][static_cast<std::size_t>(f)] =
          sampler.Assign(setup.fw ? rows[static_cast<std::size_t>(k)][3] : 1.0, k, 1);
    }
  }
  return shares;
}

struct HugeWeightCase {
  const char* name;
  CvSetup setup;
  int records;
  // Frequency weights: `heavy` for the records listed, else as drawn.
  double heavy;
  std::vector<int> heavyRecords;
};

class CrossValidateHugeWeights : public ::testing::TestWithParam<HugeWeightCase> {};

// Frequency weights up to the largest a record may have: the cross-validation
// finishes with the estimate of fold trees grown outside it on the sampler's
// fold assignment, and every fold holds out exactly its quota.
TEST_P(CrossValidateHugeWeights, FinishWithTheEstimateOfTheirFoldAssignment) {
  const HugeWeightCase& c = GetParam();
  Rows rows = NoisyRows(c.records, true, 29, c.setup.regression);
  if (c.heavyRecords.empty()) {
    for (Row& r : rows) r[3] = c.heavy;
  }
  for (int k : c.heavyRecords) rows[static_cast<std::size_t>(k)][3] = c.heavy;
  const Shares shares = SamplerShares(c.setup, rows);

  double classWeight[2];
  const double N = cartree_test::SampleWeights(rows, true, c.setup.regression, classWeight);
  const int v = c.setup.folds;
  const double q = std::floor(N / v);
  for (int f = 0; f < v; ++f) {
    double held = 0;
    for (const std::vector<double>& s : shares) held += s[static_cast<std::size_t>(f)];
    EXPECT_EQ(held, q + (N - v * q > f ? 1 : 0)) << "fold " << f;
  }
  for (std::size_t k = 0; k < rows.size(); ++k) {
    double sum = 0;
    for (double s : shares[k]) sum += s;
    EXPECT_EQ(sum, rows[k][3]) << "record " << k;
  }

  const Estimate expected = EstimateFromShares(c.setup, rows, shares);
  CvTree tree(c.setup, rows);
  tree.GrowFully();
  ASSERT_TRUE(tree.Tree().CrossValidate().IsOK());
  tree_800::TreeStatistics statistics;
  ASSERT_TRUE(tree.Tree().ComputeStatistics(2, statistics).IsOK());
  EXPECT_TRUE(std::isfinite(statistics.GetRisk()));
  EXPECT_TRUE(std::isfinite(statistics.GetRiskSE()));
  EXPECT_GT(statistics.GetRisk(), 0.0);
  EXPECT_NEAR(statistics.GetRisk(), expected.risk, 1e-9 * std::fabs(expected.risk));
  EXPECT_NEAR(statistics.GetRiskSE(), expected.se, 1e-9 * std::fabs(expected.se) + 1e-12);
}

INSTANTIATE_TEST_SUITE_P(
    Weights, CrossValidateHugeWeights,
    ::testing::Values(HugeWeightCase{"OneRecordAtTheLimitDataPriors",
                                     {tree_800::DataPriors, true, 5, 2000000},
                                     40,
                                     tree_800::kMaxRecordWeight,
                                     {5}},
                      HugeWeightCase{"OneRecordAtTheLimitEqualPriors",
                                     {tree_800::EqualPriors, true, 10, 77},
                                     40,
                                     tree_800::kMaxRecordWeight,
                                     {12}},
                      HugeWeightCase{"OneRecordAtTheLimitRegression",
                                     {tree_800::EqualPriors, true, 5, 31, true},
                                     40,
                                     tree_800::kMaxRecordWeight,
                                     {0}},
                      HugeWeightCase{"AThousandRecordsOfABillion",
                                     {tree_800::DataPriors, true, 10, 2000000},
                                     1000,
                                     1e9,
                                     {}}),
    [](const ::testing::TestParamInfo<HugeWeightCase>& info) { return info.param.name; });

TEST(CrossValidate, RefusesTreesItCannotValidate) {
  const Rows rows = NoisyRows(40, false, 5);
  CvSetup setup;
  {
    CvTree tree(setup, rows, 1);
    tree.GrowFully();
    ExpectCode(tree.Tree().CrossValidate(), VxTree_800::kNotCrossValidation);
  }
  {
    CvTree tree(setup, rows);
    ExpectCode(tree.Tree().CrossValidate(), VxTree_800::kNoTree);
  }
  {
    // Grow alone leaves the root open.
    CvTree tree(setup, rows);
    ASSERT_FALSE(tree.Tree().Grow().IsError());
    ExpectCode(tree.Tree().CrossValidate(), VxTree_800::kNotCompletelyGrown);
  }
  {
    // The search's own root split handed back by the host counts as the host's.
    CvTree tree(setup, rows);
    ASSERT_FALSE(tree.Tree().Grow().IsError());
    std::unique_ptr<tree_800::SplitRule> rule(tree.Tree().GetRoot()->GetSplit(0));
    ASSERT_NE(rule, nullptr);
    ASSERT_FALSE(tree.Tree().SplitByRule(*rule, nullptr).IsError());
    tree.Tree().GrowBranch(nullptr);
    ExpectCode(tree.Tree().CrossValidate(), VxTree_800::kNotCompletelyGrown);
  }
  {
    // Children put in another order keep their search rule: accepted.
    CvTree tree(setup, rows);
    tree.GrowFully();
    tree_800::Node* children[2] = {tree.Tree().GetRoot()->GetChild(1),
                                   tree.Tree().GetRoot()->GetChild(0)};
    ASSERT_TRUE(tree.Tree().ReorderChildren({children, children + 2}).IsOK());
    EXPECT_TRUE(tree.Tree().CrossValidate().IsOK());
  }
  {
    CvSetup ten = setup;
    ten.folds = 10;
    CvTree tree(ten, NoisyRows(7, false, 3));
    tree.GrowFully();
    ExpectCode(tree.Tree().CrossValidate(), VxTree_800::kTooFewCasesForFolds);
    tree_800::TreeStatistics statistics;
    ASSERT_TRUE(tree.Tree().ComputeStatistics(2, statistics).IsOK());
    EXPECT_EQ(statistics.GetRisk(), kMissing);
  }
}

// A refused call loses nothing: once the tree is complete the estimate is the
// same, also without surrogates, whose root views do not hold every variable.
TEST(CrossValidate, ARefusedCallLosesNothing) {
  CvSetup setup;
  setup.surrogates = 0;
  const Rows rows = NoisyRows(50, false, 21);
  const Estimate expected = IndependentEstimate(setup, rows);
  CvTree tree(setup, rows);
  ASSERT_FALSE(tree.Tree().Grow().IsError());
  ExpectCode(tree.Tree().CrossValidate(), VxTree_800::kNotCompletelyGrown);
  tree.Tree().GrowBranch(nullptr);
  ASSERT_TRUE(tree.Tree().CrossValidate().IsOK());
  tree_800::TreeStatistics statistics;
  ASSERT_TRUE(tree.Tree().ComputeStatistics(2, statistics).IsOK());
  EXPECT_NEAR(statistics.GetRisk(), expected.risk, 1e-12);
  EXPECT_NEAR(statistics.GetRiskSE(), expected.se, 1e-12);
}

// The records of the last fold are the only ones of class 1, so the last
// fold tree sees one class and its growth fails.
TEST(CrossValidate, AFailingFoldLeavesTheTreeNotCrossValidated) {
  CvSetup setup;
  setup.folds = 4;
  CvTree tree(setup, cartree_test::OnlyTheLastFoldInClassOne(setup));
  tree.GrowFully();
  const std::size_t filesBefore = tree.Files();
  VxTree_800::VxStatus status = tree.Tree().CrossValidate();
  EXPECT_EQ(status.GetCode(), VxTree_800::kConstantTarget);
  EXPECT_TRUE(status.IsError());
  // No fold tree's files remain.
  EXPECT_EQ(tree.Files(), filesBefore);
  tree_800::TreeStatistics statistics;
  ASSERT_TRUE(tree.Tree().ComputeStatistics(2, statistics).IsOK());
  EXPECT_EQ(statistics.GetRisk(), kMissing);
  EXPECT_EQ(statistics.GetRiskSE(), kMissing);
  // Not marked done: the next call tries again and fails the same way.
  EXPECT_EQ(tree.Tree().CrossValidate().GetCode(), VxTree_800::kConstantTarget);
}

// Fires at its n-th call: by answering true, or (askTree) through the tree's
// RequestStop, as a host thread would.
class NthCallPoller : public tree_800::InterruptPoller {
 public:
  NthCallPoller(int n, tree_800::TreeAlgorithm* askTree) : fN(n), fpTree(askTree) {}
  bool ShouldStop() override {
    if (++calls != fN) return false;
    if (fpTree == nullptr) return true;
    fpTree->RequestStop();
    return false;
  }
  int calls = 0;

 private:
  int fN;
  tree_800::TreeAlgorithm* fpTree;
};

// A stop at any poll of a cross-validation, by the poller or by a stop
// request, leaves the tree, its files and its statistics as they were; the
// cross-validation that finally runs gives the estimate of the fold trees.
TEST(CrossValidate, AStopAtAnyPollLeavesTheTreeAsItWas) {
  CvSetup setup;
  setup.folds = 3;
  const Rows rows = NoisyRows(20, false, 12);
  const Estimate expected = IndependentEstimate(setup, rows);
  CvTree tree(setup, rows);
  tree.GrowFully();
  const std::string before = cartree_test::TreeText(*tree.Tree().GetRoot());
  const std::size_t filesBefore = tree.Files();
  int stops = 0;
  for (int n = 1;; ++n) {
    NthCallPoller poller(n, n % 2 == 0 ? &tree.Tree() : nullptr);
    tree.Tree().SetInterruptPoller(&poller);
    const VxTree_800::VxStatus status = tree.Tree().CrossValidate();
    tree.Tree().SetInterruptPoller(nullptr);
    if (poller.calls < n) {
      ASSERT_TRUE(status.IsOK()) << "call " << n;
      break;
    }
    ++stops;
    ASSERT_EQ(status.GetCode(), VxTree_800::kInterrupted) << "call " << n;
    ASSERT_TRUE(status.IsError());
    ASSERT_EQ(cartree_test::TreeText(*tree.Tree().GetRoot()), before) << "call " << n;
    ASSERT_EQ(tree.Files(), filesBefore) << "call " << n;
    tree_800::TreeStatistics statistics;
    ASSERT_TRUE(tree.Tree().ComputeStatistics(2, statistics).IsOK());
    ASSERT_EQ(statistics.GetRisk(), kMissing) << "partial risk reported, call " << n;
  }
  // Every fold tree polls more than once.
  EXPECT_GT(stops, 3 * setup.folds);
  tree_800::TreeStatistics statistics;
  ASSERT_TRUE(tree.Tree().ComputeStatistics(2, statistics).IsOK());
  EXPECT_NEAR(statistics.GetRisk(), expected.risk, 1e-12);
  EXPECT_NEAR(statistics.GetRiskSE(), expected.se, 1e-12);
  EXPECT_EQ(cartree_test::TreeText(*tree.Tree().GetRoot()), before);
}

// A stop requested before the call is reported by it once; the next call runs.
TEST(CrossValidate, APendingStopIsReportedOnce) {
  CvSetup setup;
  CvTree tree(setup, NoisyRows(40, false, 4));
  tree.GrowFully();
  tree.Tree().RequestStop();
  const VxTree_800::VxStatus status = tree.Tree().CrossValidate();
  EXPECT_EQ(status.GetCode(), VxTree_800::kInterrupted);
  EXPECT_TRUE(status.IsError());
  EXPECT_TRUE(tree.Tree().CrossValidate().IsOK());
  tree_800::TreeStatistics statistics;
  ASSERT_TRUE(tree.Tree().ComputeStatistics(2, statistics).IsOK());
  EXPECT_NE(statistics.GetRisk(), kMissing);
}

// The host's listener hears each fold in turn while its tree grows.
TEST(CrossValidate, TheListenerHearsFoldKOfV) {
  struct Listener : tree_800::ProgressListener {
    void OnProgress(VxTree_800::ProgressReport* report) override {
      folds.push_back(report->GetIntValue("fold"));
      counts.push_back(report->GetIntValue("folds"));
      if (report->GetIntValue("nodes") > 0) ++withNodes;
    }
    std::vector<int> folds;
    std::vector<int> counts;
    int withNodes = 0;
  } listener;
  CvSetup setup;
  setup.folds = 4;
  CvTree tree(setup, NoisyRows(40, false, 9));
  tree.GrowFully();
  tree.Tree().SetProgressListener(&listener);
  ASSERT_TRUE(tree.Tree().CrossValidate().IsOK());
  ASSERT_FALSE(listener.folds.empty());
  EXPECT_TRUE(std::is_sorted(listener.folds.begin(), listener.folds.end()));
  EXPECT_EQ(listener.folds.front(), 1);
  EXPECT_EQ(listener.folds.back(), 4);
  for (int k = 1; k <= 4; ++k) {
    EXPECT_GE(std::count(listener.folds.begin(), listener.folds.end(), k), 2) << "fold " << k;
  }
  EXPECT_EQ(std::count(listener.counts.begin(), listener.counts.end(), 4),
            static_cast<long>(listener.counts.size()));
  EXPECT_GT(listener.withNodes, 0);
}

// The cross-validated risks of the subtree table and the choice made from
// them, worked out by hand on HandWorkedCvRows with class 1 at records 6 to
// 9, x0 = 1 at records 7 to 9 and equal priors:
//   main tree: x0 = 0 holds classes 6 : 1, x0 = 1 holds 0 : 3; R(root) = 1/2,
//   R(split) = 1/2 x 1/4 = 1/8, so the rows are complexity 0 (2 leaves) and
//   3/8 (1 leaf);
//   fold trees (held out): 0 (records 8, 9 of class 1) the root alone, as
//   x0 = 1 holds one training record; 1 (1, 4) and 3 (2, 3) and 4 (0, 5) the
//   split with g = 1/2 - 1/8 = 3/8; 2 (6, 7) the split, now pure, g = 1/2.
//   Every root ties its two classes and predicts class 0.
// Row 0, the fold trees whole: records 8, 9 and 6 are wrong, all of class 1
// (N_1 = 4): risk 1/2 x 3/4 = 3/8; V = 1/4 x 3/16 - (1/2 x 3/8)^2 = 3/256,
// SE = sqrt(3)/16. Row 1, every fold tree at its root: the four of class 1
// are wrong, risk 1/2, SE 0; fold tree 2, whose link is stronger than the
// main tree's, must not keep its split there (it would give row 0's 3/8).
// The k-SE rule keeps the split while 3/8 + k sqrt(3)/16 < 1/2, that is
// k < 2/sqrt(3) = 1.1547.
TEST(CrossValidate, TheOneLeafRowCutsEveryFoldTreeToItsRoot) {
  struct Case {
    const char* name;
    bool minimumRisk;
    double multiplier;
    int chosen;
  };
  const Case cases[] = {
      {"minimum risk", true, 1.0, 0},
      {"zero SE", false, 0.0, 0},
      {"one SE", false, 1.0, 0},
      {"just under 2/sqrt(3) SE", false, 1.15, 0},
      {"just over 2/sqrt(3) SE", false, 1.16, 1},
      {"two SE", false, 2.0, 1},
  };
  const double se0 = std::sqrt(3.0) / 16.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<tree_800::AlgSettings> settings = CvSettings(CvSetup(), 2);
    auto* cart = dynamic_cast<tree_800::CartSettings*>(settings.get());
    ASSERT_NE(cart, nullptr);
    cart->GetPruningSpec()->SetMinimumRisk(c.minimumRisk);
    cart->GetPruningSpec()->SetSEMultiplier(c.multiplier);
    CvTree tree(std::move(settings), cartree_test::HandWorkedCvRows({6, 7, 8, 9}, {7, 8, 9}));
    tree.GrowFully();
    ASSERT_TRUE(tree.Tree().CrossValidate().IsOK());
    tree_800::TreeStatistics whole;
    ASSERT_TRUE(tree.Tree().ComputeStatistics(2, whole).IsOK());
    EXPECT_NEAR(whole.GetRisk(), 0.375, 1e-12);
    EXPECT_NEAR(whole.GetRiskSE(), se0, 1e-12);

    tree_800::SubtreeTable table;
    ASSERT_TRUE(tree_800::ComputeSubtrees(tree.Tree(), table).IsOK());
    ASSERT_EQ(table.GetSubtreeCount(), 2);
    EXPECT_EQ(table.GetLeafCount(0), 2);
    EXPECT_EQ(table.GetLeafCount(1), 1);
    EXPECT_NEAR(table.GetComplexity(1), 0.375, 1e-12);
    const int cv = tree_800::SubtreeTable::kCrossValidation;
    EXPECT_NEAR(table.GetRisk(cv, 0), 0.375, 1e-12);
    EXPECT_NEAR(table.GetRiskSE(cv, 0), se0, 1e-12);
    EXPECT_NEAR(table.GetRisk(cv, 1), 0.5, 1e-12);
    EXPECT_NEAR(table.GetRiskSE(cv, 1), 0.0, 1e-12);
    EXPECT_EQ(table.GetChosenBy(), cv);
    EXPECT_EQ(table.GetChosen(), c.chosen);
    ASSERT_TRUE(tree.Tree().Prune().IsOK());
    EXPECT_EQ(tree.Tree().GetRoot()->GetChildCount(), c.chosen == 0 ? 2 : 0);
  }
}

// A main tree whose one split lowers no risk is the root alone, one row:
// its cross-validated risk is that of the fold roots, however the fold trees
// split. Worked out by hand with data priors on HandWorkedCvRows with class 1
// at records 7, 8, 9 and x0 = 1 at records 2, 3, 6 (x0 = 1 holds class 0
// only, x0 = 0 holds 4 : 3, so both sides predict class 0). Every fold root
// predicts class 0, its training majority; the held-out records of class 1
// are 8, 9 (fold 0) and 7 (fold 2): R_0 = 1, R_2 = 1/2, the others 0, with
// N_i = 2, so the risk is (2 + 1) / 10. The fold SEs are 0 but for fold 2,
// whose held-out risk has variance (1/2 - 1/4) / 2, so S_2^2 = 1/8. Then
// A = 1 x 2 + (1/4 x 2 + 1/8 x 4) = 3 and V = (3 - 10 x 0.09) / 100 = 0.021.
// The fold trees of folds 1 and 4 split (x0 = 0 holds 2 : 3 in their training
// folds) and misclassify both held-out records: the whole fold trees, as the
// risk table has them, give 7 of 10.
TEST(CrossValidate, TheOnlyRowOfARootAloneIsTheFoldRoots) {
  CvSetup setup;
  setup.priors = tree_800::DataPriors;
  CvTree tree(setup, cartree_test::HandWorkedCvRows({7, 8, 9}, {2, 3, 6}));
  tree.GrowFully();
  ASSERT_TRUE(tree.Tree().CrossValidate().IsOK());
  tree_800::TreeStatistics whole;
  ASSERT_TRUE(tree.Tree().ComputeStatistics(2, whole).IsOK());
  EXPECT_NEAR(whole.GetRisk(), 0.7, 1e-12);

  tree_800::SubtreeTable table;
  ASSERT_TRUE(tree_800::ComputeSubtrees(tree.Tree(), table).IsOK());
  ASSERT_EQ(table.GetSubtreeCount(), 1);
  EXPECT_EQ(table.GetLeafCount(0), 1);
  const int cv = tree_800::SubtreeTable::kCrossValidation;
  EXPECT_NEAR(table.GetRisk(cv, 0), 0.3, 1e-12);
  EXPECT_NEAR(table.GetRiskSE(cv, 0), std::sqrt(0.021), 1e-12);
  EXPECT_EQ(table.GetChosen(), 0);
}

// The fold subtree a pruning value selects: the last whose complexity value
// is at most it. Values are geometric means of the main tree's, so one that
// rounding puts a few ulps below a fold tree's own value must still reach
// that subtree; infinity reaches the root alone.
TEST(CrossValidate, APruningValueSelectsTheLastFoldSubtreeAtOrBelowIt) {
  const double third = 1.0 / 3.0;
  const double big = 2.5e6;
  const std::vector<double> complexities = {0.0, 0.02, third, third, 0.7, big};
  auto ulpsBelow = [](double x, int n) {
    for (int i = 0; i < n; ++i) x = std::nextafter(x, 0.0);
    return x;
  };
  struct Case {
    double alpha;
    std::size_t subtree;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {0.0, 0},
      {0.01, 0},
      {ulpsBelow(0.02, 4), 1},
      {0.02, 1},
      {0.1, 1},
      // Both steps at one third: the later, smaller subtree.
      {ulpsBelow(third, 3), 3},
      {std::sqrt(third * third), 3},
      {third - 1e-6, 1},
      {ulpsBelow(0.7, 5), 4},
      {0.69, 3},
      // Above 1 the slack is relative.
      {ulpsBelow(big, 8), 5},
      {big * (1.0 - 1e-7), 4},
      {big * 4.0, 5},
      {inf, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(statcom_800::FoldSubtreeAt(complexities, c.alpha), c.subtree) << c.alpha;
  }
  // A fold tree that is its root alone: T_0 and T_1, both the root.
  EXPECT_EQ(statcom_800::FoldSubtreeAt({0.0, 0.0}, 0.0), 1u);
  EXPECT_EQ(statcom_800::FoldSubtreeAt({0.0, 0.0}, inf), 1u);
}

}  // namespace
