// Classification split scores straight from the definitions of the impurity
// measures, from the class weights on each side of a two-way split; nothing
// incremental, so the engines and searches have something independent to
// agree with.
#ifndef CARTREE_TESTS_CART_SEARCH_REFERENCE_H
#define CARTREE_TESTS_CART_SEARCH_REFERENCE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "cartree/missing.h"
#include "cartree/node.h"
#include "cartree/split_rule.h"
#include "model/split_rule_imp.h"

namespace cartree_test {

// Impurity kinds of the scores below.
constexpr int kGini = 0;
constexpr int kTwoing = 1;
constexpr int kOrderedTwoing = 2;

// The class probabilities of weights w: prior times the share of the class's
// learning total; 0 for a class with no prior or no learning weight.
inline std::vector<double> ClassProbs(const std::vector<double>& priors,
                                      const std::vector<double>& totals,
                                      const std::vector<double>& w) {
  std::vector<double> p(w.size(), 0.0);
  for (std::size_t j = 0; j < w.size(); ++j) {
    if (priors[j] > 0.0 && totals[j] > 0.0) p[j] = priors[j] * w[j] / totals[j];
  }
  return p;
}

inline double SumOf(const std::vector<double>& p) {
  double s = 0.0;
  for (double x : p) s += x;
  return s;
}

// Gini impurity of probabilities p; with `costs` (k by k, row the true
// class) the cost-weighted form, otherwise unit costs.
inline double GiniOf(const std::vector<double>& p, const std::vector<double>& costs) {
  const double total = SumOf(p);
  if (total <= 0.0) return 0.0;
  const std::size_t k = p.size();
  double g = costs.empty() ? 1.0 : 0.0;
  for (std::size_t i = 0; i < k; ++i) {
    for (std::size_t j = 0; j < k; ++j) {
      const double qi = p[i] / total, qj = p[j] / total;
      if (costs.empty()) {
        if (i == j) g -= qi * qj;
      } else if (i != j) {
        g += costs[i * k + j] * qi * qj;
      }
    }
  }
  return g;
}

// The score of sending class weights wl left and wr right: the decrease in
// Gini, or the twoing or ordered twoing criterion; 0 when a side has no
// probability.
inline double SplitScoreOf(int kind, const std::vector<double>& priors,
                           const std::vector<double>& totals, const std::vector<double>& costs,
                           const std::vector<double>& wl, const std::vector<double>& wr) {
  const std::vector<double> l = ClassProbs(priors, totals, wl);
  const std::vector<double> r = ClassProbs(priors, totals, wr);
  const double pl = SumOf(l), pr = SumOf(r), p = pl + pr;
  if (pl < 1e-10 || pr < 1e-10) return 0.0;
  if (kind == kGini) {
    std::vector<double> node(l.size());
    for (std::size_t j = 0; j < l.size(); ++j) node[j] = l[j] + r[j];
    return p * GiniOf(node, costs) - pl * GiniOf(l, costs) - pr * GiniOf(r, costs);
  }
  double s = 0.0, running = 0.0, m = 0.0;
  for (std::size_t j = 0; j < l.size(); ++j) {
    const double d = l[j] / pl - r[j] / pr;
    s += std::fabs(d);
    running += d;
    m = std::max(m, std::fabs(running));
  }
  const double x = kind == kTwoing ? s : m;
  return pl * pr * x * x / p;
}

// The same scores with the priors, learning totals, costs and kind held
// together.
struct ClassScore {
  std::vector<double> priors, totals, costs;  // costs empty: unit costs
  int kind = kGini;

  std::vector<double> Probs(const std::vector<double>& w) const {
    return ClassProbs(priors, totals, w);
  }
  static double Sum(const std::vector<double>& p) { return SumOf(p); }
  double Gini(const std::vector<double>& p) const { return GiniOf(p, costs); }
  double Score(int scoreKind, const std::vector<double>& wl, const std::vector<double>& wr) const {
    return SplitScoreOf(scoreKind, priors, totals, costs, wl, wr);
  }
  double operator()(const std::vector<double>& wl, const std::vector<double>& wr) const {
    return Score(kind, wl, wr);
  }
  // The heavier side in probability (0 when the left is heavier) and its share.
  void Majority(const std::vector<double>& wl, const std::vector<double>& wr, int& child,
                double& share) const {
    const double pl = Sum(Probs(wl)), pr = Sum(Probs(wr));
    child = pl > pr ? 0 : 1;
    share = std::max(pl, pr) / (pl + pr);
  }
};

// ---------------------------------------------------------------------------
// Records as rows [target, x0, x1, ..., weights]: predictor v at column 1 + v.

using Rows = std::vector<std::vector<double>>;

inline bool MissingAt(const std::vector<double>& row, int v) {
  static const double missing = tree_800::SystemMissing();
  return row[static_cast<std::size_t>(1 + v)] == missing;
}

// The learning sample's class weights w(row) of class cls(row): in valid[u],
// of the rows valid on predictor u; in pair[u * predictors + v], of the rows
// valid on both u and v.
template <typename ClassOf, typename WeightOf>
void ValidClassWeights(const Rows& rows, int predictors, std::size_t classes, const ClassOf& cls,
                       const WeightOf& w, std::vector<std::vector<double>>& valid,
                       std::vector<std::vector<double>>& pair) {
  const auto p = static_cast<std::size_t>(predictors);
  valid.assign(p, std::vector<double>(classes, 0.0));
  pair.assign(p * p, std::vector<double>(classes, 0.0));
  for (const auto& r : rows) {
    for (int u = 0; u < predictors; ++u) {
      if (MissingAt(r, u)) continue;
      valid[static_cast<std::size_t>(u)][cls(r)] += w(r);
      for (int v = 0; v < predictors; ++v) {
        if (!MissingAt(r, v)) pair[static_cast<std::size_t>(u * predictors + v)][cls(r)] += w(r);
      }
    }
  }
}

// The distinct valid values of predictor v over the rows `index`, ascending.
inline std::vector<double> ValidValues(const Rows& rows, const std::vector<int>& index, int v) {
  std::vector<double> xs;
  for (int i : index) {
    const auto& row = rows[static_cast<std::size_t>(i)];
    if (!MissingAt(row, v)) xs.push_back(row[static_cast<std::size_t>(1 + v)]);
  }
  std::sort(xs.begin(), xs.end());
  xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
  return xs;
}

// The left sides of every two-group partition of `cats`, the last category
// always on the right, enumerated by counting (not in the walk's order).
template <typename T>
std::vector<std::set<T>> LeftSides(const std::vector<T>& cats) {
  std::vector<std::set<T>> out;
  const int n = static_cast<int>(cats.size()) - 1;
  for (unsigned mask = 1; mask < (1u << n); ++mask) {
    std::set<T> left;
    for (int i = 0; i < n; ++i) {
      if ((mask >> i) & 1u) left.insert(cats[static_cast<std::size_t>(i)]);
    }
    out.push_back(left);
  }
  return out;
}

// Every way of splitting the distinct values xs as a test of "goes left":
// every cut of an ordered predictor, every grouping of a nominal one (of 25
// categories at most); none when the values cannot be split.
inline std::vector<std::function<bool(double)>> SplitCandidates(bool nominal,
                                                                const std::vector<double>& xs) {
  std::vector<std::function<bool(double)>> out;
  if (xs.size() < 2) return out;
  if (!nominal) {
    if (xs.back() - xs.front() <= 1e-10) return out;
    for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
      const double cut = xs[i];
      out.push_back([cut](double x) { return x <= cut; });
    }
    return out;
  }
  if (xs.size() > 25) return out;
  for (const std::set<double>& left : LeftSides(xs)) {
    out.push_back([left](double x) { return left.count(x) != 0; });
  }
  return out;
}

// The rows of `index` of each child of a split node: the primary's branch,
// else (withSurrogates) the first surrogate that places the row, else the
// majority child.
inline std::vector<std::vector<int>> RouteToChildren(const Rows& rows, const tree_800::Node& node,
                                                     const std::vector<int>& index,
                                                     bool withSurrogates) {
  std::unique_ptr<tree_800::SplitRule> primary(node.GetSplit(0));
  std::vector<std::unique_ptr<tree_800::SplitRule>> surrogates;
  if (withSurrogates) {
    for (int i = 0; i < node.GetSurrogateCount(); ++i)
      surrogates.emplace_back(node.GetSurrogate(i));
  }
  const tree_800::SplitRuleImp& p = *primary->GetImp();
  auto x = [](const std::vector<double>& row, int v) {
    return row[static_cast<std::size_t>(1 + v)];
  };
  std::vector<std::vector<int>> parts(2);
  for (int i : index) {
    const auto& row = rows[static_cast<std::size_t>(i)];
    int b = MissingAt(row, p.GetVariable()) ? -1 : p.Route(x(row, p.GetVariable()));
    for (std::size_t s = 0; b < 0 && s < surrogates.size(); ++s) {
      const tree_800::SplitRuleImp& sr = *surrogates[s]->GetImp();
      if (!MissingAt(row, sr.GetVariable())) b = sr.Route(x(row, sr.GetVariable()));
    }
    if (b < 0) b = p.GetMajorityChild();
    if (b >= 0 && b < 2) parts[static_cast<std::size_t>(b)].push_back(i);
  }
  return parts;
}

// ---------------------------------------------------------------------------
// Checks of a grown node's split and surrogate lists against scores worked
// out directly.

constexpr int kImprovementStatistic = 257;
constexpr int kAssociationStatistic = 4098;

inline double ReferenceTolerance(double x) {
  return 1e-9 * std::max(1.0, std::fabs(x));
}

// The node's primary and competitors: one per predictor that can split it,
// the best first, at most maxCompetitors, each with the improvement
// bestSplit(v) gives its predictor and scoreOf(rule) gives its own
// partition. `ranked` gets the best improvements, highest first.
template <typename BestSplit, typename ScoreOf>
void CheckSplitList(const tree_800::Node& node, int predictors, int maxCompetitors,
                    const BestSplit& bestSplit, const ScoreOf& scoreOf,
                    std::vector<double>& ranked) {
  std::vector<double> best(static_cast<std::size_t>(predictors), -1.0);
  ranked.clear();
  for (int v = 0; v < predictors; ++v) {
    best[static_cast<std::size_t>(v)] = bestSplit(v);
    if (best[static_cast<std::size_t>(v)] >= 0.0)
      ranked.push_back(best[static_cast<std::size_t>(v)]);
  }
  std::sort(ranked.rbegin(), ranked.rend());
  const int splits = std::min(static_cast<int>(ranked.size()), maxCompetitors);
  ASSERT_EQ(node.GetSplitCount(), splits);
  for (int i = 0; i < splits; ++i) {
    std::unique_ptr<tree_800::SplitRule> rule(node.GetSplit(i));
    const tree_800::SplitRuleImp& imp = *rule->GetImp();
    const double e = imp.GetStatistic(kImprovementStatistic);
    const double want = ranked[static_cast<std::size_t>(i)];
    EXPECT_NEAR(e, want, ReferenceTolerance(want)) << "split " << i;
    EXPECT_NEAR(e, best[static_cast<std::size_t>(imp.GetVariable())], ReferenceTolerance(e))
        << "split " << i;
    EXPECT_NEAR(scoreOf(imp), e, ReferenceTolerance(e)) << "split " << i;
  }
}

// The node's surrogates: every other predictor with a positive best
// association bestSurrogate(primary, s), the best first, at most
// maxSurrogates, each with that association and, as its improvement, what
// scoreOf(rule) gives the records it places (also those the primary cannot).
template <typename BestSurrogate, typename ScoreOf>
void CheckSurrogateList(const tree_800::Node& node, int predictors, int maxSurrogates,
                        const BestSurrogate& bestSurrogate, const ScoreOf& scoreOf) {
  std::unique_ptr<tree_800::SplitRule> primary(node.GetSplit(0));
  const tree_800::SplitRuleImp& p = *primary->GetImp();
  std::vector<double> scores(static_cast<std::size_t>(predictors), -1.0);
  std::vector<double> ranked;
  for (int s = 0; s < predictors; ++s) {
    if (s == p.GetVariable()) continue;
    scores[static_cast<std::size_t>(s)] = bestSurrogate(p, s);
    if (scores[static_cast<std::size_t>(s)] > 0.0)
      ranked.push_back(scores[static_cast<std::size_t>(s)]);
  }
  std::sort(ranked.rbegin(), ranked.rend());
  // Associations within the decision tolerance of the cut-off may fall either way.
  const bool borderline = std::any_of(ranked.begin(), ranked.end(),
                                      [](double a) { return std::fabs(a - 1e-10) < 1e-9; });
  if (!borderline) {
    ASSERT_EQ(node.GetSurrogateCount(), std::min(static_cast<int>(ranked.size()), maxSurrogates));
  }
  for (int i = 0; i < node.GetSurrogateCount(); ++i) {
    std::unique_ptr<tree_800::SplitRule> rule(node.GetSurrogate(i));
    const tree_800::SplitRuleImp& sr = *rule->GetImp();
    const double association = sr.GetStatistic(kAssociationStatistic);
    if (i < static_cast<int>(ranked.size())) {
      EXPECT_NEAR(association, ranked[static_cast<std::size_t>(i)], 1e-9) << "surrogate " << i;
    }
    EXPECT_NEAR(association, scores[static_cast<std::size_t>(sr.GetVariable())], 1e-9)
        << "surrogate " << i;
    const double own = std::max(0.0, scoreOf(sr));
    EXPECT_NEAR(sr.GetStatistic(kImprovementStatistic), own, ReferenceTolerance(own))
        << "surrogate " << i;
  }
}

}  // namespace cartree_test

#endif
