// The combined generator against plain modular arithmetic on its constants,
// and the fold sampler's quotas and fold assignment.
#include "statcore/random_generator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "statcore/cv_sampler_imp.h"

namespace {

using statcom_800::CVSamplerImp;
using statcom_800::RandomGenerator;

// The two Lehmer steps written directly as a * s mod m: the products fit in
// 64 bits, so no decomposition is needed here.
struct ReferenceGenerator {
  std::int64_t s1 = 314159;
  std::int64_t s2;
  explicit ReferenceGenerator(std::int64_t seed) : s2(seed) {}
  double Next() {
    s1 = 40014 * s1 % 2147483563;
    s2 = 40692 * s2 % 2147483399;
    std::int64_t z = s1 - s2;
    if (z < 1) z += 2147483562;
    return static_cast<double>(z) / 2147483563.0;
  }
};

TEST(RandomGenerator, FirstDrawsForTheDefaultSeed) {
  RandomGenerator generator(2000000);
  // 40014 * 314159 mod 2147483563 = 1833340411 and 40692 * 2000000 mod
  // 2147483399 = 1927114237; their difference is below 1, so
  // z = 1833340411 - 1927114237 + 2147483562 = 2053709736.
  EXPECT_DOUBLE_EQ(generator.NextUniform(), 2053709736.0 / 2147483563.0);
  EXPECT_EQ(generator.GetState1(), 1833340411);
  EXPECT_EQ(generator.GetState2(), 1927114237);
  // Next: s1 = 1244693674, s2 = 628734120, z = 615959554.
  EXPECT_DOUBLE_EQ(generator.NextUniform(), 615959554.0 / 2147483563.0);
}

TEST(RandomGenerator, MatchesDirectModularArithmeticOverLongRuns) {
  for (std::int64_t seed : {1LL, 2000000LL, 123456789LL, 2147483398LL}) {
    RandomGenerator generator(seed);
    ReferenceGenerator reference(seed);
    for (int i = 0; i < 20000; ++i) {
      double u = generator.NextUniform();
      ASSERT_EQ(u, reference.Next()) << "seed " << seed << " draw " << i;
      ASSERT_GT(u, 0.0);
      ASSERT_LT(u, 1.0);
    }
  }
}

// The generator after n single steps.
RandomGenerator Stepped(std::int64_t seed, std::uint64_t n) {
  RandomGenerator generator(seed);
  for (std::uint64_t i = 0; i < n; ++i) generator.NextUniform();
  return generator;
}

RandomGenerator Skipped(std::int64_t seed, std::uint64_t n) {
  RandomGenerator generator(seed);
  generator.Skip(n);
  return generator;
}

bool IsPrime(std::int64_t m) {
  for (std::int64_t d = 2; d * d <= m; ++d) {
    if (m % d == 0) return false;
  }
  return m > 1;
}

TEST(RandomGenerator, SkipGivesTheStateOfAsManySingleSteps) {
  std::mt19937_64 random(7);
  std::vector<std::uint64_t> counts = {0, 1, 2, 3, 63, 64, 65, 1000};
  for (int i = 0; i < 12; ++i) counts.push_back(random() % 50000);
  for (std::int64_t seed : {1LL, 2000000LL, 123456789LL, 2147483398LL}) {
    for (std::uint64_t n : counts) {
      RandomGenerator skipped = Skipped(seed, n);
      RandomGenerator stepped = Stepped(seed, n);
      ASSERT_EQ(skipped.GetState1(), stepped.GetState1()) << "seed " << seed << " n " << n;
      ASSERT_EQ(skipped.GetState2(), stepped.GetState2()) << "seed " << seed << " n " << n;
      // And the draws after it.
      for (int k = 0; k < 5; ++k) ASSERT_EQ(skipped.NextUniform(), stepped.NextUniform());
    }
  }
}

// One walk of 1e8 steps, compared at random points along it and at its end.
TEST(RandomGenerator, SkipMatchesStepsUpToAHundredMillion) {
  const std::uint64_t last = 100000000;
  std::mt19937_64 random(11);
  std::vector<std::uint64_t> marks = {last};
  for (int i = 0; i < 8; ++i) marks.push_back(random() % last);
  std::sort(marks.begin(), marks.end());
  const std::int64_t seed = 2000000;
  RandomGenerator stepped(seed);
  std::uint64_t done = 0;
  for (std::uint64_t mark : marks) {
    for (; done < mark; ++done) stepped.NextUniform();
    RandomGenerator skipped = Skipped(seed, mark);
    ASSERT_EQ(skipped.GetState1(), stepped.GetState1()) << mark;
    ASSERT_EQ(skipped.GetState2(), stepped.GetState2()) << mark;
  }
}

// Both moduli are prime, so a^(m-1) = 1 mod m: after m - 1 steps a
// component is back where it began, and after (m1 - 1)(m2 - 1) steps both
// are. Jumps beyond the periods must agree with the few steps they come to.
TEST(RandomGenerator, SkipBeyondTheComponentsPeriods) {
  const std::uint64_t period1 = 2147483562, period2 = 2147483398;
  ASSERT_TRUE(IsPrime(2147483563));
  ASSERT_TRUE(IsPrime(2147483399));
  const std::uint64_t both = period1 * period2;
  for (std::int64_t seed : {2000000LL, 987654321LL}) {
    for (std::uint64_t n : {0ULL, 1ULL, 17ULL, 4321ULL}) {
      const RandomGenerator stepped = Stepped(seed, n);
      EXPECT_EQ(Skipped(seed, period1 + n).GetState1(), stepped.GetState1()) << n;
      EXPECT_EQ(Skipped(seed, 5 * period1 + n).GetState1(), stepped.GetState1()) << n;
      EXPECT_EQ(Skipped(seed, period2 + n).GetState2(), stepped.GetState2()) << n;
      EXPECT_EQ(Skipped(seed, 7 * period2 + n).GetState2(), stepped.GetState2()) << n;
      for (std::uint64_t times : {1ULL, 2ULL, 3ULL}) {
        const RandomGenerator far = Skipped(seed, times * both + n);
        EXPECT_EQ(far.GetState1(), stepped.GetState1()) << times << " " << n;
        EXPECT_EQ(far.GetState2(), stepped.GetState2()) << times << " " << n;
      }
    }
    // The first component alone is not yet back after m2 - 1 steps.
    EXPECT_NE(Skipped(seed, period2).GetState1(), RandomGenerator(seed).GetState1());
  }
}

TEST(RandomGenerator, SkipsAddUp) {
  std::mt19937_64 random(13);
  for (int i = 0; i < 50; ++i) {
    const std::uint64_t a = random() >> 1, b = random() >> 1;
    RandomGenerator twice(2000000);
    twice.Skip(a);
    twice.Skip(b);
    RandomGenerator once(2000000);
    once.Skip(a + b);
    ASSERT_EQ(twice.GetState1(), once.GetState1()) << a << " + " << b;
    ASSERT_EQ(twice.GetState2(), once.GetState2()) << a << " + " << b;
  }
  RandomGenerator most(5);
  most.Skip(std::numeric_limits<std::uint64_t>::max());
  RandomGenerator split(5);
  split.Skip(std::numeric_limits<std::uint64_t>::max() / 2);
  split.Skip(std::numeric_limits<std::uint64_t>::max() / 2 + 1);
  EXPECT_EQ(most.GetState1(), split.GetState1());
  EXPECT_EQ(most.GetState2(), split.GetState2());
}

// Seeds outside [0, m2) (the settings accept any positive int, and the
// generator any 64-bit seed) are not reduced by the first steps alike.
TEST(RandomGenerator, SkipFromSeedsOutsideTheModulus) {
  for (std::int64_t seed : std::vector<std::int64_t>{
           0LL, -1LL, -2000000LL, 2147483399LL, 2147483400LL, 2147483647LL, 99999999999LL,
           std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()}) {
    for (std::uint64_t n : {0ULL, 1ULL, 2ULL, 5ULL, 20ULL, 60ULL, 3000ULL}) {
      RandomGenerator skipped = Skipped(seed, n);
      RandomGenerator stepped = Stepped(seed, n);
      ASSERT_EQ(skipped.GetState1(), stepped.GetState1()) << "seed " << seed << " n " << n;
      ASSERT_EQ(skipped.GetState2(), stepped.GetState2()) << "seed " << seed << " n " << n;
      for (int k = 0; k < 3; ++k) ASSERT_EQ(skipped.NextUniform(), stepped.NextUniform());
    }
  }
}

TEST(CVSampler, QuotasShareTheTotalWithTheFirstFoldsTakingTheRemainder) {
  struct Case {
    double total;
    int folds;
    std::vector<double> quotas;
  };
  const Case cases[] = {
      {23, 5, {5, 5, 5, 4, 4}},
      {20, 5, {4, 4, 4, 4, 4}},
      {7, 10, {1, 1, 1, 1, 1, 1, 1, 0, 0, 0}},
      {23.5, 5, {5, 5, 5, 5, 4}},
  };
  for (const Case& c : cases) {
    CVSamplerImp sampler(c.total, 10, 2000000, c.folds, 0, false, false);
    ASSERT_EQ(sampler.GetFolds(), c.folds);
    for (int f = 0; f < c.folds; ++f) {
      EXPECT_EQ(sampler.GetQuota(f), c.quotas[static_cast<std::size_t>(f)])
          << "total " << c.total << " fold " << f;
    }
  }
}

// The first draws for seed 2000000 are 0.956, 0.287, 0.653, ...: with 5
// folds the first three units go to folds 4, 1 and 3.
TEST(CVSampler, SplitsTheUnitsOfOneRecordAcrossTheParts) {
  for (int part : {0, 1}) {
    CVSamplerImp sampler(23, 10, 2000000, 5, 3, false, true);
    double got = sampler.Assign(3, 0, part);
    EXPECT_EQ(got, part == 0 ? 2.0 : 1.0);
    // Quotas 5, 5, 5, 4, 4 before the draws.
    EXPECT_EQ(sampler.GetQuota(0), 5.0);
    EXPECT_EQ(sampler.GetQuota(1), 4.0);
    EXPECT_EQ(sampler.GetQuota(2), 5.0);
    EXPECT_EQ(sampler.GetQuota(3), 3.0);
    EXPECT_EQ(sampler.GetQuota(4), 3.0);
  }
}

// Every unit falls into exactly one fold, the same one for every held-out
// fold and both parts, and each fold receives exactly its quota.
TEST(CVSampler, EveryFoldTreeSeesTheSameAssignment) {
  const std::vector<double> weights = {1, 3, 0, 2, 1, 1, 5, 1, 2, 1, 1, 4, 1};
  double total = 0;
  for (double w : weights) total += w;
  const int folds = 5;
  const double q = static_cast<int>(total) / folds;
  const double r = total - folds * q;
  for (std::int64_t seed : {2000000LL, 17LL, 987654321LL}) {
    std::vector<double> trainSum(weights.size(), 0.0);
    for (int held = 0; held < folds; ++held) {
      CVSamplerImp train(total, static_cast<int>(weights.size()), seed, folds, held, false, true);
      CVSamplerImp test(total, static_cast<int>(weights.size()), seed, folds, held, false, true);
      double heldOut = 0;
      for (std::size_t i = 0; i < weights.size(); ++i) {
        double in = train.Assign(weights[i], static_cast<int>(i), 0);
        double out = test.Assign(weights[i], static_cast<int>(i), 1);
        ASSERT_EQ(in + out, weights[i]) << "seed " << seed << " fold " << held << " record " << i;
        ASSERT_GE(out, 0.0);
        heldOut += out;
        trainSum[i] += in;
      }
      EXPECT_EQ(heldOut, held < r ? q + 1 : q) << "seed " << seed << " fold " << held;
      for (int f = 0; f < folds; ++f) EXPECT_EQ(train.GetQuota(f), 0.0);
    }
    // A unit is held out by exactly one of the fold trees.
    for (std::size_t i = 0; i < weights.size(); ++i) {
      EXPECT_EQ(trainSum[i], weights[i] * (folds - 1)) << "record " << i;
    }
  }
}

TEST(CVSampler, RecallAnswersWhatAssignGave) {
  for (bool weighted : {true, false}) {
    const std::vector<double> weights =
        weighted ? std::vector<double>{2, 1, 3, 1, 4, 1} : std::vector<double>(12, 1.0);
    double total = 0;
    for (double w : weights) total += w;
    CVSamplerImp sampler(total, static_cast<int>(weights.size()), 99, 3, 1, true, weighted);
    std::vector<double> given;
    for (std::size_t i = 0; i < weights.size(); ++i) {
      given.push_back(sampler.Assign(weights[i], static_cast<int>(i), 0));
    }
    for (std::size_t i = 0; i < weights.size(); ++i) {
      EXPECT_EQ(sampler.Recall(weights[i], static_cast<int>(i), 0), given[i]);
      EXPECT_EQ(sampler.Recall(weights[i], static_cast<int>(i), 1), weights[i] - given[i]);
    }
    // Positions outside the records are neither stored nor read.
    sampler.Assign(1, -1, 0);
    sampler.Assign(1, 1000, 0);
    EXPECT_EQ(sampler.Recall(1, 1000, 0), 0.0);
    EXPECT_EQ(sampler.Recall(1, -1, 1), 1.0);
  }
}

TEST(CVSampler, MoreUnitsThanTheTotalStillEndEachDraw) {
  CVSamplerImp sampler(2, 2, 2000000, 2, 0, false, false);
  double held = 0;
  for (int i = 0; i < 6; ++i) held += sampler.Assign(1, i, 1);
  EXPECT_GE(held, 1.0);
  EXPECT_LT(sampler.GetQuota(0) + sampler.GetQuota(1), 0.0);
}

}  // namespace
