/*
 * Feeds flat records to a class count table and checks the weighted totals it keeps per class, per
 * predictor and per pair of predictors. A record holds the class code, then the predictor values,
 * then the frequency and case weight columns where these are switched on. Setup comes first
 * because it fixes that layout and the missing codes; AddRecord then accumulates, and the getters
 * are read afterwards. Expected values come from hand-counted records, from a plain loop over
 * random records, and from inputs the table has to refuse.
 */
#include "cart/class_count_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace cart_800 {
namespace {

// The lowest finite double, far below the predictor values used here, so a valid value cannot be
// mistaken for it.
constexpr double kMiss = -1.7976931348623157e308;

TEST(ClassCountTable, HandCountedRecordsWithBothWeights) {
  // Three predictors; predictor 1 uses 99 as its missing code.
  const double missing[] = {kMiss, 99.0, kMiss};
  ClassCountTable table;
  table.Setup(3, true, true, missing);
  EXPECT_EQ(table.FrequencyColumn(), 4);
  EXPECT_EQ(table.CaseWeightColumn(), 5);
  //                  class  v0    v1    v2    FW   CW
  const double r1[] = {0.0, 1.0, 2.0, 3.0, 2.0, 0.5};
  const double r2[] = {1.0, kMiss, 99.0, 3.0, 1.0, 2.0};
  const double r3[] = {2.0, 1.0, kMiss, kMiss, 3.0, 1.0};
  const double r4[] = {1.0, 4.0, 99.0, 1.0, 1.0, 1.5};
  for (const double* r : {r1, r2, r3, r4}) ASSERT_TRUE(table.AddRecord(r));

  ASSERT_EQ(table.ClassCount(), 3);
  EXPECT_EQ(table.ClassesPresent(), 3);
  const double* counts = table.ClassCounts();
  // Class counts add the frequency weight alone: class 1 gets 1 + 1 = 2 from r2 and r4, whatever
  // their case weights.
  EXPECT_EQ(counts[0], 2.0);
  EXPECT_EQ(counts[1], 2.0);
  EXPECT_EQ(counts[2], 3.0);
  // With case weights the totals are FW x CW.
  const double* totals = table.ClassTotals();
  EXPECT_EQ(totals[0], 1.0);
  // r2 gives 1 x 2.0 and r4 gives 1 x 1.5. These weights are exact in binary, so the sums can be
  // compared with EXPECT_EQ.
  EXPECT_EQ(totals[1], 3.5);
  EXPECT_EQ(totals[2], 3.0);

  struct Row {
    int u, v;
    double expected[3];
  };
  const Row rows[] = {
      {0, 0, {1.0, 1.5, 3.0}},  // v0 valid in r1, r3, r4
      {1, 1, {1.0, 0.0, 3.0}},  // v1 valid in r1 and r3 (kMiss is not its missing code)
      {2, 2, {1.0, 3.5, 0.0}},  // v2 valid in r1, r2, r4
      {0, 1, {1.0, 0.0, 3.0}},  // r1, r3
      {1, 0, {1.0, 0.0, 3.0}},  // the pair is unordered
      {0, 2, {1.0, 1.5, 0.0}},  // r1, r4
      {1, 2, {1.0, 0.0, 0.0}},  // r1
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.u * 10 + row.v);
    // A row with u equal to v asks for one predictor's valid records; the others need both
    // predictors valid in the same record.
    const double* got = row.u == row.v ? table.ValidTotals(row.u) : table.PairTotals(row.u, row.v);
    ASSERT_NE(got, nullptr);
    for (int j = 0; j < 3; ++j) EXPECT_EQ(got[j], row.expected[j]) << "class " << j;
  }
}

TEST(ClassCountTable, PairRowsRunInLexicographicOrder) {
  for (int n = 2; n < 9; ++n) {
    std::int64_t next = 0;
    for (int u = 0; u < n; ++u) {
      // With n = 4 the pairs (0,1), (0,2), (0,3), (1,2), (1,3), (2,3) must map to rows 0 to 5,
      // without gaps or repeats.
      for (int v = u + 1; v < n; ++v) EXPECT_EQ(ClassCountTable::PairRow(u, v, n), next++);
    }
  }
}

TEST(ClassCountTable, AgreesWithDirectSumsOnRandomRecords) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int trial = 0; trial < 200; ++trial) {
    const int n = 1 + static_cast<int>(unit(rng) * 6.0);
    const bool fw = unit(rng) < 0.5, cw = unit(rng) < 0.5;
    std::vector<double> missing(static_cast<std::size_t>(n));
    // Valid values drawn below are 0 to 3, so neither missing code can collide with one.
    for (double& m : missing) m = unit(rng) < 0.5 ? kMiss : -1.0;
    const int width = n + 1 + (fw ? 1 : 0) + (cw ? 1 : 0);
    std::vector<std::vector<double>> records;
    // Classes arrive in no particular order, so the tables regrow midway.
    const int records_n = 1 + static_cast<int>(unit(rng) * 40.0);
    for (int i = 0; i < records_n; ++i) {
      std::vector<double> r(static_cast<std::size_t>(width));
      // The trial number sets the range of classes: trial % 9 = 0 yields only class 0, and 8
      // yields classes 0 to 8.
      r[0] = std::floor(unit(rng) * (1.0 + trial % 9));
      for (int v = 0; v < n; ++v) {
        r[static_cast<std::size_t>(v + 1)] =
            unit(rng) < 0.3 ? missing[static_cast<std::size_t>(v)] : std::floor(unit(rng) * 4.0);
      }
      if (fw) r[static_cast<std::size_t>(n + 1)] = 1.0 + std::floor(unit(rng) * 3.0);
      // The case weight is the last column whether or not a frequency weight precedes it.
      if (cw) r.back() = 0.25 + unit(rng);
      records.push_back(r);
    }
    ClassCountTable table;
    table.Setup(n, fw, cw, missing.data());
    int maxClass = -1;
    for (const auto& r : records) {
      ASSERT_TRUE(table.AddRecord(r.data()));
      maxClass = std::max(maxClass, static_cast<int>(r[0]));
    }
    // Codes are zero-based, so the count is the highest code plus one. A class skipped in between
    // still has a slot, whose expected total below stays 0.
    ASSERT_EQ(table.ClassCount(), maxClass + 1);
    for (int u = 0; u < n; ++u) {
      // Starting at v = u also covers the diagonal, where PairTotals must give the totals of one
      // predictor's valid records.
      for (int v = u; v < n; ++v) {
        const double* got = table.PairTotals(u, v);
        ASSERT_NE(got, nullptr);
        for (int j = 0; j <= maxClass; ++j) {
          double expected = 0.0;
          for (const auto& r : records) {
            if (static_cast<int>(r[0]) != j) continue;
            if (r[static_cast<std::size_t>(u + 1)] == missing[static_cast<std::size_t>(u)])
              continue;
            if (r[static_cast<std::size_t>(v + 1)] == missing[static_cast<std::size_t>(v)])
              continue;
            const double b = fw ? r[static_cast<std::size_t>(n + 1)] : 1.0;
            const double c = cw ? r.back() : 1.0;
            expected += b * c;
          }
          // Random case weights are not exact in binary, hence a tolerance instead of equality.
          EXPECT_NEAR(got[j], expected, 1e-12) << "trial " << trial << " pair " << u << "," << v;
        }
      }
    }
  }
}

TEST(ClassCountTable, RefusesClassCodesThatAreNotSmallWholeNumbers) {
  const double missing[] = {kMiss};
  ClassCountTable table;
  table.Setup(1, false, false, missing);
  const double bad[] = {-1.0, std::numeric_limits<double>::quiet_NaN(), 1e12,
                        std::numeric_limits<double>::infinity(), kMiss};
  for (double code : bad) {
    const double r[] = {code, 1.0};
    EXPECT_FALSE(table.AddRecord(r)) << code;
  }
  // Refused records leave no trace: no class exists yet, so there are no totals to point to.
  EXPECT_EQ(table.ClassCount(), 0);
  EXPECT_EQ(table.ValidTotals(0), nullptr);
  const double good[] = {1.0, 1.0};
  EXPECT_TRUE(table.AddRecord(good));
  // Code 1 makes room for classes 0 and 1, but only one of them has a record.
  EXPECT_EQ(table.ClassCount(), 2);
  EXPECT_EQ(table.ClassesPresent(), 1);
  // Predictor 0 is the only one set up, so index 1 is out of range and yields null, alone or in a
  // pair.
  EXPECT_EQ(table.ValidTotals(1), nullptr);
  EXPECT_EQ(table.PairTotals(0, 1), nullptr);
}

}  // namespace
}  // namespace cart_800
