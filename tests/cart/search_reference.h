// Classification split scores straight from the definitions of the impurity
// measures, from the class weights on each side of a two-way split; nothing
// incremental, so the engines and searches have something independent to
// agree with.
#ifndef CARTREE_TESTS_CART_SEARCH_REFERENCE_H
#define CARTREE_TESTS_CART_SEARCH_REFERENCE_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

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

}  // namespace cartree_test

#endif
