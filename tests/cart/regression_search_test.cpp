/*
 * Checks how regression split searches score a node, first on hand-worked figures and then on
 * random records against brute force. Node holds the settings, root summary and views a predictor
 * needs, and drives it through the passes in the order it expects: begin, feed, take the result,
 * end. Direct scores a candidate split from plain sums of squares, so the expected numbers share
 * no code with the search. The random tests enumerate the possible cuts or groupings, remember the
 * best and second-best scores, and compare the chosen split only when the two are clearly apart.
 * The nested grown namespace grows whole trees from random tables and hands them to TreeReference
 * for checking.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cart/moments.h"
#include "cart/reg_cat_predictor.h"
#include "cart/reg_ord_predictor.h"
#include "cart/search_reference.h"
#include "cart/tree_reference.h"
#include "cartree/alg_settings.h"
#include "cartree/core_settings.h"
#include "cartree/environment.h"
#include "cartree/factory.h"
#include "cartree/missing.h"
#include "cartree/node.h"
#include "cartree/split_rule.h"
#include "cartree/status.h"
#include "cartree/stop_rule.h"
#include "cartree/tree_algorithm.h"
#include "cartree/variable_settings.h"
#include "foundation/growth_threads.h"
#include "foundation/scratch_dir.h"
#include "model/n_split_rule.h"
#include "model/o_split_rule.h"
#include "model/reg_info_imp.h"
#include "statcore/stat_reg_info_imp.h"
#include "storage/observation.h"
#include "storage/view_template.h"

namespace cart_800 {
namespace {

using statcom_800::StatPredictor;
using Bit = StatPredictor::Bit;
// Marks a missing value in both x and y. The tests find it with ==, and Make gives the same value
// to the predictor, so both sides must agree on it.
const double kMiss = tree_800::SystemMissing();
// Keys passed to GetStatistic: this one reads a rule's improvement, the next its association with
// the primary split.
constexpr int kImprovement = 257;
constexpr int kAssociation = 4098;

// The allowance is relative, with a small absolute part so that an expected 0 still leaves room
// for rounding. For want = 4 the difference may be about 4e-12, for want = 0 it may be 1e-15.
bool Near(double got, double want) {
  return std::fabs(got - want) <= 1e-12 * std::fabs(want) + 1e-15;
}

TEST(Moments, AddMergeAndScoreByHand) {
  Moments t;
  // The arguments are target, frequency weight and case weight. The two weights multiply, so the
  // next call adds 2 * 1.5 = 3 and the mean becomes (1 * 1 + 3 * 4) / 4 = 13/4.
  t.Add(1.0, 1.0, 1.0);
  t.Add(4.0, 2.0, 1.5);  // weight 3
  EXPECT_EQ(t.Weight(), 4.0);
  EXPECT_EQ(t.Mean(), 13.0 / 4.0);
  EXPECT_EQ(t.count, 2);

  Moments l;
  l.Add(1.0, 1.0, 1.0);
  // W_L W_R (mean_L - mean_R)^2 / (W_T scale) = 1 * 3 * 9 / (4 * 2).
  EXPECT_DOUBLE_EQ(t.Improvement(l, 2.0), 27.0 / 8.0);
  // Starts at a value that names no child, so the check below passes only if Majority writes its
  // result. The left side holds 1 of 4, so the right child wins with 3/4.
  int child = -1;
  double share = 0.0;
  t.Majority(l, child, share);
  EXPECT_EQ(child, 1);
  EXPECT_EQ(share, 0.75);

  // Taking the left side off leaves the right side.
  Moments r = t;
  // The false argument subtracts instead of adding. Weight 4 less 1 leaves 3, the mean returns to
  // 4.0, and count falls from 2 to 1.
  r.Merge(l, false);
  EXPECT_EQ(r.Weight(), 3.0);
  EXPECT_DOUBLE_EQ(r.Mean(), 4.0);
  EXPECT_EQ(r.count, 1);
  // Equal sides: ties go right.
  Moments half;
  half.Add(0.0, 2.0, 1.0);
  Moments both = half;
  both.Add(7.0, 2.0, 1.0);
  both.Majority(half, child, share);
  EXPECT_EQ(child, 1);
  EXPECT_EQ(share, 0.5);
  // Emptied: weight and mean 0; an empty side scores nothing.
  r.Merge(r, false);
  EXPECT_EQ(r.Weight(), 0.0);
  EXPECT_EQ(r.Mean(), 0.0);
  // An empty left side, then a left side equal to the whole, which empties the right. Both
  // products of weights are 0, so the score is exactly 0.
  EXPECT_EQ(t.Improvement(Moments(), 1.0), 0.0);
  EXPECT_EQ(t.Improvement(t, 1.0), 0.0);
  // A first observation of zero weight leaves no NaN behind.
  Moments z;
  // The weight is still 0 after this call, so a running mean that divides by it would be 0/0 and
  // spoil each later Add. The next record must then set the mean alone.
  z.Add(5.0, 1.0, 0.0);
  z.Add(2.0, 1.0, 1.0);
  EXPECT_EQ(z.Mean(), 2.0);
}

// The tests fill this with braces as {t, x, y, fw, cw}, so reordering the fields would silently
// change their data.
struct Rec {
  double t;  // target
  double x;  // the searched predictor (variable 0)
  double y;  // the primary split's variable (variable 1)
  double fw;
  double cw;
  double W() const { return fw * cw; }
};

// Weighted sum of squared deviations from the mean, in two passes.
long double SumOfSquares(const std::vector<const Rec*>& recs) {
  // Extended precision and a separate pass for the mean keep the reference more exact than the
  // result it judges. The random targets lie near 100 while their deviations are small, which is
  // where subtracting large squares loses digits.
  long double w = 0, s = 0;
  for (const Rec* r : recs) {
    w += r->W();
    s += static_cast<long double>(r->W()) * r->t;
  }
  // An empty side or one of zero weight contributes nothing; returning here also avoids dividing
  // by zero for the mean.
  if (w <= 0) return 0;
  const long double mean = s / w;
  long double ss = 0;
  for (const Rec* r : recs) ss += r->W() * (r->t - mean) * (r->t - mean);
  return ss;
}

long double WeightOf(const std::vector<const Rec*>& recs) {
  long double w = 0;
  for (const Rec* r : recs) w += r->W();
  return w;
}

// The least-squares decrease of splitting `all` into `left` and the rest,
// divided by the root weight, straight from the sums of squares.
struct Split {
  // Sum of squares removed by the split, divided by the root's weight and not by the node's.
  double improvement;
  // Heavier side, 0 for left and 1 for right; share is that side's part of the node's weight.
  int child;
  double share;
};
// Both sides together must hold exactly the records being split, since the total is rebuilt by
// joining them. Swapping left and right keeps the improvement but flips child, unless the weights
// tie.
Split Direct(const std::vector<const Rec*>& left, const std::vector<const Rec*>& right,
             double rootWeight) {
  std::vector<const Rec*> all = left;
  all.insert(all.end(), right.begin(), right.end());
  Split s;
  s.improvement = static_cast<double>(
      (SumOfSquares(all) - SumOfSquares(left) - SumOfSquares(right)) / rootWeight);
  const double wl = static_cast<double>(WeightOf(left));
  const double wt = static_cast<double>(WeightOf(all));
  // The left side wins only with strictly more than half. With 2 of 4 the test is 4 < 4, which
  // fails, so a tie goes right with share 1 - 2/4 = 0.5.
  s.child = wt < 2.0 * wl ? 0 : 1;
  s.share = s.child == 0 ? wl / wt : 1.0 - wl / wt;
  return s;
}

// A regression tree's objects for one node: settings with variable 0 of the
// given level and variable 1 continuous, the root's summary carrying the
// learning sample's weight, the main view and the sorted view of variable 0.
class Node {
 public:
  // rootWeight is passed apart from the records because a node usually holds only part of the
  // learning sample. Tests make it larger than the records' own weight, so a search dividing by
  // the node's weight would give a wrong improvement.
  Node(const std::vector<Rec>& recs, int level, double rootWeight) : recs_(recs) {
    std::unique_ptr<tree_800::CoreSettings> core(AlgorithmFactory::CreateCoreSettings());
    core->GetTarget()->SetMeasurementLevel(tree_800::Continuous);
    core->AddPredictor()->SetMeasurementLevel(level);
    core->AddPredictor()->SetMeasurementLevel(tree_800::Continuous);
    core->SetHasFrequencyWeight(true);
    core->SetHasCaseWeight(true);
    settings_.reset(AlgorithmFactory::CreateAlgSettings(*core));
    root_.SetExtra(tree_800::WeightSum, rootWeight);
    // The two views list the same columns and differ only in their last two arguments. Both
    // variables are in both views, so a surrogate pass can read x while the primary is routed on
    // y.
    main_.reset(new dqg_800::ViewTemplate({-1, 0, 1, 2, -2, -3}, -1, 0));
    sorted_.reset(new dqg_800::ViewTemplate({-1, 0, 1, 2, -2, -3}, 2, 1));
  }

  // The caller owns the predictor. It is handed raw pointers to settings_ and root_, which belong
  // to this Node, so the tests declare the Node first and it is destroyed last.
  template <class P>
  P* Make() {
    auto* p = new P();
    p->SetMissingValue(kMiss);
    p->Bind(0, settings_.get());
    p->SetRootSummary(&root_);
    return p;
  }

  // Plays the part of the data reader: one Observation is refilled for each record and passed to
  // Accept with the branch the primary gives it. The ID is the position in recs, so it follows the
  // order of the vector passed in.
  void Feed(StatPredictor& p, dqg_800::ViewTemplate* view, const std::vector<Rec>& recs,
            const tree_800::SplitRuleImp* primary) {
    dqg_800::Observation obs(view);
    for (std::size_t i = 0; i < recs.size(); ++i) {
      const Rec& r = recs[i];
      obs.SetID(static_cast<std::int32_t>(i));
      obs.SetTarget(r.t);
      obs.SetPredictor(r.x, 0);
      obs.SetPredictor(r.y, 1);
      obs.SetFrequencyWeight(r.fw);
      obs.SetCaseWeight(r.cw);
      // Without a primary split each record carries branch -1, the same mark as a record the
      // primary cannot place.
      p.Accept(obs, primary == nullptr ? -1 : Branch(*primary, r));
    }
  }
  // A missing y is answered here and does not reach Route. The reference loops use this same
  // function, so they and the predictor see identical branches.
  static int Branch(const tree_800::SplitRuleImp& primary, const Rec& r) {
    return r.y == kMiss ? -1 : primary.Route(r.y);
  }

  // Works on a copy, so recs_ keeps its order and the pointers from Valid still point at the same
  // records. The stable sort leaves records with equal x in their original order.
  std::vector<Rec> Sorted() const {
    std::vector<Rec> s = recs_;
    std::stable_sort(s.begin(), s.end(), [](const Rec& a, const Rec& b) { return a.x < b.x; });
    return s;
  }

  // Ordered: a tally pass, then a pass of `role` over the sorted view.
  tree_800::SplitRuleImp* Ordered(RegOrdPredictor& p, int role,
                                  tree_800::SplitRuleImp* rule = nullptr) {
    // The tally pass takes the records unsorted and without branches; the second pass needs them
    // in ascending x. Both passes are begun with the same view, role and rule.
    EXPECT_TRUE(p.BeginPass(sorted(), role, rule, false));
    Feed(p, sorted(), recs_, nullptr);
    p.EndPass(sorted());
    // The first pass must be accepted, but this one may be refused, for instance when the tally
    // found nothing to cut. The caller then gets null and can look at the predictor's state for
    // the reason.
    if (!p.BeginPass(sorted(), role, rule, false)) return nullptr;
    // A rule means two things here. For a surrogate it is the primary, whose branches go with the
    // records; for a search it is a cut to be scored as given, so no branches are passed.
    Feed(p, sorted(), Sorted(), role == Bit::RoleSurrogate ? rule : nullptr);
    // The result is taken before EndPass closes the pass, and the caller then owns it.
    tree_800::SplitRuleImp* result = p.TakeResult(sorted());
    p.EndPass(sorted());
    return result;
  }

  // Nominal: one search pass; for a surrogate a second pass follows.
  tree_800::SplitRuleImp* Nominal(RegCatPredictor& p, int role,
                                  tree_800::SplitRuleImp* rule = nullptr) {
    // Surrogate runs also begin with a plain search pass, but without the rule, because there the
    // rule is the primary split on y and not a grouping of x to score.
    if (!p.BeginPass(main(), Bit::RoleSearch, role == Bit::RoleSearch ? rule : nullptr, false)) {
      return nullptr;
    }
    Feed(p, main(), recs_, nullptr);
    tree_800::SplitRuleImp* result = p.TakeResult(main());
    p.EndPass(main());
    if (role == Bit::RoleSearch) return result;
    // A surrogate run needs the search pass only for what the predictor keeps from it. The rule it
    // returned is owned here and must be released before result is reused.
    delete result;
    // Tells the surrogate pass whether some record of the node lacks the primary's value. Such
    // records reach the predictor with branch -1.
    bool missing = false;
    for (const Rec& r : recs_) missing = missing || r.y == kMiss;
    if (!p.BeginPass(main(), Bit::RoleSurrogate, rule, missing)) return nullptr;
    Feed(p, main(), recs_, rule);
    result = p.TakeResult(main());
    p.EndPass(main());
    return result;
  }

  // The records that count in a split on x. The pointers lead into recs_ and hold as long as this
  // Node lives and recs_ is not changed.
  std::vector<const Rec*> Valid() const {
    std::vector<const Rec*> out;
    for (const Rec& r : recs_) {
      if (r.x != kMiss) out.push_back(&r);
    }
    return out;
  }

  const std::vector<Rec>& recs() const { return recs_; }
  double rootWeight() const { return root_.GetWeightedCount(); }
  dqg_800::ViewTemplate* main() { return main_.get(); }
  dqg_800::ViewTemplate* sorted() { return sorted_.get(); }

 private:
  std::vector<Rec> recs_;
  std::unique_ptr<tree_800::AlgSettings> settings_;
  statcom_800::StatRegInfoImp root_;
  std::unique_ptr<dqg_800::ViewTemplate> main_;
  std::unique_ptr<dqg_800::ViewTemplate> sorted_;
};

// Gives null when the rule is of another kind; AsNominal does the same for groupings.
const tree_800::OSplitRule* AsOrdered(const tree_800::SplitRuleImp* r) {
  return dynamic_cast<const tree_800::OSplitRule*>(r);
}
const tree_800::NSplitRule* AsNominal(const tree_800::SplitRuleImp* r) {
  return dynamic_cast<const tree_800::NSplitRule*>(r);
}

TEST(RegressionSearch, TheFigureOfFourCases) {
  // Targets 1, 1, 5, 5 at values 1..4, unit weights, W_root 4: the cut
  // between 2 and 3 gives 2 * 2 * 4^2 / (4 * 4) = 4.
  const double cuts[] = {2.5, 2.0};
  // One split, two ways to report it: a continuous variable is cut at the midpoint (2 + 3) / 2 =
  // 2.5, an ordinal one at the highest value that goes left, 2.
  const int levels[] = {tree_800::Continuous, tree_800::Ordinal};
  for (int i = 0; i < 2; ++i) {
    Node node({{1, 1, 0, 1, 1}, {1, 2, 0, 1, 1}, {5, 3, 0, 1, 1}, {5, 4, 0, 1, 1}}, levels[i], 4.0);
    std::unique_ptr<RegOrdPredictor> p(node.Make<RegOrdPredictor>());
    std::unique_ptr<tree_800::SplitRuleImp> rule(node.Ordered(*p, Bit::RoleSearch));
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(rule->GetStatistic(kImprovement), 4.0);
    EXPECT_EQ(AsOrdered(rule.get())->GetFirstBound(), cuts[i]);
    EXPECT_EQ(rule->GetMajorityChild(), 1);  // equal sides: ties go right
    EXPECT_EQ(rule->GetMajorityShare(), 0.5);
  }
}

TEST(RegressionSearch, EqualCutsGoToTheLowestAndEqualGroupingsToTheFirstMet) {
  // Targets 0, 2, 1, 1: cutting off the first or the last record scores the
  // same (4/3 with W_root 1) as grouping category 1 alone or category 0 alone.
  const std::vector<Rec> recs = {{0, 0, 0, 1, 1}, {1, 2, 0, 2, 1}, {2, 1, 0, 1, 1}};
  Node ordered({{0, 1, 0, 1, 1}, {1, 2, 0, 1, 1}, {1, 3, 0, 1, 1}, {2, 4, 0, 1, 1}},
               tree_800::Continuous, 1.0);
  std::unique_ptr<RegOrdPredictor> o(ordered.Make<RegOrdPredictor>());
  std::unique_ptr<tree_800::SplitRuleImp> cut(ordered.Ordered(*o, Bit::RoleSearch));
  ASSERT_NE(cut, nullptr);
  // Cutting off the first record gives 1 * 3 * (4/3)^2 / 4 = 4/3, and cutting off the last gives
  // the same. The middle cut gives only 2 * 2 * 1^2 / 4 = 1. Of the two equal cuts the lower,
  // between 1 and 2, must win.
  EXPECT_EQ(AsOrdered(cut.get())->GetFirstBound(), 1.5);
  EXPECT_DOUBLE_EQ(cut->GetStatistic(kImprovement), 4.0 / 3.0);

  // Category a = 0 (target 0), b = 1 (target 2), c = 2 (target 1, weight 2):
  // {b} and {a} tie; {b} comes first.
  Node nominal(recs, tree_800::Nominal, 1.0);
  std::unique_ptr<RegCatPredictor> c(nominal.Make<RegCatPredictor>());
  std::unique_ptr<tree_800::SplitRuleImp> group(nominal.Nominal(*c, Bit::RoleSearch));
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->GetStatistic(kImprovement), 4.0 / 3.0);
  // Indexed by category code: category 1 goes left alone and categories 0 and 2 go right. Setting
  // category 0 apart would score the same 1 * 3 * (4/3)^2 / 4.
  const int expected[] = {1, 0, 1};
  for (int k = 0; k < 3; ++k) EXPECT_EQ(AsNominal(group.get())->GetCategoryChild(k), expected[k]);
}

// Random node data: targets with a level per value of x, a primary variable
// y leaning on x, missing values of both, and fractional weights.
std::vector<Rec> RandomRecs(std::mt19937& gen, bool nominal) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // These are exact in binary, and so are their products with the whole frequency weights. Sums of
  // weights therefore do not depend on the order in which they are added.
  const double cws[] = {0.5, 1.0, 1.5, 2.25};
  // At most 7 categories keeps full enumeration cheap: 2^6 - 1 = 63 ways to form two groups.
  const int values = nominal ? std::uniform_int_distribution<int>(2, 7)(gen)
                             : std::uniform_int_distribution<int>(2, 12)(gen);
  std::vector<double> level;
  std::vector<int> codes;
  for (int v = 0; v < values; ++v) {
    level.push_back(std::floor(unit(gen) * 10.0));
    // Nominal codes are 2v or 2v + 1, so they have gaps and stay at or below 13. The tests that
    // look at codes 0 to 15 rely on that limit.
    codes.push_back(nominal ? v * 2 + (unit(gen) < 0.5 ? 1 : 0) : v);
  }
  const int n = std::uniform_int_distribution<int>(values, 40)(gen);
  std::vector<Rec> recs;
  for (int i = 0; i < n; ++i) {
    // The first records take each value once, so a value drops out only if it is then made
    // missing; the rest are drawn at random.
    const int v = i < values ? i : static_cast<int>(unit(gen) * values);
    Rec r;
    r.x = unit(gen) < 0.1 ? kMiss : codes[static_cast<std::size_t>(v)];
    // A whole-number level per value plus noise from 0 to 1.75 in quarter steps. The offset of 100
    // makes the squares large beside the deviations, so a search that loses digits would miss the
    // tolerance of Near.
    r.t = level[static_cast<std::size_t>(v)] + std::floor(unit(gen) * 8.0) * 0.25 + 100.0;
    // y starts at v and spreads over 0.7 * values, so neighbouring values of x overlap in y. A
    // split on y can then be imitated by x, but seldom perfectly.
    r.y = unit(gen) < 0.1 ? kMiss : v + unit(gen) * values * 0.7;
    r.fw = std::uniform_int_distribution<int>(1, 3)(gen);
    r.cw = cws[std::uniform_int_distribution<int>(0, 3)(gen)];
    recs.push_back(r);
  }
  return recs;
}

// Counts records with a missing x too, unlike the weights summed over Valid.
double TotalWeight(const std::vector<Rec>& recs) {
  double w = 0.0;
  for (const Rec& r : recs) w += r.W();
  return w;
}

TEST(RegressionSearch, OrderedCutsAgreeWithEverySplitScoredDirectly) {
  std::mt19937 gen(41);
  for (int trial = 0; trial < 150; ++trial) {
    const std::vector<Rec> recs = RandomRecs(gen, false);
    const int level = trial % 2 == 0 ? tree_800::Continuous : tree_800::Ordinal;
    // The extra 7.5 makes the root heavier than the node, so only division by the root's weight
    // gives the expected improvement.
    Node node(recs, level, TotalWeight(recs) + 7.5);
    std::unique_ptr<RegOrdPredictor> p(node.Make<RegOrdPredictor>());
    std::unique_ptr<tree_800::SplitRuleImp> rule(node.Ordered(*p, Bit::RoleSearch));

    std::set<double> values;
    for (const Rec* r : node.Valid()) values.insert(r->x);
    const std::vector<double> xs(values.begin(), values.end());
    double best = -1.0, second = -1.0, bestCut = 0.0;
    Split bestSplit{};
    // Stops one short of the highest value, since a cut there would leave the right side empty.
    for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
      std::vector<const Rec*> l, r;
      for (const Rec* rec : node.Valid()) (rec->x <= xs[i] ? l : r).push_back(rec);
      const Split s = Direct(l, r, node.rootWeight());
      // Strictly greater keeps the lowest of equal cuts. A displaced best becomes second, so the
      // gap between the two shows whether the winner is clear.
      if (s.improvement > best) {
        second = best;
        best = s.improvement;
        bestSplit = s;
        bestCut = level == tree_800::Continuous ? (xs[i] + xs[i + 1]) / 2 : xs[i];
      } else {
        second = std::max(second, s.improvement);
      }
    }
    SCOPED_TRACE(testing::Message() << "trial " << trial);
    // With fewer than two distinct values there is nothing to separate: no rule comes back, and
    // the predictor must say so through NoSplit.
    if (xs.size() < 2) {
      EXPECT_EQ(rule, nullptr);
      EXPECT_TRUE(p->NoSplit());
      continue;
    }
    ASSERT_NE(rule, nullptr);
    EXPECT_TRUE(Near(rule->GetStatistic(kImprovement), best))
        << rule->GetStatistic(kImprovement) << " vs " << best;
    // When two cuts score nearly alike, rounding may decide between them, so only the improvement
    // is compared. With a single possible cut second is still -1, and the full check runs.
    if (best - second > 1e-9) {
      EXPECT_EQ(AsOrdered(rule.get())->GetFirstBound(), bestCut);
      EXPECT_EQ(rule->GetMajorityChild(), bestSplit.child);
      EXPECT_TRUE(Near(rule->GetMajorityShare(), bestSplit.share));
    }
  }
}

TEST(RegressionSearch, GivenCutIsScoredAsGiven) {
  std::mt19937 gen(43);
  for (int trial = 0; trial < 30; ++trial) {
    const std::vector<Rec> recs = RandomRecs(gen, false);
    Node node(recs, tree_800::Continuous, TotalWeight(recs));
    // Cycles through 0.5, 1.5 and 2.5, so the cut does not coincide with a value of x.
    const double cut = 0.5 + trial % 3;  // between the codes 0, 1, 2, 3
    tree_800::OSplitRule given(kMiss, 0);
    given.SetCut(cut);
    given.SetOrigin(2);
    std::unique_ptr<RegOrdPredictor> p(node.Make<RegOrdPredictor>());
    std::unique_ptr<tree_800::SplitRuleImp> rule(node.Ordered(*p, Bit::RoleSearch, &given));
    if (p->NoSplit()) continue;
    std::vector<const Rec*> l, r;
    for (const Rec* rec : node.Valid()) (rec->x <= cut ? l : r).push_back(rec);
    // The given cut can lie above every value present, for example 2.5 when x takes only 0 and 1.
    // One side is then empty and there is no split to compare.
    if (l.empty() || r.empty()) continue;
    ASSERT_NE(rule, nullptr) << trial;
    EXPECT_TRUE(Near(rule->GetStatistic(kImprovement), Direct(l, r, node.rootWeight()).improvement))
        << trial;
  }
}

TEST(RegressionSurrogate, OrderedCutsAgreeWithEveryCutAndDirectionScoredDirectly) {
  std::mt19937 gen(47);
  int found = 0;
  for (int trial = 0; trial < 150; ++trial) {
    std::vector<Rec> recs = RandomRecs(gen, false);
    // Half the trials: y runs against x, so that the reverse direction wins.
    if (trial % 2 == 1) {
      for (Rec& r : recs) {
        if (r.y != kMiss) r.y = -r.y;
      }
    }
    // The level changes every two trials and the direction of y every trial, so each level is met
    // with both directions.
    const int level = trial % 4 < 2 ? tree_800::Continuous : tree_800::Ordinal;
    Node node(recs, level, TotalWeight(recs) + 3.0);
    tree_800::OSplitRule primary(kMiss, 1);
    // The cut is mirrored together with y. In odd trials y <= -3 goes left, which is where the
    // large values of x lie, so the low ones mostly go right.
    const double primaryCut = trial % 2 == 0 ? 3.0 : -3.0;
    primary.SetCut(primaryCut);
    // Weights of the primary's two branches, taken over records that have both x and y. Together
    // they are the base for measuring agreement.
    double wl = 0.0, wr = 0.0;
    for (const Rec* r : node.Valid()) {
      const int b = Node::Branch(primary, *r);
      if (b == 0) wl += r->W();
      if (b == 1) wr += r->W();
    }
    // The share of weight placed correctly by sending every record to the heavier branch. A
    // surrogate is worth something only if it does better than this.
    const double f = std::max(wl, wr) / (wl + wr);
    primary.SetMajority(wl > wr ? 0 : 1, f);

    std::unique_ptr<RegOrdPredictor> p(node.Make<RegOrdPredictor>());
    std::unique_ptr<tree_800::SplitRuleImp> rule(node.Ordered(*p, Bit::RoleSurrogate, &primary));

    std::set<double> values;
    for (const Rec* r : node.Valid()) values.insert(r->x);
    const std::vector<double> xs(values.begin(), values.end());
    double best = -2.0, second = -2.0, bestCut = 0.0;
    bool bestSame = true;
    std::vector<const Rec*> bestLeft, bestRight;
    for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
      // For a cut at xs[i], same is the weight placed as the primary does when low values go left,
      // and reverse the weight when they go right. Each record the primary can place adds to
      // exactly one of them.
      double same = 0.0, reverse = 0.0;
      std::vector<const Rec*> l, r;
      for (const Rec* rec : node.Valid()) {
        const bool below = rec->x <= xs[i];
        (below ? l : r).push_back(rec);
        const int b = Node::Branch(primary, *rec);
        if (b < 0) continue;  // no credit from what the primary cannot place
        ((b == 0) == below ? same : reverse) += rec->W();
      }
      for (int dir = 0; dir < 2; ++dir) {
        // The part of the majority rule's error that the surrogate removes: agreement 0.9 with f =
        // 0.6 gives 0.3 / 0.4 = 0.75. If the primary sends everything one way, f is 1 and h is
        // minus infinity or NaN; neither exceeds best, so no rule is expected.
        const double h = ((dir == 0 ? same : reverse) / (wl + wr) - f) / (1.0 - f);
        if (h > best) {
          second = best;
          best = h;
          bestSame = dir == 0;
          bestCut = level == tree_800::Continuous ? (xs[i] + xs[i + 1]) / 2 : xs[i];
          bestLeft = l;
          bestRight = r;
        } else {
          second = std::max(second, h);
        }
      }
    }
    SCOPED_TRACE(testing::Message() << "trial " << trial);
    // A surrogate that does not beat the majority rule by more than 1e-10 is not returned, even
    // though cuts exist.
    if (xs.size() < 2 || best <= 1e-10) {
      EXPECT_EQ(rule, nullptr);
      continue;
    }
    ASSERT_NE(rule, nullptr);
    ++found;
    EXPECT_TRUE(Near(rule->GetStatistic(kAssociation), best))
        << rule->GetStatistic(kAssociation) << " vs " << best;
    if (best - second > 1e-9) {
      EXPECT_EQ(AsOrdered(rule.get())->GetFirstBound(), bestCut);
      // A value equal to the cut belongs to the low side, so its route reveals the direction of
      // the rule.
      EXPECT_EQ(rule->Route(bestCut), bestSame ? 0 : 1);
      // Its own improvement counts every record valid on its variable.
      const Split s = Direct(bestLeft, bestRight, node.rootWeight());
      // The difference of sums of squares can come out slightly below zero by rounding, so the
      // expected value is held at 0.
      EXPECT_TRUE(Near(rule->GetStatistic(kImprovement), std::max(0.0, s.improvement)));
      // Direct was given the low side as left. A reversed rule calls that side child 1, so the
      // index flips while the share stays.
      EXPECT_EQ(rule->GetMajorityChild(), bestSame ? s.child : 1 - s.child);
      EXPECT_TRUE(Near(rule->GetMajorityShare(), s.share));
    }
  }
  // Makes sure that enough trials produced a surrogate; otherwise the loop could pass while
  // checking little more than null results.
  EXPECT_GT(found, 50);
}

TEST(RegressionSurrogate, TiedDirectionsGoToTheReverseWhereverItsCutLies) {
  // The records of the classification tie test: x = 1..4 of equal weight,
  // the primary sending y <= 3 left. Branches L R R L: "x <= 1.5 goes left"
  // and "x <= 3.5 goes right" both agree on 3 of 4; R L L R mirrors it with
  // "x <= 1.5 goes right" and "x <= 3.5 goes left". Where the classification
  // rule keeps the direction whose cut came first, this exact tie of weights
  // goes to the reverse direction, first cut or not.
  struct Case {
    double ys[4];
    double cut;  // the reverse direction's
  };
  const Case cases[] = {{{1, 5, 6, 2}, 3.5}, {{5, 1, 2, 6}, 1.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cut);
    std::vector<Rec> recs;
    for (int i = 0; i < 4; ++i) recs.push_back({10.0 * i, 1.0 + i, c.ys[i], 1.0, 1.0});
    Node node(recs, tree_800::Continuous, 4.0);
    tree_800::OSplitRule primary(kMiss, 1);
    primary.SetCut(3.0);
    // Two of the four equal weights go each way, so f is 1/2 and the tied majority is stated as
    // right.
    primary.SetMajority(1, 0.5);
    std::unique_ptr<RegOrdPredictor> p(node.Make<RegOrdPredictor>());
    std::unique_ptr<tree_800::SplitRuleImp> rule(node.Ordered(*p, Bit::RoleSurrogate, &primary));
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(rule->GetStatistic(kAssociation), 0.5);  // (3/4 - 1/2) / (1 - 1/2)
    EXPECT_EQ(AsOrdered(rule.get())->GetFirstBound(), c.cut);
    EXPECT_EQ(rule->Route(1.0), 1);  // values at or below the cut go right
  }
}

// The left sides of every two-group partition of `cats`, the last category
// always on the right, enumerated by counting.
std::vector<std::set<int>> Partitions(const std::vector<int>& cats) {
  return cartree_test::LeftSides(cats);
}

TEST(RegressionSearch, GroupingsAgreeWithEveryPartitionScoredDirectly) {
  std::mt19937 gen(53);
  for (int trial = 0; trial < 150; ++trial) {
    const std::vector<Rec> recs = RandomRecs(gen, true);
    Node node(recs, tree_800::Nominal, TotalWeight(recs) + 2.0);
    std::unique_ptr<RegCatPredictor> p(node.Make<RegCatPredictor>());
    std::unique_ptr<tree_800::SplitRuleImp> rule(node.Nominal(*p, Bit::RoleSearch));

    std::set<int> present;
    // Categories are the codes that occur in this node, not the whole range of possible codes.
    for (const Rec* r : node.Valid()) present.insert(static_cast<int>(r->x));
    const std::vector<int> cats(present.begin(), present.end());
    double best = -1.0, second = -1.0;
    std::set<int> bestLeft;
    Split bestSplit{};
    if (cats.size() >= 2) {
      for (const std::set<int>& left : Partitions(cats)) {
        std::vector<const Rec*> l, r;
        for (const Rec* rec : node.Valid()) {
          (left.count(static_cast<int>(rec->x)) != 0 ? l : r).push_back(rec);
        }
        const Split s = Direct(l, r, node.rootWeight());
        if (s.improvement > best) {
          second = best;
          best = s.improvement;
          bestLeft = left;
          bestSplit = s;
        } else {
          second = std::max(second, s.improvement);
        }
      }
    }
    SCOPED_TRACE(testing::Message() << "trial " << trial);
    int count = 0;
    ASSERT_TRUE(p->GetValueCount(count));
    // The count covers the categories present among records with a valid x.
    EXPECT_EQ(count, static_cast<int>(present.size()));
    if (cats.size() < 2) {
      EXPECT_EQ(rule, nullptr);
      EXPECT_TRUE(p->NoSplit());
      continue;
    }
    ASSERT_NE(rule, nullptr);
    EXPECT_TRUE(Near(rule->GetStatistic(kImprovement), std::max(0.0, best)))
        << rule->GetStatistic(kImprovement) << " vs " << best;
    if (best - second > 1e-9) {
      // Covers every code RandomRecs can make, and some it cannot. A category without a record in
      // the node must be reported as -1, not sent to a default side.
      for (int c = 0; c < 16; ++c) {
        const int want = present.count(c) == 0 ? -1 : (bestLeft.count(c) != 0 ? 0 : 1);
        EXPECT_EQ(AsNominal(rule.get())->GetCategoryChild(c), want) << "category " << c;
      }
      // No flip is needed: the rule, like the enumeration, keeps the last category present on the
      // right, so child numbers mean the same on both sides.
      EXPECT_EQ(rule->GetMajorityChild(), bestSplit.child);
      EXPECT_TRUE(Near(rule->GetMajorityShare(), bestSplit.share));
    }
  }
}

TEST(RegressionSurrogate, GroupingsAgreeWithEveryGroupingAndDirectionScoredDirectly) {
  std::mt19937 gen(59);
  int found = 0;
  for (int trial = 0; trial < 150; ++trial) {
    const std::vector<Rec> recs = RandomRecs(gen, true);
    Node node(recs, tree_800::Nominal, TotalWeight(recs) + 1.0);
    tree_800::OSplitRule primary(kMiss, 1);
    primary.SetCut(2.5);
    // Categories with at least one record the primary can place. A category whose records all lack
    // y gives no evidence for either side and is left out of the grouping.
    std::set<int> listed;
    double wl = 0.0, wr = 0.0;
    for (const Rec* r : node.Valid()) {
      const int b = Node::Branch(primary, *r);
      if (b < 0) continue;
      listed.insert(static_cast<int>(r->x));
      (b == 0 ? wl : wr) += r->W();
    }
    const double f = std::max(wl, wr) / (wl + wr);
    primary.SetMajority(wl > wr ? 0 : 1, f);

    std::unique_ptr<RegCatPredictor> p(node.Make<RegCatPredictor>());
    std::unique_ptr<tree_800::SplitRuleImp> rule(node.Nominal(*p, Bit::RoleSurrogate, &primary));

    const std::vector<int> cats(listed.begin(), listed.end());
    double best = -2.0, second = -2.0;
    std::set<int> bestLeft;
    bool bestSame = true;
    if (cats.size() >= 2) {
      for (const std::set<int>& s : Partitions(cats)) {
        double agree = 0.0;  // weight the grouping reproduces going left
        for (const Rec* r : node.Valid()) {
          const int b = Node::Branch(primary, *r);
          // A record agrees when it is in the set and the primary sends it left, or outside the
          // set and the primary sends it right.
          if (b >= 0 && (s.count(static_cast<int>(r->x)) != 0) == (b == 0)) agree += r->W();
        }
        const double g = agree / (wl + wr);
        // Each placed record agrees with one direction or the other, so reversing the grouping
        // agrees on 1 - g. With g = 0.2 and f = 0.6 the two associations are -1 and 0.5.
        const double h[2] = {(g - f) / (1.0 - f), (1.0 - g - f) / (1.0 - f)};
        for (int dir = 0; dir < 2; ++dir) {
          if (h[dir] > best) {
            second = best;
            best = h[dir];
            bestLeft = s;
            bestSame = dir == 0;
          } else {
            second = std::max(second, h[dir]);
          }
        }
      }
    }
    SCOPED_TRACE(testing::Message() << "trial " << trial);
    // The predictor found nothing to group, so there is no surrogate to compare.
    if (p->NoSplit()) continue;
    if (best < 1e-10) {
      EXPECT_EQ(rule, nullptr);
      continue;
    }
    ASSERT_NE(rule, nullptr);
    ++found;
    EXPECT_TRUE(Near(rule->GetStatistic(kAssociation), best))
        << rule->GetStatistic(kAssociation) << " vs " << best;
    if (best - second > 1e-9) {
      const auto* n = AsNominal(rule.get());
      std::vector<const Rec*> l, r;
      for (int c = 0; c < 16; ++c) {
        int want = -1;
        // In the reverse direction the chosen set goes right: for a member, true == false gives
        // child 1, and for the other listed categories false == false gives child 0.
        if (listed.count(c) != 0) want = (bestLeft.count(c) != 0) == bestSame ? 0 : 1;
        EXPECT_EQ(n->GetCategoryChild(c), want) << "category " << c;
      }
      // Its own improvement counts every record of its categories, also
      // those the primary cannot place.
      for (const Rec* rec : node.Valid()) {
        // The sides are read from the rule itself, which the loop above has just checked. They
        // already carry its direction, so the majority child below is compared without the flip
        // used for ordered cuts.
        const int child = n->GetCategoryChild(static_cast<int>(rec->x));
        if (child == 0) l.push_back(rec);
        if (child == 1) r.push_back(rec);
      }
      const Split s = Direct(l, r, node.rootWeight());
      EXPECT_TRUE(Near(rule->GetStatistic(kImprovement), std::max(0.0, s.improvement)));
      EXPECT_EQ(rule->GetMajorityChild(), s.child);
      EXPECT_TRUE(Near(rule->GetMajorityShare(), s.share));
    }
  }
  EXPECT_GT(found, 50);
}

TEST(RegressionSurrogate, DirectionsWithinTheToleranceKeepTheSameAssociationButTheBetterBranches) {
  // Two categories, both sent left by the primary, weights 1/2 -+ d and
  // 1/2 +- d with d tiny: the grouping {0} going left agrees on 1/2 -+ d of
  // the weight, going right on 1/2 +- d. With f = 1/4 the two associations differ by far less
  // than the tolerance: the rule takes the same-direction association and,
  // when going right is (barely) better, the reverse branches.
  const double d = std::ldexp(1.0, -40);
  for (int sign : {1, -1}) {
    SCOPED_TRACE(sign);
    // Both weights are exact doubles that sum to exactly 1, so the association can be compared
    // with EXPECT_EQ.
    const double w0 = 0.5 - sign * d;
    Node node({{1, 0, 1.0, 1, w0}, {2, 1, 1.0, 1, 1.0 - w0}}, tree_800::Nominal, 1.0);
    tree_800::OSplitRule primary(kMiss, 1);
    primary.SetCut(1.5);
    // Both records go left, so a share taken from them would be 1 and leave 1 - f = 0. The stated
    // 0.25 is what the expected association uses, which gives about (0.5 - 0.25) / 0.75 = 1/3.
    primary.SetMajority(0, 0.25);
    std::unique_ptr<RegCatPredictor> p(node.Make<RegCatPredictor>());
    std::unique_ptr<tree_800::SplitRuleImp> rule(node.Nominal(*p, Bit::RoleSurrogate, &primary));
    ASSERT_NE(rule, nullptr);
    // {0} going left agrees on category 0's weight; category 1, right, disagrees.
    const double g = w0;
    // The same expression is expected for both signs, although for sign = 1 the reverse direction
    // is better by 2d / 0.75, about 2.4e-12. Only the branches below follow that difference.
    EXPECT_EQ(rule->GetStatistic(kAssociation), (g - 0.25) / 0.75);
    const bool reverse = sign > 0;  // g below 1/2: going right agrees better
    EXPECT_EQ(AsNominal(rule.get())->GetCategoryChild(0), reverse ? 1 : 0);
    EXPECT_EQ(AsNominal(rule.get())->GetCategoryChild(1), reverse ? 0 : 1);
  }
}

TEST(RegressionSearch, PresentCategoriesDecideWhetherThereIsASearch) {
  struct Case {
    int categories;
    bool rule;
    // Expected state after masking with the two bits tested below; other bits of the state are
    // ignored.
    std::int32_t flags;
  };
  const Case cases[] = {
      {1, false, Bit::NoSplit},
      {2, true, 0},
      {26, false, Bit::TooManyCategories},  // the default maximum is 25
  };
  for (const Case& c : cases) {
    std::vector<Rec> recs;
    // The codes are the even numbers, so 2 categories means codes 0 and 2. The limit must
    // therefore be applied to the categories present and not to the highest code.
    for (int i = 0; i < c.categories; ++i) recs.push_back({i * 1.5, 2.0 * i, 0, 1, 1});
    Node node(recs, tree_800::Nominal, 100.0);
    std::unique_ptr<RegCatPredictor> p(node.Make<RegCatPredictor>());
    std::unique_ptr<tree_800::SplitRuleImp> rule(node.Nominal(*p, Bit::RoleSearch));
    EXPECT_EQ(rule != nullptr, c.rule) << c.categories;
    EXPECT_EQ(p->GetState() & (Bit::NoSplit | Bit::TooManyCategories), c.flags) << c.categories;
    if (c.rule) {
      EXPECT_EQ(AsNominal(rule.get())->GetCategoryChild(0), 0);
      EXPECT_EQ(AsNominal(rule.get())->GetCategoryChild(2), 1);
      // 1 * 1 * 1.5^2 / (2 * 100)
      EXPECT_DOUBLE_EQ(rule->GetStatistic(kImprovement), 2.25 / 200.0);
    }
  }
}

TEST(RegressionSearch, GivenGroupingIsScoredAsGiven) {
  std::mt19937 gen(61);
  for (int trial = 0; trial < 20; ++trial) {
    const std::vector<Rec> recs = RandomRecs(gen, true);
    Node node(recs, tree_800::Nominal, TotalWeight(recs));
    std::set<int> present;
    for (const Rec* r : node.Valid()) present.insert(static_cast<int>(r->x));
    // One category alone cannot be given to two sides.
    if (present.size() < 2) continue;
    tree_800::NSplitRule given(0, 16);
    given.SetOrigin(2);
    std::set<int> left;
    int i = 0;
    for (int c : present) {
      // Sends the present categories left and right in turn: codes 0, 3, 5 become left, right,
      // left. The increment waits for the test below, so both lines see the same parity.
      given.AssignCategory(c, i % 2);
      if (i++ % 2 == 0) left.insert(c);
    }
    std::unique_ptr<RegCatPredictor> p(node.Make<RegCatPredictor>());
    std::unique_ptr<tree_800::SplitRuleImp> rule(node.Nominal(*p, Bit::RoleSearch, &given));
    ASSERT_NE(rule, nullptr);
    std::vector<const Rec*> l, r;
    for (const Rec* rec : node.Valid()) {
      (left.count(static_cast<int>(rec->x)) != 0 ? l : r).push_back(rec);
    }
    EXPECT_TRUE(Near(rule->GetStatistic(kImprovement), Direct(l, r, node.rootWeight()).improvement))
        << trial;
  }
}

// The root's weight is the divisor of the improvement. With 0 there no rule may come back,
// although the targets 1 and 5 would otherwise give a clear split.
TEST(RegressionSearch, NoRootWeightNoSearch) {
  Node node({{1, 1, 0, 1, 1}, {5, 2, 0, 1, 1}}, tree_800::Continuous, 0.0);
  std::unique_ptr<RegOrdPredictor> p(node.Make<RegOrdPredictor>());
  EXPECT_EQ(node.Ordered(*p, Bit::RoleSearch), nullptr);
  Node nominal({{1, 1, 0, 1, 1}, {5, 2, 0, 1, 1}}, tree_800::Nominal, 0.0);
  std::unique_ptr<RegCatPredictor> c(nominal.Make<RegCatPredictor>());
  EXPECT_EQ(nominal.Nominal(*c, Bit::RoleSearch), nullptr);
}

// ---------------------------------------------------------------------------
// Whole regression trees against a brute-force reference.

namespace grown {

using Rows = std::vector<std::vector<double>>;

// Shape of one growth case. The flags fw and cw decide both whether the rows carry a weight column
// and whether the settings announce one, so the two stay in step; the other fields become stopping
// limits.
struct Setup {
  std::vector<int> levels;
  bool fw = true;
  bool cw = true;
  int depth = 4;
  int minParent = 20;
  int minChild = 5;
  double minChange = 1e-4;
};

// Targets that depend on a continuous and a nominal predictor, with noise;
// values on a grid so that ties are common; some values missing.
Rows RandomRows(std::mt19937& rng, const Setup& s, int n, double missing) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const int p = static_cast<int>(s.levels.size());
  Rows rows;
  const double effect[] = {0.0, 3.0, -2.0, 5.0, 1.0, -4.0, 2.5, 0.5};
  for (int i = 0; i < n; ++i) {
    // Column 0 is the target and predictor v sits in column 1 + v; the frequency weight and then
    // the case weight follow if the setup has them.
    std::vector<double> row(1 + p);
    double y = 0.0;
    for (int v = 0; v < p; ++v) {
      const bool nominal = s.levels[static_cast<std::size_t>(v)] == tree_800::Nominal;
      // Nominal predictors have 4 to 8 categories depending on v, and the others take the values 0
      // to 5.5 in halves.
      double x = nominal ? std::floor(unit(rng) * (4 + v % 5)) : std::floor(unit(rng) * 12.0) / 2.0;
      // Later predictors partly copy earlier ones: surrogates have something to find.
      if (v > 0 && unit(rng) < 0.4) x = std::floor(row[v]);
      // Since predictors are shifted by one column, row[v] in the line above is the value of
      // predictor v - 1, already stored in this row.
      row[1 + v] = x;
      y += nominal ? effect[static_cast<int>(x) % 8] : (x > 3.0 ? 4.0 : 0.0) * (v + 1);
    }
    row[0] = y + std::floor(unit(rng) * 8.0) * 0.5;
    // Values are blanked in a loop of their own, after the target is built. Doing it earlier would
    // let the missing marker be copied into the next predictor and into the target's formula.
    for (int v = 0; v < p; ++v) {
      if (unit(rng) < missing) row[1 + v] = kMiss;
    }
    if (s.fw) row.push_back(1.0 + std::floor(unit(rng) * 3.0));
    if (s.cw) row.push_back(0.5 + std::floor(unit(rng) * 4.0) * 0.25);
    rows.push_back(row);
  }
  return rows;
}

struct Case {
  const char* name;
  Setup setup;
  int rows;
  double missing;
};

// GoogleTest finds this overload when it prints a parameter; without it a failing case would be
// shown as raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class RegressionGrowth : public ::testing::TestWithParam<Case> {};

TEST_P(RegressionGrowth, EveryNodeMatchesItsRecords) {
  const Case& c = GetParam();
  // The seed comes from the name of the case, so each case has its own data and renaming one
  // changes it. The generator runs on across the three trials, which therefore use different
  // tables.
  std::mt19937 rng(static_cast<unsigned>(std::hash<std::string>()(c.name)));
  for (int trial = 0; trial < 3; ++trial) {
    SCOPED_TRACE(trial);
    const Rows rows = RandomRows(rng, c.setup, c.rows, c.missing);
    // Lives outside the inner block on purpose: the tree and its environment are destroyed at the
    // end of that block, and only then is the directory checked for leftovers.
    cartree_test::ScratchDir scratch;
    {
      std::unique_ptr<tree_800::CoreSettings> core(AlgorithmFactory::CreateCoreSettings());
      core->GetTarget()->SetMeasurementLevel(tree_800::Continuous);
      for (int level : c.setup.levels) core->AddPredictor()->SetMeasurementLevel(level);
      core->SetHasFrequencyWeight(c.setup.fw);
      core->SetHasCaseWeight(c.setup.cw);
      std::unique_ptr<tree_800::AlgSettings> settings(AlgorithmFactory::CreateAlgSettings(*core));
      ASSERT_NE(settings, nullptr);
      tree_800::StopRule* stop = settings->GetStopRule();
      stop->SetMaxDepth(c.setup.depth);
      stop->SetMinParentCases(c.setup.minParent);
      stop->SetMinChildCases(c.setup.minChild);
      stop->SetMinImpurityChange(c.setup.minChange);
      cartree_test::TableIterator records(&rows);
      VxTree_800::EnvironmentSettings environment;
      environment.SetTempDirectory(scratch.Path().c_str());
      environment.SetThreadCount(cartree_test::kGrowthThreads);
      std::unique_ptr<tree_800::TreeAlgorithm> tree(
          AlgorithmFactory::CreateTree(*settings, records, nullptr, &environment));
      ASSERT_NE(tree, nullptr);
      // Grow comes first and must succeed before GrowBranch is asked to continue with a null node.
      VxTree_800::VxStatus status = tree->Grow();
      ASSERT_FALSE(status.IsError()) << status.GetCode();
      status = tree->GrowBranch(nullptr);
      ASSERT_FALSE(status.IsError()) << status.GetCode();
      // A settings object owned by this test, read back from the tree. It supplies the limits on
      // competitors and surrogates that the test does not set, so the reference works with the
      // numbers the tree used.
      std::unique_ptr<tree_800::AlgSettings> used(tree->GetSettings());
      cartree_test::ReferenceSettings r;
      r.regression = true;
      for (int level : c.setup.levels) {
        r.continuous.push_back(level == tree_800::Continuous);
        // An ordinal predictor is false in both lists, which is how the reference tells it from
        // the other two levels.
        r.nominal.push_back(level == tree_800::Nominal);
      }
      r.frequencyWeight = c.setup.fw;
      r.caseWeight = c.setup.cw;
      r.maxDepth = c.setup.depth;
      r.minParent = c.setup.minParent;
      r.minChild = c.setup.minChild;
      r.minChange = c.setup.minChange;
      r.maxCompetitors = used->GetMaxCompetitors();
      r.maxSurrogates = dynamic_cast<tree_800::CartSettings&>(*used).GetMaxSurrogates();
      cartree_test::TreeReference reference(rows, r);
      // The root holds every row, so the check starts from the complete list of row indexes.
      std::vector<int> all(rows.size());
      for (std::size_t i = 0; i < rows.size(); ++i) all[i] = static_cast<int>(i);
      reference.Check(*tree->GetRoot(), all, 0, "r");
      // A tree that hardly split would match its reference trivially, so more than three nodes
      // must have been checked.
      EXPECT_GT(reference.NodesChecked(), 3);
    }
    EXPECT_TRUE(scratch.Entries().empty()) << "temporary files left behind";
  }
}

TEST(RegressionGrowthChecks, AConstantTargetIsRefused) {
  struct Case {
    const char* name;
    Rows rows;
    // Code expected from Grow. The tree is created in each case, and the refusal shows only once
    // the data are read for growing.
    int code;
  };
  // Rows are target, continuous predictor, nominal predictor, without weights. A single record has
  // only one target value, so it counts as constant too.
  const Case cases[] = {
      {"constant", {{2.5, 1, 0}, {2.5, 2, 1}, {2.5, 3, 0}}, VxTree_800::kConstantTarget},
      {"one record", {{1.0, 1, 0}}, VxTree_800::kConstantTarget},
      {"two values", {{1.0, 1, 0}, {2.0, 2, 1}, {1.0, 3, 0}}, VxTree_800::kSuccess},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cartree_test::ScratchDir scratch;
    {
      std::unique_ptr<tree_800::CoreSettings> core(AlgorithmFactory::CreateCoreSettings());
      core->GetTarget()->SetMeasurementLevel(tree_800::Continuous);
      core->AddPredictor()->SetMeasurementLevel(tree_800::Continuous);
      core->AddPredictor()->SetMeasurementLevel(tree_800::Nominal);
      std::unique_ptr<tree_800::AlgSettings> settings(AlgorithmFactory::CreateAlgSettings(*core));
      cartree_test::TableIterator records(&c.rows);
      VxTree_800::EnvironmentSettings environment;
      environment.SetTempDirectory(scratch.Path().c_str());
      environment.SetThreadCount(cartree_test::kGrowthThreads);
      std::unique_ptr<tree_800::TreeAlgorithm> tree(
          AlgorithmFactory::CreateTree(*settings, records, nullptr, &environment));
      ASSERT_NE(tree, nullptr);
      const VxTree_800::VxStatus status = tree->Grow();
      EXPECT_EQ(status.GetCode(), c.code);
      EXPECT_EQ(status.IsError(), c.code != VxTree_800::kSuccess);
    }
    EXPECT_TRUE(scratch.Entries().empty()) << "temporary files left behind";
  }
}

// Short names for the three measurement levels, which keep the table of cases below readable.
const int C = tree_800::Continuous;
const int O = tree_800::Ordinal;
const int N = tree_800::Nominal;

// Sets only the predictors and weight columns; depth, minimum sizes and minimum change stay at the
// defaults of Setup.
Setup With(std::vector<int> levels, bool fw, bool cw) {
  Setup s;
  s.levels = std::move(levels);
  s.fw = fw;
  s.cw = cw;
  return s;
}

// Between them the cases cover ordered predictors without missing values, mixed levels with
// missing values, both weights at once, and nominal predictors with a case weight only. The lambda
// turns name into part of the test's name, so it may hold only letters, digits and underscores and
// must be unique here.
INSTANTIATE_TEST_SUITE_P(
    Trees, RegressionGrowth,
    ::testing::Values(Case{"Ordered", With({C, O, C}, false, false), 200, 0.0},
                      Case{"MixedMissing", With({C, N, O, N}, false, false), 250, 0.15},
                      Case{"MixedWeights", With({N, C, N, C}, true, true), 250, 0.1},
                      Case{"NominalOnly", With({N, N, N}, false, true), 200, 0.1}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace grown

}  // namespace
}  // namespace cart_800
