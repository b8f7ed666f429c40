// The numerical guards, named once. Sums of weights and scores carry rounding
// error, so every test that decides a tie, a purity or an empty side compares
// against one of these rather than against exact values:
//   kTolerance        absolute, for statistics, split scores and associations,
//                     stopping tests, empty sides and pruning;
//   kFineTolerance    absolute, for value sets, unit costs and cut comparison;
//   kRelativeTolerance relative to the larger magnitude, for ranking the
//                     improvements of competing split rules.
// The split searches decide ties by one of two rules: BeatsBest (better by at
// least the tolerance) and StrictlyBeatsBest (better by more than it, or
// StrictlyUndercutsBest where lower is better); RankEqual is the tie of the
// rule ranking.
#ifndef CARTREE_FOUNDATION_TOLERANCES_H
#define CARTREE_FOUNDATION_TOLERANCES_H

#include <algorithm>
#include <cmath>
#include <limits>

namespace VxTree_800 {

constexpr double kTolerance = 1e-10;
constexpr double kFineTolerance = 1e-12;
constexpr double kRelativeTolerance = 100.0 * std::numeric_limits<double>::epsilon();

// A candidate replaces the best only when it is better by at least the
// tolerance: among candidates within the tolerance the one met first stays,
// so sweeps in ascending order keep the lowest cut.
inline bool BeatsBest(double candidate, double best) {
  return candidate >= best + kTolerance;
}

// The stricter rule: the candidate must exceed the best by more than the
// tolerance.
inline bool StrictlyBeatsBest(double candidate, double best) {
  return candidate > best + kTolerance;
}

// The same rule where lower is better: the candidate must lie below the best
// by more than the tolerance.
inline bool StrictlyUndercutsBest(double candidate, double best) {
  return best > candidate + kTolerance;
}

// Two values the tolerance cannot tell apart.
inline bool WithinTolerance(double a, double b) {
  return std::fabs(a - b) < kTolerance;
}

// Equal for ranking: identical, or both nonzero and within the relative
// tolerance of the larger magnitude. Not transitive.
inline bool RankEqual(double a, double b) {
  if (a == b) return true;
  if (a == 0.0 || b == 0.0) return false;
  return std::fabs(a - b) <= kRelativeTolerance * std::max(std::fabs(a), std::fabs(b));
}

}  // namespace VxTree_800

#endif
