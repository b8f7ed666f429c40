// A brute-force reference for grown trees, classification and regression.
// Every node is checked against the records that reach it: its count and
// target summary (class counts, or the target histogram), its primary split
// and competitors (every cut of an ordered predictor and every grouping of a
// nominal one, scored directly from the definitions: the impurity measures,
// or the sums of squares), its surrogates (every cut, grouping and direction
// scored by what it agrees on with the primary), the routing of each record
// by the primary, the surrogates and the majority child, and, for a leaf,
// the stopping rule that holds.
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
  bool regression = false;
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
    fScore.priors = s.priors;
    fScore.kind = s.impurity;
    if (fS.regression) {
      fLow = fHigh = fRows.empty() ? 0.0 : fRows[0][0];
      for (const auto& r : fRows) {
        fRootWeight += W(r);
        fLow = std::min(fLow, r[0]);
        fHigh = std::max(fHigh, r[0]);
      }
    } else {
      ValidClassWeights(
          fRows, fP, K(), [this](const std::vector<double>& r) { return Cls(r); },
          [this](const std::vector<double>& r) { return W(r); }, fValid, fPair);
    }
  }

  // Checks the subtree under `node`, which the records `index` reach.
  void Check(const tree_800::Node& node, const std::vector<int>& index, int depth,
             const std::string& path) {
    SCOPED_TRACE("node " + path);
    ++fNodesChecked;
    const double n = Count(index);
    EXPECT_NEAR(node.GetCount(0), n, 1e-9);
    if (fS.regression) {
      CheckHistogram(node, index);
    } else {
      CheckClassCounts(node, index);
    }

    std::vector<double> ranked;
    const int competitors = std::max(fS.maxCompetitors, 1);
    CheckSplitList(
        node, fP, competitors, [&](int v) { return BestSplit(index, v); },
        [&](const tree_800::SplitRuleImp& rule) { return ScoreOf(index, rule); }, ranked);
    // A wrong number of splits was reported above; the rest would read past them.
    if (node.GetSplitCount() != std::min(static_cast<int>(ranked.size()), competitors)) return;

    const bool open = depth < fS.maxDepth && n >= fS.minParent && !Pure(index) && !ranked.empty() &&
                      ranked[0] >= fS.minChange;
    if (node.GetChildCount() == 0) {
      if (!open) return;
      // The only other reason to stay a leaf: the best split leaves a child too small.
      bool small = false;
      for (const auto& part : RouteToChildren(fRows, node, index, false)) {
        small = small || Count(part) < fS.minChild;
      }
      EXPECT_TRUE(small) << "an open node with a usable split was not split";
      return;
    }
    EXPECT_TRUE(open) << "a node that a stopping rule closes was split";
    CheckSurrogates(node, index);
    const std::vector<std::vector<int>> parts = RouteToChildren(fRows, node, index, true);
    ASSERT_EQ(node.GetChildCount(), 2);
    for (int c = 0; c < 2; ++c) {
      EXPECT_GE(Count(parts[static_cast<std::size_t>(c)]), fS.minChild);
      Check(*node.GetChild(c), parts[static_cast<std::size_t>(c)], depth + 1,
            path + std::to_string(c));
    }
  }

  int NodesChecked() const { return fNodesChecked; }

 private:
  std::size_t K() const { return static_cast<std::size_t>(fS.classes); }
  std::size_t Cls(const std::vector<double>& r) const { return static_cast<std::size_t>(r[0]); }
  bool Missing(const std::vector<double>& r, int v) const { return MissingAt(r, v); }
  double X(const std::vector<double>& r, int v) const { return r[static_cast<std::size_t>(1 + v)]; }
  double F(const std::vector<double>& r) const {
    return fS.frequencyWeight ? r[static_cast<std::size_t>(1 + fP)] : 1.0;
  }
  double W(const std::vector<double>& r) const {
    return F(r) * (fS.caseWeight
                       ? r[static_cast<std::size_t>(1 + fP + (fS.frequencyWeight ? 1 : 0))]
                       : 1.0);
  }
  double Count(const std::vector<int>& index) const {
    double n = 0.0;
    for (int i : index) n += F(fRows[static_cast<std::size_t>(i)]);
    return n;
  }
  bool Nominal(int v) const {
    return static_cast<std::size_t>(v) < fS.nominal.size() &&
           fS.nominal[static_cast<std::size_t>(v)];
  }

  void CheckClassCounts(const tree_800::Node& node, const std::vector<int>& index) const {
    const tree_800::ClsInfo* info = node.GetClsInfo(0);
    ASSERT_NE(info, nullptr);
    std::vector<double> counts(K(), 0.0);
    for (int i : index)
      counts[Cls(fRows[static_cast<std::size_t>(i)])] += F(fRows[static_cast<std::size_t>(i)]);
    for (int j = 0; j < fS.classes; ++j) {
      EXPECT_NEAR(info->GetClassCount(j), counts[static_cast<std::size_t>(j)], 1e-9);
    }
  }

  // The histogram: frequency weights in 10 bins over the learning sample's
  // target range.
  void CheckHistogram(const tree_800::Node& node, const std::vector<int>& index) const {
    const tree_800::RegInfo* info = node.GetRegInfo(0);
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(info->GetBinCount(), 10);
    std::vector<double> bins(10, 0.0);
    for (int i : index) {
      const double y = fRows[static_cast<std::size_t>(i)][0];
      const int b = y <= fLow || fLow == fHigh
                        ? 0
                        : (y >= fHigh ? 9 : static_cast<int>((y - fLow) / (fHigh - fLow) * 10));
      bins[static_cast<std::size_t>(std::min(b, 9))] += F(fRows[static_cast<std::size_t>(i)]);
    }
    for (int b = 0; b < 10; ++b) {
      EXPECT_NEAR(info->GetBinValue(b), bins[static_cast<std::size_t>(b)], 1e-9) << "bin " << b;
    }
  }

  // Classification: fewer than two classes with a count of 1 or more (and a
  // prior). Regression: the spread (frequency-weighted sample deviation)
  // below 1e-10, or one record or fewer.
  bool Pure(const std::vector<int>& index) const {
    if (!fS.regression) {
      std::vector<double> counts(K(), 0.0);
      for (int i : index)
        counts[Cls(fRows[static_cast<std::size_t>(i)])] += F(fRows[static_cast<std::size_t>(i)]);
      int present = 0;
      for (std::size_t j = 0; j < K(); ++j) {
        if (counts[j] >= 1.0 && fS.priors[j] > 0.0) ++present;
      }
      return present < 2;
    }
    long double n = 0, s = 0;
    for (int i : index) {
      const auto& r = fRows[static_cast<std::size_t>(i)];
      n += F(r);
      s += F(r) * r[0];
    }
    if (n <= 1) return true;
    const long double mean = s / n;
    long double ss = 0;
    for (int i : index) {
      const auto& r = fRows[static_cast<std::size_t>(i)];
      ss += F(r) * (r[0] - mean) * (r[0] - mean);
    }
    return std::sqrt(static_cast<double>(ss / (n - 1))) < 1e-10;
  }

  // Weighted sum of squared deviations of the targets of `rows` from their
  // mean, in two passes.
  long double SumOfSquares(const std::vector<const std::vector<double>*>& rows) const {
    long double w = 0, s = 0;
    for (const auto* r : rows) {
      w += W(*r);
      s += static_cast<long double>(W(*r)) * (*r)[0];
    }
    if (w <= 0) return 0;
    const long double mean = s / w;
    long double ss = 0;
    for (const auto* r : rows) ss += W(*r) * ((*r)[0] - mean) * ((*r)[0] - mean);
    return ss;
  }

  // The score of a partition of the records (side 0, side 1, others left
  // out): the impurity decrease for classification over the learning
  // sample's class weights valid on v; the least-squares decrease over
  // W_root for regression, never below 0 (rounding in the sums of squares
  // can make a zero one look so).
  double ScoreSides(const std::vector<int>& index, int v, const std::vector<int>& side) const {
    if (fS.regression) {
      std::vector<const std::vector<double>*> l, r, all;
      for (std::size_t k = 0; k < index.size(); ++k) {
        if (side[k] < 0) continue;
        const auto* row = &fRows[static_cast<std::size_t>(index[k])];
        (side[k] == 0 ? l : r).push_back(row);
        all.push_back(row);
      }
      if (l.empty() || r.empty()) return 0.0;
      return std::max(0.0,
                      static_cast<double>((SumOfSquares(all) - SumOfSquares(l) - SumOfSquares(r)) /
                                          fRootWeight));
    }
    std::vector<double> l(K(), 0.0), r(K(), 0.0);
    for (std::size_t k = 0; k < index.size(); ++k) {
      if (side[k] < 0) continue;
      const auto& row = fRows[static_cast<std::size_t>(index[k])];
      (side[k] == 0 ? l : r)[Cls(row)] += W(row);
    }
    ClassScore score = fScore;
    score.totals = fValid[static_cast<std::size_t>(v)];
    return score(l, r);
  }

  // -1 when the predictor cannot split the node.
  double BestSplit(const std::vector<int>& index, int v) const {
    if (!fS.regression) {
      std::vector<double> present(K(), 0.0);
      for (int i : index) {
        const auto& row = fRows[static_cast<std::size_t>(i)];
        if (!Missing(row, v)) present[Cls(row)] += W(row);
      }
      if (std::count_if(present.begin(), present.end(), [](double w) { return w > 0.0; }) < 2) {
        return -1.0;
      }
    }
    double best = -1.0;
    for (const auto& goesLeft : SplitCandidates(Nominal(v), ValidValues(fRows, index, v))) {
      std::vector<int> side;
      for (int i : index) {
        const auto& row = fRows[static_cast<std::size_t>(i)];
        side.push_back(Missing(row, v) ? -1 : (goesLeft(X(row, v)) ? 0 : 1));
      }
      // The searches take a decrease that rounds below 0 (categories of
      // equal class shares) as 0.
      best = std::max(best, std::max(0.0, ScoreSides(index, v, side)));
    }
    return best;
  }

  // The rule's own partition scored.
  double ScoreOf(const std::vector<int>& index, const tree_800::SplitRuleImp& rule) const {
    const int v = rule.GetVariable();
    std::vector<int> side;
    for (int i : index) {
      const auto& row = fRows[static_cast<std::size_t>(i)];
      side.push_back(Missing(row, v) ? -1 : rule.Route(X(row, v)));
    }
    return ScoreSides(index, v, side);
  }

  // What a record valid on s and on the primary's variable weighs in an
  // agreement: its prior-weighted share of the pair's class weight for
  // classification, its weight for regression.
  double AgreementWeight(const std::vector<double>& row, int s, int pv) const {
    if (fS.regression) return W(row);
    const std::vector<double>& pair = fPair[static_cast<std::size_t>(s * fP + pv)];
    const std::size_t j = Cls(row);
    return pair[j] > 0.0 ? fS.priors[j] * W(row) / pair[j] : 0.0;
  }

  // The association of a grouping of the placed records with the primary:
  // agree is the agreement weight of the records it sends where the primary
  // does, out of total.
  static double Association(double agree, double total, double f) {
    return (agree / total - f) / (1.0 - f);
  }

  // The best association predictor s reaches for the primary, over every
  // cut or grouping and both directions; -1 when it offers none.
  double BestSurrogate(const std::vector<int>& index, const tree_800::SplitRuleImp& primary,
                       int s) const {
    const int pv = primary.GetVariable();
    if (BestSplit(index, s) < 0.0) return -1.0;  // cannot split the node: never offered
    std::vector<int> placed;
    double total = 0.0;
    for (int i : index) {
      const auto& row = fRows[static_cast<std::size_t>(i)];
      if (Missing(row, s) || Missing(row, pv)) continue;
      placed.push_back(i);
      total += AgreementWeight(row, s, pv);
    }
    if (!(total > 0.0)) return -1.0;
    const double f = primary.GetMajorityShare();
    double best = -1.0;
    // The cuts lie between the values of every record valid on s, also of
    // those the primary cannot place: a cut above every placed value still
    // parts them from the others. The groupings are those of the categories
    // met with a primary branch.
    const std::vector<double> xs = ValidValues(fRows, Nominal(s) ? placed : index, s);
    for (const auto& goesLeft : SplitCandidates(Nominal(s), xs)) {
      double same = 0.0;
      for (int i : placed) {
        const auto& row = fRows[static_cast<std::size_t>(i)];
        if (goesLeft(X(row, s)) == (primary.Route(X(row, pv)) == 0)) {
          same += AgreementWeight(row, s, pv);
        }
      }
      best = std::max(best,
                      std::max(Association(same, total, f), Association(total - same, total, f)));
    }
    return best > 1e-10 ? best : -1.0;
  }

  void CheckSurrogates(const tree_800::Node& node, const std::vector<int>& index) const {
    CheckSurrogateList(
        node, fP, fS.maxSurrogates,
        [&](const tree_800::SplitRuleImp& primary, int s) {
          return BestSurrogate(index, primary, s);
        },
        [&](const tree_800::SplitRuleImp& rule) { return ScoreOf(index, rule); });
    // Each surrogate's own partition, in its own direction, reaches the
    // association it reports.
    std::unique_ptr<tree_800::SplitRule> primary(node.GetSplit(0));
    const tree_800::SplitRuleImp& p = *primary->GetImp();
    const int pv = p.GetVariable();
    for (int i = 0; i < node.GetSurrogateCount(); ++i) {
      std::unique_ptr<tree_800::SplitRule> rule(node.GetSurrogate(i));
      const tree_800::SplitRuleImp& sr = *rule->GetImp();
      const int s = sr.GetVariable();
      double agree = 0.0, total = 0.0;
      for (int r : index) {
        const auto& row = fRows[static_cast<std::size_t>(r)];
        if (Missing(row, s) || Missing(row, pv)) continue;
        const double a = AgreementWeight(row, s, pv);
        total += a;
        if ((sr.Route(X(row, s)) == 0) == (p.Route(X(row, pv)) == 0)) agree += a;
      }
      if (!(total > 0.0)) continue;
      EXPECT_NEAR(Association(agree, total, p.GetMajorityShare()),
                  sr.GetStatistic(kAssociationStatistic), 1e-9)
          << "surrogate " << i;
    }
  }

  const std::vector<std::vector<double>>& fRows;
  ReferenceSettings fS;
  int fP;
  ClassScore fScore;
  std::vector<std::vector<double>> fValid;  // per predictor: learning-sample class weights
  std::vector<std::vector<double>> fPair;   // per pair of predictors
  double fRootWeight = 0.0;                 // W_root of a regression tree
  double fLow = 0.0;                        // the learning sample's target range
  double fHigh = 0.0;
  int fNodesChecked = 0;
};

}  // namespace cartree_test

#endif
