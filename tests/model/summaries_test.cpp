/*
 * Checks the node summaries for class targets and for numeric targets: weighted counts, shares,
 * means, higher moments, spread, errors and bins. A summary gets its shape from SetClassNumber or
 * SetUp, then takes records one at a time through AddCase, and the getters give figures of what
 * has been added so far. Expected figures come from hand computation, from direct sums over random
 * data, or from an exact summation class that is compared bit for bit. Because the summaries sum
 * exactly, shuffling the records must change nothing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "cartree/missing.h"
#include "foundation/exact_sum.h"
#include "model/reg_info_imp.h"
#include "statcore/stat_cls_info_imp.h"
#include "statcore/stat_reg_info_imp.h"

using statcom_800::StatClsInfoImp;
using statcom_800::StatRegInfoImp;
using tree_800::SystemMissing;

namespace {

// Records and weights are tallied apart: weights of 2, 0.5 and 1.5 make a record count of 3 and a
// total of 4. Shares are taken of the total, so class 0 has 2 / 4 = 0.5. The refused class -1 must
// enter neither tally.
TEST(ClsSummary, CountsSharesAndProbabilityReads) {
  StatClsInfoImp info;
  EXPECT_EQ(info.GetClassNumber(), 0);
  EXPECT_EQ(info.GetClassShare(0), 0.0);  // no total yet
  EXPECT_EQ(info.GetNodeProbability(), SystemMissing());

  info.SetClassNumber(3);
  info.AddCase(0, 2.0);
  info.AddCase(2, 0.5);
  info.AddCase(2, 1.5);
  EXPECT_FALSE(info.AddCase(-1, 4.0));
  EXPECT_EQ(info.GetClassNumber(), 3);
  EXPECT_EQ(info.GetRecordCount(), 3.0);  // one per record, whatever the weight
  EXPECT_EQ(info.GetTotal(), 4.0);
  EXPECT_EQ(info.GetClassCount(1), 0.0);
  EXPECT_EQ(info.GetClassCount(2), 2.0);
  EXPECT_EQ(info.GetClassShare(0), 0.5);
  EXPECT_EQ(info.GetClassShare(1), 0.0);

  // A larger class code grows the counts.
  info.AddCase(4, 1.0);
  // Class 4 makes five classes, with class 3 filled in at zero. The total is now 5, so the share
  // of class 4 is 1 / 5.
  EXPECT_EQ(info.GetClassNumber(), 5);
  EXPECT_EQ(info.GetClassCount(3), 0.0);
  EXPECT_EQ(info.GetClassShare(4), 0.2);

  // Probabilities: -1 until set; the first store covers every class.
  EXPECT_EQ(info.GetClassProbability(0), -1.0);
  info.SetClassProbability(1, 0.25);
  EXPECT_EQ(info.GetClassProbability(1), 0.25);
  EXPECT_EQ(info.GetClassProbability(4), 0.0);
  EXPECT_EQ(info.GetClassProbability(5), -1.0);
  EXPECT_EQ(info.GetClassProbability(-1), -1.0);

  // Reset drops the classes as well as the counts, so the class number has to be set again before
  // use.
  info.Reset();
  EXPECT_EQ(info.GetClassNumber(), 0);
  EXPECT_EQ(info.GetRecordCount(), 0.0);
  info.SetClassNumber(0);  // ignored
  EXPECT_EQ(info.GetClassNumber(), 0);
  info.SetClassNumber(2);
  EXPECT_EQ(info.GetTotal(), 0.0);
  EXPECT_EQ(info.GetClassNumber(), 2);
}

// The count is the sum of the weights, not the number of records, and a spread of SystemMissing()
// means that there is none.
struct SpreadCase {
  std::vector<double> values;
  std::vector<double> weights;
  double count;
  double mean;
  double meanSquare;
  double spread;
};

class RegSpread : public ::testing::TestWithParam<SpreadCase> {};

// With n the count and v the mean square less the squared mean, the spread is the root of n v / (n
// - 1). In the first case the mean is 9 / 4 and the mean square 23 / 4, so v is 0.6875 and the
// spread the root of 2.75 / 3, about 0.957. A count of 1 would divide by zero and gives the
// missing value.
TEST_P(RegSpread, MomentsAndSampleStandardDeviation) {
  const SpreadCase& c = GetParam();
  StatRegInfoImp info;
  info.SetUp(10, true, false, 0);
  // The weights go in as frequencies; the case weight is switched off in SetUp and passed as 1.
  for (std::size_t i = 0; i < c.values.size(); ++i) info.AddCase(c.values[i], c.weights[i], 1.0);
  EXPECT_DOUBLE_EQ(info.GetCount(), c.count);
  EXPECT_DOUBLE_EQ(info.GetMean(), c.mean);
  EXPECT_DOUBLE_EQ(info.GetExtra(tree_800::MeanSquare, -1.0), c.meanSquare);
  EXPECT_DOUBLE_EQ(info.GetRecordCount(), static_cast<double>(c.values.size()));
  if (c.spread == SystemMissing()) {
    EXPECT_EQ(info.GetSpread(), SystemMissing());
  } else {
    // Rounding in v grows under the root: an error of 1e-18 would become about 1e-9, far beyond
    // this tolerance. The four values of 0.1 put that to the test.
    EXPECT_NEAR(info.GetSpread(), c.spread, 1e-12);
  }
}

INSTANTIATE_TEST_SUITE_P(
    HandComputed, RegSpread,
    ::testing::Values(
        // n = 4, v = 5.75 - 2.25^2 = 0.6875
        SpreadCase{{1, 2, 3}, {1, 1, 2}, 4, 2.25, 5.75, std::sqrt(4 * 0.6875 / 3)},
        // v = 7.5 - 6.25 = 1.25
        SpreadCase{{1, 2, 3, 4}, {1, 1, 1, 1}, 4, 2.5, 7.5, std::sqrt(4 * 1.25 / 3)},
        SpreadCase{{0.1, 0.1, 0.1, 0.1}, {1, 1, 1, 1}, 4, 0.1, 0.1 * 0.1, 0.0},
        // A single record has no spread.
        SpreadCase{{7}, {1}, 1, 7, 49, SystemMissing()},
        // One record weighted 3 is three equal records.
        SpreadCase{{7}, {3}, 3, 7, 49, 0.0}));

// This summary reports the spread stored in it, or 0 when none was stored.
TEST(RegSummary, StoredSpreadOnlyInThePlainSummary) {
  tree_800::RegInfoImp plain;
  EXPECT_EQ(plain.GetSpread(), 0.0);
  plain.SetExtra(tree_800::StoredSpread, 1.5);
  EXPECT_EQ(plain.GetSpread(), 1.5);
}

TEST(RegSummary, SetUpMakesWhatTheSampleNeeds) {
  using namespace tree_800;
  struct Case {
    bool frequency, caseWeight;
    int sample;
    std::uint32_t keys;
  };
  // Keys are single bits joined into one set. A frequency adds the record count, which the
  // weighted count no longer gives, and a case weight adds the weighted mean and its weight sum.
  // The last row has a case weight too, but with sample 1 it gets the keys of a frequency alone.
  const Case cases[] = {
      {false, false, 0, MeanSquare | MeanCube | MeanFourth},
      {true, false, 0, RecordCount | MeanSquare | MeanCube | MeanFourth},
      {false, true, 0, WeightedMean | MeanSquare | MeanCube | MeanFourth | WeightSum},
      {true, true, 1, RecordCount | MeanSquare | MeanCube | MeanFourth},
  };
  for (const Case& c : cases) {
    StatRegInfoImp info;
    // Added before SetUp on purpose: the zero count and mean below show that SetUp starts the
    // summary afresh.
    info.AddCase(5.0, 1.0, 1.0);
    info.SetUp(10, c.frequency, c.caseWeight, c.sample);
    EXPECT_EQ(info.GetExtraKeys(), c.keys);
    EXPECT_EQ(info.GetBinCount(), 10);
    EXPECT_EQ(info.GetCount(), 0.0);
    EXPECT_EQ(info.GetMean(), 0.0);
    // The empty range runs from plus to minus infinity, so the first record sets both ends by
    // plain comparison. Until then the bins have no bounds.
    EXPECT_EQ(info.GetMin(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(info.GetMax(), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(info.GetBinLower(0), SystemMissing());
  }
}

// The packed optional statistics must keep each key's value whatever the
// order keys are made in.
TEST(RegSummary, ExtrasKeepTheirValuesInAnyOrderOfCreation) {
  using namespace tree_800;
  const std::uint32_t keys[] = {WeightSum, StoredSpread, MeanCube, WeightedMean, MeanFourth};
  RegInfoImp info;
  // Each value contains its key, so a value that slipped to another key's place would show at
  // once.
  for (std::uint32_t k : keys) ASSERT_TRUE(info.SetExtra(k, 100.0 + k));
  for (std::uint32_t k : keys) EXPECT_EQ(info.GetExtra(k, -1.0), 100.0 + k);
  EXPECT_EQ(info.GetExtra(RecordCount, -1.0), -1.0);
  EXPECT_FALSE(info.SetExtra(3, 1.0));    // two keys at once
  EXPECT_FALSE(info.SetExtra(128, 1.0));  // no such key
  EXPECT_FALSE(info.HasExtra(128));
  // The prediction is the weighted mean whenever that key is present.
  EXPECT_EQ(info.GetPrediction(), 100.0 + WeightedMean);
}

// Every running moment against the direct weighted sums, with frequency and
// case weights (integer and real) on random data.
TEST(RegSummary, RunningMomentsMatchDirectSums) {
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> value(-5.0, 5.0);
  std::uniform_int_distribution<int> intWeight(1, 4);
  std::uniform_real_distribution<double> realWeight(0.1, 3.0);
  for (int round = 0; round < 20; ++round) {
    int n = 1 + round * 3;
    std::vector<double> y(n), f(n), w(n);
    for (int i = 0; i < n; ++i) {
      y[i] = round % 2 ? value(rng) : std::floor(value(rng));  // duplicates too
      f[i] = round % 3 ? intWeight(rng) : 1.0;
      w[i] = realWeight(rng);
    }
    StatRegInfoImp info;
    info.SetUp(10, true, true, 0);
    for (int i = 0; i < n; ++i) info.AddCase(y[i], f[i], w[i]);

    double sf = 0, sfw = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0, sw1 = 0;
    double lo = y[0], hi = y[0];
    for (int i = 0; i < n; ++i) {
      sf += f[i];
      sfw += f[i] * w[i];
      s1 += f[i] * y[i];
      s2 += f[i] * y[i] * y[i];
      s3 += f[i] * y[i] * y[i] * y[i];
      s4 += f[i] * y[i] * y[i] * y[i] * y[i];
      sw1 += f[i] * w[i] * y[i];
      lo = std::min(lo, y[i]);
      hi = std::max(hi, y[i]);
    }
    // The error and the fourth moment are taken about the case-weighted mean p, but their terms
    // are weighted by frequency alone and divided by sf. Weighting them by f * w, or measuring
    // from the plain mean, would give other figures.
    const double p = sw1 / sfw;
    double se = 0, fourth = 0;
    for (int i = 0; i < n; ++i) {
      double d = y[i] - p;
      se += f[i] * d * d;
      fourth += f[i] * d * d * d * d;
    }
    using namespace tree_800;
    // The tolerances widen with the power, since a target near 5 in size reaches 625 in the fourth
    // and the direct sums here carry rounding.
    EXPECT_DOUBLE_EQ(info.GetCount(), sf);
    EXPECT_EQ(info.GetRecordCount(), n);
    EXPECT_NEAR(info.GetWeightedCount(), sfw, 1e-9);
    EXPECT_NEAR(info.GetMean(), s1 / sf, 1e-9);
    EXPECT_NEAR(info.GetExtra(MeanSquare, 0), s2 / sf, 1e-9);
    EXPECT_NEAR(info.GetExtra(MeanCube, 0), s3 / sf, 1e-8);
    EXPECT_NEAR(info.GetExtra(MeanFourth, 0), s4 / sf, 1e-7);
    EXPECT_NEAR(info.GetPrediction(), p, 1e-9);
    EXPECT_NEAR(info.GetSquaredError(), se / sf, 1e-8);
    EXPECT_NEAR(info.GetFourthMoment(), fourth / sf, 1e-6);
    EXPECT_EQ(info.GetMin(), lo);
    EXPECT_EQ(info.GetMax(), hi);
    // Only round 0 fails this test: it has one record of frequency 1, so sf - 1 would be zero.
    if (sf > 1) {
      double v = s2 / sf - (s1 / sf) * (s1 / sf);
      EXPECT_NEAR(info.GetSpread(), v > 0 ? std::sqrt(sf * v / (sf - 1)) : 0.0, 1e-7);
    }
  }
}

// The summary sums exactly, so the records' order changes no bit of any
// figure, also for targets far from zero where running means lost digits;
// each mean is the nearest double of its exact sum divided by the nearest
// double of the count.
TEST(RegSummary, EveryFigureIsTheSameInAnyOrderOfTheRecords) {
  std::mt19937 rng(23);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int round = 0; round < 10; ++round) {
    const int n = 5 + round * 17;
    std::vector<int> order(static_cast<std::size_t>(n));
    std::vector<double> y, f, w;
    for (int i = 0; i < n; ++i) {
      order[static_cast<std::size_t>(i)] = i;
      const double offset = round % 2 ? 1e6 : 0.0;
      // The scale runs from 10^-3 to 10^3 with i % 7, and odd rounds add a million, so a running
      // sum in plain doubles would round differently in each order.
      y.push_back(offset + (unit(rng) - 0.5) * std::pow(10.0, static_cast<double>(i % 7) - 3.0));
      f.push_back(round % 3 ? std::floor(1.0 + unit(rng) * 3.0) : 0.5 + unit(rng));
      w.push_back(0.01 + unit(rng) * 2.0);
    }
    auto summarise = [&](const std::vector<int>& by) {
      auto info = std::make_unique<StatRegInfoImp>();
      info->SetUp(10, true, true, 0);
      for (int i : by) {
        const auto u = static_cast<std::size_t>(i);
        info->AddCase(y[u], f[u], w[u]);
        // The bin depends on the record and not on its place in the order, so each bin gets the
        // same weights every time.
        info->AddBin(i % 10, f[u]);
      }
      return info;
    };
    const auto first = summarise(order);
    VxTree_800::ExactSum sf, sfy, sfy2, sfw, sfwy;
    for (int i = 0; i < n; ++i) {
      const auto u = static_cast<std::size_t>(i);
      sf.Add(f[u]);
      sfy.Add(f[u] * y[u]);
      // The brackets matter: f * (y * y) and (f * y) * y can round differently, and the result is
      // compared for exact equality.
      sfy2.Add(f[u] * (y[u] * y[u]));
      sfw.Add(f[u] * w[u]);
      sfwy.Add(f[u] * w[u] * y[u]);
    }
    using namespace tree_800;
    EXPECT_EQ(first->GetCount(), sf.Read());
    EXPECT_EQ(first->GetMean(), sfy.Read() / sf.Read());
    EXPECT_EQ(first->GetExtra(MeanSquare, 0), sfy2.Read() / sf.Read());
    EXPECT_EQ(first->GetWeightedCount(), sfw.Read());
    EXPECT_EQ(first->GetPrediction(), sfwy.Read() / sfw.Read());
    for (int p = 0; p < 5; ++p) {
      std::shuffle(order.begin(), order.end(), rng);
      const auto other = summarise(order);
      EXPECT_EQ(other->GetCount(), first->GetCount());
      EXPECT_EQ(other->GetMean(), first->GetMean());
      EXPECT_EQ(other->GetSpread(), first->GetSpread());
      EXPECT_EQ(other->GetPrediction(), first->GetPrediction());
      EXPECT_EQ(other->GetWeightedCount(), first->GetWeightedCount());
      EXPECT_EQ(other->GetSquaredError(), first->GetSquaredError());
      EXPECT_EQ(other->GetFourthMoment(), first->GetFourthMoment());
      for (std::uint32_t key : {MeanSquare, MeanCube, MeanFourth}) {
        EXPECT_EQ(other->GetExtra(key, 0.0), first->GetExtra(key, 0.0));
      }
      for (int b = 0; b < 10; ++b) EXPECT_EQ(other->GetBinValue(b), first->GetBinValue(b));
    }
  }
}

// Class counts of fractional frequency weights (a test sample's) likewise.
TEST(ClsSummary, CountsAreTheSameInAnyOrderOfTheRecords) {
  std::mt19937 rng(29);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<std::pair<int, double>> cases;
  for (int i = 0; i < 300; ++i) {
    // Weights from about 0.001 to 1000 make plain running sums depend on the order.
    cases.emplace_back(static_cast<int>(unit(rng) * 4.0), 0.001 + unit(rng) * 1e3);
  }
  // Captures the cases by reference, so each call sums them in the order left by the last shuffle.
  auto counts = [&]() {
    StatClsInfoImp info;
    info.SetClassNumber(4);
    for (const auto& c : cases) info.AddCase(c.first, c.second);
    std::vector<double> out;
    for (int j = 0; j < 4; ++j) out.push_back(info.GetClassCount(j));
    return out;
  };
  const std::vector<double> first = counts();
  for (int p = 0; p < 5; ++p) {
    std::shuffle(cases.begin(), cases.end(), rng);
    EXPECT_EQ(counts(), first);
  }
}

// Without a case weight the prediction is the plain mean.
TEST(RegSummary, PredictionWithoutCaseWeightIsTheMean) {
  StatRegInfoImp info;
  info.SetUp(10, false, false, 0);
  info.AddCase(1.0, 1.0, 1.0);
  // The weight of 2 counts although SetUp was told of no frequency: (1 + 2 x 4) / 3 = 3.
  info.AddCase(4.0, 2.0, 1.0);
  EXPECT_EQ(info.GetMean(), 3.0);
  EXPECT_EQ(info.GetPrediction(), 3.0);
  // (1-3)^2 x 1/3 + (4-3)^2 x 2/3 = 2
  EXPECT_NEAR(info.GetSquaredError(), 2.0, 1e-12);
  // 16/3 + 2/3
  EXPECT_NEAR(info.GetFourthMoment(), 6.0, 1e-12);
}

TEST(RegSummary, BinsAndTheirBounds) {
  StatRegInfoImp info;
  info.SetUp(10, false, false, 0);
  for (double y : {1.0, 2.5, 4.0}) info.AddCase(y, 1.0, 1.0);
  // AddCase moves the range and AddBin fills the bins, so a caller has to do both. Bin numbers
  // outside 0 to 9 are refused.
  EXPECT_TRUE(info.AddBin(3, 2.0));
  EXPECT_TRUE(info.AddBin(3, 0.5));
  EXPECT_FALSE(info.AddBin(10, 1.0));
  EXPECT_FALSE(info.AddBin(-1, 1.0));
  EXPECT_EQ(info.GetBinValue(3), 2.5);
  EXPECT_EQ(info.GetBinValue(0), 0.0);
  EXPECT_EQ(info.GetBinValue(11), 0.0);
  // Bounds from the summary's own range [1, 4].
  EXPECT_DOUBLE_EQ(info.GetBinLower(0), 1.0);
  // The width is (4 - 1) / 10 = 0.3, so bin 5 begins at 1 + 5 x 0.3 = 2.5, where bin 4 ends.
  EXPECT_DOUBLE_EQ(info.GetBinLower(5), 2.5);
  EXPECT_DOUBLE_EQ(info.GetBinUpper(4), 2.5);
  EXPECT_DOUBLE_EQ(info.GetBinUpper(9), 4.0);
}

// The bin is the whole part of 10 (y - low) / (high - low), held between 0 and 9: -0.5 in [-1, 0]
// gives 5, and the top value gives 10, drawn back to 9. A range of no width would divide zero by
// zero, and a NaN target has no whole part either, so both go to bin 0.
TEST(RegSummary, BinOfAValue) {
  struct Case {
    double y, low, high;
    int bin;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {{-1.0, 0.0, 10.0, 0},
                        {0.0, 0.0, 10.0, 0},
                        {0.5, 0.0, 10.0, 0},
                        {1.0, 0.0, 10.0, 1},
                        {9.99, 0.0, 10.0, 9},
                        {10.0, 0.0, 10.0, 9},
                        {11.0, 0.0, 10.0, 9},
                        {5.0, 5.0, 5.0, 0},
                        {nan, 0.0, 10.0, 0},
                        {-0.5, -1.0, 0.0, 5},
                        // Just below the top the quotient rounds up to 10: still the last bin.
                        {std::nextafter(0.3, 0.0), 0.0, 0.3, 9}};
  for (const Case& c : cases) {
    EXPECT_EQ(StatRegInfoImp::BinOf(c.y, c.low, c.high, 10), c.bin) << c.y;
  }
}

}  // namespace
