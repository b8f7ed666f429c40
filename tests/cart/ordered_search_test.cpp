#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "cart/class_count_table.h"
#include "cart/cls_ord_predictor.h"
#include "cart/gini_engine.h"
#include "cart/ordered_twoing_engine.h"
#include "cart/search_reference.h"
#include "cart/surrogate_state.h"
#include "cart/twoing_engine.h"
#include "cartree/alg_settings.h"
#include "cartree/core_settings.h"
#include "cartree/factory.h"
#include "cartree/missing.h"
#include "cartree/variable_settings.h"
#include "model/o_split_rule.h"
#include "storage/observation.h"
#include "storage/view_template.h"

namespace cart_800 {
namespace {

using statcom_800::StatPredictor;
const double kMiss = tree_800::SystemMissing();

struct Rec {
  int cls;
  double x;   // the searched predictor (variable 0)
  double y;   // a second predictor (variable 1)
  double fw;  // frequency weight
  double cw;  // case weight
};

using Score = cartree_test::ClassScore;

// A classification tree's shared objects for one node holding `recs`: the
// settings, the class count table over the same records, an engine and the
// sorted view template of variable 0.
class Node {
 public:
  Node(const std::vector<Rec>& recs, int k, int level, bool fw, bool cw, const Score& score)
      : recs_(recs), k_(k), score_(score) {
    std::unique_ptr<tree_800::CoreSettings> core(AlgorithmFactory::CreateCoreSettings());
    core->GetTarget()->SetMeasurementLevel(tree_800::Nominal);
    core->GetTarget()->SetCategoryCount(k);
    for (int v = 0; v < 2; ++v) core->AddPredictor()->SetMeasurementLevel(level);
    core->SetHasFrequencyWeight(fw);
    core->SetHasCaseWeight(cw);
    settings_.reset(AlgorithmFactory::CreateAlgSettings(*core));
    table_.Setup(*settings_->GetCoreSettings());
    for (const Rec& r : recs) {
      std::vector<double> raw = {static_cast<double>(r.cls), r.x, r.y};
      if (fw) raw.push_back(r.fw);
      if (cw) raw.push_back(r.cw);
      table_.AddRecord(raw.data());
    }
    if (score.kind == 0) {
      auto* gini = new GiniEngine();
      gini->SetUp(score.priors.data(), k, k);
      gini->SetCosts(score.costs.empty() ? nullptr : score.costs.data(), false);
      engine_.reset(gini);
    } else {
      engine_.reset(score.kind == 1 ? static_cast<ClsEngine*>(new TwoingEngine())
                                    : static_cast<ClsEngine*>(new OrderedTwoingEngine()));
      engine_->SetUp(score.priors.data(), k, k);
    }
    std::vector<std::int32_t> codes = {-1, 0, 1};
    if (fw) codes.push_back(-2);
    if (cw) codes.push_back(-3);
    view_.reset(new dqg_800::ViewTemplate(codes, 2, 1));
  }

  ClsOrdPredictor* MakePredictor() {
    auto* p = new ClsOrdPredictor();
    p->SetMissingValue(kMiss);
    p->Bind(0, settings_.get());
    p->SetCountTable(&table_);
    p->SetEngine(engine_.get());
    return p;
  }

  // Feeds every record to the predictor in one pass, in the given order.
  void Pass(StatPredictor& p, const std::vector<Rec>& order, const std::vector<int>* branches) {
    dqg_800::Observation obs(view_.get());
    for (std::size_t i = 0; i < order.size(); ++i) {
      obs.SetID(static_cast<std::int32_t>(i));
      obs.SetTarget(order[i].cls);
      obs.SetPredictor(order[i].x, 0);
      obs.SetFrequencyWeight(order[i].fw);
      obs.SetCaseWeight(order[i].cw);
      p.Accept(obs, branches != nullptr ? (*branches)[i] : -1);
    }
  }

  std::vector<Rec> Sorted() const {
    std::vector<Rec> sorted = recs_;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Rec& a, const Rec& b) { return a.x < b.x; });
    return sorted;
  }

  // Tally pass then search pass; false when the search pass was refused.
  bool Search(ClsOrdPredictor& p, OrdCandidate& out) {
    EXPECT_TRUE(p.BeginPass(view(), StatPredictor::Bit::RoleSearch, nullptr, false));
    EXPECT_TRUE(p.GetState() & StatPredictor::Bit::RoleTally);  // the forced tally
    Pass(p, recs_, nullptr);
    p.EndPass(view());
    if (!p.BeginPass(view(), StatPredictor::Bit::RoleSearch, nullptr, false)) return false;
    Pass(p, Sorted(), nullptr);
    const bool found = p.TakeCandidate(out);
    p.EndPass(view());
    return found;
  }

  // Tally pass then a surrogate pass for `primary` (a rule on variable 1, the
  // records' y), the branches computed from y as the node would.
  tree_800::SplitRuleImp* Surrogate(ClsOrdPredictor& p, tree_800::OSplitRule& primary,
                                    bool& began) {
    EXPECT_TRUE(p.BeginPass(view(), StatPredictor::Bit::RoleSurrogate, &primary, false));
    Pass(p, recs_, nullptr);
    p.EndPass(view());
    began = p.BeginPass(view(), StatPredictor::Bit::RoleSurrogate, &primary, false);
    if (!began) return nullptr;
    const std::vector<Rec> sorted = Sorted();
    std::vector<int> branches;
    for (const Rec& r : sorted) branches.push_back(r.y == kMiss ? -1 : primary.Route(r.y));
    Pass(p, sorted, &branches);
    tree_800::SplitRuleImp* rule = p.TakeResult(view());
    p.EndPass(view());
    return rule;
  }

  // Tally pass then a search pass with a rule given for this predictor.
  tree_800::SplitRuleImp* GivenSearch(ClsOrdPredictor& p, tree_800::OSplitRule& given) {
    EXPECT_TRUE(p.BeginPass(view(), StatPredictor::Bit::RoleSearch, &given, false));
    Pass(p, recs_, nullptr);
    p.EndPass(view());
    EXPECT_TRUE(p.BeginPass(view(), StatPredictor::Bit::RoleSearch, &given, false));
    Pass(p, Sorted(), nullptr);
    tree_800::SplitRuleImp* rule = p.TakeResult(view());
    p.EndPass(view());
    return rule;
  }

  // Class weights of the valid records at or below / above a cut.
  void Sides(double cut, std::vector<double>& left, std::vector<double>& right) const {
    left.assign(static_cast<std::size_t>(k_), 0.0);
    right.assign(static_cast<std::size_t>(k_), 0.0);
    for (const Rec& r : recs_) {
      if (r.x == kMiss) continue;
      (r.x <= cut ? left : right)[static_cast<std::size_t>(r.cls)] += Weight(r);
    }
  }
  double Weight(const Rec& r) const {
    return (view_->GetFrequencyWeightPosition() >= 0 ? r.fw : 1.0) *
           (view_->GetCaseWeightPosition() >= 0 ? r.cw : 1.0);
  }
  dqg_800::ViewTemplate* view() { return view_.get(); }

 private:
  std::vector<Rec> recs_;
  int k_;
  Score score_;
  std::unique_ptr<tree_800::AlgSettings> settings_;
  ClassCountTable table_;
  std::unique_ptr<ClsEngine> engine_;
  std::unique_ptr<dqg_800::ViewTemplate> view_;
};

// Gini with equal priors over the class totals of unit-weight records.
Score UnitGini(const std::vector<Rec>& recs, int k) {
  Score s;
  s.priors.assign(static_cast<std::size_t>(k), 1.0 / k);
  s.totals.assign(static_cast<std::size_t>(k), 0.0);
  for (const Rec& r : recs) s.totals[static_cast<std::size_t>(r.cls)] += 1.0;
  return s;
}

TEST(OrderedSearch, CutsFallAtMidpointsOrAtTheLowerValue) {
  // Values 1, 2, 2, 3: the boundaries are 1|2 and 2|3, and the classes make
  // one of them a pure split.
  struct Case {
    int level;
    int classes[4];
    double cut;
  };
  const Case cases[] = {
      {tree_800::Continuous, {0, 1, 1, 1}, 1.5},
      {tree_800::Continuous, {0, 0, 0, 1}, 2.5},
      {tree_800::Ordinal, {0, 1, 1, 1}, 1.0},
      {tree_800::Ordinal, {0, 0, 0, 1}, 2.0},
  };
  const double xs[] = {1.0, 2.0, 2.0, 3.0};
  for (const Case& c : cases) {
    std::vector<Rec> recs;
    for (int i = 0; i < 4; ++i) recs.push_back({c.classes[i], xs[i], 0.0, 1.0, 1.0});
    Node node(recs, 2, c.level, false, false, UnitGini(recs, 2));
    std::unique_ptr<ClsOrdPredictor> p(node.MakePredictor());
    OrdCandidate best;
    ASSERT_TRUE(node.Search(*p, best));
    EXPECT_EQ(best.cut, c.cut);
    EXPECT_GT(best.improvement, 0.0);
  }
}

TEST(OrderedSearch, EqualScoresKeepTheLowestCut) {
  // Classes 0 1 0 1 at 1 2 3 4: the cuts 1|2 and 3|4 score the same.
  std::vector<Rec> recs = {{0, 1, 0, 1, 1}, {1, 2, 0, 1, 1}, {0, 3, 0, 1, 1}, {1, 4, 0, 1, 1}};
  const Score gini = UnitGini(recs, 2);
  Node node(recs, 2, tree_800::Continuous, false, false, gini);
  std::unique_ptr<ClsOrdPredictor> p(node.MakePredictor());
  OrdCandidate best;
  ASSERT_TRUE(node.Search(*p, best));
  std::vector<double> l, r;
  node.Sides(3.5, l, r);
  EXPECT_NEAR(best.improvement, gini(l, r), 1e-15);
  EXPECT_EQ(best.cut, 1.5);
}

TEST(OrderedSearch, NeighbouringDoublesCutAtTheLowerOne) {
  const double a = 1.0, b = std::nextafter(1.0, 2.0), c = std::nextafter(b, 2.0);
  std::vector<Rec> recs = {{0, a, 0, 1, 1}, {1, b, 0, 1, 1}, {1, c, 0, 1, 1}};
  // With only these values the range is below 1e-10 and nothing can split;
  // the midpoint rule itself is what matters here.
  Node node(recs, 2, tree_800::Continuous, false, false, UnitGini(recs, 2));
  std::unique_ptr<ClsOrdPredictor> p(node.MakePredictor());
  EXPECT_EQ(p->CutBetween(a, b), a);
  EXPECT_EQ(p->CutBetween(b, c), b);
  EXPECT_EQ(p->CutBetween(1.0, 2.0), 1.5);
  const double big = 1.7976931348623157e308;
  EXPECT_EQ(p->CutBetween(big / 2.0, big), big * 0.75);
  EXPECT_GT(p->CutBetween(1.6e308, 1.7e308), 1.6e308);
  EXPECT_LT(p->CutBetween(1.6e308, 1.7e308), 1.7e308);
  EXPECT_EQ(p->CutBetween(-big, -big / 2.0), -big * 0.75);
  // Subnormals: the midpoint of 1 and 5 units of the least one is 3 units
  // (halving each first would give 0 + 2).
  const double tiny = std::numeric_limits<double>::denorm_min();
  EXPECT_EQ(p->CutBetween(tiny, 5 * tiny), 3 * tiny);
  OrdCandidate best;
  EXPECT_FALSE(node.Search(*p, best));
  EXPECT_TRUE(p->NoSplit());
}

TEST(OrderedSearch, AgreesWithEveryCutScoredDirectly) {
  std::mt19937 rng(4242);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int trial = 0; trial < 3000; ++trial) {
    const int k = 2 + static_cast<int>(unit(rng) * 3.0);
    const int level = trial % 2 == 0 ? tree_800::Continuous : tree_800::Ordinal;
    const bool fw = unit(rng) < 0.5, cw = unit(rng) < 0.5;
    Score score;
    score.kind = trial % 3;
    const int priorsKind = (trial / 3) % 3;  // equal, data, custom
    if (score.kind == 0 && unit(rng) < 0.4) {
      score.costs.assign(static_cast<std::size_t>(k * k), 0.0);
      for (int i = 0; i < k; ++i) {
        for (int j = 0; j < k; ++j) {
          if (i != j) score.costs[static_cast<std::size_t>(i * k + j)] = 0.5 + 2.0 * unit(rng);
        }
      }
    }
    const int n = 2 + static_cast<int>(unit(rng) * 25.0);
    std::vector<Rec> recs;
    for (int i = 0; i < n; ++i) {
      Rec r;
      r.cls = static_cast<int>(unit(rng) * k);
      // Few distinct values, so ties are common; some values are missing.
      r.x = unit(rng) < 0.1 ? kMiss : std::floor(unit(rng) * 8.0) * 0.5;
      r.y = 0.0;
      r.fw = 1.0 + std::floor(unit(rng) * 3.0);
      r.cw = 0.5 + unit(rng);
      recs.push_back(r);
    }
    std::vector<double> totals(static_cast<std::size_t>(k), 0.0);
    std::vector<Rec> valid;
    for (const Rec& r : recs) {
      if (r.x == kMiss) continue;
      valid.push_back(r);
      totals[static_cast<std::size_t>(r.cls)] += (fw ? r.fw : 1.0) * (cw ? r.cw : 1.0);
    }
    score.totals = totals;
    score.priors.assign(static_cast<std::size_t>(k), 1.0 / k);
    const double all = Score::Sum(totals);
    for (int j = 0; j < k; ++j) {
      const auto u = static_cast<std::size_t>(j);
      if (priorsKind == 1) score.priors[u] = all > 0.0 ? totals[u] / all : 0.0;
      if (priorsKind == 2) score.priors[u] = unit(rng) < 0.2 ? 0.0 : unit(rng);
    }

    Node node(recs, k, level, fw, cw, score);
    std::unique_ptr<ClsOrdPredictor> p(node.MakePredictor());

    // Every boundary between distinct valid values, scored directly.
    std::vector<double> xs;
    for (const Rec& r : valid) xs.push_back(r.x);
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    double bestScore = -1.0;
    std::vector<double> l, r;
    for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
      node.Sides(xs[i], l, r);
      bestScore = std::max(bestScore, score(l, r));
    }
    int classesPresent = 0;
    for (double t : totals) classesPresent += t > 0.0 ? 1 : 0;

    OrdCandidate best;
    const bool found = node.Search(*p, best);
    SCOPED_TRACE(trial);
    if (xs.size() < 2 || classesPresent < 2) {
      EXPECT_FALSE(found);
      EXPECT_TRUE(p->NoSplit() || p->SingleClass());
      continue;
    }
    ASSERT_TRUE(found);
    EXPECT_NEAR(best.improvement, bestScore, 1e-10 + 1e-12 * std::fabs(bestScore));
    // The cut separates the values as the score says, and lies where the
    // measurement level puts it.
    node.Sides(best.cut, l, r);
    const double atCut = score(l, r);
    EXPECT_NEAR(best.improvement, atCut, 1e-12 * std::max(1.0, std::fabs(atCut)));
    const auto above = std::upper_bound(xs.begin(), xs.end(), best.cut);
    ASSERT_TRUE(above != xs.begin() && above != xs.end());
    const double a = *(above - 1), b = *above;
    EXPECT_EQ(best.cut, level == tree_800::Continuous ? (a + b) / 2.0 : a);
    // No lower cut scores as well (to the replacement tolerance).
    for (auto it = xs.begin(); *it < a; ++it) {
      node.Sides(*it, l, r);
      EXPECT_LT(score(l, r), best.improvement + 1e-10);
    }
    node.Sides(best.cut, l, r);
    const double ql = Score::Sum(score.Probs(l)), qr = Score::Sum(score.Probs(r));
    if (std::fabs(ql - qr) > 1e-12) {
      EXPECT_EQ(best.majorityChild, ql > qr ? 0 : 1);
    }
    if (ql + qr > 0.0) {
      EXPECT_NEAR(best.majorityShare, std::max(ql, qr) / (ql + qr), 1e-12);
    }
  }
}

TEST(OrderedSearch, HostGivenCutIsScoredAsGivenEvenBelowTheLargestValue) {
  // Values 1..5 with classes 0 0 1 1 0: the best cut is 2.5, the host asks for
  // 4.2 (only the largest value above it) and for 3.
  std::vector<Rec> recs;
  const int classes[] = {0, 0, 1, 1, 0};
  for (int i = 0; i < 5; ++i) recs.push_back({classes[i], 1.0 + i, 0.0, 1.0, 1.0});
  const Score gini = UnitGini(recs, 2);
  for (double cut : {4.2, 3.0}) {
    SCOPED_TRACE(cut);
    Node node(recs, 2, tree_800::Continuous, false, false, gini);
    std::unique_ptr<ClsOrdPredictor> p(node.MakePredictor());
    tree_800::OSplitRule given(kMiss, 0);
    given.SetCut(cut);
    given.SetOrigin(2);
    std::unique_ptr<tree_800::SplitRuleImp> rule(node.GivenSearch(*p, given));
    ASSERT_NE(rule, nullptr);
    std::vector<double> l, r;
    node.Sides(cut, l, r);
    EXPECT_NEAR(rule->GetStatistic(257), gini(l, r), 1e-15);
    // The majority belongs to the given partition too.
    const double pl = Score::Sum(gini.Probs(l)), pr = Score::Sum(gini.Probs(r));
    EXPECT_EQ(rule->GetMajorityChild(), pl > pr ? 0 : 1);
    EXPECT_NEAR(rule->GetMajorityShare(), std::max(pl, pr) / (pl + pr), 1e-15);
    EXPECT_EQ(rule->Route(cut), 0);
    EXPECT_EQ(rule->Route(std::nextafter(cut, 10.0)), 1);
  }
}

TEST(OrderedSearch, HostRuleWithoutACutLeavesTheSearchToFindIt) {
  std::vector<Rec> recs;
  const int classes[] = {0, 0, 1, 1, 0};
  for (int i = 0; i < 5; ++i) recs.push_back({classes[i], 1.0 + i, 0.0, 1.0, 1.0});
  const Score gini = UnitGini(recs, 2);
  Node node(recs, 2, tree_800::Continuous, false, false, gini);
  std::unique_ptr<ClsOrdPredictor> p(node.MakePredictor());
  tree_800::OSplitRule given(kMiss, 0);
  given.SetOrigin(2);
  std::unique_ptr<tree_800::SplitRuleImp> rule(node.GivenSearch(*p, given));
  ASSERT_NE(rule, nullptr);
  std::vector<double> l, r;
  node.Sides(2.5, l, r);
  EXPECT_NEAR(rule->GetStatistic(257), gini(l, r), 1e-15);
  EXPECT_EQ(static_cast<tree_800::OSplitRule*>(rule.get())->GetFirstBound(), 2.5);
}

TEST(OrderedSearch, SearchRuleCarriesImprovementCutAndMajority) {
  std::vector<Rec> recs = {{0, 1, 0, 1, 1}, {0, 2, 0, 1, 1}, {1, 3, 0, 1, 1}};
  Node node(recs, 2, tree_800::Ordinal, false, false, UnitGini(recs, 2));
  std::unique_ptr<ClsOrdPredictor> p(node.MakePredictor());
  ASSERT_TRUE(p->BeginPass(node.view(), StatPredictor::Bit::RoleTally, nullptr, false));
  node.Pass(*p, recs, nullptr);
  p->EndPass(node.view());
  ASSERT_TRUE(p->BeginPass(node.view(), StatPredictor::Bit::RoleSearch, nullptr, false));
  node.Pass(*p, recs, nullptr);
  std::unique_ptr<tree_800::SplitRuleImp> rule(p->TakeResult(node.view()));
  p->EndPass(node.view());
  ASSERT_NE(rule, nullptr);
  EXPECT_EQ(rule->GetVariable(), 0);
  // Pure halves with equal priors: p(t) i(t) = 0.5 removed entirely.
  EXPECT_DOUBLE_EQ(rule->GetStatistic(257), 0.5);
  EXPECT_EQ(rule->Route(2.0), 0);
  EXPECT_EQ(rule->Route(2.5), 1);
  EXPECT_EQ(rule->GetMajorityChild(), 1);  // equal halves: the tie goes right
  EXPECT_DOUBLE_EQ(rule->GetMajorityShare(), 0.5);
  // The search has run: no second search pass in this node.
  EXPECT_FALSE(p->BeginPass(node.view(), StatPredictor::Bit::RoleSearch, nullptr, false));
}

TEST(OrderedSurrogate, AgreesWithEveryCutScoredDirectly) {
  std::mt19937 rng(99);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int trial = 0; trial < 3000; ++trial) {
    SCOPED_TRACE(trial);
    const int k = 2 + static_cast<int>(unit(rng) * 2.0);
    const int level = trial % 2 == 0 ? tree_800::Continuous : tree_800::Ordinal;
    const bool fw = unit(rng) < 0.5, cw = unit(rng) < 0.5;
    Score score;
    score.kind = trial % 3;
    const int n = 3 + static_cast<int>(unit(rng) * 20.0);
    const double flip = unit(rng);  // how often x disagrees with y
    std::vector<Rec> recs;
    for (int i = 0; i < n; ++i) {
      Rec r;
      r.cls = static_cast<int>(unit(rng) * k);
      r.y = unit(rng) < 0.15 ? kMiss : std::floor(unit(rng) * 6.0);
      const double base = r.y == kMiss ? std::floor(unit(rng) * 6.0) : r.y;
      r.x = unit(rng) < 0.1
                ? kMiss
                : (unit(rng) < flip ? 5.0 - base : base) + (unit(rng) < 0.3 ? 0.5 : 0.0);
      r.fw = 1.0 + std::floor(unit(rng) * 3.0);
      r.cw = 0.5 + unit(rng);
      recs.push_back(r);
    }
    auto weight = [&](const Rec& r) { return (fw ? r.fw : 1.0) * (cw ? r.cw : 1.0); };
    std::vector<double> valid(static_cast<std::size_t>(k), 0.0), pair(valid);
    for (const Rec& r : recs) {
      if (r.x == kMiss) continue;
      valid[static_cast<std::size_t>(r.cls)] += weight(r);
      if (r.y != kMiss) pair[static_cast<std::size_t>(r.cls)] += weight(r);
    }
    score.totals = valid;
    score.priors.assign(static_cast<std::size_t>(k), 0.0);
    for (double& p : score.priors) p = unit(rng) < 0.15 ? 0.0 : unit(rng);

    // The primary: a cut on y, majority share as any share in (0.5, 1).
    tree_800::OSplitRule primary(kMiss, 1);
    primary.SetCut(std::floor(unit(rng) * 5.0));
    const double f = 0.5 + 0.45 * unit(rng);
    primary.SetMajority(unit(rng) < 0.5 ? 0 : 1, f);

    Node node(recs, k, level, fw, cw, score);
    std::unique_ptr<ClsOrdPredictor> p(node.MakePredictor());
    bool began = false;
    std::unique_ptr<tree_800::SplitRuleImp> rule(node.Surrogate(*p, primary, began));

    // Agreement of weights a: sum over classes valid on both of prior a / N.
    auto agreement = [&](const std::vector<double>& a) {
      double sum = 0.0;
      for (std::size_t j = 0; j < a.size(); ++j) {
        if (pair[j] > 0.0) sum += score.priors[j] * a[j] / pair[j];
      }
      return sum;
    };
    std::vector<double> xs;
    std::vector<double> lp(static_cast<std::size_t>(k), 0.0), rp(lp);
    for (const Rec& r : recs) {
      if (r.x == kMiss) continue;
      xs.push_back(r.x);
      if (r.y == kMiss) continue;
      (primary.Route(r.y) == 0 ? lp : rp)[static_cast<std::size_t>(r.cls)] += weight(r);
    }
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    int classesPresent = 0;
    for (double v : valid) classesPresent += v > 0.0 ? 1 : 0;
    if (xs.size() < 2 || classesPresent < 2) {
      EXPECT_FALSE(began);
      continue;
    }
    ASSERT_TRUE(began);
    // D(c): agreement of (left - right) primary weights at or below cut c.
    auto diff = [&](double c) {
      std::vector<double> d(static_cast<std::size_t>(k), 0.0);
      for (const Rec& r : recs) {
        if (r.x == kMiss || r.y == kMiss || r.x > c) continue;
        d[static_cast<std::size_t>(r.cls)] += (primary.Route(r.y) == 0 ? 1.0 : -1.0) * weight(r);
      }
      return agreement(d);
    };
    double maxD = -1.0, minD = 1.0;
    for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
      maxD = std::max(maxD, diff(xs[i]));
      minD = std::min(minD, diff(xs[i]));
    }
    const double pl = agreement(lp), pr = agreement(rp);
    double same = pr, reverse = pl;
    if (pl + pr > 0.0) {
      same = ((pr + maxD) / (pl + pr) - f) / (1.0 - f);
      reverse = ((pl - minD) / (pl + pr) - f) / (1.0 - f);
    }
    const double expected = std::max(same, reverse);
    if (expected <= 1e-10 + 1e-9) {
      // Dropped, or too close to the threshold to call.
      if (expected < 1e-10 - 1e-9) {
        EXPECT_EQ(rule, nullptr);
      }
      continue;
    }
    ASSERT_NE(rule, nullptr);
    const double association = rule->GetStatistic(4098);
    EXPECT_NEAR(association, expected, 1e-9);
    const auto* o = dynamic_cast<tree_800::OSplitRule*>(rule.get());
    ASSERT_NE(o, nullptr);
    const double cut = o->GetFirstBound();
    const bool sameDirection = o->Route(cut) == 0;
    if (std::fabs(same - reverse) > 1e-9) {
      EXPECT_EQ(sameDirection, same > reverse);
    }
    // The chosen cut reaches the best agreement of its direction.
    EXPECT_NEAR(diff(cut), sameDirection ? maxD : minD, 1e-9);
    const auto above = std::upper_bound(xs.begin(), xs.end(), cut);
    ASSERT_TRUE(above != xs.begin() && above != xs.end());
    EXPECT_EQ(cut, level == tree_800::Continuous ? (*(above - 1) + *above) / 2.0 : *(above - 1));
    // Its own improvement counts every record valid on x, missing y or not.
    std::vector<double> l, r;
    node.Sides(cut, l, r);
    const double own = std::max(0.0, score(l, r));
    EXPECT_NEAR(rule->GetStatistic(257), own, 1e-12 * std::max(1.0, own));
    const double ql = Score::Sum(score.Probs(l)), qr = Score::Sum(score.Probs(r));
    if (std::fabs(ql - qr) > 1e-12) {
      const int heavier = ql > qr ? 0 : 1;  // 0: the side at or below the cut
      EXPECT_EQ(rule->GetMajorityChild(), sameDirection ? heavier : 1 - heavier);
    }
  }
}

TEST(SurrogateState, StepsAndChoiceByHand) {
  const double priors[] = {0.5, 0.5};
  const double totals[] = {2.0, 2.0};
  SurrogateState s(priors, totals, 2, 0.5, true);
  // Agreement: prior x weight / total, summed over the classes.
  struct StepCase {
    double diff0, diff1;
    int result;
  };
  const StepCase steps[] = {
      {1, 0, SurrogateState::kBoth},      // c = 0.25: both running bests start here
      {1, -1, SurrogateState::kReverse},  // c = 0
      {2, -1, SurrogateState::kNothing},  // c = 0.25 again
      {2, 0, SurrogateState::kSame},      // c = 0.5
  };
  for (const StepCase& c : steps) {
    s.fRunningDiff = {VxTree_800::ExactSum(c.diff0), VxTree_800::ExactSum(c.diff1)};
    EXPECT_EQ(s.Step(), c.result);
  }
  EXPECT_EQ(s.fMaxDiff, 0.5);
  EXPECT_EQ(s.fMinDiff, 0.0);
  s.AddPrimary(0, 2.0, 0.0);
  s.AddPrimary(1, 0.0, 2.0);
  bool same = false;
  EXPECT_DOUBLE_EQ(s.Choose(true, same), 1.0);  // ((0.5 + 0.5) / 1 - 0.5) / 0.5
  EXPECT_TRUE(same);

  // A majority share of 1 leaves no error to remove; a node without primary
  // weight has no association.
  SurrogateState full(priors, totals, 2, 1.0, false);
  full.AddPrimary(0, 2.0, 0.0);
  full.fMaxDiff = 0.5;
  EXPECT_EQ(full.Choose(true, same), 0.0);
  SurrogateState empty(priors, totals, 2, 0.5, false);
  EXPECT_EQ(empty.Choose(true, same), 0.0);
  // Classes without pair totals count for nothing.
  const double partial[] = {2.0, 0.0};
  SurrogateState half(priors, partial, 2, 0.5, false);
  const double ones[] = {1.0, 1.0};
  EXPECT_EQ(half.Agreement(ones), 0.25);
}

TEST(OrderedSurrogate, TiedDirectionsKeepTheCutThatComesFirst) {
  // Four equally weighted observations at x = 1..4. Primary branches L R R L:
  // "x <= 1.5 goes left" and "x <= 3.5 goes right" both agree on 3 of 4, and
  // the same-direction cut comes first. R L L R mirrors it: the reverse cut
  // 1.5 comes first.
  struct Case {
    double ys[4];  // the primary sends y <= 3 left
    bool same;
  };
  const Case cases[] = {{{1, 5, 6, 2}, true}, {{5, 1, 2, 6}, false}};
  for (const Case& c : cases) {
    std::vector<Rec> recs;
    for (int i = 0; i < 4; ++i) recs.push_back({i % 2, 1.0 + i, c.ys[i], 1.0, 1.0});
    Node node(recs, 2, tree_800::Continuous, false, false, UnitGini(recs, 2));
    std::unique_ptr<ClsOrdPredictor> p(node.MakePredictor());
    tree_800::OSplitRule primary(kMiss, 1);
    primary.SetCut(3.0);
    primary.SetMajority(1, 0.5);
    bool began = false;
    std::unique_ptr<tree_800::SplitRuleImp> rule(node.Surrogate(*p, primary, began));
    ASSERT_NE(rule, nullptr);
    EXPECT_DOUBLE_EQ(rule->GetStatistic(4098), 0.5);
    const auto* o = static_cast<tree_800::OSplitRule*>(rule.get());
    EXPECT_EQ(o->GetFirstBound(), 1.5);
    EXPECT_EQ(o->Route(1.0), c.same ? 0 : 1);
  }
}

TEST(OrderedSurrogate, ACopyOfThePrimaryHasAssociationOneAndNoiseIsDropped) {
  // x equals y: the surrogate reproduces the primary exactly; x in the
  // reverse order of y: association 1 in the reverse direction; x unrelated
  // to y: it agrees no better than the majority rule and is dropped.
  struct Case {
    double xs[6];
    bool kept;
    bool same;
  };
  const double ys[6] = {1, 2, 3, 4, 5, 6};
  const int classes[6] = {0, 1, 0, 1, 0, 1};
  const Case cases[] = {
      {{1, 2, 3, 4, 5, 6}, true, true},
      {{6, 5, 4, 3, 2, 1}, true, false},
      {{1, 1, 2, 1, 1, 2}, false, true},
  };
  for (const Case& c : cases) {
    std::vector<Rec> recs;
    for (int i = 0; i < 6; ++i) recs.push_back({classes[i], c.xs[i], ys[i], 1.0, 1.0});
    Score gini = UnitGini(recs, 2);
    Node node(recs, 2, tree_800::Continuous, false, false, gini);
    std::unique_ptr<ClsOrdPredictor> p(node.MakePredictor());
    tree_800::OSplitRule primary(kMiss, 1);
    primary.SetCut(3.0);  // y 1..3 left, 4..6 right
    primary.SetMajority(1, 0.5);
    bool began = false;
    std::unique_ptr<tree_800::SplitRuleImp> rule(node.Surrogate(*p, primary, began));
    ASSERT_TRUE(began);
    if (!c.kept) {
      EXPECT_EQ(rule, nullptr);
      continue;
    }
    ASSERT_NE(rule, nullptr);
    EXPECT_DOUBLE_EQ(rule->GetStatistic(4098), 1.0);
    const auto* o = dynamic_cast<tree_800::OSplitRule*>(rule.get());
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->GetFirstBound(), 3.5);
    EXPECT_EQ(o->Route(3.0), c.same ? 0 : 1);
    EXPECT_EQ(o->Route(4.0), c.same ? 1 : 0);
  }
}

}  // namespace
}  // namespace cart_800
