/*
 * Works out what one sequential sweep over all slices would end with, from slices swept
 * independently. A SliceSweep passes each score both to its own SequentialSweep and to a staircase
 * of running extremes, and Report condenses the outcome for exchange. ExtremesBelow turns the
 * reports into one bound per slice, Judge sets a slice's staircase against its bound, and
 * PlanSlices combines reports and verdicts. The calls must come in that order, with reports and
 * verdicts indexed by slice.
 */
#include "cart/slice_sweep.h"

#include <algorithm>
#include <cstring>

#include "foundation/tolerances.h"

namespace cart_800 {

namespace {

// Copies the value's bytes as they lie in memory, so writer and reader must share byte order and
// number formats.
template <typename T>
void Put(std::string& bytes, T value) {
  char raw[sizeof(T)];
  std::memcpy(raw, &value, sizeof(T));
  bytes.append(raw, sizeof(T));
}

template <typename T>
bool Get(const std::string& bytes, std::size_t& pos, T& value) {
  // Testing pos first keeps the unsigned subtraction from wrapping; on failure neither pos nor
  // value has changed.
  if (pos > bytes.size() || bytes.size() - pos < sizeof(T)) return false;
  std::memcpy(&value, bytes.data() + pos, sizeof(T));
  pos += sizeof(T);
  return true;
}

// Strictly further than the extreme so far: a new step of the staircase.
bool Beyond(BestRule rule, double score, double extreme) {
  return KeepsLowest(rule) ? score < extreme : score > extreme;
}

}  // namespace

bool Replaces(BestRule rule, double score, double best) {
  switch (rule) {
    case BestRule::kSplit:
      return VxTree_800::BeatsBest(score, best);
    case BestRule::kSurrogateMax:
      return VxTree_800::StrictlyBeatsBest(score, best);
    case BestRule::kSurrogateMin:
      return VxTree_800::StrictlyUndercutsBest(score, best);
    case BestRule::kRegSurrogateMax:
      return score > best;
    case BestRule::kRegSurrogateMin:
      return score < best;
  }
  return false;
}

bool Reaches(BestRule rule, double score, double bound) {
  switch (rule) {
    case BestRule::kSplit:
      // s >= B + tau with B + tau >= M (rounded): s >= M.
      return score >= bound;
    case BestRule::kSurrogateMax:
    case BestRule::kRegSurrogateMax:
      return score > bound;
    case BestRule::kSurrogateMin:
    case BestRule::kRegSurrogateMin:
      return score < bound;
  }
  return false;
}

bool KeepsLowest(BestRule rule) {
  return rule == BestRule::kSurrogateMin || rule == BestRule::kRegSurrogateMin;
}

// On a tie, or when b is NaN, the comparison fails and a is kept.
double Further(BestRule rule, double a, double b) {
  if (KeepsLowest(rule)) return b < a ? b : a;
  return b > a ? b : a;
}

bool SweepState::operator==(const SweepState& other) const {
  // memcmp tells 0.0 from -0.0, which == on doubles would not.
  return std::memcmp(&best, &other.best, sizeof(best)) == 0 && slice == other.slice &&
         boundary == other.boundary;
}

void SweepState::AppendTo(std::string& bytes) const {
  Put(bytes, best);
  Put(bytes, static_cast<std::int32_t>(slice));
  Put(bytes, static_cast<std::int64_t>(boundary));
}

// Fields are read in AppendTo's order into locals and committed only once all three are in, so a
// short buffer leaves both the state and pos untouched.
bool SweepState::ReadFrom(const std::string& bytes, std::size_t& pos) {
  std::size_t at = pos;
  double b = 0.0;
  std::int32_t s = 0;
  std::int64_t k = 0;
  if (!Get(bytes, at, b) || !Get(bytes, at, s) || !Get(bytes, at, k)) return false;
  best = b;
  slice = s;
  boundary = k;
  pos = at;
  return true;
}

void SliceReport::AppendTo(std::string& bytes) const {
  Put(bytes, static_cast<std::uint8_t>(scored ? 1 : 0));
  Put(bytes, extreme);
  own.AppendTo(bytes);
}

bool SliceReport::ReadFrom(const std::string& bytes, std::size_t& pos) {
  std::size_t at = pos;
  std::uint8_t flag = 0;
  double e = 0.0;
  SweepState state;
  // A flag byte other than 0 or 1 is refused as well, not only a short buffer.
  if (!Get(bytes, at, flag) || flag > 1 || !Get(bytes, at, e) || !state.ReadFrom(bytes, at)) {
    return false;
  }
  scored = flag == 1;
  extreme = e;
  own = state;
  pos = at;
  return true;
}

SequentialSweep::SequentialSweep(BestRule rule, const SweepState& start, int slice)
    : fRule(rule), fSlice(slice), fNext(0), fState(start) {}

// The extreme's 0.0 means nothing until fScored is set, which is why every use of it tests that
// flag first.
SliceSweep::SliceSweep(BestRule rule, double initialBest, int slice, std::size_t stairLimit)
    : fRule(rule),
      fStairLimit(stairLimit),
      fOwn(rule, SweepState::Initial(initialBest), slice),
      fNext(0),
      fScored(false),
      fExtreme(0.0),
      fStairCut(false) {}

bool SliceSweep::Add(double score) {
  // Counts NaN scores too, as fOwn's counter does, so the staircase and the own state number
  // boundaries alike.
  const std::int64_t boundary = fNext++;
  // A NaN reaches nothing and replaces nothing: it is no step.
  if (score == score && (!fScored || Beyond(fRule, score, fExtreme))) {
    fScored = true;
    // The extreme moves on even when the staircase is full, so a slice that changes nothing is
    // still recognised exactly.
    fExtreme = score;
    if (fStair.size() < fStairLimit) {
      fStair.push_back(Step{score, boundary});
    } else {
      fStairCut = true;
    }
  }
  return fOwn.Add(score);
}

SliceReport SliceSweep::Report() const {
  SliceReport report;
  report.scored = fScored;
  report.extreme = fExtreme;
  report.own = fOwn.State();
  return report;
}

// Binary search over the staircase. With kRegSurrogateMax and steps 0.2 at boundary 0, 0.5 at 3
// and 0.7 at 7, a bound of 0.4 gives 3.
std::int64_t SliceSweep::FirstReaching(double bound) const {
  if (!fScored || !Reaches(fRule, fExtreme, bound)) return -1;
  // The steps run strictly in the rule's direction, so those reaching the
  // bound are the last ones.
  auto it = std::partition_point(fStair.begin(), fStair.end(), [&](const Step& step) {
    return !Reaches(fRule, step.score, bound);
  });
  return it == fStair.end() ? -1 : it->boundary;
}

SliceVerdict SliceSweep::Judge(double below) const {
  if (!fScored || !Reaches(fRule, fExtreme, below)) return SliceVerdict::kNothing;
  auto it = std::partition_point(fStair.begin(), fStair.end(), [&](const Step& step) {
    return !Reaches(fRule, step.score, below);
  });
  // The first reaching boundary lies past the kept steps: only a second sweep
  // can tell.
  if (it == fStair.end()) return SliceVerdict::kDepends;
  // Only the first reaching step counts. Under kSplit with below 0.5 and steps 0.2, 0.5, 0.7, the
  // step 0.5 reaches the bound but does not beat it by the tolerance, so the slice depends on its
  // entering best although 0.7 would replace 0.5.
  return Replaces(fRule, it->score, below) ? SliceVerdict::kOwn : SliceVerdict::kDepends;
}

std::vector<double> ExtremesBelow(BestRule rule, double initialBest,
                                  const std::vector<SliceReport>& reports) {
  std::vector<double> below(reports.size());
  double m = initialBest;
  for (std::size_t s = 0; s < reports.size(); ++s) {
    // Stored before the slice's own extreme is folded in. For kRegSurrogateMax from -1, with
    // extremes 0.3, none and 0.5, the bounds are -1, 0.3 and 0.3.
    below[s] = m;
    if (reports[s].scored) m = Further(rule, m, reports[s].extreme);
  }
  return below;
}

SlicePlan PlanSlices(double initialBest, const std::vector<SliceReport>& reports,
                     const std::vector<SliceVerdict>& verdicts) {
  SlicePlan plan;
  plan.start = SweepState::Initial(initialBest);
  // Entries without a counterpart in the other vector are ignored; with none at all the plan is
  // the initial state and an empty chain.
  const int count = static_cast<int>(std::min(reports.size(), verdicts.size()));
  // The nearest slice at or below t that is not kNothing, or -1 when there is none.
  auto below = [&](int t) {
    while (t >= 0 && verdicts[static_cast<std::size_t>(t)] == SliceVerdict::kNothing) --t;
    return t;
  };
  // From the topmost slice that changes anything down to one whose outcome is
  // its own: the slices in between that depend on their entering best.
  int t = below(count - 1);
  std::vector<int> chain;
  while (t >= 0) {
    if (verdicts[static_cast<std::size_t>(t)] == SliceVerdict::kOwn) {
      // An own outcome does not depend on what lies below it, so the search can stop here.
      // Verdicts own, depends, nothing, depends give slice 0's own state as start and the chain 1,
      // 3.
      plan.start = reports[static_cast<std::size_t>(t)].own;
      break;
    }
    chain.push_back(t);
    t = below(t - 1);
  }
  // The chain was collected from the top down, but states are passed upwards.
  std::reverse(chain.begin(), chain.end());
  // Below the lowest dependent slice nothing changed: it is entered with the
  // initial best, from which its own sweep already ran.
  if (t < 0 && !chain.empty()) {
    // Saves one second sweep: verdicts depends, nothing, depends start from slice 0's own state
    // and leave only slice 2 in the chain.
    plan.start = reports[static_cast<std::size_t>(chain.front())].own;
    chain.erase(chain.begin());
  }
  plan.chain = chain;
  return plan;
}

}  // namespace cart_800
