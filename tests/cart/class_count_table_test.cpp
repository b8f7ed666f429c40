#include "cart/class_count_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/exact_sum.h"

namespace cart_800 {
namespace {

// The lowest finite double, far below the predictor values used here, so a valid value cannot be
// mistaken for it.
constexpr double kMiss = -1.7976931348623157e308;

// The pair totals of a table whose records are in: the log replayed for the
// primary asked for (limit 0, the default), or the pair table that a log
// beyond its limit gave way to (after 1 byte: from the first missing value
// on; after a few records: midway).
std::vector<double> Pair(const ClassCountTable& table, int u, int v) {
  std::vector<double> out;
  EXPECT_TRUE(table.PairTotals(u, v, out)) << u << "," << v;
  return out;
}

TEST(ClassCountTable, HandCountedRecordsWithBothWeights) {
  for (std::int64_t limit : {0, 1, 40}) {
    SCOPED_TRACE("log limit " + std::to_string(limit));
    // Three predictors; predictor 1 uses 99 as its missing code.
    const double missing[] = {kMiss, 99.0, kMiss};
    ClassCountTable table;
    table.SetLogLimit(limit);
    table.Setup(3, true, true, missing);
    EXPECT_EQ(table.FrequencyColumn(), 4);
    EXPECT_EQ(table.CaseWeightColumn(), 5);
    //                  class  v0    v1    v2    FW   CW
    const double r1[] = {0.0, 1.0, 2.0, 3.0, 2.0, 0.5};
    const double r2[] = {1.0, kMiss, 99.0, 3.0, 1.0, 2.0};
    const double r3[] = {2.0, 1.0, kMiss, kMiss, 3.0, 1.0};
    const double r4[] = {1.0, 4.0, 99.0, 1.0, 1.0, 1.5};
    for (const double* r : {r1, r2, r3, r4}) ASSERT_TRUE(table.AddRecord(r));
    EXPECT_EQ(table.CountsPairs(), limit > 0);

    ASSERT_EQ(table.ClassCount(), 3);
    EXPECT_EQ(table.ClassesPresent(), 3);
    const double* counts = table.ClassCounts();
    EXPECT_EQ(counts[0], 2.0);
    EXPECT_EQ(counts[1], 2.0);
    EXPECT_EQ(counts[2], 3.0);
    // With case weights the totals are FW x CW.
    const double* totals = table.ClassTotals();
    EXPECT_EQ(totals[0], 1.0);
    EXPECT_EQ(totals[1], 3.5);
    EXPECT_EQ(totals[2], 3.0);

    struct Row {
      int u, v;
      std::vector<double> expected;
    };
    const Row rows[] = {
        {0, 0, {1.0, 1.5, 3.0}},  // v0 valid in r1, r3, r4
        {1, 1, {1.0, 0.0, 3.0}},  // v1 valid in r1 and r3 (kMiss is not its missing code)
        {2, 2, {1.0, 3.5, 0.0}},  // v2 valid in r1, r2, r4
        {0, 1, {1.0, 0.0, 3.0}},  // r1, r3
        {1, 0, {1.0, 0.0, 3.0}},  // the pair is unordered
        {0, 2, {1.0, 1.5, 0.0}},  // r1, r4
        {2, 0, {1.0, 1.5, 0.0}}, {1, 2, {1.0, 0.0, 0.0}},  // r1
        {2, 1, {1.0, 0.0, 0.0}},
    };
    for (const Row& row : rows) {
      SCOPED_TRACE(row.u * 10 + row.v);
      EXPECT_EQ(Pair(table, row.u, row.v), row.expected);
      if (row.u == row.v) {
        const double* valid = table.ValidTotals(row.u);
        ASSERT_NE(valid, nullptr);
        EXPECT_EQ(std::vector<double>(valid, valid + 3), row.expected);
      }
    }
  }
}

// Records of random classes, weights and missing values, the first missing
// value at a random place: every pair total equals the running sum of
// FW x CW over the records valid on both, in reading order, to the bit,
// whichever way the table keeps the pairs and in whatever order they are
// asked for.
// Every total is the exact sum of its records' FW x CW rounded once (the
// reference: an exact sum, itself checked against big integers, over the
// records in a shuffled order), so the order of the records changes nothing.
TEST(ClassCountTable, AgreesBitForBitWithExactSumsOnRandomRecords) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int trial = 0; trial < 300; ++trial) {
    const int n = 1 + static_cast<int>(unit(rng) * 7.0);
    const bool fw = unit(rng) < 0.5, cw = unit(rng) < 0.5;
    std::vector<double> missing(static_cast<std::size_t>(n));
    for (double& m : missing) m = unit(rng) < 0.5 ? kMiss : -1.0;
    // Some predictors are never missing.
    std::vector<double> missingRate(static_cast<std::size_t>(n));
    for (double& rate : missingRate) rate = unit(rng) < 0.3 ? 0.0 : unit(rng) * 0.5;
    const int width = n + 1 + (fw ? 1 : 0) + (cw ? 1 : 0);
    std::vector<std::vector<double>> records;
    // Classes arrive in no particular order, so the tables regrow midway.
    const int count = 1 + static_cast<int>(unit(rng) * 60.0);
    const int firstMissing = static_cast<int>(unit(rng) * count);
    for (int i = 0; i < count; ++i) {
      std::vector<double> r(static_cast<std::size_t>(width));
      r[0] = std::floor(unit(rng) * (1.0 + trial % 9));
      for (int v = 0; v < n; ++v) {
        const bool gone = i >= firstMissing && unit(rng) < missingRate[static_cast<std::size_t>(v)];
        r[static_cast<std::size_t>(v + 1)] =
            gone ? missing[static_cast<std::size_t>(v)] : std::floor(unit(rng) * 4.0);
      }
      if (fw) r[static_cast<std::size_t>(n + 1)] = 1.0 + std::floor(unit(rng) * 3.0);
      if (cw) r.back() = 0.1 + unit(rng);
      records.push_back(r);
    }
    const int maxClass = static_cast<int>(
        (*std::max_element(records.begin(), records.end(),
                           [](const std::vector<double>& x, const std::vector<double>& y) {
                             return x[0] < y[0];
                           }))[0]);
    const auto valid = [&](const std::vector<double>& r, int v) {
      return r[static_cast<std::size_t>(v + 1)] != missing[static_cast<std::size_t>(v)];
    };
    for (std::int64_t limit : {std::int64_t{0}, std::int64_t{1}, std::int64_t{100}}) {
      SCOPED_TRACE("trial " + std::to_string(trial) + ", log limit " + std::to_string(limit));
      ClassCountTable table;
      table.SetLogLimit(limit);
      table.Setup(n, fw, cw, missing.data());
      for (const auto& r : records) ASSERT_TRUE(table.AddRecord(r.data()));
      ASSERT_EQ(table.ClassCount(), maxClass + 1);
      std::vector<std::pair<int, int>> pairs;
      for (int u = 0; u < n; ++u) {
        for (int v = 0; v < n; ++v) pairs.emplace_back(u, v);
      }
      std::shuffle(pairs.begin(), pairs.end(), rng);
      std::vector<std::vector<double>> shuffled = records;
      std::shuffle(shuffled.begin(), shuffled.end(), rng);
      for (const auto& pair : pairs) {
        const int u = pair.first, v = pair.second;
        std::vector<VxTree_800::ExactSum> sums(static_cast<std::size_t>(maxClass + 1));
        for (const auto& r : shuffled) {
          if (!valid(r, u) || !valid(r, v)) continue;
          const double b = fw ? r[static_cast<std::size_t>(n + 1)] : 1.0;
          const double c = cw ? r.back() : 1.0;
          sums[static_cast<std::size_t>(r[0])].Add(b * c);
        }
        std::vector<double> expected;
        for (const VxTree_800::ExactSum& e : sums) expected.push_back(e.Read());
        EXPECT_EQ(Pair(table, u, v), expected) << "pair " << u << "," << v;
      }
    }
  }
}

// A surrogate search of every leaf of a sweep may ask at once, each on its
// own thread, for the pairs of different primaries.
TEST(ClassCountTable, PairTotalsMayBeAskedForFromSeveralThreads) {
  const int n = 40;
  std::vector<double> missing(n, kMiss);
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<std::vector<double>> records;
  for (int i = 0; i < 300; ++i) {
    std::vector<double> r(n + 2);
    r[0] = std::floor(unit(rng) * 3.0);
    for (int v = 0; v < n; ++v) r[static_cast<std::size_t>(v + 1)] = unit(rng) < 0.2 ? kMiss : 1.0;
    r[n + 1] = 0.5 + unit(rng);
    records.push_back(r);
  }
  ClassCountTable table;
  table.Setup(n, false, true, missing.data());
  for (const auto& r : records) ASSERT_TRUE(table.AddRecord(r.data()));
  ASSERT_FALSE(table.CountsPairs());
  // The answers of one thread asking alone.
  std::vector<std::vector<double>> alone;
  {
    ClassCountTable single;
    single.Setup(n, false, true, missing.data());
    for (const auto& r : records) single.AddRecord(r.data());
    for (int p = 0; p < n; ++p) {
      for (int u = 0; u < n; ++u) alone.push_back(Pair(single, u, p));
    }
  }
  std::vector<int> wrong(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t]() {
      std::vector<double> out;
      for (int round = 0; round < 3; ++round) {
        for (int p = t; p < n; p += 2) {
          for (int u = 0; u < n; ++u) {
            if (!table.PairTotals(u, p, out) || out != alone[static_cast<std::size_t>(p * n + u)]) {
              ++wrong[static_cast<std::size_t>(t)];
            }
          }
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

// 14,142 predictors (a full table of the pairs would hold 10^8 rows):
// without missing values nothing is kept for the pairs; with every predictor
// missing in one of the four records, a log of the records and a row per
// primary asked for, both linear in the predictors. Record i has class i and
// predictor v is missing in record v mod 4, so the pair {u, v} (u and v
// apart mod 4) is valid in the two other records, one of each of their
// classes.
TEST(ClassCountTable, WhatThePairsTakeIsLinearInThePredictors) {
  const int n = 14142;
  std::vector<double> missing(n, kMiss);
  for (bool withMissing : {false, true}) {
    SCOPED_TRACE(withMissing ? "with missing values" : "without missing values");
    ClassCountTable table;
    table.Setup(n, false, false, missing.data());
    for (int i = 0; i < 4; ++i) {
      std::vector<double> r(n + 1, 1.0);
      r[0] = i;
      for (int v = 0; v < n; ++v) {
        if (withMissing && v % 4 == i) r[static_cast<std::size_t>(v + 1)] = kMiss;
      }
      ASSERT_TRUE(table.AddRecord(r.data()));
    }
    const int primaries[] = {0, 1, 7, 14141};
    for (int p : primaries) {
      for (int u = 0; u < n; u += 97) {
        std::vector<double> expected(4, 1.0);
        if (withMissing) {
          expected[static_cast<std::size_t>(u % 4)] = 0.0;
          expected[static_cast<std::size_t>(p % 4)] = 0.0;
        }
        ASSERT_EQ(Pair(table, u, p), expected) << u << "," << p;
      }
    }
    EXPECT_FALSE(table.CountsPairs());
    const std::int64_t perPredictor = 4;  // cells of one predictor's row of valid totals
    if (!withMissing) {
      EXPECT_EQ(table.PairCells(), 0);
      EXPECT_EQ(table.LogBytes(), 0);
    } else {
      EXPECT_LE(table.PairCells(), 4 * n * perPredictor);
      EXPECT_LE(table.LogBytes(), 8 * n);
      // Asked for the pairs of 300 primaries, the table keeps the rows of
      // the most recent ones only (64 MB of them), and still answers for
      // the first.
      for (int p = 0; p < 300; ++p) Pair(table, 1, p);
      EXPECT_LE(table.PairCells(), (std::int64_t{8} << 20) + n * perPredictor);
      EXPECT_EQ(Pair(table, 5, 2), std::vector<double>({1.0, 0.0, 0.0, 1.0}));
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
  EXPECT_EQ(table.ClassCount(), 0);
  EXPECT_EQ(table.ValidTotals(0), nullptr);
  const double good[] = {1.0, 1.0};
  EXPECT_TRUE(table.AddRecord(good));
  EXPECT_EQ(table.ClassCount(), 2);
  EXPECT_EQ(table.ClassesPresent(), 1);
  EXPECT_EQ(table.ValidTotals(1), nullptr);
  std::vector<double> pair{1.0};
  EXPECT_FALSE(table.PairTotals(0, 1, pair));
  EXPECT_TRUE(pair.empty());
  EXPECT_TRUE(table.PairTotals(0, 0, pair));
  EXPECT_EQ(pair, std::vector<double>({0.0, 1.0}));
}

}  // namespace
}  // namespace cart_800
