#include "cart/category_orderings.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "cart/subset_walker.h"
#include "foundation/tolerances.h"

namespace cart_800 {

// In the walk's order a pattern's rank is the binary number b with b_0 = g_0
// and b_i = b_(i-1) xor g_i, position 0 the most significant: a free position
// can always make its b_i 0, which is as early as the walk can get there.
void FirstInWalk(std::vector<int>& bits) {
  int b = 0;
  for (int& g : bits) {
    if (g == kFreePosition) {
      g = b;
      b = 0;
    } else {
      b ^= g != 0 ? 1 : 0;
    }
  }
}

GroupingScorer::~GroupingScorer() {}

OrderingSearch::OrderingSearch(std::vector<unsigned char> free, TieRule rule)
    : fFree(std::move(free)), fRule(rule), fCount(static_cast<int>(fFree.size())) {}

bool OrderingSearch::Ties(double score, double best) const {
  // The walk keeps an earlier grouping against a later one of score `best`
  // when the later one does not beat it by its rule.
  if (fRule == TieRule::kAtLeastTolerance) return score > best - VxTree_800::kTolerance;
  return score >= best - VxTree_800::kTolerance;
}

void OrderingSearch::Sort(const std::vector<double>& keys, std::vector<int>& order) const {
  order.clear();
  for (int i = 0; i < fCount; ++i) {
    if (fFree[static_cast<std::size_t>(i)] == 0) order.push_back(i);
  }
  std::sort(order.begin(), order.end(), [&keys](int a, int b) {
    const double ka = keys[static_cast<std::size_t>(a)];
    const double kb = keys[static_cast<std::size_t>(b)];
    return ka < kb || (ka == kb && a < b);
  });
}

std::vector<int> OrderingSearch::Pattern(const std::vector<unsigned char>& inLeft) const {
  const int n = fCount - 1;
  auto oriented = [&](bool flip) {
    std::vector<int> bits(static_cast<std::size_t>(n), 0);
    for (int i = 0; i < n; ++i) {
      const auto u = static_cast<std::size_t>(i);
      bits[u] = fFree[u] != 0 ? kFreePosition : ((inLeft[u] != 0) != flip ? 1 : 0);
    }
    FirstInWalk(bits);
    return bits;
  };
  const auto last = static_cast<std::size_t>(n);
  // The last category stays on the right: the side that holds it is the
  // walk's right side. A free last category may join either side.
  if (fFree[last] == 0) return oriented(inLeft[last] != 0);
  std::vector<int> a = oriented(false);
  std::vector<int> b = oriented(true);
  return CompareGray(n, b.data(), a.data()) < 0 ? b : a;
}

GroupingResult OrderingSearch::Run(int orderings,
                                   const std::function<void(int, std::vector<double>&)>& keysOf,
                                   GroupingScorer& scorer) const {
  GroupingResult result;
  const int n = fCount - 1;
  if (n < 1) return result;
  // The walk's first grouping: the last category but one alone on the left.
  std::vector<int> first(static_cast<std::size_t>(n), 0);
  first.back() = 1;
  scorer.Clear();
  scorer.MoveLeft(n - 1);
  const double firstScore = scorer.Score();
  double best = firstScore;

  std::vector<double> keys(static_cast<std::size_t>(fCount), 0.0);
  std::vector<int> order;
  std::vector<double> orderingBest(static_cast<std::size_t>(std::max(orderings, 0)), -1.0);
  for (int t = 0; t < orderings; ++t) {
    keysOf(t, keys);
    Sort(keys, order);
    double top = -1.0;
    scorer.Clear();
    for (std::size_t p = 0; p + 1 < order.size(); ++p) {
      scorer.MoveLeft(order[p]);
      const double s = scorer.Score();
      if (s > top) top = s;
    }
    orderingBest[static_cast<std::size_t>(t)] = top;
    if (top > best) best = top;
  }

  std::vector<int> winner;
  if (Ties(firstScore, best)) {
    winner = first;  // nothing comes before it in the walk
  } else {
    // The prefixes the walk would take as equal to the best, met again; the
    // one it meets first wins. Scores repeat exactly: the same moves in the
    // same order.
    std::vector<unsigned char> inLeft(static_cast<std::size_t>(fCount), 0);
    for (int t = 0; t < orderings; ++t) {
      if (!Ties(orderingBest[static_cast<std::size_t>(t)], best)) continue;
      keysOf(t, keys);
      Sort(keys, order);
      std::fill(inLeft.begin(), inLeft.end(), 0);
      scorer.Clear();
      for (std::size_t p = 0; p + 1 < order.size(); ++p) {
        scorer.MoveLeft(order[p]);
        inLeft[static_cast<std::size_t>(order[p])] = 1;
        if (!Ties(scorer.Score(), best)) continue;
        std::vector<int> pattern = Pattern(inLeft);
        if (winner.empty() || CompareGray(n, pattern.data(), winner.data()) < 0) {
          winner.swap(pattern);
        }
      }
    }
    if (winner.empty()) winner = first;
  }

  // The winner scored afresh, its categories moved in listing order.
  scorer.Clear();
  for (int i = 0; i < n; ++i) {
    if (winner[static_cast<std::size_t>(i)] != 0) scorer.MoveLeft(i);
  }
  result.score = scorer.Score();
  scorer.Majority(result.majorityChild, result.majorityShare);
  result.bits.swap(winner);
  return result;
}

GroupingResult OrderingSearch::RunRestricted(
    int orderings, const std::function<void(int, std::vector<double>&)>& keysOf,
    GroupingScorer& scorer, const std::vector<double>& counts, const ChildMinimum& minimum) const {
  GroupingResult result;
  const int n = fCount - 1;
  if (n < 1) return result;
  double total = 0.0;
  for (double c : counts) total += c;
  std::vector<double> keys(static_cast<std::size_t>(fCount), 0.0);
  std::vector<int> order;
  std::vector<unsigned char> inLeft(static_cast<std::size_t>(fCount), 0);
  std::vector<unsigned char> bestLeft;
  double best = -1.0;
  for (int t = 0; t < orderings; ++t) {
    keysOf(t, keys);
    Sort(keys, order);
    std::fill(inLeft.begin(), inLeft.end(), 0);
    scorer.Clear();
    double left = 0.0;
    for (std::size_t p = 0; p + 1 < order.size(); ++p) {
      const auto i = static_cast<std::size_t>(order[p]);
      scorer.MoveLeft(order[p]);
      inLeft[i] = 1;
      left += counts[i];
      if (!minimum.Allows(left, total - left)) continue;
      const double s = scorer.Score();
      const bool better = fRule == TieRule::kAtLeastTolerance
                              ? VxTree_800::BeatsBest(s, best)
                              : VxTree_800::StrictlyBeatsBest(s, best);
      if (better) {
        best = s;
        bestLeft = inLeft;
      }
    }
  }
  if (bestLeft.empty()) return result;
  // The side holding the last category is the right one.
  const bool flip = bestLeft[static_cast<std::size_t>(n)] != 0;
  result.bits.assign(static_cast<std::size_t>(n), 0);
  scorer.Clear();
  for (int i = 0; i < n; ++i) {
    if ((bestLeft[static_cast<std::size_t>(i)] != 0) == flip) continue;
    result.bits[static_cast<std::size_t>(i)] = 1;
    scorer.MoveLeft(i);
  }
  result.score = scorer.Score();
  scorer.Majority(result.majorityChild, result.majorityShare);
  return result;
}

bool GroupingAllowed(const std::vector<int>& bits, const std::vector<double>& counts,
                     const ChildMinimum& minimum) {
  if (!minimum.Active()) return true;
  double left = 0.0;
  double right = 0.0;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    if (i < bits.size() && bits[i] != 0) {
      left += counts[i];
    } else {
      right += counts[i];
    }
  }
  return minimum.Allows(left, right);
}

std::vector<int> BestSumPattern(const std::vector<double>& delta, double zero) {
  const std::size_t n = delta.size();
  std::vector<int> bits(n, 0);
  if (n == 0) return bits;
  bool gains = false;
  std::size_t lastZero = n;
  for (std::size_t i = 0; i < n; ++i) {
    if (delta[i] > zero) {
      bits[i] = 1;
      gains = true;
    } else if (std::fabs(delta[i]) <= zero) {
      bits[i] = kFreePosition;
      lastZero = i;
    }
  }
  if (gains) {
    FirstInWalk(bits);
    return bits;
  }
  std::fill(bits.begin(), bits.end(), 0);
  // Nothing adds: a single position, the one the walk meets first among
  // the best. The walk meets the pattern holding position i alone before
  // those of the positions before i.
  if (lastZero < n) {
    bits[lastZero] = 1;
    return bits;
  }
  double top = delta[0];
  for (double d : delta) top = std::max(top, d);
  for (std::size_t i = n; i-- > 0;) {
    if (delta[i] >= top - zero) {
      bits[i] = 1;
      break;
    }
  }
  return bits;
}

void SuperclassKeys(const std::vector<double>& probs, int k,
                    const std::vector<unsigned char>& inSuper, std::vector<double>& keys) {
  const std::size_t m = keys.size();
  for (std::size_t i = 0; i < m; ++i) {
    const double* p = probs.data() + i * static_cast<std::size_t>(k);
    double total = 0.0;
    double part = 0.0;
    for (int j = 0; j < k; ++j) {
      total += p[j];
      if (inSuper[static_cast<std::size_t>(j)] != 0) part += p[j];
    }
    keys[i] = total > 0.0 ? part / total : 0.0;
  }
}

namespace {

// The eigenvector of the largest eigenvalue of the symmetric k x k matrix a
// (row-major), by cyclic Jacobi rotations; a is overwritten.
std::vector<double> LeadingEigenvector(std::vector<double>& a, int k) {
  const auto n = static_cast<std::size_t>(k);
  std::vector<double> v(n * n, 0.0);
  for (std::size_t i = 0; i < n; ++i) v[i * n + i] = 1.0;
  auto at = [&a, n](std::size_t r, std::size_t c) -> double& { return a[r * n + c]; };
  for (int sweep = 0; sweep < 64; ++sweep) {
    double off = 0.0;
    double diagonal = 0.0;
    for (std::size_t p = 0; p < n; ++p) {
      diagonal += at(p, p) * at(p, p);
      for (std::size_t q = p + 1; q < n; ++q) off += at(p, q) * at(p, q);
    }
    if (!(off > 1e-30 * diagonal) || off == 0.0) break;
    for (std::size_t p = 0; p < n; ++p) {
      for (std::size_t q = p + 1; q < n; ++q) {
        const double apq = at(p, q);
        if (apq == 0.0) continue;
        const double theta = (at(q, q) - at(p, p)) / (2.0 * apq);
        const double t =
            (theta >= 0.0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0);
        const double s = t * c;
        at(p, p) -= t * apq;
        at(q, q) += t * apq;
        at(p, q) = at(q, p) = 0.0;
        for (std::size_t r = 0; r < n; ++r) {
          if (r == p || r == q) continue;
          const double arp = at(r, p);
          const double arq = at(r, q);
          at(r, p) = at(p, r) = c * arp - s * arq;
          at(r, q) = at(q, r) = c * arq + s * arp;
        }
        for (std::size_t r = 0; r < n; ++r) {
          const double vrp = v[r * n + p];
          const double vrq = v[r * n + q];
          v[r * n + p] = c * vrp - s * vrq;
          v[r * n + q] = s * vrp + c * vrq;
        }
      }
    }
  }
  std::size_t top = 0;
  for (std::size_t i = 1; i < n; ++i) {
    if (at(i, i) > at(top, top)) top = i;
  }
  std::vector<double> e(n, 0.0);
  std::size_t largest = 0;
  for (std::size_t r = 0; r < n; ++r) {
    e[r] = v[r * n + top];
    if (std::fabs(e[r]) > std::fabs(e[largest])) largest = r;
  }
  // One sign for the same matrix, whatever the rotations did.
  if (e[largest] < 0.0) {
    for (double& x : e) x = -x;
  }
  return e;
}

}  // namespace

void PrincipalKeys(const std::vector<double>& probs, int k, std::vector<double>& keys) {
  const std::size_t m = keys.size();
  const auto kk = static_cast<std::size_t>(k);
  std::vector<double> totals(m, 0.0);
  std::vector<double> mean(kk, 0.0);
  double weight = 0.0;
  for (std::size_t i = 0; i < m; ++i) {
    const double* p = probs.data() + i * kk;
    for (std::size_t j = 0; j < kk; ++j) totals[i] += p[j];
    if (!(totals[i] > 0.0)) continue;
    weight += totals[i];
    for (std::size_t j = 0; j < kk; ++j) mean[j] += p[j];
  }
  std::fill(keys.begin(), keys.end(), 0.0);
  if (!(weight > 0.0)) return;
  for (double& x : mean) x /= weight;
  // Weighted scatter of the distributions p_i / |p_i| about their mean.
  std::vector<double> scatter(kk * kk, 0.0);
  std::vector<double> d(kk, 0.0);
  for (std::size_t i = 0; i < m; ++i) {
    if (!(totals[i] > 0.0)) continue;
    const double* p = probs.data() + i * kk;
    for (std::size_t j = 0; j < kk; ++j) d[j] = p[j] / totals[i] - mean[j];
    for (std::size_t r = 0; r < kk; ++r) {
      for (std::size_t c = 0; c < kk; ++c) scatter[r * kk + c] += totals[i] * d[r] * d[c];
    }
  }
  const std::vector<double> axis = LeadingEigenvector(scatter, k);
  for (std::size_t i = 0; i < m; ++i) {
    if (!(totals[i] > 0.0)) continue;
    const double* p = probs.data() + i * kk;
    double key = 0.0;
    for (std::size_t j = 0; j < kk; ++j) key += axis[j] * (p[j] / totals[i]);
    keys[i] = std::isfinite(key) ? key : 0.0;
  }
}

}  // namespace cart_800
