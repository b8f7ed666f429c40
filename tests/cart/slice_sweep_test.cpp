// The best cut across slices against one sequential sweep over the
// concatenated boundaries: hand-worked cases of each way a slice can end, then
// random score sequences made to hit the tolerance (staircases of steps
// tau/3, 2 tau/3 and tau, flat tops, scores so large that B + tau rounds to
// B) cut into slices at every position, for each rule, and last the whole
// exchange run by ranks on threads.
#include "cart/slice_sweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cartree/status.h"
#include "foundation/tolerances.h"
#include "statcore/thread_collective.h"

namespace {

using cart_800::BestRule;
using cart_800::ExtremesBelow;
using cart_800::KeepsLowest;
using cart_800::PlanSlices;
using cart_800::SequentialSweep;
using cart_800::SlicePlan;
using cart_800::SliceReport;
using cart_800::SliceSweep;
using cart_800::SliceVerdict;
using cart_800::SweepState;

constexpr double kTau = VxTree_800::kTolerance;
constexpr double kScale = 8.0;  // the regression surrogate's root weight

struct RuleCase {
  const char* name;
  BestRule rule;
  double initial;
};

const RuleCase kRules[] = {
    {"split", BestRule::kSplit, -1.0},
    {"surrogate max", BestRule::kSurrogateMax, -1.0},
    {"surrogate min", BestRule::kSurrogateMin, 1.0},
    {"regression surrogate max", BestRule::kRegSurrogateMax, -kScale},
    {"regression surrogate min", BestRule::kRegSurrogateMin, kScale},
};

// The sequential sweep, written as the sweeps' code compares: SearchSweep,
// SurrogateState::Step and RegOrdPredictor::SurrogateStep.
struct Replay {
  double best;
  std::int64_t index;  // -1 while the start stands
};

Replay ReplayFrom(BestRule rule, double start, const std::vector<double>& scores) {
  Replay r{start, -1};
  for (std::size_t i = 0; i < scores.size(); ++i) {
    const double s = scores[i];
    bool replace = false;
    switch (rule) {
      case BestRule::kSplit:
        replace = VxTree_800::BeatsBest(s, r.best);
        break;
      case BestRule::kSurrogateMax:
        replace = VxTree_800::StrictlyBeatsBest(s, r.best);
        break;
      case BestRule::kSurrogateMin:
        replace = VxTree_800::StrictlyUndercutsBest(s, r.best);
        break;
      case BestRule::kRegSurrogateMax:
        replace = s > r.best;
        break;
      case BestRule::kRegSurrogateMin:
        replace = s < r.best;
        break;
    }
    if (replace) {
      r.best = s;
      r.index = static_cast<std::int64_t>(i);
    }
  }
  return r;
}

bool SameBits(double a, double b) {
  return std::memcmp(&a, &b, sizeof(a)) == 0;
}

std::vector<double> Concatenate(const std::vector<std::vector<double>>& slices) {
  std::vector<double> all;
  for (const auto& slice : slices) all.insert(all.end(), slice.begin(), slice.end());
  return all;
}

// The global boundary number of a state's winner, -1 for the initial best.
std::int64_t GlobalIndex(const std::vector<std::vector<double>>& slices, const SweepState& state) {
  if (state.slice < 0) return -1;
  std::int64_t offset = 0;
  for (int t = 0; t < state.slice; ++t) offset += static_cast<std::int64_t>(slices[t].size());
  return offset + state.boundary;
}

// What the slices do among themselves, every step as the workers would take
// it: sweep, report (through the wire format), judge, plan, and sweep the
// chain again. Checks along the way that each verdict tells the truth about
// the slice when it is entered with the sequential sweep's real best.
struct Resolved {
  SweepState state;
  std::vector<SliceVerdict> verdicts;
  SlicePlan plan;
};

Resolved Resolve(const RuleCase& rc, const std::vector<std::vector<double>>& slices,
                 std::size_t stairLimit) {
  const int count = static_cast<int>(slices.size());
  std::vector<SliceSweep> sweeps;
  std::string wire;
  for (int t = 0; t < count; ++t) {
    sweeps.emplace_back(rc.rule, rc.initial, t, stairLimit);
    for (double s : slices[t]) sweeps.back().Add(s);
    sweeps.back().Report().AppendTo(wire);
  }
  EXPECT_EQ(wire.size(), 29u * static_cast<std::size_t>(count));
  std::vector<SliceReport> reports(static_cast<std::size_t>(count));
  std::size_t pos = 0;
  for (auto& report : reports) EXPECT_TRUE(report.ReadFrom(wire, pos));
  EXPECT_EQ(pos, wire.size());
  const std::vector<double> below = ExtremesBelow(rc.rule, rc.initial, reports);
  Resolved out;
  for (int t = 0; t < count; ++t) out.verdicts.push_back(sweeps[t].Judge(below[t]));
  out.plan = PlanSlices(rc.initial, reports, out.verdicts);
  SweepState state = out.plan.start;
  for (int t : out.plan.chain) {
    EXPECT_EQ(out.verdicts[t], SliceVerdict::kDepends);
    std::string bytes;
    state.AppendTo(bytes);
    SweepState passed;
    std::size_t at = 0;
    EXPECT_TRUE(passed.ReadFrom(bytes, at));
    EXPECT_TRUE(passed == state);
    SequentialSweep again(rc.rule, passed, t);
    for (double s : slices[t]) again.Add(s);
    state = again.State();
  }
  out.state = state;

  // Each verdict against the slice entered with the real best.
  std::vector<double> prefix;
  for (int t = 0; t < count; ++t) {
    const Replay entering = ReplayFrom(rc.rule, rc.initial, prefix);
    const Replay within = ReplayFrom(rc.rule, entering.best, slices[t]);
    const Replay alone = ReplayFrom(rc.rule, rc.initial, slices[t]);
    EXPECT_TRUE(SameBits(reports[t].own.best, alone.best));
    EXPECT_EQ(reports[t].own.boundary, alone.index);
    EXPECT_EQ(reports[t].own.slice, alone.index < 0 ? -1 : t);
    if (out.verdicts[t] == SliceVerdict::kNothing) {
      EXPECT_EQ(within.index, -1) << "slice " << t << " changes the best";
    } else if (out.verdicts[t] == SliceVerdict::kOwn) {
      EXPECT_GE(within.index, 0) << "slice " << t;
      EXPECT_EQ(within.index, alone.index) << "slice " << t;
      EXPECT_TRUE(SameBits(within.best, alone.best)) << "slice " << t;
    }
    prefix.insert(prefix.end(), slices[t].begin(), slices[t].end());
  }
  return out;
}

// Resolves and compares with the sequential sweep over all boundaries.
void ExpectSequential(const RuleCase& rc, const std::vector<std::vector<double>>& slices,
                      std::size_t stairLimit) {
  const Replay truth = ReplayFrom(rc.rule, rc.initial, Concatenate(slices));
  const Resolved r = Resolve(rc, slices, stairLimit);
  EXPECT_TRUE(SameBits(r.state.best, truth.best)) << r.state.best << " against " << truth.best;
  EXPECT_EQ(GlobalIndex(slices, r.state), truth.index);
  if (r.state.slice >= 0) {
    EXPECT_TRUE(SameBits(slices[r.state.slice][r.state.boundary], r.state.best));
  }
  // Without tolerance the first reaching boundary decides every slice.
  if ((rc.rule == BestRule::kRegSurrogateMax || rc.rule == BestRule::kRegSurrogateMin) &&
      stairLimit == SliceSweep::kDefaultStairLimit) {
    for (SliceVerdict v : r.verdicts) EXPECT_NE(v, SliceVerdict::kDepends);
  }
}

const RuleCase& Rule(BestRule rule) {
  for (const RuleCase& rc : kRules) {
    if (rc.rule == rule) return rc;
  }
  return kRules[0];
}

// s, s + 0.6 tau, s + 1.2 tau: the third replaces the first although the
// second lies within the tolerance of it. Cut after the second, the upper
// slice's first boundary reaches the lower maximum but not by tau: it depends
// on the best it is entered with, and its own sweep (which keeps s + 1.2 tau
// only because it started lower) happens to agree; cut after the first, its
// own sweep keeps s + 0.6 tau, which is wrong, and the second sweep from s
// finds s + 1.2 tau.
TEST(SliceSweep, ACreepingStaircaseAcrossTheEdgeDependsOnTheBestBelow) {
  const RuleCase& split = Rule(BestRule::kSplit);
  const double s = 0.5;
  const std::vector<double> scores = {s, s + 0.6 * kTau, s + 1.2 * kTau};
  ASSERT_EQ(ReplayFrom(split.rule, -1.0, scores).index, 2);

  Resolved a = Resolve(split, {{scores[0], scores[1]}, {scores[2]}}, 4096);
  EXPECT_EQ(a.verdicts, (std::vector<SliceVerdict>{SliceVerdict::kOwn, SliceVerdict::kDepends}));
  EXPECT_EQ(a.plan.chain, std::vector<int>{1});
  EXPECT_TRUE(a.plan.start == (SweepState{s, 0, 0}));
  EXPECT_TRUE(a.state == (SweepState{scores[2], 1, 0}));

  Resolved b = Resolve(split, {{scores[0]}, {scores[1], scores[2]}}, 4096);
  EXPECT_EQ(b.verdicts, (std::vector<SliceVerdict>{SliceVerdict::kOwn, SliceVerdict::kDepends}));
  SliceSweep upper(split.rule, -1.0, 1);
  upper.Add(scores[1]);
  upper.Add(scores[2]);
  EXPECT_TRUE(upper.Report().own == (SweepState{scores[1], 1, 0}));
  EXPECT_EQ(upper.FirstReaching(s), 0);
  EXPECT_TRUE(b.state == (SweepState{scores[2], 1, 1}));
}

// A step of tau or more above everything below decides the slice alone, and
// a slice wholly below the best so far changes nothing.
TEST(SliceSweep, AClearStepDecidesASliceAloneAndALowSliceChangesNothing) {
  const RuleCase& split = Rule(BestRule::kSplit);
  Resolved r = Resolve(split, {{0.1, 0.05}, {0.3, 0.3, 0.2}, {0.25, 0.3}}, 4096);
  EXPECT_EQ(r.verdicts, (std::vector<SliceVerdict>{SliceVerdict::kOwn, SliceVerdict::kOwn,
                                                   SliceVerdict::kDepends}));
  // The top slice reaches 0.3 without beating it and is swept again from the
  // middle slice's own best, which it leaves alone.
  EXPECT_EQ(r.plan.chain, std::vector<int>{2});
  EXPECT_TRUE(r.state == (SweepState{0.3, 1, 0}));

  Resolved low = Resolve(split, {{0.4}, {0.1, 0.3999}, {}}, 4096);
  EXPECT_EQ(low.verdicts, (std::vector<SliceVerdict>{SliceVerdict::kOwn, SliceVerdict::kNothing,
                                                     SliceVerdict::kNothing}));
  EXPECT_TRUE(low.plan.chain.empty());
  EXPECT_TRUE(low.state == (SweepState{0.4, 0, 0}));
}

// A flat top across the edge stays with its first boundary; so does one
// under the strict surrogate rule when the upper score is exactly B + tau,
// which the search rule would take.
TEST(SliceSweep, FlatTopsAndTheStrictRuleKeepTheLowerBoundary) {
  Resolved flat = Resolve(Rule(BestRule::kSplit), {{0.3, 0.3}, {0.3}}, 4096);
  EXPECT_EQ(flat.verdicts[1], SliceVerdict::kDepends);
  EXPECT_TRUE(flat.state == (SweepState{0.3, 0, 0}));

  const double step = 0.2 + kTau;
  Resolved search = Resolve(Rule(BestRule::kSplit), {{0.2}, {step}}, 4096);
  EXPECT_EQ(search.verdicts[1], SliceVerdict::kOwn);
  EXPECT_TRUE(search.state == (SweepState{step, 1, 0}));
  Resolved strict = Resolve(Rule(BestRule::kSurrogateMax), {{0.2}, {step}}, 4096);
  EXPECT_EQ(strict.verdicts[1], SliceVerdict::kDepends);
  EXPECT_TRUE(strict.state == (SweepState{0.2, 0, 0}));
  // The smallest difference, mirrored.
  Resolved low =
      Resolve(Rule(BestRule::kSurrogateMin), {{-0.2}, {-0.2 - kTau / 2, -0.2 - 3 * kTau}}, 4096);
  EXPECT_EQ(low.verdicts[1], SliceVerdict::kDepends);
  EXPECT_TRUE(low.state == (SweepState{-0.2 - 3 * kTau, 1, 1}));
}

// From 2^20 on, B + 1e-10 rounds to B, so the search rule takes equal scores:
// the last boundary of a flat top wins, and a tie at the slice edge is a
// decisive step.
TEST(SliceSweep, LargeScoresLetTiesReplace) {
  const double big = std::ldexp(1.0, 21);
  ASSERT_EQ(big + kTau, big);
  const RuleCase& split = Rule(BestRule::kSplit);
  EXPECT_EQ(ReplayFrom(split.rule, -1.0, {big, big, big}).index, 2);
  Resolved r = Resolve(split, {{big, big}, {big}}, 4096);
  EXPECT_EQ(r.verdicts[1], SliceVerdict::kOwn);
  EXPECT_TRUE(r.state == (SweepState{big, 1, 0}));
}

// The regression surrogate takes the first occurrence of the extreme; its
// slices are decided at once, and the initial best of +-scale is reached only
// by going past it.
TEST(SliceSweep, TheRegressionSurrogateNeverDepends) {
  const RuleCase& high = Rule(BestRule::kRegSurrogateMax);
  Resolved r = Resolve(high, {{-kScale, -3.0}, {-3.0, 2.0}, {2.0, 1.0}}, 4096);
  EXPECT_EQ(r.verdicts, (std::vector<SliceVerdict>{SliceVerdict::kOwn, SliceVerdict::kOwn,
                                                   SliceVerdict::kNothing}));
  EXPECT_TRUE(r.state == (SweepState{2.0, 1, 1}));
  const RuleCase& low = Rule(BestRule::kRegSurrogateMin);
  Resolved none = Resolve(low, {{kScale}, {kScale, 9.0}}, 4096);
  EXPECT_EQ(none.verdicts,
            (std::vector<SliceVerdict>{SliceVerdict::kNothing, SliceVerdict::kNothing}));
  EXPECT_TRUE(none.state == SweepState::Initial(kScale));
}

// Past the kept steps the verdict is "depends", which the second sweep
// settles; with no step kept at all every reaching slice is swept again.
TEST(SliceSweep, ACutStaircaseFallsBackToTheSecondSweep) {
  const RuleCase& split = Rule(BestRule::kSplit);
  SliceSweep sweep(split.rule, -1.0, 1, 2);
  for (double s : {0.1, 0.2, 0.3, 0.4}) sweep.Add(s);
  EXPECT_EQ(sweep.FirstReaching(0.15), 1);
  EXPECT_EQ(sweep.FirstReaching(0.25), -1);  // 0.3 was not kept
  EXPECT_EQ(sweep.FirstReaching(0.5), -1);
  EXPECT_EQ(sweep.Judge(0.15), SliceVerdict::kOwn);
  EXPECT_EQ(sweep.Judge(0.25), SliceVerdict::kDepends);
  EXPECT_EQ(sweep.Judge(0.45), SliceVerdict::kNothing);
  Resolved r = Resolve(split, {{0.25}, {0.1, 0.2, 0.3, 0.4}}, 0);
  EXPECT_EQ(r.verdicts,
            (std::vector<SliceVerdict>{SliceVerdict::kDepends, SliceVerdict::kDepends}));
  // The lowest slice is entered with the initial best: its own sweep stands.
  EXPECT_TRUE(r.plan.start == (SweepState{0.25, 0, 0}));
  EXPECT_EQ(r.plan.chain, std::vector<int>{1});
  EXPECT_TRUE(r.state == (SweepState{0.4, 1, 3}));
}

TEST(SliceSweep, ReportsAndStatesRefuseShortBytes) {
  SliceReport report;
  report.scored = true;
  report.extreme = -0.0;
  report.own = SweepState{std::nextafter(0.5, 1.0), 3, 1234567890123};
  std::string bytes = "x";
  report.AppendTo(bytes);
  std::size_t pos = 1;
  SliceReport back;
  ASSERT_TRUE(back.ReadFrom(bytes, pos));
  EXPECT_EQ(pos, bytes.size());
  EXPECT_TRUE(back.scored);
  EXPECT_TRUE(SameBits(back.extreme, -0.0));
  EXPECT_TRUE(back.own == report.own);
  for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
    std::size_t at = 1;
    SliceReport partial;
    EXPECT_FALSE(partial.ReadFrom(bytes.substr(0, cut), at));
    EXPECT_EQ(at, 1u);
  }
  bytes[1] = 2;  // not a flag
  pos = 1;
  EXPECT_FALSE(back.ReadFrom(bytes, pos));
}

// Random score sequences built to sit on the tolerance's edges.
class ScoreMaker {
 public:
  ScoreMaker(std::uint64_t seed, const RuleCase& rc) : fRandom(seed), fRule(rc) {}

  std::vector<double> Next() {
    std::vector<double> scores;
    const int blocks = Uniform(1, 4);
    for (int b = 0; b < blocks; ++b) AddBlock(scores);
    return scores;
  }

 private:
  int Uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(fRandom); }

  double Level() {
    const double i = fRule.initial;
    const double big = std::ldexp(1.0, 21);
    const double levels[] = {i,
                             i + kTau / 2,
                             i - kTau / 2,
                             i + kTau,
                             i - kTau,
                             i + 2 * kTau,
                             i - 2 * kTau,
                             0.0,
                             0.2,
                             -0.2,
                             0.5,
                             -0.5,
                             0.5 + kTau,
                             1.0 / 3.0,
                             std::ldexp(1.0, 20),
                             big,
                             -big,
                             3e7,
                             -3e7,
                             3.0,
                             -3.0};
    return levels[Uniform(0, static_cast<int>(sizeof(levels) / sizeof(levels[0])) - 1)];
  }

  void AddBlock(std::vector<double>& scores) {
    const double level = Level();
    const int length = Uniform(1, 8);
    switch (Uniform(0, 5)) {
      case 0:
      case 1: {  // a staircase, up or down, at most one tau a step
        const double steps[] = {kTau / 3, 2 * kTau / 3,
                                kTau,     4 * kTau / 3,
                                2 * kTau, std::fabs(std::nextafter(level, 1e300) - level)};
        const double step = steps[Uniform(0, 5)] * (Uniform(0, 1) == 0 ? 1.0 : -1.0);
        for (int k = 0; k < length; ++k) scores.push_back(level + k * step);
        break;
      }
      case 2:  // a flat top
        for (int k = 0; k < length; ++k) scores.push_back(level);
        break;
      case 3:  // noise within a few tau
        for (int k = 0; k < length; ++k) {
          scores.push_back(level +
                           std::uniform_real_distribution<double>(-3 * kTau, 3 * kTau)(fRandom));
        }
        break;
      case 4:  // a few plain values
        for (int k = 0; k < length; ++k) scores.push_back(Level());
        break;
      default:  // what no comparison takes, and what every one does
        scores.push_back(Uniform(0, 2) == 0 ? std::numeric_limits<double>::quiet_NaN()
                                            : (Uniform(0, 1) == 0 ? 1.0 : -1.0) * HUGE_VAL);
        break;
    }
  }

  std::mt19937_64 fRandom;
  const RuleCase& fRule;
};

std::vector<std::vector<double>> Cut(const std::vector<double>& scores,
                                     const std::vector<std::size_t>& edges) {
  std::vector<std::vector<double>> slices;
  std::size_t from = 0;
  for (std::size_t edge : edges) {
    slices.emplace_back(scores.begin() + static_cast<std::ptrdiff_t>(from),
                        scores.begin() + static_cast<std::ptrdiff_t>(edge));
    from = edge;
  }
  slices.emplace_back(scores.begin() + static_cast<std::ptrdiff_t>(from), scores.end());
  return slices;
}

class EveryRule : public ::testing::TestWithParam<int> {};

TEST_P(EveryRule, SlicesCutAnywhereGiveTheSequentialSweep) {
  const RuleCase& rc = kRules[GetParam()];
  ScoreMaker maker(1000 + static_cast<std::uint64_t>(GetParam()), rc);
  std::mt19937_64 random(77);
  const std::size_t limits[] = {SliceSweep::kDefaultStairLimit, 2, 1, 0};
  for (int sequence = 0; sequence < 400; ++sequence) {
    const std::vector<double> scores = maker.Next();
    for (std::size_t limit : limits) {
      SCOPED_TRACE("sequence " + std::to_string(sequence) + ", stair limit " +
                   std::to_string(limit));
      // Two slices, cut at every position (either may be empty).
      for (std::size_t edge = 0; edge <= scores.size(); ++edge) {
        ExpectSequential(rc, Cut(scores, {edge}), limit);
      }
      // Every boundary a slice of its own, between empty slices.
      std::vector<std::size_t> each;
      for (std::size_t e = 0; e <= scores.size(); ++e) {
        each.push_back(e);
        each.push_back(e);
      }
      ExpectSequential(rc, Cut(scores, each), limit);
      // Up to seven slices at random edges.
      for (int k = 0; k < 6; ++k) {
        std::vector<std::size_t> edges(static_cast<std::size_t>(k));
        for (auto& e : edges) {
          e = std::uniform_int_distribution<std::size_t>(0, scores.size())(random);
        }
        std::sort(edges.begin(), edges.end());
        ExpectSequential(rc, Cut(scores, edges), limit);
      }
      if (::testing::Test::HasFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rules, EveryRule, ::testing::Range(0, 5), [](const auto& info) {
  std::string name = kRules[info.param].name;
  for (char& c : name) {
    if (c == ' ') c = '_';
  }
  return name;
});

// The whole exchange as the workers run it: one slice per rank, reports and
// verdicts all-gathered, the chain passed along by messages, the final state
// all-gathered from the chain's top.
int ResolveOnRank(statcom_800::Collective& c, const RuleCase& rc, const std::vector<double>& slice,
                  const std::string& tag, SweepState& final) {
  const int t = c.Rank();
  SliceSweep sweep(rc.rule, rc.initial, t);
  for (double s : slice) sweep.Add(s);
  std::string mine;
  sweep.Report().AppendTo(mine);
  std::vector<std::string> all;
  int code = c.AllGather(tag + "report", mine, all);
  if (code != 0) return code;
  std::vector<SliceReport> reports(all.size());
  for (std::size_t r = 0; r < all.size(); ++r) {
    std::size_t pos = 0;
    if (!reports[r].ReadFrom(all[r], pos)) return VxTree_800::kInvalidArgument;
  }
  const SliceVerdict verdict = sweep.Judge(ExtremesBelow(rc.rule, rc.initial, reports)[t]);
  code = c.AllGather(tag + "verdict", std::string(1, static_cast<char>(verdict)), all);
  if (code != 0) return code;
  std::vector<SliceVerdict> verdicts;
  for (const std::string& v : all) verdicts.push_back(static_cast<SliceVerdict>(v.at(0)));
  const SlicePlan plan = PlanSlices(rc.initial, reports, verdicts);
  if (plan.chain.empty()) {
    final = plan.start;
    return 0;
  }
  std::string top;
  for (std::size_t k = 0; k < plan.chain.size(); ++k) {
    if (plan.chain[k] != t) continue;
    SweepState state = plan.start;
    if (k > 0) {
      std::string bytes;
      code = c.Receive(tag + "chain", plan.chain[k - 1], bytes);
      if (code != 0) return code;
      std::size_t pos = 0;
      if (!state.ReadFrom(bytes, pos)) return VxTree_800::kInvalidArgument;
    }
    SequentialSweep again(rc.rule, state, t);
    for (double s : slice) again.Add(s);
    std::string bytes;
    again.State().AppendTo(bytes);
    if (k + 1 < plan.chain.size()) {
      code = c.Send(tag + "chain", plan.chain[k + 1], bytes);
      if (code != 0) return code;
    } else {
      top = bytes;
    }
  }
  code = c.AllGather(tag + "final", top, all);
  if (code != 0) return code;
  std::size_t pos = 0;
  return final.ReadFrom(all[static_cast<std::size_t>(plan.chain.back())], pos)
             ? 0
             : VxTree_800::kInvalidArgument;
}

TEST(SliceSweep, RanksOnThreadsAgreeOnTheSequentialBest) {
  for (int p : {1, 2, 4, 7}) {
    for (int g = 0; g < 5; ++g) {
      const RuleCase& rc = kRules[g];
      ScoreMaker maker(500 + static_cast<std::uint64_t>(p * 10 + g), rc);
      std::mt19937_64 random(static_cast<std::uint64_t>(p));
      statcom_800::ThreadCollectiveGroup group(p, std::chrono::minutes(2));
      // Many sweeps on one group, each under its own tag, two at a time on
      // every rank.
      constexpr int kSweeps = 40;
      std::vector<std::vector<std::vector<double>>> cases;
      for (int k = 0; k < kSweeps; ++k) {
        const std::vector<double> scores = maker.Next();
        std::vector<std::size_t> edges(static_cast<std::size_t>(p - 1));
        for (auto& e : edges)
          e = std::uniform_int_distribution<std::size_t>(0, scores.size())(random);
        std::sort(edges.begin(), edges.end());
        cases.push_back(Cut(scores, edges));
      }
      std::vector<std::vector<SweepState>> finals(
          static_cast<std::size_t>(p), std::vector<SweepState>(static_cast<std::size_t>(kSweeps)));
      const std::vector<int> codes = group.Run([&](statcom_800::Collective& c) {
        int codes2[2] = {0, 0};
        auto half = [&](int parity) {
          for (int k = parity; k < kSweeps; k += 2) {
            const int code = ResolveOnRank(c, rc, cases[k][c.Rank()],
                                           statcom_800::CollectiveTag({k}), finals[c.Rank()][k]);
            if (code != 0) {
              codes2[parity] = code;
              return;
            }
          }
        };
        std::thread other(half, 1);
        half(0);
        other.join();
        return codes2[0] != 0 ? codes2[0] : codes2[1];
      });
      ASSERT_EQ(codes, std::vector<int>(static_cast<std::size_t>(p), 0)) << group.Reason();
      EXPECT_EQ(group.PendingMessages(), 0u);
      for (int k = 0; k < kSweeps; ++k) {
        const Replay truth = ReplayFrom(rc.rule, rc.initial, Concatenate(cases[k]));
        for (int r = 0; r < p; ++r) {
          const SweepState& got = finals[r][k];
          EXPECT_TRUE(SameBits(got.best, truth.best)) << rc.name << ", P " << p << ", sweep " << k;
          EXPECT_EQ(GlobalIndex(cases[k], got), truth.index)
              << rc.name << ", P " << p << ", sweep " << k;
        }
      }
    }
  }
}

// The sweeps of many (node, predictor) pairs resolved together, as a level
// would: one all-gather of every report, one of every verdict, then each
// rank takes its chain steps in an order of its own (shuffled), and one
// all-gather of the chains' ends. Chains pass states upward only, so no order
// deadlocks.
TEST(SliceSweep, ManySweepsResolveTogetherWhateverOrderTheRanksTakeTheirSteps) {
  for (int p : {2, 4, 7}) {
    constexpr int kSweeps = 60;
    std::vector<const RuleCase*> rules;
    std::vector<std::vector<std::vector<double>>> cases;
    std::mt19937_64 random(static_cast<std::uint64_t>(31 * p));
    std::vector<ScoreMaker> makers;
    for (const RuleCase& rc : kRules) makers.emplace_back(900 + p + 10 * rules.size(), rc);
    for (int k = 0; k < kSweeps; ++k) {
      rules.push_back(&kRules[k % 5]);
      std::vector<double> scores;
      std::vector<std::size_t> edges(static_cast<std::size_t>(p - 1));
      if (k % 3 == 0) {
        // A staircase creeping by tau / 3 through every slice: with a
        // tolerance, every slice above the first depends on the one below.
        const double step = (KeepsLowest(rules.back()->rule) ? -kTau : kTau) / 3;
        for (int i = 0; i < 3 * p; ++i) scores.push_back(0.25 + i * step);
        for (int e = 0; e < p - 1; ++e) edges[static_cast<std::size_t>(e)] = 3 * (e + 1);
      } else {
        scores = makers[static_cast<std::size_t>(k % 5)].Next();
        for (auto& e : edges) {
          e = std::uniform_int_distribution<std::size_t>(0, scores.size())(random);
        }
        std::sort(edges.begin(), edges.end());
      }
      cases.push_back(Cut(scores, edges));
    }
    statcom_800::ThreadCollectiveGroup group(p, std::chrono::minutes(2));
    std::vector<std::vector<SweepState>> finals(static_cast<std::size_t>(p));
    std::vector<int> dependentSteps(static_cast<std::size_t>(p), 0);
    const std::vector<int> codes = group.Run([&](statcom_800::Collective& c) -> int {
      const int r = c.Rank();
      std::vector<SliceSweep> sweeps;
      std::string wire;
      for (int k = 0; k < kSweeps; ++k) {
        sweeps.emplace_back(rules[k]->rule, rules[k]->initial, r);
        for (double s : cases[k][r]) sweeps.back().Add(s);
        sweeps.back().Report().AppendTo(wire);
      }
      std::vector<std::string> all;
      int code = c.AllGather("reports", wire, all);
      if (code != 0) return code;
      // reports[k][t]: sweep k, slice t.
      std::vector<std::vector<SliceReport>> reports(kSweeps, std::vector<SliceReport>(p));
      for (int t = 0; t < p; ++t) {
        std::size_t pos = 0;
        for (int k = 0; k < kSweeps; ++k) {
          if (!reports[k][t].ReadFrom(all[t], pos)) return VxTree_800::kInvalidArgument;
        }
      }
      std::string mine;
      for (int k = 0; k < kSweeps; ++k) {
        const double below = ExtremesBelow(rules[k]->rule, rules[k]->initial, reports[k])[r];
        mine.push_back(static_cast<char>(sweeps[k].Judge(below)));
      }
      code = c.AllGather("verdicts", mine, all);
      if (code != 0) return code;
      std::vector<SlicePlan> plans;
      std::vector<int> steps;
      for (int k = 0; k < kSweeps; ++k) {
        std::vector<SliceVerdict> verdicts;
        for (int t = 0; t < p; ++t) verdicts.push_back(static_cast<SliceVerdict>(all[t].at(k)));
        plans.push_back(PlanSlices(rules[k]->initial, reports[k], verdicts));
        for (int t : plans.back().chain) {
          if (t == r) steps.push_back(k);
        }
      }
      dependentSteps[r] = static_cast<int>(steps.size());
      std::mt19937 order(static_cast<unsigned>(r * 7 + 1));
      std::shuffle(steps.begin(), steps.end(), order);
      std::string tops;
      for (int k : steps) {
        const std::vector<int>& chain = plans[k].chain;
        const std::size_t at =
            static_cast<std::size_t>(std::find(chain.begin(), chain.end(), r) - chain.begin());
        SweepState state = plans[k].start;
        if (at > 0) {
          std::string bytes;
          code = c.Receive(statcom_800::CollectiveTag({k}), chain[at - 1], bytes);
          if (code != 0) return code;
          std::size_t pos = 0;
          if (!state.ReadFrom(bytes, pos)) return VxTree_800::kInvalidArgument;
        }
        SequentialSweep again(rules[k]->rule, state, r);
        for (double s : cases[k][r]) again.Add(s);
        std::string bytes;
        again.State().AppendTo(bytes);
        if (at + 1 < chain.size()) {
          code = c.Send(statcom_800::CollectiveTag({k}), chain[at + 1], bytes);
          if (code != 0) return code;
        } else {
          tops += statcom_800::CollectiveTag({k}) + bytes;
        }
      }
      code = c.AllGather("finals", tops, all);
      if (code != 0) return code;
      finals[r].resize(kSweeps);
      for (int k = 0; k < kSweeps; ++k) finals[r][k] = plans[k].start;
      for (const std::string& from : all) {
        // Records of 8 bytes of sweep number and 20 of state.
        for (std::size_t pos = 0; pos + 28 <= from.size();) {
          std::int64_t k = 0;
          std::memcpy(&k, from.data() + pos, 8);
          pos += 8;
          if (!finals[r][k].ReadFrom(from, pos)) return VxTree_800::kInvalidArgument;
        }
      }
      return 0;
    });
    ASSERT_EQ(codes, std::vector<int>(static_cast<std::size_t>(p), 0)) << group.Reason();
    EXPECT_EQ(group.PendingMessages(), 0u);
    int dependent = 0;
    for (int n : dependentSteps) dependent += n;
    // Chains were there for the shuffled order to put to work.
    EXPECT_GE(dependent, kSweeps / 15 * 2 * (p - 1)) << "P " << p;
    for (int k = 0; k < kSweeps; ++k) {
      const Replay truth = ReplayFrom(rules[k]->rule, rules[k]->initial, Concatenate(cases[k]));
      for (int r = 0; r < p; ++r) {
        EXPECT_TRUE(SameBits(finals[r][k].best, truth.best)) << "P " << p << ", sweep " << k;
        EXPECT_EQ(GlobalIndex(cases[k], finals[r][k]), truth.index) << "P " << p << ", sweep " << k;
      }
    }
  }
}

}  // namespace
