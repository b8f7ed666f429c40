// The best cut of one sweep whose boundaries are cut into slices that are
// swept at once, one slice per worker, and the one sequential sweep over all
// of them that it must reproduce exactly.
//
// The sweeps keep a running best B by a sequential rule: a boundary's score s
// replaces B when the rule says so, and the last replacement wins. The rules
// of the ordered sweeps, as their code compares (tau = kTolerance, with the
// sum B + tau or s + tau rounded as the code rounds it):
//   kSplit              s >= B + tau  (BeatsBest; the search, B from -1)
//   kSurrogateMax       s >  B + tau  (StrictlyBeatsBest; maxDiff, from -1)
//   kSurrogateMin       B >  s + tau  (StrictlyUndercutsBest; minDiff, from 1)
//   kRegSurrogateMax    s >  B        (the regression maxDiff, from -scale)
//   kRegSurrogateMin    s <  B        (the regression minDiff, from scale)
// A max rule's "extreme" is the largest score, a min rule's the smallest.
//
// What a slice can know alone. Let M be the extreme of the initial best and
// every score met so far. The best only moves on in the rule's direction and
// rounding is monotone, so a score that could not replace the best at its
// turn can replace no later best, and neither can a score short of it; and
// the best is always the initial best or a score. Hence
//   1. only a score that "reaches" M can replace B: s >= M (kSplit), s > M
//      (kSurrogateMax, kRegSurrogateMax), s < M (the min rules);
//   2. a score that the rule lets replace a best of M itself replaces B
//      whatever B is.
// So with M_s the extreme of the initial best and every slice below slice s,
// and c the first boundary of slice s that reaches M_s, the slice
//   - changes nothing when no boundary reaches M_s;
//   - ends with its own outcome (the rule run on the slice alone from the
//     initial best) when c would replace a best of M_s: from c on the two
//     runs hold the same best;
//   - else depends on the B it is entered with, and is swept once more from
//     it.
// Only the first boundary reaching M_s matters, and it is always a new
// running extreme of the slice, so a slice keeps the staircase of its running
// extremes. With large scores the rounded B + tau can equal B (from about
// 2^20 on): ties then replace, and the argument holds unchanged, since it
// uses only the comparisons the code makes.
//
// The exchange (the growth does it through its Collective): every slice
// sweeps and reports (SliceReport); from all the reports each slice knows its
// M_s (ExtremesBelow) and judges itself (SliceSweep::Judge); from all the
// verdicts every worker makes the same plan (PlanSlices): the final state, or
// the chain of dependent slices, lowest first, each swept again from the
// state the one before it ended with (SequentialSweep), its end state passed
// up the chain. The winner's cut, and whatever else its best carries, stays
// with the worker of the winning slice, which the final state names.
//
// A chain passes states only from a lower slice to a higher one. So the
// sweeps of many (node, predictor) pairs can be resolved together, every
// worker taking its steps of their chains in any order: a worker waits only
// for lower ones, and the lowest waits for none.
#ifndef CARTREE_CART_SLICE_SWEEP_H
#define CARTREE_CART_SLICE_SWEEP_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cart_800 {

enum class BestRule : std::uint8_t {
  kSplit,
  kSurrogateMax,
  kSurrogateMin,
  kRegSurrogateMax,
  kRegSurrogateMin
};

// The rule's test, with the code's comparisons.
bool Replaces(BestRule rule, double score, double best);
// Fact 1: whether a score can replace a best once the extreme met is bound.
bool Reaches(BestRule rule, double score, double bound);
// Whether the rule keeps the smallest score rather than the largest.
bool KeepsLowest(BestRule rule);
// The further of two values in the rule's direction.
double Further(BestRule rule, double a, double b);

// The state of the rule after some of the boundaries: the best, and where it
// was met (slice -1 and boundary -1 while the initial best stands). Boundary
// numbers count the scored boundaries of the slice from 0.
struct SweepState {
  double best = 0.0;
  int slice = -1;
  std::int64_t boundary = -1;

  static SweepState Initial(double best) { return SweepState{best, -1, -1}; }
  // Equal to the bit: the state passed up a chain must be the very best.
  bool operator==(const SweepState& other) const;

  // 20 bytes, the best's bits unchanged.
  void AppendTo(std::string& bytes) const;
  // Reads one state at pos and moves pos past it; false when too short.
  bool ReadFrom(const std::string& bytes, std::size_t& pos);
};

// The rule itself, run over one slice from a given state: the own sweep of a
// slice from the initial state, and the second sweep of a dependent slice.
class SequentialSweep {
 public:
  SequentialSweep(BestRule rule, const SweepState& start, int slice);

  // The next boundary's score; true when it replaced the best (the caller
  // keeps its cut and whatever else the best carries).
  bool Add(double score) {
    const std::int64_t boundary = fNext++;
    if (!Replaces(fRule, score, fState.best)) return false;
    fState.best = score;
    fState.slice = fSlice;
    fState.boundary = boundary;
    return true;
  }
  const SweepState& State() const { return fState; }

 private:
  BestRule fRule;
  int fSlice;
  std::int64_t fNext;
  SweepState fState;
};

// What a slice tells the others after its sweep: 29 bytes when written.
struct SliceReport {
  bool scored = false;  // some boundary has a score (not NaN)
  double extreme = 0.0;
  SweepState own;  // the rule run on the slice alone from the initial best

  void AppendTo(std::string& bytes) const;
  // Reads one report at pos and moves pos past it; false when too short.
  bool ReadFrom(const std::string& bytes, std::size_t& pos);
};

enum class SliceVerdict : std::uint8_t { kNothing = 0, kOwn = 1, kDepends = 2 };

// One slice's sweep as it runs: its own outcome, its extreme and the first
// steps of its staircase of running extremes. The staircase keeps at most
// stairLimit steps; beyond them a slice whose first reaching boundary is not
// among the kept steps judges itself dependent, which the second sweep
// settles exactly at the price of a step of the chain.
class SliceSweep {
 public:
  static constexpr std::size_t kDefaultStairLimit = 4096;

  SliceSweep(BestRule rule, double initialBest, int slice,
             std::size_t stairLimit = kDefaultStairLimit);

  // The next boundary's score; true when the own sweep replaced its best.
  bool Add(double score);

  SliceReport Report() const;
  // The verdict given below = M_s, the extreme of the initial best and every
  // slice below (ExtremesBelow).
  SliceVerdict Judge(double below) const;
  // The first boundary reaching bound, when the kept staircase shows it; -1
  // when no boundary reaches it or the kept steps end below it.
  std::int64_t FirstReaching(double bound) const;

 private:
  struct Step {
    double score;
    std::int64_t boundary;
  };

  BestRule fRule;
  std::size_t fStairLimit;
  SequentialSweep fOwn;
  std::int64_t fNext;
  bool fScored;
  double fExtreme;
  std::vector<Step> fStair;  // strictly increasing (decreasing for a min rule)
  bool fStairCut;            // steps past the limit were not kept
};

// M_s for every slice s: the extreme of the initial best and the extremes of
// the slices below s that scored.
std::vector<double> ExtremesBelow(BestRule rule, double initialBest,
                                  const std::vector<SliceReport>& reports);

// What every worker derives from the reports and the verdicts alike.
struct SlicePlan {
  // The state entering chain.front(), or the final state when the chain is
  // empty.
  SweepState start;
  // The dependent slices to sweep again, lowest first; each starts from the
  // end state of the one before it, and the last one's end state is final.
  std::vector<int> chain;
};

SlicePlan PlanSlices(double initialBest, const std::vector<SliceReport>& reports,
                     const std::vector<SliceVerdict>& verdicts);

}  // namespace cart_800

#endif
