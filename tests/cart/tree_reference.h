// A brute-force reference for grown classification trees on ordered
// predictors. Every node is checked against the records that reach it: its
// class counts, its primary split and competitors (every cut of every
// predictor scored directly from the definitions of the impurity measures),
// its surrogates with their associations, the routing of each record by the
// primary, the surrogates and the majority child, and, for a leaf, the
// stopping rule that holds.
#ifndef CARTREE_TESTS_CART_TREE_REFERENCE_H
#define CARTREE_TESTS_CART_TREE_REFERENCE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "cart/search_reference.h"
#include "cartree/missing.h"
#include "cartree/node.h"
#include "cartree/records.h"
#include "cartree/split_rule.h"
#include "cartree/summaries.h"
#include "model/o_split_rule.h"
#include "model/split_rule_imp.h"

namespace cartree_test {

// The host's records as a plain table, served one row at a time.
class TableIterator : public VxTree_800::AIterator<VxTree_800::TRecord<double>> {
 public:
  explicit TableIterator(const std::vector<std::vector<double>>* rows, int status = 0)
      : fpRows(rows), fNext(0), fStatus(status) {}
  int Next() override {
    if (fNext >= fpRows->size()) return 1;
    const std::vector<double>& row = (*fpRows)[fNext++];
    fRecord.fpData = const_cast<double*>(row.data());
    fRecord.fSize = static_cast<std::int32_t>(row.size());
    return 0;
  }
  VxTree_800::TRecord<double>* Current() override { return &fRecord; }
  int Status() override { return fStatus; }
  ~TableIterator() override {
    fRecord.fpData = nullptr;
    fRecord.fSize = 0;
  }

 private:
  const std::vector<std::vector<double>>* fpRows;
  std::size_t fNext;
  int fStatus;
  VxTree_800::TRecord<double> fRecord;
};

// What the reference needs to know of the tree's settings.
struct ReferenceSettings {
  int classes = 2;
  std::vector<bool> continuous;  // per predictor: continuous (cut at midpoints) or ordinal
  std::vector<bool> nominal;     // per predictor: split by groups of categories
  bool frequencyWeight = false;
  bool caseWeight = false;
  int impurity = 0;            // 0 Gini, 1 twoing, 2 ordered twoing
  std::vector<double> priors;  // the search priors the tree used
  int maxDepth = 5;
  double minParent = 100;
  double minChild = 50;
  double minChange = 1e-4;
  int maxCompetitors = 5;
  int maxSurrogates = 5;
};

class TreeReference {
 public:
  TreeReference(const std::vector<std::vector<double>>& rows, const ReferenceSettings& s)
      : fRows(rows), fS(s), fP(static_cast<int>(s.continuous.size())) {
    ValidClassWeights(
        fRows, fP, K(), [this](const std::vector<double>& r) { return Cls(r); },
        [this](const std::vector<double>& r) { return W(r); }, fValid, fPair);
  }

  // Checks the subtree under `node`, which the records `index` reach.
  void Check(const tree_800::Node& node, const std::vector<int>& index, int depth,
             const std::string& path) {
    SCOPED_TRACE("node " + path);
    ++fNodesChecked;
    const tree_800::ClsInfo* info = node.GetClsInfo(0);
    ASSERT_NE(info, nullptr);
    std::vector<double> counts(K(), 0.0);
    double total = 0.0;
    for (int i : index) {
      counts[Cls(fRows[i])] += F(fRows[i]);
      total += F(fRows[i]);
    }
    EXPECT_NEAR(node.GetCount(0), total, 1e-9);
    for (int j = 0; j < fS.classes; ++j) EXPECT_NEAR(info->GetClassCount(j), counts[j], 1e-9);

    // Every predictor's best split of this node, scored directly.
    std::vector<double> best(static_cast<std::size_t>(fP), -1.0);
    for (int v = 0; v < fP; ++v) best[v] = BestImprovement(index, v);
    std::vector<double> ranked;
    int nearZero = 0;
    for (double b : best) {
      if (b >= 0.0) ranked.push_back(b);
      // An improvement of 0 may come out a rounding below it, and the
      // predictor then offers nothing.
      if (b >= 0.0 && b < 1e-12) ++nearZero;
    }
    std::sort(ranked.rbegin(), ranked.rend());
    const int limit = std::max(fS.maxCompetitors, 1);
    const int most = std::min(static_cast<int>(ranked.size()), limit);
    const int least = std::min(static_cast<int>(ranked.size()) - nearZero, limit);
    ASSERT_GE(node.GetSplitCount(), least);
    ASSERT_LE(node.GetSplitCount(), most);
    for (int i = 0; i < node.GetSplitCount(); ++i) {
      std::unique_ptr<tree_800::SplitRule> rule(node.GetSplit(i));
      const tree_800::SplitRuleImp& imp = *rule->GetImp();
      const double improvement = imp.GetStatistic(257);
      EXPECT_NEAR(improvement, ranked[i], Tol(ranked[i])) << "split " << i;
      EXPECT_NEAR(improvement, best[imp.GetVariable()], Tol(improvement)) << "split " << i;
      // The rule's own partition scores what it says.
      EXPECT_NEAR(ScoreOf(index, imp), improvement, Tol(improvement)) << "split " << i;
    }

    const double pureCount = [&] {
      int present = 0;
      for (int j = 0; j < fS.classes; ++j) {
        if (counts[j] >= 1.0 && fS.priors[j] > 0.0) ++present;
      }
      return present;
    }();
    const bool open = depth < fS.maxDepth && total >= fS.minParent && pureCount >= 2 &&
                      !ranked.empty() && ranked[0] >= fS.minChange;
    if (node.GetChildCount() == 0) {
      if (!open) return;
      // The only other reason to stay a leaf: the best split leaves a child too small.
      std::vector<std::vector<int>> parts = Partition(node, index, false);
      bool small = false;
      for (const auto& part : parts) small = small || Count(part) < fS.minChild;
      EXPECT_TRUE(small) << "an open node with a usable split was not split";
      return;
    }
    EXPECT_TRUE(open) << "a node that a stopping rule closes was split";
    CheckSurrogates(node, index);
    std::vector<std::vector<int>> parts = Partition(node, index, true);
    ASSERT_EQ(static_cast<int>(parts.size()), node.GetChildCount());
    for (int c = 0; c < node.GetChildCount(); ++c) {
      EXPECT_GE(Count(parts[c]), fS.minChild);
      Check(*node.GetChild(c), parts[c], depth + 1, path + std::to_string(c));
    }
  }

  int NodesChecked() const { return fNodesChecked; }

 private:
  static constexpr double kMiss = -1.7976931348623157e308;

  std::size_t K() const { return static_cast<std::size_t>(fS.classes); }
  static double Tol(double x) { return 1e-9 * std::max(1.0, std::fabs(x)); }
  std::size_t Cls(const std::vector<double>& r) const { return static_cast<std::size_t>(r[0]); }
  bool Missing(const std::vector<double>& r, int v) const { return r[1 + v] == kMiss; }
  double X(const std::vector<double>& r, int v) const { return r[1 + v]; }
  double F(const std::vector<double>& r) const { return fS.frequencyWeight ? r[1 + fP] : 1.0; }
  double W(const std::vector<double>& r) const {
    return F(r) * (fS.caseWeight ? r[1 + fP + (fS.frequencyWeight ? 1 : 0)] : 1.0);
  }
  double Count(const std::vector<int>& index) const {
    double n = 0.0;
    for (int i : index) n += F(fRows[i]);
    return n;
  }

  // The impurity decrease of splitting class weights into wl and wr.
  double Score(const std::vector<double>& wl, const std::vector<double>& wr,
               const std::vector<double>& totals) const {
    static const std::vector<double> kUnitCosts;
    return SplitScoreOf(fS.impurity, fS.priors, totals, kUnitCosts, wl, wr);
  }

  std::vector<double> DistinctValues(const std::vector<int>& index, int v) const {
    return ValidValues(fRows, index, v);
  }

  void Sides(const std::vector<int>& index, int v, double cut, std::vector<double>& l,
             std::vector<double>& r) const {
    l.assign(K(), 0.0);
    r.assign(K(), 0.0);
    for (int i : index) {
      const auto& row = fRows[i];
      if (Missing(row, v)) continue;
      (X(row, v) <= cut ? l : r)[Cls(row)] += W(row);
    }
  }

  bool Nominal(int v) const {
    return static_cast<std::size_t>(v) < fS.nominal.size() && fS.nominal[v];
  }

  // The class weights of the records whose category of v is in `left`
  // (bits over `categories`) and of the other valid records.
  void GroupSides(const std::vector<int>& index, int v, const std::vector<double>& categories,
                  unsigned left, std::vector<double>& l, std::vector<double>& r) const {
    l.assign(K(), 0.0);
    r.assign(K(), 0.0);
    for (int i : index) {
      const auto& row = fRows[i];
      if (Missing(row, v)) continue;
      const std::size_t c = static_cast<std::size_t>(
          std::find(categories.begin(), categories.end(), X(row, v)) - categories.begin());
      if (c >= categories.size()) continue;
      (((left >> c) & 1u) != 0 ? l : r)[Cls(row)] += W(row);
    }
  }

  // -1 when the predictor cannot split the node.
  double BestImprovement(const std::vector<int>& index, int v) const {
    const std::vector<double> xs = DistinctValues(index, v);
    std::vector<double> present(K(), 0.0);
    for (int i : index) {
      if (!Missing(fRows[i], v)) present[Cls(fRows[i])] += W(fRows[i]);
    }
    int classes = 0;
    for (double w : present) classes += w > 0.0 ? 1 : 0;
    if (xs.size() < 2 || xs.back() - xs.front() <= 1e-10 || classes < 2) return -1.0;
    double best = -1.0;
    std::vector<double> l, r;
    if (Nominal(v)) {
      // Every grouping of the categories, the last one always on the right.
      for (unsigned left = 1; left < (1u << (xs.size() - 1)); ++left) {
        GroupSides(index, v, xs, left, l, r);
        best = std::max(best, Score(l, r, fValid[v]));
      }
      return best;
    }
    for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
      Sides(index, v, xs[i], l, r);
      best = std::max(best, Score(l, r, fValid[v]));
    }
    return best;
  }

  double ScoreOf(const std::vector<int>& index, const tree_800::SplitRuleImp& rule) const {
    const int v = rule.GetVariable();
    std::vector<double> l(K(), 0.0), r(K(), 0.0);
    for (int i : index) {
      const auto& row = fRows[i];
      if (Missing(row, v)) continue;
      const int b = rule.Route(X(row, v));
      if (b >= 0) (b == 0 ? l : r)[Cls(row)] += W(row);
    }
    return Score(l, r, fValid[v]);
  }

  // The records of each child: the primary's branch, else the first surrogate
  // that places the record, else the majority child.
  std::vector<std::vector<int>> Partition(const tree_800::Node& node, const std::vector<int>& index,
                                          bool withSurrogates) const {
    return RouteToChildren(fRows, node, index, withSurrogates);
  }

  // Association of the best surrogate on s for the primary, with the cut
  // differences reached in each direction; -1 when dropped.
  struct SurrogateScore {
    double association = -1.0;
    double maxD = -1.0;
    double minD = 1.0;
  };
  SurrogateScore Surrogate(const std::vector<int>& index, const tree_800::SplitRuleImp& primary,
                           int s) const {
    const int pv = primary.GetVariable();
    const std::vector<double>& pair = fPair[s * fP + pv];
    auto agreement = [&](const std::vector<double>& a) {
      double sum = 0.0;
      for (std::size_t j = 0; j < a.size(); ++j) {
        if (pair[j] > 0.0) sum += fS.priors[j] * a[j] / pair[j];
      }
      return sum;
    };
    SurrogateScore out;
    if (BestImprovement(index, s) < 0.0) return out;  // cannot split: never offered
    std::vector<double> lp(K(), 0.0), rp(K(), 0.0);
    for (int i : index) {
      const auto& row = fRows[i];
      if (Missing(row, s) || Missing(row, pv)) continue;
      (primary.Route(X(row, pv)) == 0 ? lp : rp)[Cls(row)] += W(row);
    }
    if (Nominal(s)) {
      // The categories met together with a primary branch; every grouping
      // of them with the last one on the right.
      std::vector<double> xs;
      for (int i : index) {
        if (!Missing(fRows[i], s) && !Missing(fRows[i], pv)) xs.push_back(X(fRows[i], s));
      }
      std::sort(xs.begin(), xs.end());
      xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
      if (xs.size() < 2) return out;
      for (unsigned left = 1; left < (1u << (xs.size() - 1)); ++left) {
        out.maxD = std::max(out.maxD, GroupDifference(index, primary, s, xs, left, agreement));
        out.minD = std::min(out.minD, GroupDifference(index, primary, s, xs, left, agreement));
      }
    } else {
      const std::vector<double> xs = DistinctValues(index, s);
      for (std::size_t c = 0; c + 1 < xs.size(); ++c) {
        std::vector<double> d(K(), 0.0);
        for (int i : index) {
          const auto& row = fRows[i];
          if (Missing(row, s) || Missing(row, pv) || X(row, s) > xs[c]) continue;
          d[Cls(row)] += (primary.Route(X(row, pv)) == 0 ? 1.0 : -1.0) * W(row);
        }
        const double dc = agreement(d);
        out.maxD = std::max(out.maxD, dc);
        out.minD = std::min(out.minD, dc);
      }
    }
    const double pl = agreement(lp), pr = agreement(rp);
    const double f = primary.GetMajorityShare();
    double same = pr, reverse = pl;
    if (pl + pr > 0.0) {
      same = ((pr + out.maxD) / (pl + pr) - f) / (1.0 - f);
      reverse = ((pl - out.minD) / (pl + pr) - f) / (1.0 - f);
    }
    const double a = std::max(same, reverse);
    out.association = a > 1e-10 ? a : -1.0;
    return out;
  }

  // Agreement of (left - right primary weights) over the records whose
  // category of s is in `left`.
  template <typename Agreement>
  double GroupDifference(const std::vector<int>& index, const tree_800::SplitRuleImp& primary,
                         int s, const std::vector<double>& categories, unsigned left,
                         const Agreement& agreement) const {
    const int pv = primary.GetVariable();
    std::vector<double> d(K(), 0.0);
    for (int i : index) {
      const auto& row = fRows[i];
      if (Missing(row, s) || Missing(row, pv)) continue;
      const std::size_t c = static_cast<std::size_t>(
          std::find(categories.begin(), categories.end(), X(row, s)) - categories.begin());
      if (c >= categories.size() || ((left >> c) & 1u) == 0) continue;
      d[Cls(row)] += (primary.Route(X(row, pv)) == 0 ? 1.0 : -1.0) * W(row);
    }
    return agreement(d);
  }

  void CheckSurrogates(const tree_800::Node& node, const std::vector<int>& index) const {
    std::unique_ptr<tree_800::SplitRule> primary(node.GetSplit(0));
    const tree_800::SplitRuleImp& p = *primary->GetImp();
    std::vector<SurrogateScore> scores(static_cast<std::size_t>(fP));
    std::vector<double> ranked;
    for (int s = 0; s < fP; ++s) {
      if (s == p.GetVariable()) continue;
      scores[s] = Surrogate(index, p, s);
      if (scores[s].association > 0.0) ranked.push_back(scores[s].association);
    }
    std::sort(ranked.rbegin(), ranked.rend());
    const int expected = std::min(static_cast<int>(ranked.size()), fS.maxSurrogates);
    // Associations within the decision tolerance of the cut-off may fall either way.
    const bool borderline = std::any_of(ranked.begin(), ranked.end(),
                                        [](double a) { return std::fabs(a - 1e-10) < 1e-9; });
    if (!borderline) {
      ASSERT_EQ(node.GetSurrogateCount(), expected);
    }
    for (int i = 0; i < node.GetSurrogateCount(); ++i) {
      std::unique_ptr<tree_800::SplitRule> rule(node.GetSurrogate(i));
      const tree_800::SplitRuleImp& sr = *rule->GetImp();
      const int s = sr.GetVariable();
      const double association = sr.GetStatistic(4098);
      if (i < static_cast<int>(ranked.size())) {
        EXPECT_NEAR(association, ranked[i], 1e-9) << "surrogate " << i;
      }
      EXPECT_NEAR(association, scores[s].association, 1e-9) << "surrogate " << i;
      // The chosen partition reaches the best agreement of its direction:
      // the values sent left (same direction) or right (reverse) in the
      // ordered case; for groups, the side without the last category.
      bool same = true;
      std::vector<int> leftSide;
      const int pv = p.GetVariable();
      std::vector<double> xs;
      for (int r : index) {
        if (!Missing(fRows[r], s) && !Missing(fRows[r], pv)) xs.push_back(X(fRows[r], s));
      }
      if (xs.empty()) continue;
      const double last = *std::max_element(xs.begin(), xs.end());
      if (Nominal(s)) {
        same = sr.Route(last) == 1;
      } else {
        same = sr.Route(static_cast<const tree_800::OSplitRule&>(sr).GetFirstBound()) == 0;
      }
      const std::vector<double>& pair = fPair[s * fP + pv];
      double dc = 0.0;
      for (int r : index) {
        const auto& row = fRows[r];
        if (Missing(row, s) || Missing(row, pv)) continue;
        if (sr.Route(X(row, s)) != (same ? 0 : 1)) continue;
        const std::size_t j = Cls(row);
        if (pair[j] > 0.0) {
          dc += (p.Route(X(row, pv)) == 0 ? 1.0 : -1.0) * W(row) * fS.priors[j] / pair[j];
        }
      }
      EXPECT_NEAR(dc, same ? scores[s].maxD : scores[s].minD, 1e-9) << "surrogate " << i;
      // Its own improvement counts every record its rule places.
      const double own = std::max(0.0, ScoreOf(index, sr));
      EXPECT_NEAR(sr.GetStatistic(257), own, Tol(own)) << "surrogate " << i;
    }
  }

  const std::vector<std::vector<double>>& fRows;
  ReferenceSettings fS;
  int fP;
  std::vector<std::vector<double>> fValid;  // per predictor: learning-sample class weights
  std::vector<std::vector<double>> fPair;   // per pair of predictors
  int fNodesChecked = 0;
};

}  // namespace cartree_test

#endif
