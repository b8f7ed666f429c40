// Fold assignment by partitions against one sequential sampler: the records
// split into partitions that each see only their own, run through the steps
// of partition_folds.h, must get the very units per fold that v sequential
// samplers (one per held-out fold, as the fold trees use them) give them
// through Assign, and every partition must start and end where the
// sequential sampler stands at its boundaries.
#include "statcore/partition_folds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "statcore/cv_sampler_imp.h"

namespace {

using statcom_800::AssignPartitionFolds;
using statcom_800::CountPartitionUnits;
using statcom_800::CVSamplerImp;
using statcom_800::FoldTreeWeight;
using statcom_800::PartitionDrawPlan;
using statcom_800::PartitionFolds;
using statcom_800::PartitionStarts;
using statcom_800::PartitionUnits;
using statcom_800::PlanPartitionDraws;
using statcom_800::PlanPartitionStarts;
using statcom_800::RawFoldDraws;

using Matrix = std::vector<std::vector<double>>;

// Units of a weight, as the sampler counts them, written out here.
double Units(double w) {
  return w > 0.0 && w < std::numeric_limits<double>::infinity() ? std::ceil(w) : 0.0;
}

struct Sequential {
  // The units of every record per fold.
  Matrix shares;
  // What Assign answers for every record per held-out fold: part 0 always,
  // part 1 when the records have few units in all.
  Matrix training;
  Matrix test;
  // The sampler's state before every record and after the last.
  std::vector<CVSamplerImp::State> states;
};

// From v sequential samplers through the unchanged Assign: sampler h holds
// out fold h, so a record's units in fold h are those Assign does not give
// the training folds.
Sequential RunSequential(double total, std::int64_t seed, int folds,
                         const std::vector<double>& weights) {
  Sequential run;
  run.shares.assign(weights.size(), std::vector<double>(static_cast<std::size_t>(folds), 0.0));
  run.training = run.shares;
  double units = 0;
  for (double w : weights) units += Units(w);
  if (units < 1e6) run.test = run.shares;
  const int n = static_cast<int>(weights.size());
  for (int held = 0; held < folds; ++held) {
    const std::size_t h = static_cast<std::size_t>(held);
    CVSamplerImp sampler(total, n, seed, folds, held, false, true);
    for (std::size_t i = 0; i < weights.size(); ++i) {
      if (held == 0) run.states.push_back(sampler.GetState());
      run.training[i][h] = sampler.Assign(weights[i], static_cast<int>(i), 0);
      run.shares[i][h] = Units(weights[i]) - run.training[i][h];
    }
    if (held == 0) run.states.push_back(sampler.GetState());
    if (run.test.empty()) continue;
    CVSamplerImp testSampler(total, n, seed, folds, held, false, true);
    for (std::size_t i = 0; i < weights.size(); ++i) {
      run.test[i][h] = testSampler.Assign(weights[i], static_cast<int>(i), 1);
    }
  }
  return run;
}

// The generator written out as plain modular arithmetic, for the raw folds.
struct PlainGenerator {
  std::int64_t s1 = 314159;
  std::int64_t s2;
  explicit PlainGenerator(std::int64_t seed) : s2(seed) {}
  double Next() {
    s1 = 40014 * s1 % 2147483563;
    s2 = 40692 * s2 % 2147483399;
    std::int64_t z = s1 - s2;
    if (z < 1) z += 2147483562;
    return static_cast<double>(z) / 2147483563.0;
  }
};

// The first record that the quotas or the unit-draw budget touch, by brute
// force: the first drawn in bulk (more than 64 units when fewer than its
// units are left of the 2^24 to be drawn one by one), or the first with a
// unit drawing a fold beyond that fold's quota, before any bulk record. The
// record count when there is none.
std::size_t FirstTouchedRecord(double total, std::int64_t seed, int folds,
                               const std::vector<double>& weights) {
  const double budget = 16777216.0;
  std::vector<double> quota(static_cast<std::size_t>(folds));
  const double q = std::floor(total / folds);
  for (int f = 0; f < folds; ++f) {
    quota[static_cast<std::size_t>(f)] = total - folds * q > f ? q + 1 : q;
  }
  std::vector<double> drawn(static_cast<std::size_t>(folds), 0.0);
  PlainGenerator generator(seed);
  double unitsDrawn = 0.0;
  for (std::size_t i = 0; i < weights.size(); ++i) {
    const double units = Units(weights[i]);
    if (units > 64 && units > budget - unitsDrawn) return i;
    unitsDrawn = std::min(unitsDrawn + units, budget);
    for (double u = 0; u < units; ++u) {
      const std::size_t f = static_cast<std::size_t>(folds * generator.Next());
      if (++drawn[f] > quota[f]) return i;
    }
  }
  return weights.size();
}

// The partition holding record r (r below the record count).
std::size_t PartitionOf(std::size_t r, const std::vector<std::size_t>& cuts) {
  for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
    if (r >= cuts[k] && r < cuts[k + 1]) return k;
  }
  return cuts.size() - 1;
}

// The first record of each partition over the records [from, to), and
// `to`: sizes drawn at random, with an empty and a one-record partition at
// random places once there are three.
std::vector<std::size_t> RandomCuts(std::size_t from, std::size_t to, std::size_t partitions,
                                    std::mt19937_64& random) {
  std::vector<std::size_t> sizes(partitions, 0);
  std::vector<std::size_t> free;
  std::size_t left = to - from;
  if (partitions >= 3 && left >= 1) {
    const std::size_t empty = random() % partitions;
    std::size_t one = random() % (partitions - 1);
    if (one >= empty) ++one;
    sizes[one] = 1;
    --left;
    for (std::size_t k = 0; k < partitions; ++k) {
      if (k != empty && k != one) free.push_back(k);
    }
  } else {
    for (std::size_t k = 0; k < partitions; ++k) free.push_back(k);
  }
  std::vector<std::size_t> marks = {0, left};
  for (std::size_t k = 1; k < free.size(); ++k) marks.push_back(random() % (left + 1));
  std::sort(marks.begin(), marks.end());
  for (std::size_t k = 0; k < free.size(); ++k) sizes[free[k]] = marks[k + 1] - marks[k];
  std::vector<std::size_t> cuts = {from};
  for (std::size_t size : sizes) cuts.push_back(cuts.back() + size);
  return cuts;
}

struct Run {
  PartitionDrawPlan plan;
  PartitionStarts starts;
  // The state each partition started from, and each partition's folds.
  std::vector<CVSamplerImp::State> used;
  std::vector<PartitionFolds> folds;
};

// The steps as the partitions would take them apart: each looks at its own
// weights only, and at what the others hand round.
Run RunPartitioned(double total, std::int64_t seed, int v, const std::vector<double>& weights,
                   const std::vector<std::size_t>& cuts) {
  const std::size_t count = cuts.size() - 1;
  auto rows = [&](std::size_t k) { return weights.data() + cuts[k]; };
  auto size = [&](std::size_t k) { return cuts[k + 1] - cuts[k]; };
  Run run;
  std::vector<PartitionUnits> units;
  for (std::size_t k = 0; k < count; ++k) units.push_back(CountPartitionUnits(rows(k), size(k)));
  run.plan = PlanPartitionDraws(units);
  Matrix raw;
  for (std::size_t k = 0; k < count && k < run.plan.firstBulk; ++k) {
    raw.push_back(RawFoldDraws(seed, v, run.plan.firstUnit[k], units[k].units));
  }
  run.starts = PlanPartitionStarts(total, v, run.plan, raw);
  // Counts handed in for the bulk partition and beyond change nothing.
  Matrix more = raw;
  more.resize(count, std::vector<double>(static_cast<std::size_t>(v), 0.0));
  EXPECT_EQ(PlanPartitionStarts(total, v, run.plan, more).chained, run.starts.chained);
  for (std::size_t k = 0; k < count; ++k) {
    run.used.push_back(k < run.starts.chained ? run.starts.start[k] : run.folds.back().end);
    run.folds.push_back(AssignPartitionFolds(seed, run.used.back(), rows(k), size(k)));
  }
  return run;
}

void ExpectSameState(const CVSamplerImp::State& got, const CVSamplerImp::State& want,
                     const std::string& where) {
  EXPECT_EQ(got.draws, want.draws) << where;
  EXPECT_EQ(got.unitsDrawn, want.unitsDrawn) << where;
  EXPECT_EQ(got.quota, want.quota) << where;
}

// Runs one partitioning and checks everything against the sequential
// samplers: the folds of every unit, the states at the boundaries, and where
// the chain starts.
void CheckPartitioning(double total, std::int64_t seed, int v, const std::vector<double>& weights,
                       const Sequential& sequential, std::size_t touched,
                       const std::vector<std::size_t>& cuts, const std::string& label) {
  const std::size_t count = cuts.size() - 1;
  const Run run = RunPartitioned(total, seed, v, weights, cuts);
  const std::size_t wantChained = touched < weights.size() ? PartitionOf(touched, cuts) + 1 : count;
  ASSERT_EQ(run.starts.chained, wantChained) << label;
  ASSERT_EQ(run.starts.start.size(), run.starts.chained) << label;
  double before = 0;
  for (std::size_t k = 0; k < count && k <= run.plan.firstBulk; ++k) {
    EXPECT_EQ(run.plan.firstUnit[k], before) << label << " partition " << k;
    for (std::size_t i = cuts[k]; i < cuts[k + 1]; ++i) before += Units(weights[i]);
  }
  for (std::size_t k = 0; k < count; ++k) {
    const std::string where = label + " partition " + std::to_string(k);
    ExpectSameState(run.used[k], sequential.states[cuts[k]], where + " start");
    ExpectSameState(run.folds[k].end, sequential.states[cuts[k + 1]], where + " end");
    const PartitionFolds& got = run.folds[k];
    ASSERT_EQ(got.fold.size(), cuts[k + 1] - cuts[k]) << where;
    std::size_t shared = 0;
    for (std::size_t i = cuts[k]; i < cuts[k + 1]; ++i) {
      const std::int32_t fold = got.fold[i - cuts[k]];
      const double* shares = fold == PartitionFolds::kSharedFolds
                                 ? got.shares.data() + shared * static_cast<std::size_t>(v)
                                 : nullptr;
      for (int f = 0; f < v; ++f) {
        const std::size_t at = static_cast<std::size_t>(f);
        const double have = shares != nullptr ? shares[at] : (fold == f ? 1.0 : 0.0);
        ASSERT_EQ(have, sequential.shares[i][at]) << where << " record " << i << " fold " << f;
        // And the weights each fold tree reads.
        ASSERT_EQ(FoldTreeWeight(weights[i], fold, shares, v, f, 0), sequential.training[i][at])
            << where << " record " << i << " fold tree " << f;
        if (sequential.test.empty()) continue;
        const double test = FoldTreeWeight(weights[i], fold, shares, v, f, 1);
        ASSERT_TRUE(test == sequential.test[i][at] ||
                    (std::isnan(test) && std::isnan(sequential.test[i][at])))
            << where << " record " << i << " fold tree " << f;
      }
      if (fold == PartitionFolds::kSharedFolds) {
        ASSERT_NE(Units(weights[i]), 1.0) << where << " record " << i;
        ++shared;
      }
    }
    EXPECT_EQ(got.shares.size(), shared * static_cast<std::size_t>(v)) << where;
  }
}

struct DataCase {
  std::string name;
  std::vector<double> weights;
  int folds;
  std::int64_t seed;
};

std::vector<DataCase> DataCases() {
  std::mt19937_64 random(2027);
  std::vector<DataCase> cases;
  cases.push_back({"one unit each", std::vector<double>(3000, 1.0), 10, 2000000});
  {
    // Whole and fractional weights of up to 7 units, none, and weights that
    // count no unit.
    std::vector<double> w;
    const double odd[] = {
        0.0, 0.5, 2.25, 6.75, -1.0, std::nan(""), std::numeric_limits<double>::infinity()};
    for (int i = 0; i < 1500; ++i) {
      w.push_back(random() % 9 == 0 ? odd[random() % 7] : static_cast<double>(1 + random() % 6));
    }
    cases.push_back({"several units", w, 7, 17});
  }
  {
    // Records of more than 64 units, all drawn one by one.
    std::vector<double> w;
    for (int i = 0; i < 1000; ++i) {
      w.push_back(random() % 20 == 0 ? static_cast<double>(65 + random() % 3000)
                                     : static_cast<double>(1 + random() % 3));
    }
    cases.push_back({"large records", w, 5, 987654321});
  }
  {
    // Large records until the 2^24 units drawn one by one run out, a large
    // record beyond them handed out at once, small ones after, records too
    // large for the budget from the start, and a large one fitting after a
    // bulk record.
    std::vector<double> w;
    auto small = [&](int n) {
      for (int i = 0; i < n; ++i) w.push_back(static_cast<double>(1 + random() % 4));
    };
    small(100);
    w.push_back(3e6);
    small(50);
    for (int i = 0; i < 4; ++i) w.push_back(3e6);
    small(50);
    w.push_back(3e6);
    small(100);
    w.push_back(1e12);
    small(50);
    w.push_back(5e15);
    small(50);
    w.push_back(70);
    w.push_back(20000);
    // Fill the budget to 20 units short, and a small record then closes it:
    // from there every large record goes in bulk.
    double drawn = 0;
    for (double x : w) {
      if (x <= 64 || drawn + x <= 16777216.0) drawn = std::min(drawn + x, 16777216.0);
    }
    w.push_back(16777216.0 - drawn - 20);
    w.push_back(30);
    w.push_back(65);
    small(60);
    cases.push_back({"bulk after the budget", w, 3, 2000000});
    std::vector<double> early = {2e7, 500, 3};
    for (int i = 0; i < 200; ++i) early.push_back(static_cast<double>(1 + random() % 3));
    early.push_back(1e9);
    for (int i = 0; i < 100; ++i) early.push_back(1);
    cases.push_back({"bulk first", early, 4, 31});
  }
  {
    // Small records alone past the units drawn one by one, then large ones,
    // each handed out at once.
    std::vector<double> w(270000, 64.0);
    w.push_back(100);
    for (int i = 0; i < 30; ++i) w.push_back(static_cast<double>(1 + random() % 64));
    w.push_back(65);
    w.push_back(1);
    cases.push_back({"small past the budget", w, 2, 555});
  }
  return cases;
}

double TotalOf(const std::vector<double>& weights) {
  double total = 0;
  for (double w : weights) {
    if (w > 0 && std::isfinite(w)) total += w;
  }
  return total;
}

TEST(PartitionFolds, RawDrawsOfHandWorkedUnits) {
  // The first draws for seed 2000000 are 0.956, 0.287, 0.653: with 5 folds
  // units 0, 1, 2 draw folds 4, 1, 3.
  EXPECT_EQ(RawFoldDraws(2000000, 5, 0, 3), (std::vector<double>{0, 1, 0, 1, 1}));
  EXPECT_EQ(RawFoldDraws(2000000, 5, 1, 2), (std::vector<double>{0, 1, 0, 1, 0}));
  EXPECT_EQ(RawFoldDraws(2000000, 5, 2, 1), (std::vector<double>{0, 0, 0, 1, 0}));
  EXPECT_EQ(RawFoldDraws(2000000, 5, 2, 0), (std::vector<double>(5, 0.0)));
}

TEST(PartitionFolds, UnitCountsOfAPartition) {
  const std::vector<double> w = {1, 0, 2.5, 65, 3, 64, std::nan(""), 100, 1};
  const PartitionUnits units = CountPartitionUnits(w.data(), w.size());
  EXPECT_EQ(units.units, 1 + 3 + 65 + 3 + 64 + 100 + 1);
  // Through the record of 100 units, the last above 64.
  EXPECT_EQ(units.throughLastLarge, 1 + 3 + 65 + 3 + 64 + 100);
  const std::vector<double> few = {64, 1, 2};
  EXPECT_EQ(CountPartitionUnits(few.data(), few.size()).throughLastLarge, 0.0);
  EXPECT_EQ(CountPartitionUnits(nullptr, 0).units, 0.0);
}

// Random partitionings of 1, 2, 7 and 31 partitions (with empty and
// one-record ones), on each data case.
class RandomPartitions : public ::testing::TestWithParam<std::size_t> {};

TEST_P(RandomPartitions, AssignAsOneSampler) {
  std::mt19937_64 random(99 + GetParam());
  const DataCase data = DataCases()[GetParam()];
  const double total = TotalOf(data.weights);
  const Sequential sequential = RunSequential(total, data.seed, data.folds, data.weights);
  const std::size_t touched = FirstTouchedRecord(total, data.seed, data.folds, data.weights);
  ASSERT_LT(touched, data.weights.size()) << data.name;
  for (std::size_t partitions : {1u, 2u, 7u, 31u}) {
    const std::vector<std::size_t> cuts = RandomCuts(0, data.weights.size(), partitions, random);
    CheckPartitioning(total, data.seed, data.folds, data.weights, sequential, touched, cuts,
                      data.name + ", " + std::to_string(partitions) + " partitions");
  }
}

INSTANTIATE_TEST_SUITE_P(PartitionFolds, RandomPartitions,
                         ::testing::Range<std::size_t>(0, DataCases().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           std::string name = DataCases()[info.param].name;
                           std::replace(name.begin(), name.end(), ' ', '_');
                           return name;
                         });

// The first quota to bite falls in the first partition, in the last, or
// nowhere (a total above the units: every fold keeps room).
TEST(PartitionFolds, WhereTheQuotasBite) {
  std::mt19937_64 random(5);
  std::vector<DataCase> cases = DataCases();
  cases.resize(3);
  for (const DataCase& data : cases) {
    const std::size_t n = data.weights.size();
    const double total = TotalOf(data.weights);
    const Sequential sequential = RunSequential(total, data.seed, data.folds, data.weights);
    const std::size_t bite = FirstTouchedRecord(total, data.seed, data.folds, data.weights);
    ASSERT_LT(bite, n) << data.name;
    const double roomy = 3 * total;
    const Sequential roomySequential = RunSequential(roomy, data.seed, data.folds, data.weights);
    ASSERT_EQ(FirstTouchedRecord(roomy, data.seed, data.folds, data.weights), n) << data.name;
    for (std::size_t partitions : {2u, 7u, 31u}) {
      const std::string label = data.name + ", " + std::to_string(partitions) + " partitions";
      // In the first: the second partition starts after the bite.
      std::vector<std::size_t> first = RandomCuts(bite + 1, n, partitions - 1, random);
      first.insert(first.begin(), 0);
      ASSERT_EQ(PartitionOf(bite, first), 0u);
      CheckPartitioning(total, data.seed, data.folds, data.weights, sequential, bite, first,
                        label + ", bite in the first");
      // In the last: it starts at the bite at the latest.
      std::vector<std::size_t> last = RandomCuts(0, bite, partitions - 1, random);
      last.push_back(n);
      ASSERT_EQ(PartitionOf(bite, last), partitions - 1);
      CheckPartitioning(total, data.seed, data.folds, data.weights, sequential, bite, last,
                        label + ", bite in the last");
      CheckPartitioning(roomy, data.seed, data.folds, data.weights, roomySequential, n,
                        RandomCuts(0, n, partitions, random), label + ", no bite");
    }
  }
}

// Where the first bulk record falls, against a walk of the budget, also
// for large records that end just at the budget, or one unit beyond.
TEST(PartitionFolds, PlanFindsTheFirstPartitionDrawnInBulk) {
  std::mt19937_64 random(3);
  std::vector<DataCase> cases = DataCases();
  const double budget = 16777216.0;
  cases.push_back({"just fits", {3, budget - 103, 1, 1, 98, 65, 1}, 2, 1});
  cases.push_back({"one beyond", {3, budget - 103, 1, 1, 99, 65, 1}, 2, 1});
  cases.push_back({"small past the budget", {budget - 10, 64, 64, 1, 65, 2}, 2, 1});
  cases.push_back({"all at once", {budget + 1, 1, 1}, 2, 1});
  cases.push_back({"the whole budget", {budget, 65}, 2, 1});
  for (const DataCase& data : cases) {
    std::size_t bulk = data.weights.size();
    double drawn = 0;
    for (std::size_t i = 0; i < data.weights.size() && bulk == data.weights.size(); ++i) {
      const double u = Units(data.weights[i]);
      if (u > 64 && drawn + u > 16777216.0) bulk = i;
      drawn = std::min(drawn + u, 16777216.0);
    }
    for (std::size_t partitions : {1u, 2u, 7u, 31u}) {
      const std::vector<std::size_t> cuts = RandomCuts(0, data.weights.size(), partitions, random);
      std::vector<PartitionUnits> units;
      for (std::size_t k = 0; k < partitions; ++k) {
        units.push_back(CountPartitionUnits(data.weights.data() + cuts[k], cuts[k + 1] - cuts[k]));
      }
      const PartitionDrawPlan plan = PlanPartitionDraws(units);
      EXPECT_EQ(plan.partitions, partitions);
      EXPECT_EQ(plan.firstBulk, bulk < data.weights.size() ? PartitionOf(bulk, cuts) : partitions)
          << data.name << ", " << partitions << " partitions";
    }
  }
}

// Missing draw counts are no error: the chain then starts there; counts
// for the bulk partition and beyond are not read.
TEST(PartitionFolds, MissingRawDrawsStartTheChainEarly) {
  const std::vector<double> w(200, 1.0);
  const std::vector<std::size_t> cuts = {0, 50, 120, 200};
  std::vector<PartitionUnits> units;
  for (std::size_t k = 0; k < 3; ++k) {
    units.push_back(CountPartitionUnits(w.data() + cuts[k], cuts[k + 1] - cuts[k]));
  }
  const PartitionDrawPlan plan = PlanPartitionDraws(units);
  const Matrix raw = {RawFoldDraws(8, 4, 0, 50), {1.0, 2.0}};
  const PartitionStarts starts = PlanPartitionStarts(200, 4, plan, raw);
  ASSERT_EQ(starts.chained, 2u);
  const Sequential sequential = RunSequential(200, 8, 4, w);
  ExpectSameState(starts.start[0], sequential.states[0], "partition 0");
  ExpectSameState(starts.start[1], sequential.states[50], "partition 1");
  EXPECT_EQ(PlanPartitionStarts(200, 4, PlanPartitionDraws({}), {}).chained, 0u);
  // Nor do first units and counts past the bulk partition lead beyond it.
  PartitionDrawPlan bulk = plan;
  bulk.firstBulk = 1;
  const Matrix all = {RawFoldDraws(8, 4, 0, 50), RawFoldDraws(8, 4, 50, 70), {0, 0, 0, 0}};
  EXPECT_EQ(PlanPartitionStarts(200, 4, bulk, all).chained, 2u);
}

}  // namespace
