/*
 * Fills gains tables from the leaves of a tree in three forms. BuildNodeRows evaluates each leaf
 * through an Evaluator and sorts the rows; the cumulative and percentile builders first make such
 * a sorted table with a plain spec and then walk it in order, carrying running sums. Their results
 * therefore depend on the sort order as well as on the figures. Missing values either spread
 * through a sum, by AddKnown, or are left out of a mean, depending on the column.
 */
#include "statcore/gains_rows.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "cartree/alg_settings.h"
#include "cartree/missing.h"
#include "cartree/node.h"
#include "cartree/stop_rule.h"
#include "cartree/summaries.h"
#include "foundation/tolerances.h"
#include "model/priors_imp.h"
#include "model/settings_queries.h"
#include "statcore/stat_node_imp.h"
#include "statcore/summary_functions.h"
#include "statcore/test_sample.h"

namespace statcom_800 {
namespace gains {

namespace {

using tree_800::GainsSpec;
using tree_800::Node;

using VxTree_800::kTolerance;

// Sum that turns missing once either term is.
double AddKnown(double sum, double x) {
  return IsMissing(sum) || IsMissing(x) ? tree_800::SystemMissing() : sum + x;
}

// A zero divisor gives a missing cell instead of an infinity, for instance the index when the
// root's response is 0.
double Ratio(double x, double y) {
  return IsMissing(x) || IsMissing(y) || y == 0.0 ? tree_800::SystemMissing() : x / y;
}

// The order matters beyond the listing: the sort is stable, so rows it cannot tell apart keep this
// order unless the table is reversed.
void PreOrderLeaves(const Node* node, std::vector<const Node*>& out) {
  if (node->GetChildCount() == 0) {
    out.push_back(node);
    return;
  }
  for (int i = 0; i < node->GetChildCount(); ++i) PreOrderLeaves(node->GetChild(i), out);
}

// What one leaf shows for one sample.
struct Figures {
  double count;
  double proportion;
  double categoryCount;
  double categoryRatio;
  double response;
  double expense;
};

// The per-node formulas for one sample of one tree.
class Evaluator {
 public:
  // Keeps a reference to spec and pointers into the tree and the settings, so these must outlive
  // the evaluator. Without a usable priors object the pointer stays null and the length 0.
  Evaluator(const StatNodeImp* root, const tree_800::AlgSettings& settings, const GainsSpec& spec,
            int sample)
      : fpRoot(root),
        fSpec(spec),
        fSample(sample),
        fClassification(root->IsClassification()),
        fpPriors(nullptr),
        fPriorCount(0) {
    const tree_800::Priors* priors = tree_800::PriorsOf(settings);
    const auto* imp = dynamic_cast<const tree_800::PriorsImp*>(priors);
    if (imp != nullptr) {
      const int set = sample == 0 ? 1 : 3;
      fpPriors = imp->GetSet(set);
      fPriorCount = imp->GetSetLength(set);
    }
  }

  bool TargetMode() const { return fClassification && fSpec.GetTargetCategory() >= 0; }

  // A class beyond the stored priors counts as having prior 0.
  double Prior(int j) const {
    return fpPriors != nullptr && j >= 0 && j < fPriorCount ? fpPriors[j] : 0.0;
  }

  // Target mode: the prior of the target category; otherwise the root's
  // average profit.
  double Reference() const {
    return TargetMode() ? Prior(fSpec.GetTargetCategory()) : Response(fpRoot);
  }

  double RootCategoryCount() const {
    const tree_800::ClsInfo* rootInfo = fpRoot->GetClsInfo(fSample);
    return rootInfo == nullptr ? 0.0 : rootInfo->GetClassCount(fSpec.GetTargetCategory());
  }

  // Target mode: p(k | t) x profit_k; classification: sum_j p(j | t)
  // profit_j; regression: the node's mean.
  double Response(const Node* node) const { return Weighted(node, true); }
  // sum_j p(j | t) expense_j (classification only).
  double Expense(const Node* node) const { return Weighted(node, false); }

  // Fields that do not apply stay missing: the category figures outside target mode, and the
  // expense in target mode and for regression.
  Figures Evaluate(const Node* node) const {
    const double missing = tree_800::SystemMissing();
    Figures f{node->GetCount(fSample),
              node->GetProportion(fSample),
              missing,
              missing,
              Response(node),
              missing};
    if (TargetMode()) {
      const tree_800::ClsInfo* info = node->GetClsInfo(fSample);
      const tree_800::ClsInfo* rootInfo = fpRoot->GetClsInfo(fSample);
      const int k = fSpec.GetTargetCategory();
      if (info != nullptr && rootInfo != nullptr) {
        f.categoryCount = info->GetClassCount(k);
        f.categoryRatio = CountRatio(*info, *rootInfo, k);
      }
    } else if (fClassification) {
      f.expense = Expense(node);
    }
    return f;
  }

 private:
  // Shared by Response and Expense, which differ in the factor taken from the spec. One missing
  // class probability makes the whole sum missing, since a partial sum would pass for a complete
  // average.
  double Weighted(const Node* node, bool profit) const {
    const double missing = tree_800::SystemMissing();
    if (!fClassification) {
      if (!profit) return missing;
      const tree_800::RegInfo* info = node->GetRegInfo(fSample);
      return info == nullptr ? missing : info->GetMean();
    }
    const tree_800::ClsInfo* info = node->GetClsInfo(fSample);
    const tree_800::ClsInfo* rootInfo = fpRoot->GetClsInfo(fSample);
    if (info == nullptr || rootInfo == nullptr) return missing;
    if (TargetMode()) {
      const int k = fSpec.GetTargetCategory();
      double p = ClassProbabilityWithPriors(*info, *rootInfo, fpPriors, fPriorCount, k);
      if (IsMissing(p)) return missing;
      return p * (profit ? fSpec.GetProfit(k) : fSpec.GetExpense(k));
    }
    double sum = 0.0;
    for (int j = 0; j < rootInfo->GetClassNumber(); ++j) {
      double p = ClassProbabilityWithPriors(*info, *rootInfo, fpPriors, fPriorCount, j);
      if (IsMissing(p)) return missing;
      // Probabilities 0.7 and 0.3 with profits 10 and -5 add up to 7 - 1.5 = 5.5.
      sum += p * (profit ? fSpec.GetProfit(j) : fSpec.GetExpense(j));
    }
    return sum;
  }

  const StatNodeImp* fpRoot;
  const GainsSpec& fSpec;
  int fSample;
  bool fClassification;
  const double* fpPriors;
  int fPriorCount;
};

// x comes before y when it is larger by more than kTolerance; within kTolerance the
// tie key decides the same way.
bool Before(const GainsImp::Row& x, const GainsImp::Row& y, int sortAt, int tieAt) {
  const double a = x.fValues[static_cast<std::size_t>(sortAt)];
  const double b = y.fValues[static_cast<std::size_t>(sortAt)];
  if (a - kTolerance > b) return true;
  if (b - kTolerance > a) return false;
  return x.fValues[static_cast<std::size_t>(tieAt)] - kTolerance >
         y.fValues[static_cast<std::size_t>(tieAt)];
}

// A stable merge sort. The tolerance makes the order intransitive near ties,
// which the standard sorts do not allow; merging needs no transitivity to
// stay within the array.
void SortRows(std::vector<GainsImp::Row>& rows, int sortAt, int tieAt) {
  std::vector<GainsImp::Row> buffer(rows.size());
  // Sorted runs double in length with each pass. Five rows take passes of width 1, 2 and 4; in the
  // last one a run of four meets a run of one.
  for (std::size_t width = 1; width < rows.size(); width *= 2) {
    for (std::size_t lo = 0; lo < rows.size(); lo += 2 * width) {
      std::size_t mid = std::min(lo + width, rows.size());
      std::size_t hi = std::min(lo + 2 * width, rows.size());
      std::size_t i = lo;
      std::size_t j = mid;
      std::size_t k = lo;
      while (i < mid && j < hi) {
        // The right-hand row goes first only if it clearly comes before the left one. On a tie the
        // left row is taken, which keeps the sort stable.
        if (Before(rows[j], rows[i], sortAt, tieAt)) {
          buffer[k++] = std::move(rows[j++]);
        } else {
          buffer[k++] = std::move(rows[i++]);
        }
      }
      while (i < mid) buffer[k++] = std::move(rows[i++]);
      while (j < hi) buffer[k++] = std::move(rows[j++]);
    }
    // The merged rows lie in the buffer and those in rows have been moved from, so the two must
    // change places before the next pass.
    rows.swap(buffer);
  }
}

// A position of -1 marks a column the table lacks, so builders can write every figure without
// asking which layout is in use.
void Put(GainsImp::Row& row, int position, double value) {
  if (position >= 0) row.fValues[static_cast<std::size_t>(position)] = value;
}

}  // namespace

// The sorted node-by-node rows for spec (flags ignored).
void BuildNodeRows(GainsImp& table, const StatNodeImp* root, const tree_800::AlgSettings& settings,
                   const GainsSpec& spec, int sample) {
  const Evaluator eval(root, settings, spec, sample);
  const bool withReference = table.GetReferenceCells() > 0;
  // The reference cells need learning-sample figures even though the rest of the row comes from
  // the test sample, hence a second evaluator.
  const Evaluator learning(root, settings, spec, 0);
  const double rootResponse = eval.Response(root);
  std::vector<const Node*> leaves;
  PreOrderLeaves(root, leaves);
  for (const Node* leaf : leaves) {
    GainsImp::Row& row = table.AddRow();
    row.AddNode(leaf);
    const Figures f = eval.Evaluate(leaf);
    Put(row, table.GetPosition(GainsImp::kNodeCount), f.count);
    Put(row, table.GetPosition(GainsImp::kNodeShare), f.proportion);
    Put(row, table.GetPosition(GainsImp::kResponse), f.response);
    Put(row, table.GetPosition(GainsImp::kIndex), Ratio(f.response, rootResponse));
    Put(row, table.GetPosition(GainsImp::kCategoryCount), f.categoryCount);
    Put(row, table.GetPosition(GainsImp::kCategoryShare), f.categoryRatio);
    Put(row, table.GetPosition(GainsImp::kExpense), f.expense);
    if (withReference) {
      Put(row, 0, learning.Response(leaf));
      Put(row, 1, leaf->GetCount(0));
    }
  }
  // With reference cells, leaves are ranked by learning response and then learning count, so the
  // test figures appear in the order the learning sample set. Otherwise the table's own response
  // and count decide.
  const int sortAt = withReference ? 0 : table.GetPosition(GainsImp::kResponse);
  const int tieAt = withReference ? 1 : table.GetPosition(GainsImp::kNodeCount);
  SortRows(table.GetRows(), sortAt, tieAt);
  // The sort puts the largest response first. Reversing it for ascending order turns ties round
  // too, so among equal responses the smaller count comes first.
  if (spec.GetDescending() == 0) {
    std::vector<GainsImp::Row>& rows = table.GetRows();
    std::reverse(rows.begin(), rows.end());
  }
}

void BuildCumulativeRows(GainsImp& table, const StatNodeImp* root,
                         const tree_800::AlgSettings& settings, const GainsSpec& spec, int sample) {
  // The flags are cleared in a copy, because the source table needs a count and a share for each
  // leaf whatever layout the result has. The sample and test-only settings stay, and with them the
  // choice of sort key.
  GainsSpec plain(spec);
  plain.SetCumulative(false);
  plain.SetPercentiles(false);
  GainsImp nodes(plain, root->IsClassification());
  BuildNodeRows(nodes, root, settings, plain, sample);
  const Evaluator eval(root, settings, spec, sample);
  const double c = eval.Reference();
  const double missing = tree_800::SystemMissing();
  double count = 0.0;
  double s = 0.0;
  double categoryCount = 0.0;
  double categoryRatio = 0.0;
  double mean = 0.0;
  double expense = 0.0;
  for (const GainsImp::Row& from : nodes.GetRows()) {
    GainsImp::Row& row = table.AddRow();
    row.AddNode(from.fNodes.front());
    const double proportion = At(from, nodes.GetPosition(GainsImp::kNodeShare));
    // Once a leaf's count or proportion is missing, this running sum stays missing for the rows
    // that follow.
    count = AddKnown(count, At(from, nodes.GetPosition(GainsImp::kNodeCount)));
    s = AddKnown(s, proportion);
    // A leaf without a proportion or a response has no weight in the means.
    if (!IsMissing(s) && s > 0.0 && !IsMissing(proportion)) {
      const double response = At(from, nodes.GetPosition(GainsImp::kResponse));
      // Updates a weighted mean in place. Responses 0.8 and 0.2 with proportions 0.25 and 0.75
      // give 0.8 first, then 0.8 + (0.2 - 0.8) * 0.75 / 1 = 0.35. s must already include this
      // leaf's proportion.
      if (!IsMissing(response)) mean += (response - mean) * proportion / s;
      const double e = At(from, nodes.GetPosition(GainsImp::kExpense));
      if (!IsMissing(e)) expense += (e - expense) * proportion / s;
    }
    Put(row, table.GetPosition(GainsImp::kNodeCount), count);
    Put(row, table.GetPosition(GainsImp::kNodeShare), s);
    Put(row, table.GetPosition(GainsImp::kResponse), mean);
    Put(row, table.GetPosition(GainsImp::kIndex), Ratio(mean, c));
    if (eval.TargetMode()) {
      categoryCount =
          AddKnown(categoryCount, At(from, nodes.GetPosition(GainsImp::kCategoryCount)));
      categoryRatio =
          AddKnown(categoryRatio, At(from, nodes.GetPosition(GainsImp::kCategoryShare)));
      Put(row, table.GetPosition(GainsImp::kCategoryCount), categoryCount);
      Put(row, table.GetPosition(GainsImp::kCategoryShare), categoryRatio);
    } else {
      Put(row, table.GetPosition(GainsImp::kExpense), root->IsClassification() ? expense : missing);
    }
  }
}

double Known(double x) {
  return IsMissing(x) ? 0.0 : x;
}

// Walks the sorted leaves once, since the percentile ends do not decrease. Each row combines the
// leaves fully passed with the part of the current leaf that lies before the percentile's end.
void BuildPercentileRows(GainsImp& table, const StatNodeImp* root,
                         const tree_800::AlgSettings& settings, const GainsSpec& spec, int sample) {
  GainsSpec plain(spec);
  plain.SetCumulative(false);
  plain.SetPercentiles(false);
  GainsImp nodes(plain, root->IsClassification());
  BuildNodeRows(nodes, root, settings, plain, sample);
  const std::vector<GainsImp::Row>& rows = nodes.GetRows();
  const Evaluator eval(root, settings, spec, sample);
  const bool target = eval.TargetMode();
  const double total = Known(root->GetCount(sample));
  const double c = target ? eval.RootCategoryCount() : 0.0;
  const double d = eval.Reference();
  const int step = spec.GetPercentileStep();
  // Whole steps only: a step of 30 gives three rows, at 30, 60 and 90. A step of zero or less
  // gives an empty table.
  const int n = step > 0 ? 100 / step : 0;

  // Rows fully taken: their count u, proportion s, proportion-weighted mean
  // response g and expense o, category count t.
  double u = 0.0, s = 0.0, g = 0.0, t = 0.0, o = 0.0;
  // The current row: count m, proportion l, response h, category count e,
  // expense f. Before the first row is made current there is none.
  std::size_t current = 0;
  bool haveCurrent = false;
  double m = 0.0, l = 0.0, h = 0.0, e = 0.0, f = 0.0;
  // Counts and proportions that are missing become 0, but h and f stay missing so that the means
  // can leave them out.
  auto makeCurrent = [&](std::size_t i) {
    current = i;
    haveCurrent = true;
    const GainsImp::Row& r = rows[i];
    m = Known(At(r, nodes.GetPosition(GainsImp::kNodeCount)));
    l = Known(At(r, nodes.GetPosition(GainsImp::kNodeShare)));
    h = At(r, nodes.GetPosition(GainsImp::kResponse));
    e = Known(At(r, nodes.GetPosition(GainsImp::kCategoryCount)));
    f = At(r, nodes.GetPosition(GainsImp::kExpense));
  };
  // Moves the current leaf into the totals. s grows before the means are updated, because l / s is
  // the leaf's weight among all leaves taken so far.
  auto takeCurrent = [&]() {
    u += m;
    s += l;
    if (s > 0.0) {
      if (!IsMissing(h)) g += (h - g) * l / s;
      if (!IsMissing(f)) o += (f - o) * l / s;
    }
    t += e;
  };

  double previousEnd = 0.0;
  for (int j = 1; j <= n; ++j) {
    GainsImp::Row& row = table.AddRow();
    // step x j first: 10 / 100 x 6 x 100 would come out above 60 and move
    // into the next leaf too early.
    const double w = static_cast<double>(step) * j * total / 100.0;
    // The shown count is rounded down while w keeps its fraction for the interpolation: 10% of a
    // total of 125 shows 12 but cuts at 12.5.
    Put(row, table.GetPosition(GainsImp::kPercentileCount), std::floor(w));
    // The current row reaches into this percentile unless the last one ended
    // exactly at its end.
    if (haveCurrent && previousEnd < u + m) row.AddNode(rows[current].fNodes.front());
    // Moves on until the current leaf reaches w. The first leaf becomes current even when w is 0,
    // and the last one stays current if the leaf counts fall short of w.
    while (!rows.empty() && (!haveCurrent || u + m < w)) {
      std::size_t next = haveCurrent ? current + 1 : 0;
      if (next >= rows.size()) break;
      // The old leaf must be added to the totals before makeCurrent overwrites its figures.
      if (haveCurrent) takeCurrent();
      makeCurrent(next);
      row.AddNode(rows[current].fNodes.front());
    }
    // Covers a row that the steps above left without a leaf; AddNode drops the repeat otherwise.
    if (haveCurrent) row.AddNode(rows[current].fNodes.front());
    // P is the proportion up to w, taking the leaf as evenly spread. Say w is 40, the leaves
    // passed have u 30, s 0.15 and g 0.8, and the current leaf has m 50, l 0.25 and h 0.4. Then P
    // = 0.15 + 10 * 0.25 / 50 = 0.2 and D = 0.8 - 0.4 * 0.05 / 0.2 = 0.7.
    const double P = m > 0.0 ? s + (w - u) * l / m : s;
    // A current leaf without a response takes the mean so far, which leaves D equal to g.
    const double hh = IsMissing(h) ? g : h;
    const double D = P > 0.0 ? g + (hh - g) * (P - s) / P : g;
    Put(row, table.GetPosition(GainsImp::kResponse), D);
    Put(row, table.GetPosition(GainsImp::kIndex), Ratio(D, d));
    if (target) {
      // The category count is cut in the same ratio: 10 of the leaf's 50 units bring 4 of its 20
      // category units.
      const double E = m > 0.0 ? t + (w - u) * e / m : t;
      Put(row, table.GetPosition(GainsImp::kCategoryCount), E);
      Put(row, table.GetPosition(GainsImp::kCategoryShare), Ratio(E, c));
    } else if (root->IsClassification()) {
      const double ff = IsMissing(f) ? o : f;
      // The same weighting as for D, written as two parts: the current leaf's expense weighs (P -
      // s) / P and the earlier mean s / P. An empty stretch shows 0.
      Put(row, table.GetPosition(GainsImp::kExpense),
          w > 0.0 && P > 0.0 ? (P - s) * ff / P + o * s / P : 0.0);
    }
    // The next row compares this end with the current leaf's end to decide whether that leaf still
    // reaches into it.
    previousEnd = w;
  }
}

}  // namespace gains
}  // namespace statcom_800
