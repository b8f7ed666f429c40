// Tree statistics on small hand-built trees whose risks, standard errors and
// misclassification tables are worked out by hand, and the faults a host can
// provoke: samples that do not fit the validation method, test figures that
// are not there yet, no tree at all.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <random>

#include "cartree/missing.h"
#include "cartree/statistics.h"
#include "hand_tree.h"
#include "model/tree_statistics_imp.h"

namespace {

using handtree::HandAlgorithm;
using handtree::Options;
using handtree::Row;
using handtree::RowIterator;
using tree_800::SystemMissing;
using tree_800::TreeStatistics;

const double kMissing = SystemMissing();

// One cut at 0.5; cell 0 holds classes {8 x 0, 2 x 1}, cell 1 {1 x 0, 9 x 1}.
std::vector<Row> TwoCellRows() {
  std::vector<Row> rows;
  auto add = [&rows](double x, double y, int n) {
    for (int i = 0; i < n; ++i) rows.push_back({y, x, 1.0});
  };
  add(0, 0, 8);
  add(0, 1, 2);
  add(1, 0, 1);
  add(1, 1, 9);
  return rows;
}

// Test cell 0: {3 x 0, 1 x 1}; cell 1: {2 x 0, 4 x 1}; plus one record whose
// target is missing, which must not count anywhere.
std::vector<Row> TwoCellTestRows() {
  std::vector<Row> rows;
  auto add = [&rows](double x, double y, int n) {
    for (int i = 0; i < n; ++i) rows.push_back({y, x, 1.0});
  };
  add(0, 0, 3);
  add(0, 1, 1);
  add(1, 0, 2);
  add(1, 1, 4);
  rows.push_back({kMissing, 0.0, 1.0});
  return rows;
}

struct ClassificationCase {
  const char* name;
  int priorsType;
  // Learning and test figures by hand (see the cases below).
  double learnRisk;
  double learnSE;
  double testRisk;
  double testSE;
};

void PrintTo(const ClassificationCase& c, std::ostream* os) {
  *os << c.name;
}

class StatisticsByHand : public ::testing::TestWithParam<ClassificationCase> {};

TEST_P(StatisticsByHand, RisksStandardErrorsAndTables) {
  const ClassificationCase& c = GetParam();
  Options options;
  options.validation = 1;
  options.priorsType = c.priorsType;
  auto shape = handtree::Split(0.5, handtree::Leaf(), handtree::Leaf());
  HandAlgorithm algorithm(options, *shape, TwoCellRows());
  ASSERT_TRUE(algorithm.Grow().IsOK());
  RowIterator test(TwoCellTestRows(), false);
  algorithm.SetTestIterator(&test);

  TreeStatistics learn;
  ASSERT_TRUE(algorithm.ComputeStatistics(0, learn).IsOK());
  EXPECT_TRUE(learn.IsClassification());
  EXPECT_EQ(learn.GetCategoryCount(), 2);
  EXPECT_NEAR(learn.GetRisk(), c.learnRisk, 1e-12);
  EXPECT_NEAR(learn.GetRiskSE(), c.learnSE, 1e-12);
  // Row = predicted class, column = actual class.
  EXPECT_EQ(learn.GetCell(0, 0), 8.0);
  EXPECT_EQ(learn.GetCell(0, 1), 2.0);
  EXPECT_EQ(learn.GetCell(1, 0), 1.0);
  EXPECT_EQ(learn.GetCell(1, 1), 9.0);

  TreeStatistics early;
  EXPECT_EQ(algorithm.ComputeStatistics(1, early).GetCode(), VxTree_800::kTestSampleUnusable);
  EXPECT_FALSE(early.HasStatistics());

  ASSERT_TRUE(algorithm.ApplyTestSample(nullptr).IsOK());
  TreeStatistics tested;
  ASSERT_TRUE(algorithm.ComputeStatistics(1, tested).IsOK());
  EXPECT_NEAR(tested.GetRisk(), c.testRisk, 1e-12);
  EXPECT_NEAR(tested.GetRiskSE(), c.testSE, 1e-12);
  EXPECT_EQ(tested.GetCell(0, 0), 3.0);
  EXPECT_EQ(tested.GetCell(0, 1), 1.0);
  EXPECT_EQ(tested.GetCell(1, 0), 2.0);
  EXPECT_EQ(tested.GetCell(1, 1), 4.0);
}

// Equal priors: each class's misclassification rate weighs 1/2, so
// V = 1/4 (r0 (1 - r0) / N0 + r1 (1 - r1) / N1). Learning: class 0 loses
// 1 of 9, class 1 loses 2 of 11; test: 2 of 5 and 1 of 5. Data priors: the
// plain error rate and its binomial standard error.
INSTANTIATE_TEST_SUITE_P(
    Priors, StatisticsByHand,
    ::testing::Values(ClassificationCase{"equal", tree_800::EqualPriors, 0.5 / 9 + 0.5 * 2 / 11,
                                         std::sqrt(0.25 * (1.0 / 9) * (8.0 / 9) / 9 +
                                                   0.25 * (2.0 / 11) * (9.0 / 11) / 11),
                                         0.3, std::sqrt(0.25 * (0.4 * 0.6 / 5 + 0.2 * 0.8 / 5))},
                      ClassificationCase{"data", tree_800::DataPriors, 3.0 / 20,
                                         std::sqrt(0.15 * 0.85 / 20), 0.3,
                                         std::sqrt(0.3 * 0.7 / 10)}),
    [](const ::testing::TestParamInfo<ClassificationCase>& info) { return info.param.name; });

TEST(ComputeStatistics, RegressionHasRiskAndErrorButNoTable) {
  Options options;
  options.classes = 0;
  auto shape = handtree::Split(0.5, handtree::Leaf(), handtree::Leaf());
  HandAlgorithm algorithm(options, *shape,
                          {{1, 0, 1}, {2, 0, 1}, {3, 0, 1}, {10, 1, 1}, {14, 1, 1}});
  ASSERT_TRUE(algorithm.Grow().IsOK());
  TreeStatistics out;
  ASSERT_TRUE(algorithm.ComputeStatistics(0, out).IsOK());
  EXPECT_FALSE(out.IsClassification());
  EXPECT_EQ(out.GetCategoryCount(), 0);
  EXPECT_EQ(out.GetCell(0, 0), kMissing);
  // Leaves: {1, 2, 3} about 2 and {10, 14} about 12; squared residuals
  // {1, 0, 1, 4, 4}: risk = their mean 2, SE^2 = (mean of squares - 4) / 5.
  EXPECT_NEAR(out.GetRisk(), 2.0, 1e-12);
  EXPECT_NEAR(out.GetRiskSE(), std::sqrt((34.0 / 5 - 4.0) / 5), 1e-12);
}

TEST(ComputeStatistics, SamplesThatDoNotFitTheValidationMethod) {
  struct Case {
    int validation;
    int sample;
    int code;
  };
  const Case cases[] = {{0, 1, VxTree_800::kStatisticsSampleMismatch},
                        {0, 2, VxTree_800::kStatisticsSampleMismatch},
                        {2, 1, VxTree_800::kStatisticsSampleMismatch},
                        {1, 2, VxTree_800::kStatisticsSampleMismatch},
                        {1, 3, VxTree_800::kStatisticsSampleMismatch},
                        {0, -1, VxTree_800::kStatisticsSampleMismatch},
                        {2, 0, 0},
                        {1, 0, 0}};
  for (const Case& c : cases) {
    Options options;
    options.validation = c.validation;
    auto shape = handtree::Split(0.5, handtree::Leaf(), handtree::Leaf());
    HandAlgorithm algorithm(options, *shape, TwoCellRows());
    ASSERT_TRUE(algorithm.Grow().IsOK());
    TreeStatistics out;
    tree_800::TreeStatisticsImp previous;
    previous.SetRisk(42.0);
    out.Set(previous);
    VxTree_800::VxStatus status = algorithm.ComputeStatistics(c.sample, out);
    EXPECT_EQ(status.GetCode(), c.code) << c.validation << " " << c.sample;
    EXPECT_EQ(status.IsError(), c.code != 0);
    // A refusal leaves the holder as it was.
    if (c.code != 0) {
      EXPECT_EQ(out.GetRisk(), 42.0);
    }
  }
}

TEST(ComputeStatistics, CrossValidationBeforeItRunsAnswersMissingFigures) {
  Options options;
  options.validation = 2;
  options.classes = 3;
  auto shape = handtree::Split(0.5, handtree::Leaf(), handtree::Leaf());
  HandAlgorithm algorithm(options, *shape, {{0, 0, 1}, {1, 0, 1}, {2, 1, 1}, {2, 1, 1}});
  ASSERT_TRUE(algorithm.Grow().IsOK());
  TreeStatistics out;
  ASSERT_TRUE(algorithm.ComputeStatistics(2, out).IsOK());
  EXPECT_TRUE(out.HasStatistics());
  EXPECT_TRUE(out.IsClassification());
  EXPECT_EQ(out.GetCategoryCount(), 3);
  EXPECT_EQ(out.GetRisk(), kMissing);
  EXPECT_EQ(out.GetRiskSE(), kMissing);
  EXPECT_EQ(out.GetCell(0, 0), kMissing);
}

// A test pass without records leaves nothing to estimate from.
TEST(ComputeStatistics, EmptyTestSampleHasNoFigures) {
  for (int classes : {2, 0}) {
    Options options;
    options.validation = 1;
    options.classes = classes;
    auto shape = handtree::Split(0.5, handtree::Leaf(), handtree::Leaf());
    HandAlgorithm algorithm(options, *shape, TwoCellRows());
    ASSERT_TRUE(algorithm.Grow().IsOK());
    RowIterator none({}, false);
    ASSERT_TRUE(algorithm.ApplyTestSample(&none).IsOK());
    TreeStatistics out;
    ASSERT_TRUE(algorithm.ComputeStatistics(1, out).IsOK());
    EXPECT_EQ(out.GetRisk(), kMissing) << classes;
    EXPECT_EQ(out.GetRiskSE(), kMissing) << classes;
  }
}

TEST(ComputeStatistics, NoTreeAndAnEmptyHolder) {
  Options options;
  auto shape = handtree::Leaf();
  HandAlgorithm algorithm(options, *shape, TwoCellRows());
  TreeStatistics out;
  EXPECT_EQ(algorithm.ComputeStatistics(0, out).GetCode(), VxTree_800::kNoTree);
  EXPECT_FALSE(out.HasStatistics());
  EXPECT_EQ(out.GetRisk(), kMissing);
  EXPECT_EQ(out.GetRiskSE(), kMissing);
  EXPECT_EQ(out.GetCell(0, 0), kMissing);
  EXPECT_EQ(out.GetCategoryCount(), 0);
  EXPECT_FALSE(out.IsClassification());
}

// On random trees the table holds every learning record once, and with data
// priors and unit costs the risk is the share of records off the diagonal.
TEST(ComputeStatistics, TableAccountsForEverySampleRecord) {
  std::mt19937 rng(11);
  for (int round = 0; round < 40; ++round) {
    Options options;
    options.classes = 2 + round % 3;
    options.priorsType = tree_800::DataPriors;
    options.withFrequencyWeight = true;
    const int cells = 2 + round % 7;
    auto shape = handtree::RandomShape(0, cells, 0.8, rng);
    std::vector<Row> rows;
    std::uniform_int_distribution<int> cls(0, options.classes - 1);
    std::uniform_int_distribution<int> weight(1, 3);
    double total = 0.0;
    for (int x = 0; x < cells; ++x) {
      for (int i = 0; i < 6; ++i) {
        rows.push_back({static_cast<double>(cls(rng)), static_cast<double>(x),
                        static_cast<double>(weight(rng))});
        total += rows.back().w;
      }
    }
    HandAlgorithm algorithm(options, *shape, rows);
    ASSERT_TRUE(algorithm.Grow().IsOK());
    TreeStatistics out;
    ASSERT_TRUE(algorithm.ComputeStatistics(0, out).IsOK());
    double sum = 0.0;
    double off = 0.0;
    for (int p = 0; p < out.GetCategoryCount(); ++p) {
      for (int a = 0; a < out.GetCategoryCount(); ++a) {
        sum += out.GetCell(p, a);
        if (p != a) off += out.GetCell(p, a);
      }
    }
    EXPECT_DOUBLE_EQ(sum, total);
    EXPECT_NEAR(out.GetRisk(), off / total, 1e-12);
    EXPECT_NEAR(out.GetRiskSE(), std::sqrt(off / total * (1 - off / total) / total), 1e-12);
  }
}

}  // namespace
