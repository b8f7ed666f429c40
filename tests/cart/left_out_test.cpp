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
#include <vector>

#include "cart/tree_reference.h"
#include "cartree/alg_settings.h"
#include "cartree/core_settings.h"
#include "cartree/environment.h"
#include "cartree/factory.h"
#include "cartree/status.h"
#include "cartree/stop_rule.h"
#include "cartree/tree_algorithm.h"
#include "cartree/variable_settings.h"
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
  // The iterator is given the address of rows, so the caller keeps them alive as long as this
  // object.
  Fresh(const Rows& rows, bool regression) : train(&rows) {
    env.SetTempDirectory(scratch.Path().c_str());
    std::unique_ptr<tree_800::AlgSettings> settings = Settings(regression);
    tree.reset(cart_800::AlgorithmFactory::CreateTree(*settings, train, nullptr, &env));
  }
  // Members are destroyed in reverse order, so the tree goes first, while its iterator, its
  // environment and the temporary directory still exist. Keep tree last.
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
    // The baseline is grown once per kind of target and shared by all cases of that kind.
    const Grown clean = Grow(rows, regression);
    ASSERT_EQ(clean.left.Total(), 0);
    // A tree that is only a root would match too easily, so the comparison needs one with real
    // structure.
    ASSERT_GT(clean.text.size(), 100u) << "the tree should have a few splits";
    for (const BadRecord& c : cases) {
      if (c.regression != regression) continue;
      // First, middle and last position.
      for (std::size_t at : {std::size_t{0}, rows.size() / 2, rows.size()}) {
        SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(at));
        Rows with = rows;
        // Countable in every column, with a target valid for its kind, so the one value replaced
        // next is the only reason to leave the record out.
        std::vector<double> bad = {regression ? 3.0 : 1.0, 70.0, 40.0, 2.0, 1.0};
        bad[static_cast<std::size_t>(c.column)] = c.value;
        // For 60 rows the positions are 0, 30 and 60, the last being an append.
        with.insert(with.begin() + static_cast<std::ptrdiff_t>(at), bad);
        const Grown grown = Grow(with, regression);
        EXPECT_EQ(grown.text, clean.text);
        EXPECT_EQ(grown.left.*c.cause, 1);
        // Together with the line above, this shows that the record was counted once and under no
        // other cause.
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
