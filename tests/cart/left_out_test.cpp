// Records a growth cannot count (a missing or unusable target, a weight that
// is not a finite number from 0 to the limit) are left out wherever they sit
// among the others: the tree is the tree of the data without them, and the
// host can read how many were left out for which cause.
#include "cartree/left_out.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "cart/tree_reference.h"
#include "cartree/alg_settings.h"
#include "cartree/core_settings.h"
#include "cartree/environment.h"
#include "cartree/factory.h"
#include "cartree/node.h"
#include "cartree/statistics.h"
#include "cartree/status.h"
#include "cartree/stop_rule.h"
#include "cartree/subtrees.h"
#include "cartree/summaries.h"
#include "cartree/tree_algorithm.h"
#include "cartree/variable_settings.h"
#include "foundation/growth_threads.h"
#include "foundation/scratch_dir.h"
#include "statcore/tree_text.h"

namespace {

using Rows = std::vector<std::vector<double>>;

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
// A finite number on purpose: it is missing only because Settings declares it so, and in a
// regression it would otherwise be a usable target.
const double kMissingTarget = -99.0;

// Columns: target, x0, x1, frequency weight, case weight.
std::unique_ptr<tree_800::AlgSettings> Settings(bool regression) {
  std::unique_ptr<tree_800::CoreSettings> core(cart_800::AlgorithmFactory::CreateCoreSettings());
  core->GetTarget()->SetMeasurementLevel(regression ? tree_800::Continuous : tree_800::Nominal);
  core->GetTarget()->SetMissingValue(kMissingTarget);
  core->AddPredictor()->SetMeasurementLevel(tree_800::Continuous);
  core->AddPredictor()->SetMeasurementLevel(tree_800::Continuous);
  // Without these two flags columns 3 and 4 would not be taken as weights, and the weight cases
  // below would test nothing.
  core->SetHasFrequencyWeight(true);
  core->SetHasCaseWeight(true);
  std::unique_ptr<tree_800::AlgSettings> settings(
      cart_800::AlgorithmFactory::CreateAlgSettings(*core));
  tree_800::StopRule* stop = settings->GetStopRule();
  // Low limits let 60 rows split several times, which the check on the text length relies on.
  stop->SetMaxDepth(4);
  stop->SetMinParentCases(4);
  stop->SetMinChildCases(2);
  return settings;
}

// Only countable records: frequency weights run through 1, 2, 3 and case weights through 0.5,
// 0.75, 1.0, 1.25, so row 5 has 3 and 0.75. The fixed seed gives the same rows on each call.
Rows Data(bool regression) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Rows rows;
  for (int i = 0; i < 60; ++i) {
    const double x0 = std::round(u(rng) * 100), x1 = std::round(u(rng) * 100);
    double y = x0 + x1 > 100 ? 1 : 0;
    if (u(rng) < 0.15) y = 1 - y;
    // Replaces the class by a step at x0 = 50, from 1 to 5, with noise of 0 to 1 in tenths.
    if (regression) y = (x0 > 50 ? 5.0 : 1.0) + std::round(u(rng) * 10) / 10;
    rows.push_back({y, x0, x1, double(1 + i % 3), 0.5 + (i % 4) * 0.25});
  }
  return rows;
}

// What is kept of a growth after its tree is deleted: a text to compare and the counts of records
// left out.
struct Grown {
  std::string text;
  tree_800::LeftOutRecords left;
};

// A tree on the rows with its own temporary directory, not grown yet.
struct Fresh {
  Fresh(const Rows& rows, bool regression, int validation = tree_800::NoValidation,
        int maxDepth = 4)
      : train(&rows) {
    env.SetTempDirectory(scratch.Path().c_str());
    env.SetThreadCount(cartree_test::kGrowthThreads);
    std::unique_ptr<tree_800::AlgSettings> settings = Settings(regression);
    settings->GetStopRule()->SetMaxDepth(maxDepth);
    settings->GetValidationSpec()->SetMethod(validation);
    settings->GetValidationSpec()->SetFoldCount(2);
    tree.reset(cart_800::AlgorithmFactory::CreateTree(*settings, train, nullptr, &env));
  }
  cartree_test::ScratchDir scratch;
  VxTree_800::EnvironmentSettings env;
  cartree_test::TableIterator train;
  std::unique_ptr<tree_800::TreeAlgorithm> tree;
};

// Left-out records must not turn into an error, so both steps have to succeed. The counts are read
// at the end because there are none before TreeAlgorithm::Grow has run.
Grown Grow(const Rows& rows, bool regression) {
  Fresh fresh(rows, regression);
  tree_800::TreeAlgorithm* tree = fresh.tree.get();
  Grown out;
  EXPECT_FALSE(tree->Grow().IsError());
  EXPECT_FALSE(tree->GrowBranch(nullptr).IsError());
  out.text = cartree_test::TreeText(*tree->GetRoot());
  EXPECT_TRUE(tree_800::GetLeftOutRecords(*tree, out.left));
  return out;
}

struct BadRecord {
  const char* name;
  bool regression;
  int column;
  double value;
  // Points to the one counter that the bad value must raise, which lets a single loop check every
  // cause.
  std::int64_t tree_800::LeftOutRecords::*cause;
};

TEST(LeftOutRecords, ARecordThatCannotBeCountedLeavesTheTreeAsWithoutIt) {
  const BadRecord cases[] = {
      {"missing target", false, 0, kMissingTarget, &tree_800::LeftOutRecords::missingTarget},
      {"class 2.5", false, 0, 2.5, &tree_800::LeftOutRecords::unusableTarget},
      {"class 0.5", false, 0, 0.5, &tree_800::LeftOutRecords::unusableTarget},
      {"class NaN", false, 0, kNaN, &tree_800::LeftOutRecords::unusableTarget},
      {"class +inf", false, 0, kInf, &tree_800::LeftOutRecords::unusableTarget},
      {"class -1", false, 0, -1.0, &tree_800::LeftOutRecords::unusableTarget},
      {"class above the limit", false, 0, 1e6, &tree_800::LeftOutRecords::unusableTarget},
      {"regression target +inf", true, 0, kInf, &tree_800::LeftOutRecords::unusableTarget},
      {"regression target NaN", true, 0, kNaN, &tree_800::LeftOutRecords::unusableTarget},
      {"regression target 1e300", true, 0, 1e300, &tree_800::LeftOutRecords::unusableTarget},
      {"regression target the largest double", true, 0, std::numeric_limits<double>::max(),
       &tree_800::LeftOutRecords::unusableTarget},
      {"regression target the most negative double", true, 0, std::numeric_limits<double>::lowest(),
       &tree_800::LeftOutRecords::unusableTarget},
      {"regression target just above the limit", true, 0,
       std::nextafter(tree_800::kMaxTargetMagnitude, kInf),
       &tree_800::LeftOutRecords::unusableTarget},
      {"regression target just below minus the limit", true, 0,
       -std::nextafter(tree_800::kMaxTargetMagnitude, kInf),
       &tree_800::LeftOutRecords::unusableTarget},
      {"regression missing target", true, 0, kMissingTarget,
       &tree_800::LeftOutRecords::missingTarget},
      {"frequency weight +inf", false, 3, kInf, &tree_800::LeftOutRecords::frequencyWeight},
      {"frequency weight 1e300", false, 3, 1e300, &tree_800::LeftOutRecords::frequencyWeight},
      {"frequency weight above the limit", false, 3, 2 * tree_800::kMaxRecordWeight,
       &tree_800::LeftOutRecords::frequencyWeight},
      {"frequency weight NaN", false, 3, kNaN, &tree_800::LeftOutRecords::frequencyWeight},
      {"frequency weight -1", false, 3, -1.0, &tree_800::LeftOutRecords::frequencyWeight},
      {"case weight +inf", false, 4, kInf, &tree_800::LeftOutRecords::caseWeight},
      {"case weight 1e300", true, 4, 1e300, &tree_800::LeftOutRecords::caseWeight},
      {"case weight -inf", false, 4, -kInf, &tree_800::LeftOutRecords::caseWeight},
  };
  for (bool regression : {false, true}) {
    const Rows rows = Data(regression);
    const Grown clean = Grow(rows, regression);
    ASSERT_EQ(clean.left.Total(), 0);
    ASSERT_GT(clean.text.size(), 100u) << "the tree should have a few splits";
    for (const BadRecord& c : cases) {
      if (c.regression != regression) continue;
      // First, middle and last position.
      for (std::size_t at : {std::size_t{0}, rows.size() / 2, rows.size()}) {
        SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(at));
        Rows with = rows;
        std::vector<double> bad = {regression ? 3.0 : 1.0, 70.0, 40.0, 2.0, 1.0};
        bad[static_cast<std::size_t>(c.column)] = c.value;
        with.insert(with.begin() + static_cast<std::ptrdiff_t>(at), bad);
        const Grown grown = Grow(with, regression);
        EXPECT_EQ(grown.text, clean.text);
        EXPECT_EQ(grown.left.*c.cause, 1);
        EXPECT_EQ(grown.left.Total(), 1);
      }
    }
  }
}

// A weight at the limit is still counted; so are weights of 0.
TEST(LeftOutRecords, AWeightAtTheLimitIsCounted) {
  Rows rows = Data(false);
  // The limit itself is allowed, whereas twice the limit is left out in the cases above.
  rows[5][4] = tree_800::kMaxRecordWeight;
  rows[6][3] = 0.0;
  const Grown grown = Grow(rows, false);
  EXPECT_EQ(grown.left.Total(), 0);
}

// Targets at plus and minus the limit with both weights at theirs, the
// heaviest records a tree counts: every figure of the tree is as worked out
// by hand, the fourth powers the standard errors take included. With B the
// limit, records x0 = 1..8 have the target -B but for x0 = 4 (B); the tree
// has one level. The best split, x0 <= 4.5, leaves {-B, -B, -B, B} (mean
// -B/2, squared errors B^2/4 three times and 9B^2/4) and four -B (none).
// Over the N = 8 W frequency units, with e the errors:
//   two leaves: risk mean(e^2) = 3/8 B^2, mean(e^4) = 84/16/8 B^4;
//   the root (mean -3/4 B): risk 3.5/8 B^2, mean(e^4) = 9.40625/8 B^4;
// the standard error is sqrt((mean(e^4) - risk^2) / N). A record just past
// the limit, whose powers would overflow, is left out.
TEST(LeftOutRecords, TargetsAtTheLimitGiveTheFiguresWorkedOutByHand) {
  const double B = tree_800::kMaxTargetMagnitude;
  const double W = tree_800::kMaxRecordWeight;
  const double N = 8 * W;
  Rows rows;
  for (int i = 0; i < 8; ++i) rows.push_back({i == 3 ? B : -B, double(i + 1), 0.0, W, W});
  rows.insert(rows.begin() + 3, {std::nextafter(-B, -kInf), 2.0, 0.0, W, W});
  Fresh fresh(rows, true, tree_800::NoValidation, 1);
  tree_800::TreeAlgorithm& tree = *fresh.tree;
  ASSERT_TRUE(tree.Grow().IsOK());
  ASSERT_TRUE(tree.GrowBranch(nullptr).IsOK());
  tree_800::LeftOutRecords left;
  ASSERT_TRUE(tree_800::GetLeftOutRecords(tree, left));
  EXPECT_EQ(left.unusableTarget, 1);
  EXPECT_EQ(left.Total(), 1);

  const auto near = [](double actual, double expected) {
    EXPECT_NEAR(actual, expected, 1e-12 * std::fabs(expected));
  };
  const tree_800::Node& root = *tree.GetRoot();
  ASSERT_EQ(root.GetChildCount(), 2);
  EXPECT_EQ(root.GetCount(0), N);
  const tree_800::RegInfo& all = *root.GetRegInfo(0);
  near(all.GetMean(), -0.75 * B);
  EXPECT_EQ(all.GetMin(), -B);
  EXPECT_EQ(all.GetMax(), B);
  // The sample standard deviation: sqrt(N / (N - 1) x 3.5 / 8) B.
  near(all.GetSpread(), std::sqrt(3.5 / 8) * B);
  near(root.GetChild(0)->GetRegInfo(0)->GetMean(), -0.5 * B);
  EXPECT_EQ(root.GetChild(1)->GetRegInfo(0)->GetMean(), -B);
  EXPECT_EQ(root.GetChild(0)->GetCount(0), 4 * W);

  tree_800::SubtreeTable table;
  ASSERT_TRUE(tree_800::ComputeSubtrees(tree, table).IsOK());
  ASSERT_EQ(table.GetSubtreeCount(), 2);
  const double risk[2] = {3.0 / 8 * B * B, 3.5 / 8 * B * B};
  const double fourth[2] = {84.0 / 16 / 8 * B * B * B * B, 9.40625 / 8 * B * B * B * B};
  for (int j = 0; j < 2; ++j) {
    SCOPED_TRACE(j);
    near(table.GetRisk(0, j), risk[j]);
    near(table.GetRiskSE(0, j), std::sqrt((fourth[j] - risk[j] * risk[j]) / N));
  }
  // The root's link strength: the risk the split takes away.
  near(table.GetComplexity(1), risk[1] - risk[0]);
  tree_800::TreeStatistics statistics;
  ASSERT_TRUE(tree.ComputeStatistics(0, statistics).IsOK());
  near(statistics.GetRisk(), risk[0]);
  near(statistics.GetRiskSE(), std::sqrt((fourth[0] - risk[0] * risk[0]) / N));
}

// Cross-validation of such records: two fold trees of about four records,
// every held-out prediction B or -B, so every squared error 0 or 4 B^2; the
// estimates stay finite. (The folds are drawn a frequency unit at a time:
// frequency weights of 1000 keep that short.)
TEST(LeftOutRecords, CrossValidatedTargetsAtTheLimitGiveFiniteFigures) {
  const double B = tree_800::kMaxTargetMagnitude;
  Rows rows;
  for (int i = 0; i < 8; ++i) {
    rows.push_back({i < 4 ? B : -B, double(i + 1), 0.0, 1000.0, tree_800::kMaxRecordWeight});
  }
  Fresh fresh(rows, true, tree_800::CrossValidation);
  tree_800::TreeAlgorithm& tree = *fresh.tree;
  ASSERT_TRUE(tree.Grow().IsOK());
  ASSERT_TRUE(tree.GrowBranch(nullptr).IsOK());
  ASSERT_TRUE(tree.CrossValidate().IsOK());
  tree_800::TreeStatistics statistics;
  ASSERT_TRUE(tree.ComputeStatistics(2, statistics).IsOK());
  // An overflow would show as the system-missing value, which is negative.
  EXPECT_GE(statistics.GetRisk(), 0.0);
  EXPECT_LE(statistics.GetRisk(), 4 * B * B);
  EXPECT_GE(statistics.GetRiskSE(), 0.0);
  EXPECT_LE(statistics.GetRiskSE(), 4 * B * B);
  tree_800::SubtreeTable table;
  ASSERT_TRUE(tree_800::ComputeSubtrees(tree, table).IsOK());
  ASSERT_EQ(table.GetSubtreeCount(), 2);
  for (int j = 0; j < 2; ++j) {
    EXPECT_GE(table.GetRisk(2, j), 0.0) << j;
    EXPECT_LE(table.GetRisk(2, j), 4 * B * B) << j;
    EXPECT_GE(table.GetRiskSE(2, j), 0.0) << j;
    EXPECT_LE(table.GetRiskSE(2, j), 4 * B * B) << j;
  }
}

TEST(LeftOutRecords, TestRecordsBeyondTheLimitsPassBy) {
  const Rows rows = Data(true);
  const auto testRisk = [&](const Rows& test) {
    Fresh fresh(rows, true, tree_800::TestSample);
    EXPECT_TRUE(fresh.tree->Grow().IsOK());
    EXPECT_TRUE(fresh.tree->GrowBranch(nullptr).IsOK());
    cartree_test::TableIterator records(&test);
    EXPECT_TRUE(fresh.tree->ApplyTestSample(&records).IsOK());
    tree_800::TreeStatistics statistics;
    EXPECT_TRUE(fresh.tree->ComputeStatistics(1, statistics).IsOK());
    return std::make_pair(statistics.GetRisk(), statistics.GetRiskSE());
  };
  const auto clean = testRisk(rows);
  ASSERT_TRUE(std::isfinite(clean.first) && clean.first > 0.0);
  ASSERT_TRUE(std::isfinite(clean.second));
  const double B = tree_800::kMaxTargetMagnitude;
  // Columns: target, x0, x1, frequency weight (a test record has no case weight).
  const std::pair<const char*, std::vector<double>> bad[] = {
      {"target 1e300", {1e300, 70.0, 40.0, 1.0}},
      {"the most negative double", {std::numeric_limits<double>::lowest(), 20.0, 40.0, 1.0}},
      {"just above the limit", {std::nextafter(B, kInf), 70.0, 40.0, 1.0}},
      {"weight +inf", {3.0, 70.0, 40.0, kInf}},
      {"weight above the limit", {3.0, 70.0, 40.0, 2 * tree_800::kMaxRecordWeight}}};
  for (const auto& record : bad) {
    SCOPED_TRACE(record.first);
    Rows with = rows;
    with.insert(with.begin() + 7, record.second);
    EXPECT_EQ(testRisk(with), clean);
  }
}

TEST(LeftOutRecords, NothingToTellBeforeGrow) {
  const Rows rows = Data(false);
  Fresh fresh(rows, false);
  tree_800::LeftOutRecords left;
  // A leftover value, to show that the call clears the counts even when it returns false.
  left.caseWeight = 7;
  EXPECT_FALSE(tree_800::GetLeftOutRecords(*fresh.tree, left));
  EXPECT_EQ(left.Total(), 0);
}

}  // namespace
