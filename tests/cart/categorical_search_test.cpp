/*
 * Checks the search for splits on a nominal predictor at three levels: the walk through category
 * groupings, the search and surrogate passes at one node, and whole trees built through the
 * factory. Expected values mostly come from brute force: every grouping is scored directly from
 * the records and compared with the rule the predictor returns. Node owns the settings, count
 * table, engine and view that a predictor works with, and runs its passes in the order begin,
 * feed, take result, end. A surrogate pass comes after a search pass on the same predictor,
 * because the search also makes the tallies. Ties are tested with small hand-worked data, while
 * random nodes compare branches only when the winner is clear.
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

#include "cart/cart_tree_algorithm.h"
#include "cart/class_count_table.h"
#include "cart/cls_cat_predictor.h"
#include "cart/gini_engine.h"
#include "cart/ordered_twoing_engine.h"
#include "cart/search_reference.h"
#include "cart/subset_walker.h"
#include "cart/tree_reference.h"
#include "cart/twoing_engine.h"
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
#include "storage/observation.h"
#include "storage/view_template.h"

namespace cart_800 {
namespace {

using statcom_800::StatPredictor;
using Bit = StatPredictor::Bit;
// The tests recognise a missing value with == and !=, so this marker has to be a number that
// equals itself, which a NaN does not.
const double kMiss = tree_800::SystemMissing();
// Keys for GetStatistic: this one reads a rule's improvement, the next one a surrogate's
// association with the primary split.
constexpr int kImprovement = 257;
constexpr int kAssociation = 4098;

// ---------------------------------------------------------------------------
// The Gray-code walk.

// Pattern as a number, position 0 the most significant bit.
unsigned Code(const std::vector<int>& bits) {
  // For example {0, 1, 1} runs through 0, 1 and 3. Distinct patterns of one length give distinct
  // numbers, which is what the set of seen codes relies on.
  unsigned v = 0;
  for (int b : bits) v = v * 2 + (b != 0 ? 1u : 0u);
  return v;
}

TEST(SubsetWalker, VisitsEveryNonemptyPatternOnceFlippingOnePositionPerStep) {
  // Length 0 is a real case: the walk is over at once and zero patterns are expected, since (1 <<
  // 0) - 1 is 0.
  for (int n = 0; n <= 7; ++n) {
    SubsetWalker walker(n);
    std::set<unsigned> seen;
    // The walk starts from all zeros without reporting that pattern, so the first step can be
    // checked as a flip like the later ones.
    std::vector<int> previous(static_cast<std::size_t>(n), 0);
    for (int s = walker.Next(); s != 0; s = walker.Next()) {
      const std::vector<int>& bits = walker.Bits();
      const int k = walker.Changed();
      ASSERT_GE(k, 0);
      ASSERT_LT(k, n);
      // Exactly position k changed, in the direction the step reported.
      for (int i = 0; i < n; ++i) {
        // A positive step means position k was switched on, a negative one that it was switched
        // off. The other positions must equal the previous pattern.
        const int expected = i == k ? (s > 0 ? 1 : 0) : previous[static_cast<std::size_t>(i)];
        ASSERT_EQ(bits[static_cast<std::size_t>(i)], expected) << "n " << n << " position " << i;
      }
      // All zeros would put every category on the same side, which is no split.
      EXPECT_NE(Code(bits), 0u);
      EXPECT_TRUE(seen.insert(Code(bits)).second) << "pattern met twice";
      previous = bits;
    }
    // Together with the duplicate check above, this count proves that each pattern is met exactly
    // once; for n = 3 it is 7.
    EXPECT_EQ(seen.size(), (1u << n) - 1u) << n;
    EXPECT_EQ(walker.Next(), 0);  // stays over
  }
}

TEST(SubsetWalker, ThreeCategoriesGiveBThenABThenA) {
  // Two positions are enough for three categories: the last category stays on the other side,
  // since a grouping and its complement are the same split. So m categories need m - 1 positions
  // and 2^(m-1) - 1 steps.
  SubsetWalker walker(2);
  std::vector<std::vector<int>> order;
  while (walker.Next() != 0) order.push_back(walker.Bits());
  const std::vector<std::vector<int>> expected = {{0, 1}, {1, 1}, {1, 0}};
  EXPECT_EQ(order, expected);
}

TEST(SubsetWalker, CompareGrayFollowsTheWalkOrder) {
  // Five positions give 32 patterns, counting the all-zero start, and a pattern's index in `order`
  // is its rank in the walk. Comparing two indices therefore gives the expected answer for all
  // 1024 pairs.
  const int n = 5;
  std::vector<std::vector<int>> order = {std::vector<int>(n, 0)};  // never set: first
  SubsetWalker walker(n);
  while (walker.Next() != 0) order.push_back(walker.Bits());
  for (std::size_t a = 0; a < order.size(); ++a) {
    for (std::size_t b = 0; b < order.size(); ++b) {
      // The result has to be exactly -1, 0 or 1; the right sign alone would not pass.
      const int expected = a == b ? 0 : (a > b ? 1 : -1);
      ASSERT_EQ(CompareGray(n, order[a].data(), order[b].data()), expected) << a << " " << b;
    }
  }
}

// ---------------------------------------------------------------------------
// The nominal classification search.

struct Rec {
  // From 0 to k - 1, because it indexes the per-class vectors directly.
  int cls;
  double x;  // the nominal predictor (variable 0)
  double y;  // the primary split's variable (variable 1, continuous)
  double fw;
  double cw;
  // The weight with which a record counts in all class sums: a record with fw 2 and cw 1.5 counts
  // as 3.
  double W() const { return fw * cw; }
};

using Score = cartree_test::ClassScore;

// Relative tolerance with a tiny absolute part, so that an expected 0 still accepts rounding
// noise. For want = 0.5 the allowed gap is about 5e-13.
bool Near(double got, double want) {
  return std::fabs(got - want) <= 1e-12 * std::fabs(want) + 1e-15;
}

// A classification tree's objects for one node: the learning sample (the
// node's records plus `others` elsewhere in the tree) feeds the class count
// table; the node's records feed the predictor through the main view.
class Node {
 public:
  Node(const std::vector<Rec>& recs, const std::vector<Rec>& others, int k,
       const std::vector<double>& priors, int kind)
      : recs_(recs), k_(k) {
    std::unique_ptr<tree_800::CoreSettings> core(AlgorithmFactory::CreateCoreSettings());
    core->GetTarget()->SetMeasurementLevel(tree_800::Nominal);
    core->GetTarget()->SetCategoryCount(k);
    // The order of these two calls gives the predictors their numbers: the nominal one is variable
    // 0 and the continuous one variable 1, as Feed and the rules assume.
    core->AddPredictor()->SetMeasurementLevel(tree_800::Nominal);
    core->AddPredictor()->SetMeasurementLevel(tree_800::Continuous);
    core->SetHasFrequencyWeight(true);
    core->SetHasCaseWeight(true);
    settings_.reset(AlgorithmFactory::CreateAlgSettings(*core));
    table_.Setup(*settings_->GetCoreSettings());
    std::vector<Rec> all = recs;
    all.insert(all.end(), others.begin(), others.end());
    score_.priors = priors;
    score_.kind = kind;
    score_.totals.assign(static_cast<std::size_t>(k), 0.0);
    pair_.assign(static_cast<std::size_t>(k), 0.0);
    for (const Rec& r : all) {
      // Raw layout: target, the predictors in the order they were added, then frequency weight and
      // case weight.
      const double raw[] = {static_cast<double>(r.cls), r.x, r.y, r.fw, r.cw};
      table_.AddRecord(raw);
      // Two sets of class totals are kept because the two passes leave out different records.
      // Improvements are scored against records valid on x, associations against records valid on
      // both x and y.
      if (r.x != kMiss) score_.totals[static_cast<std::size_t>(r.cls)] += r.W();
      if (r.x != kMiss && r.y != kMiss) pair_[static_cast<std::size_t>(r.cls)] += r.W();
    }
    // Kind 0 is Gini, 1 is twoing, and any other value gives ordered twoing.
    if (kind == 0) {
      // Kept as the concrete type until the costs are set, then handed to engine_, which owns it.
      auto* gini = new GiniEngine();
      gini->SetUp(priors.data(), k, k);
      gini->SetCosts(nullptr, false);
      engine_.reset(gini);
    } else {
      // The casts give both arms of the conditional one common pointer type; without them the
      // expression would not compile.
      engine_.reset(kind == 1 ? static_cast<ClsEngine*>(new TwoingEngine())
                              : static_cast<ClsEngine*>(new OrderedTwoingEngine()));
      engine_->SetUp(priors.data(), k, k);
    }
    view_.reset(new dqg_800::ViewTemplate({-1, 0, 1, 2, -2, -3}, -1, 0));
  }

  // The caller owns the predictor. It is given raw pointers to this node's settings, table and
  // engine, so the node must outlive it; the tests declare the node first for that reason.
  ClsCatPredictor* MakePredictor() {
    auto* p = new ClsCatPredictor();
    p->SetMissingValue(kMiss);
    p->Bind(0, settings_.get());
    p->SetCountTable(&table_);
    p->SetEngine(engine_.get());
    return p;
  }

  // `branches` runs parallel to recs_ and holds the child the primary split chose. A null pointer
  // stands for a plain search, where each record is passed with -1.
  void Feed(StatPredictor& p, const std::vector<int>* branches) {
    dqg_800::Observation obs(view_.get());
    for (std::size_t i = 0; i < recs_.size(); ++i) {
      obs.SetID(static_cast<std::int32_t>(i));
      obs.SetTarget(recs_[i].cls);
      obs.SetPredictor(recs_[i].x, 0);
      obs.SetPredictor(recs_[i].y, 1);
      obs.SetFrequencyWeight(recs_[i].fw);
      obs.SetCaseWeight(recs_[i].cw);
      p.Accept(obs, branches != nullptr ? (*branches)[i] : -1);
    }
  }

  // One search pass (which also tallies); the rule taken, or null.
  tree_800::SplitRuleImp* Search(StatPredictor& p, tree_800::SplitRuleImp* given = nullptr) {
    // The result is taken before the pass is ended, and the caller owns it. A refused pass feeds
    // no records and gives null.
    if (!p.BeginPass(view(), Bit::RoleSearch, given, false)) return nullptr;
    Feed(p, nullptr);
    tree_800::SplitRuleImp* rule = p.TakeResult(view());
    p.EndPass(view());
    return rule;
  }

  // A search pass, then a surrogate pass for `primary` on variable 1.
  tree_800::SplitRuleImp* Surrogate(StatPredictor& p, tree_800::OSplitRule& primary) {
    // Run for its tallies, which the surrogate pass builds on. The rule itself is dropped, and
    // deleting a null one is harmless.
    delete Search(p);
    bool missing = false;
    std::vector<int> branches;
    for (const Rec& r : recs_) {
      // A record with y missing gets -1, since the primary cannot place it. `missing` tells
      // BeginPass whether there is at least one such record.
      branches.push_back(r.y == kMiss ? -1 : primary.Route(r.y));
      missing = missing || r.y == kMiss;
    }
    // Refused only when the predictor cannot split this node at all.
    if (!p.BeginPass(view(), Bit::RoleSurrogate, &primary, missing)) {
      EXPECT_TRUE(p.NoSplit() || p.SingleClass());
      return nullptr;
    }
    Feed(p, &branches);
    tree_800::SplitRuleImp* rule = p.TakeResult(view());
    p.EndPass(view());
    return rule;
  }

  // Class weights of the node's valid records whose category is in `left`
  // (a set of codes) and of the rest, restricted to `among` when given.
  void Sides(const std::set<int>& left, const std::set<int>& among, std::vector<double>& l,
             std::vector<double>& r) const {
    // Both vectors are reset here, so callers may pass ones that already hold sums. Records with x
    // missing or a category outside `among` count on neither side.
    l.assign(static_cast<std::size_t>(k_), 0.0);
    r.assign(static_cast<std::size_t>(k_), 0.0);
    for (const Rec& rec : recs_) {
      if (rec.x == kMiss) continue;
      const int c = static_cast<int>(rec.x);
      if (among.count(c) == 0) continue;
      (left.count(c) != 0 ? l : r)[static_cast<std::size_t>(rec.cls)] += rec.W();
    }
  }

  // Categories with at least one record valid on x, even if y is missing there. The surrogate test
  // needs the narrower set of records valid on both and builds it itself.
  std::set<int> Present() const {
    std::set<int> cats;
    for (const Rec& r : recs_) {
      if (r.x != kMiss) cats.insert(static_cast<int>(r.x));
    }
    return cats;
  }

  const Score& score() const { return score_; }
  const std::vector<double>& pair() const { return pair_; }
  const std::vector<Rec>& recs() const { return recs_; }
  dqg_800::ViewTemplate* view() { return view_.get(); }

 private:
  std::vector<Rec> recs_;
  int k_;
  Score score_;
  std::vector<double> pair_;  // class weights valid on both variables
  std::unique_ptr<tree_800::AlgSettings> settings_;
  ClassCountTable table_;
  std::unique_ptr<ClsEngine> engine_;
  std::unique_ptr<dqg_800::ViewTemplate> view_;
};

std::vector<std::set<int>> Partitions(const std::vector<int>& cats) {
  // The tests that compare best and second best need each grouping once. A grouping listed
  // together with its mirror image would tie with itself, and the branch checks would then be
  // skipped.
  return cartree_test::LeftSides(cats);
}

const auto* AsNominal(const tree_800::SplitRuleImp* rule) {
  // Null both for a null rule and for a rule of another type. The pointer is borrowed; the
  // caller's rule keeps ownership.
  return dynamic_cast<const tree_800::NSplitRule*>(rule);
}

// Random node data: k classes, categories drawn from `codes`, a primary
// variable y that leans on the category, some missing values of both.
struct Draw {
  // `recs` are the node's own records; `others` lie elsewhere in the tree and enter only the class
  // totals.
  std::vector<Rec> recs, others;
  std::vector<double> priors;
  int k = 2;
};

// The generator is passed by reference and moves on with each call, so the trials of one test get
// different but repeatable nodes.
Draw RandomNode(std::mt19937& gen) {
  Draw d;
  d.k = std::uniform_int_distribution<int>(2, 4)(gen);
  // Present categories: a random subset of 0..9 with 2 to 7 members.
  std::vector<int> all = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  std::shuffle(all.begin(), all.end(), gen);
  const int m = std::uniform_int_distribution<int>(2, 7)(gen);
  std::vector<int> codes(all.begin(), all.begin() + m);
  const int n = std::uniform_int_distribution<int>(m, 40)(gen);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // Multiples of a quarter are exact in binary, so sums of these weights do not depend on the
  // order of adding.
  const double cws[] = {0.5, 1.0, 1.5, 2.25};
  for (int i = 0; i < n; ++i) {
    Rec r;
    // The first m records take the m categories one each, so every drawn category is used at least
    // once before some values are made missing. Later records choose at random.
    const int c = codes[static_cast<std::size_t>(i < m ? i : static_cast<int>(unit(gen) * m))];
    r.x = unit(gen) < 0.1 ? kMiss : c;
    // Classes lean on the category so that groupings differ.
    r.cls = unit(gen) < 0.6 ? c % d.k : std::uniform_int_distribution<int>(0, d.k - 1)(gen);
    // With the cut at 1.5 used below, a category with c % 3 == 0 goes left about three times in
    // four, one with remainder 1 about once in four, and one with remainder 2 never. That gives
    // surrogates something to agree with.
    r.y = unit(gen) < 0.1 ? kMiss : (c % 3) + unit(gen) * 2.0;
    r.fw = std::uniform_int_distribution<int>(1, 3)(gen);
    r.cw = cws[std::uniform_int_distribution<int>(0, 3)(gen)];
    d.recs.push_back(r);
  }
  // Elsewhere in the tree: every class at least once, so that every class has
  // a learning-sample total.
  for (int j = 0; j < d.k; ++j) d.others.push_back({j, 20.0, 0.5, 2.0, 1.0});
  double sum = 0.0;
  for (int j = 0; j < d.k; ++j) {
    // The offset keeps each prior well above zero after scaling: with four classes the smallest
    // possible is 0.2 / 3.8, about 0.05.
    d.priors.push_back(0.2 + unit(gen));
    sum += d.priors.back();
  }
  for (double& p : d.priors) p /= sum;
  return d;
}

TEST(CategoricalSearch, AgreesWithEveryPartitionScoredDirectly) {
  std::mt19937 gen(17);
  for (int trial = 0; trial < 150; ++trial) {
    const Draw d = RandomNode(gen);
    // The trials cycle through the three engines, 50 nodes each.
    const int kind = trial % 3;
    Node node(d.recs, d.others, d.k, d.priors, kind);
    std::unique_ptr<ClsCatPredictor> p(node.MakePredictor());
    std::unique_ptr<tree_800::SplitRuleImp> rule(node.Search(*p));

    const std::set<int> present = node.Present();
    const std::vector<int> cats(present.begin(), present.end());
    double best = -1.0, second = -1.0;
    std::set<int> bestLeft;
    for (const std::set<int>& left : Partitions(cats)) {
      std::vector<double> l, r;
      node.Sides(left, present, l, r);
      const double s = node.score()(l, r);
      // When a new best is found, the old one becomes the runner-up; otherwise the score can only
      // raise the runner-up. The gap between the two shows later whether the winner is clear.
      if (s > best) {
        second = best;
        best = s;
        bestLeft = left;
      } else {
        second = std::max(second, s);
      }
    }
    SCOPED_TRACE(testing::Message() << "trial " << trial << " kind " << kind);
    ASSERT_NE(rule, nullptr);
    EXPECT_TRUE(Near(rule->GetStatistic(kImprovement), best))
        << rule->GetStatistic(kImprovement) << " vs " << best;
    // With a gap this small, rounding could make the search and this loop prefer different
    // groupings, so only the improvement is compared then.
    if (best - second > 1e-9) {
      const auto* n = AsNominal(rule.get());
      ASSERT_NE(n, nullptr);
      for (int c = 0; c < 10; ++c) {
        // A category without records in the node has no branch (-1); the others go to child 0 or
        // 1.
        const int want = present.count(c) == 0 ? -1 : (bestLeft.count(c) != 0 ? 0 : 1);
        EXPECT_EQ(n->GetCategoryChild(c), want) << "category " << c;
      }
      std::vector<double> l, r;
      node.Sides(bestLeft, present, l, r);
      int child = -1;
      double share = 0.0;
      // The larger child and its share are worked out from the same side sums and compared with
      // what the rule stores.
      node.score().Majority(l, r, child, share);
      EXPECT_EQ(rule->GetMajorityChild(), child);
      EXPECT_TRUE(Near(rule->GetMajorityShare(), share));
    }
    int count = 0;
    ASSERT_TRUE(p->GetValueCount(count));
    EXPECT_EQ(count, static_cast<int>(present.size()));
  }
}

// Unit weights, equal priors, class totals from the node alone.
Node PlainNode(const std::vector<std::pair<int, int>>& catClass, int k = 2) {
  std::vector<Rec> recs;
  for (const auto& [c, cls] : catClass) recs.push_back({cls, static_cast<double>(c), 0, 1, 1});
  // The node is built directly in the caller's variable, without a copy or move, so addresses
  // taken inside it stay valid.
  return Node(recs, {}, k, std::vector<double>(static_cast<std::size_t>(k), 1.0 / k), 0);
}

TEST(CategoricalSearch, TiedGroupingsGoToTheFirstMetAndAbsentCategoriesGetNoBranch) {
  // a = 1: two of class 0; b = 4: two of class 1; c = 6: one of each. {b} and
  // {a} against the rest score the same; {b} comes first in the walk.
  Node node = PlainNode({{1, 0}, {1, 0}, {4, 1}, {4, 1}, {6, 0}, {6, 1}});
  std::unique_ptr<ClsCatPredictor> p(node.MakePredictor());
  std::unique_ptr<tree_800::SplitRuleImp> rule(node.Search(*p));
  ASSERT_NE(rule, nullptr);
  const auto* n = AsNominal(rule.get());
  // Indexed by category code; 0, 2, 3 and 5 occur in no record. The walk's middle step, {a, b}
  // against c, leaves both sides half and half and gains 0, so only {b} and {a} compete.
  const int expected[] = {-1, 1, -1, -1, 0, -1, 1};
  for (int c = 0; c < 7; ++c) EXPECT_EQ(n->GetCategoryChild(c), expected[c]) << c;
  // Gini: p(t) = 1, i(t) = 0.5; sides 1/3 {0, 1} and 2/3 {3/4, 1/4}.
  EXPECT_NEAR(rule->GetStatistic(kImprovement), 0.5 - (2.0 / 3.0) * (1.0 - 0.625), 1e-15);
}

TEST(CategoricalSearch, PresentCategoriesDecideWhetherThereIsASearch) {
  struct Case {
    int categories;
    bool rule;
    // The state bits expected out of the two that are tested; 0 means that neither is set.
    std::int32_t flags;
  };
  const Case cases[] = {
      {1, false, Bit::NoSplit},
      {2, true, 0},
      {26, false, Bit::TooManyCategories},  // the default maximum is 25
  };
  for (const Case& c : cases) {
    std::vector<std::pair<int, int>> obs;
    // Codes are spaced by three, so the number of categories present differs from the highest
    // code.
    for (int i = 0; i < c.categories; ++i) obs.push_back({3 * i, i % 2});
    // Puts a second class into category 0. With one category the node would otherwise hold a
    // single class, and the refusal could not be put down to the category count.
    obs.push_back({0, 1});
    Node node = PlainNode(obs);
    std::unique_ptr<ClsCatPredictor> p(node.MakePredictor());
    std::unique_ptr<tree_800::SplitRuleImp> rule(node.Search(*p));
    EXPECT_EQ(rule != nullptr, c.rule) << c.categories;
    // The mask leaves out other state bits, which are not the subject here.
    EXPECT_EQ(p->GetState() & (Bit::NoSplit | Bit::TooManyCategories), c.flags) << c.categories;
    if (c.rule) {
      // The one grouping: the first category left, the other right.
      EXPECT_EQ(AsNominal(rule.get())->GetCategoryChild(0), 0);
      EXPECT_EQ(AsNominal(rule.get())->GetCategoryChild(3), 1);
    }
  }
}

TEST(CategoricalSearch, OneClassInTheNodeGivesNoSplit) {
  // Three categories would be enough for a split, and the settings allow three classes, but all
  // records are of class 1. The missing rule is therefore due to the class alone.
  Node node = PlainNode({{0, 1}, {1, 1}, {2, 1}}, 3);
  std::unique_ptr<ClsCatPredictor> p(node.MakePredictor());
  EXPECT_EQ(node.Search(*p), nullptr);
  EXPECT_TRUE(p->SingleClass());
}

TEST(CategoricalSearch, GivenGroupingIsScoredAsGiven) {
  std::mt19937 gen(5);
  for (int trial = 0; trial < 20; ++trial) {
    const Draw d = RandomNode(gen);
    Node node(d.recs, d.others, d.k, d.priors, 0);
    const std::set<int> present = node.Present();
    // Every other present category goes left.
    tree_800::NSplitRule given(0, 10);
    given.SetOrigin(2);
    std::set<int> left;
    int i = 0;
    for (int c : present) {
      // Uses the same i as the next line, which then advances it. With categories 2, 5 and 7
      // present, 2 and 7 go to branch 0 and 5 to branch 1.
      given.AssignCategory(c, i % 2);
      if (i++ % 2 == 0) left.insert(c);
    }
    std::unique_ptr<ClsCatPredictor> p(node.MakePredictor());
    std::unique_ptr<tree_800::SplitRuleImp> rule(node.Search(*p, &given));
    ASSERT_NE(rule, nullptr);
    std::vector<double> l, r;
    node.Sides(left, present, l, r);
    EXPECT_TRUE(Near(rule->GetStatistic(kImprovement), node.score()(l, r))) << trial;
    // The result's categories are the given branches.
    EXPECT_EQ(AsNominal(rule.get())->GetCategoryChild(0), 0);
    EXPECT_EQ(AsNominal(rule.get())->GetCategoryChild(1), 1);
  }
}

TEST(CategoricalSurrogate, AgreesWithEveryGroupingAndDirectionScoredDirectly) {
  std::mt19937 gen(29);
  int found = 0;
  for (int trial = 0; trial < 150; ++trial) {
    const Draw d = RandomNode(gen);
    Node node(d.recs, d.others, d.k, d.priors, trial % 3);
    // The primary splits on variable 1 and sends y <= 1.5 left; the surrogates on variable 0 try
    // to imitate it.
    tree_800::OSplitRule primary(kMiss, 1);
    primary.SetCut(1.5);

    // Per category, class weights the primary sends left and right.
    const Score& sc = node.score();
    std::vector<double> a(static_cast<std::size_t>(d.k), 0.0);  // prior_j / N_j
    for (int j = 0; j < d.k; ++j) {
      const auto u = static_cast<std::size_t>(j);
      // Turns a record's weight into its share of the class prior, over records valid on both
      // variables. A class without such records keeps 0, which avoids dividing by zero.
      if (node.pair()[u] > 0.0) a[u] = sc.priors[u] / node.pair()[u];
    }
    std::set<int> listed;
    double pl = 0.0, pr = 0.0;
    for (const Rec& r : d.recs) {
      if (r.x == kMiss || r.y == kMiss) continue;
      listed.insert(static_cast<int>(r.x));
      (r.y <= 1.5 ? pl : pr) += a[static_cast<std::size_t>(r.cls)] * r.W();
    }
    // The agreement reached by simply sending all records to the primary's larger side; a
    // surrogate has to do better. With pl = 0.3 and pr = 0.5 it is 0.625.
    const double f = std::max(pl, pr) / (pl + pr);
    // An equal split counts the right child as the majority.
    primary.SetMajority(pl > pr ? 0 : 1, f);

    std::unique_ptr<ClsCatPredictor> p(node.MakePredictor());
    std::unique_ptr<tree_800::SplitRuleImp> rule(node.Surrogate(*p, primary));

    const std::vector<int> cats(listed.begin(), listed.end());
    // With fewer than two usable categories nothing is scored, and the value stays at -2, which
    // the check below treats as no surrogate.
    double best = -2.0, second = -2.0;
    std::set<int> bestLeft;
    bool bestSame = true;
    if (cats.size() >= 2) {
      for (const std::set<int>& s : Partitions(cats)) {
        // Agreement of "the grouping goes left" and of "the grouping goes right".
        double same = 0.0, reverse = 0.0;
        for (const Rec& r : d.recs) {
          if (r.x == kMiss || r.y == kMiss) continue;
          const bool in = s.count(static_cast<int>(r.x)) != 0;
          const bool primaryLeft = r.y <= 1.5;
          // A record adds to exactly one of the two sums, so together they make pl + pr and what
          // one direction loses the other gains.
          const double x = a[static_cast<std::size_t>(r.cls)] * r.W();
          (in == primaryLeft ? same : reverse) += x;
        }
        for (int dir = 0; dir < 2; ++dir) {
          // Rescaled so that 0 is no better than following the majority and 1 is full agreement.
          // With f = 0.625 an agreement of 0.9 gives 0.275 / 0.375, about 0.73.
          const double h = ((dir == 0 ? same : reverse) / (pl + pr) - f) / (1.0 - f);
          if (h > best) {
            second = best;
            best = h;
            bestLeft = s;
            bestSame = dir == 0;
          } else {
            second = std::max(second, h);
          }
        }
      }
    }
    SCOPED_TRACE(testing::Message() << "trial " << trial);
    if (p->NoSplit() || p->SingleClass()) continue;
    // Without a gain over the majority no surrogate may be returned.
    if (best <= 1e-10) {
      EXPECT_EQ(rule, nullptr);
      continue;
    }
    ASSERT_NE(rule, nullptr);
    ++found;
    EXPECT_TRUE(Near(rule->GetStatistic(kAssociation), best))
        << rule->GetStatistic(kAssociation) << " vs " << best;
    if (best - second > 1e-9) {
      const auto* n = AsNominal(rule.get());
      for (int c = 0; c < 10; ++c) {
        int want = -1;
        // In the reverse direction the chosen grouping goes right. With bestLeft = {0} and
        // bestSame false, category 0 gets child 1 and the other listed ones child 0. Categories
        // seen only where y is missing get -1.
        if (listed.count(c) != 0) want = (bestLeft.count(c) != 0) == bestSame ? 0 : 1;
        EXPECT_EQ(n->GetCategoryChild(c), want) << "category " << c;
      }
      // Its own improvement counts every record of its categories, also
      // those the primary cannot place.
      std::set<int> left;
      for (int c : listed) {
        if (n->GetCategoryChild(c) == 0) left.insert(c);
      }
      std::vector<double> l, r;
      node.Sides(left, listed, l, r);
      // Scored over the listed categories only; a negative result is expected to be stored as 0.
      EXPECT_TRUE(Near(rule->GetStatistic(kImprovement), std::max(0.0, sc(l, r))));
      int child = -1;
      double share = 0.0;
      sc.Majority(l, r, child, share);
      EXPECT_EQ(rule->GetMajorityChild(), child);
      EXPECT_TRUE(Near(rule->GetMajorityShare(), share));
    }
  }
  EXPECT_GT(found, 50);  // the data do make surrogates
}

TEST(CategoricalSurrogate, TiedDirectionsGoToTheGroupingMetFirst) {
  // The primary sends category 0 left and category 1 right; category 2 has
  // one record on each side. "{0} goes left" and "{1} goes right" agree
  // equally well (association 0.5); {1} comes first in the walk, so the
  // reverse rule wins and category 2 follows category 0.
  std::vector<Rec> recs = {
      {0, 0, 1.0, 1, 1}, {1, 1, 2.0, 1, 1}, {0, 2, 1.0, 1, 1}, {1, 2, 2.0, 1, 1}};
  Node node(recs, {}, 2, {0.5, 0.5}, 0);
  tree_800::OSplitRule primary(kMiss, 1);
  primary.SetCut(1.5);
  // Two records lie on each side of the cut, so the share is 0.5 and the tie names the right
  // child.
  primary.SetMajority(1, 0.5);
  std::unique_ptr<ClsCatPredictor> p(node.MakePredictor());
  std::unique_ptr<tree_800::SplitRuleImp> rule(node.Surrogate(*p, primary));
  ASSERT_NE(rule, nullptr);
  // Each record carries 0.25. Sending {1} right and the rest left agrees on three of the four, and
  // (0.75 - 0.5) / 0.5 = 0.5.
  EXPECT_DOUBLE_EQ(rule->GetStatistic(kAssociation), 0.5);
  const int expected[] = {0, 1, 0};
  for (int c = 0; c < 3; ++c) EXPECT_EQ(AsNominal(rule.get())->GetCategoryChild(c), expected[c]);
}

// ---------------------------------------------------------------------------
// Whole trees through the factory.

using Rows = std::vector<std::vector<double>>;

// A tree grown from `rows` (target, then one value per predictor) in a
// scratch directory of its own, which must be empty once the tree is gone.
class Grown {
 public:
  Grown(int targetLevel, const std::vector<int>& levels, const Rows& rows, int minParent = 20,
        int minChild = 5, int depth = 3)
      : fRows(rows), fRecords(&fRows) {
    std::unique_ptr<tree_800::CoreSettings> core(AlgorithmFactory::CreateCoreSettings());
    core->GetTarget()->SetMeasurementLevel(targetLevel);
    for (int level : levels) core->AddPredictor()->SetMeasurementLevel(level);
    fSettings.reset(AlgorithmFactory::CreateAlgSettings(*core));
    // Changes the stopping rule inside fSettings, so it has to happen before the tree is created
    // from these settings.
    tree_800::StopRule* stop = fSettings->GetStopRule();
    stop->SetMaxDepth(depth);
    stop->SetMinParentCases(minParent);
    stop->SetMinChildCases(minChild);
    fEnvironment.SetTempDirectory(fScratch.Path().c_str());
    fEnvironment.SetThreadCount(cartree_test::kGrowthThreads);
    fTree.reset(AlgorithmFactory::CreateTree(*fSettings, fRecords, nullptr, &fEnvironment));
  }
  ~Grown() {
    // The tree must go first: members are destroyed only after this body has run, and the
    // directory is checked here.
    fTree.reset();
    EXPECT_TRUE(fScratch.Entries().empty()) << "temporary files left behind";
  }
  tree_800::TreeAlgorithm* Tree() const { return fTree.get(); }

 private:
  // The order of the members matters. fRecords is built from the address of fRows and so follows
  // it, and the scratch directory, being first, is destroyed last.
  cartree_test::ScratchDir fScratch;
  Rows fRows;
  cartree_test::TableIterator fRecords;
  std::unique_ptr<tree_800::AlgSettings> fSettings;
  VxTree_800::EnvironmentSettings fEnvironment;
  std::unique_ptr<tree_800::TreeAlgorithm> fTree;
};

TEST(CategoricalGrowth, TooManyCategoriesWarnTheHostAndTheOtherPredictorsSplit) {
  // Predictor 0: 26 categories, all in the root; predictor 1 decides the
  // target. Both kinds of tree.
  for (int target : {tree_800::Nominal, tree_800::Continuous}) {
    SCOPED_TRACE(target);
    Rows rows;
    // 156 rows, so each of the 26 categories occurs six times, while x1 cycles through 0 to 9.
    for (int i = 0; i < 26 * 6; ++i) {
      const double x1 = i % 10;
      const double y = x1 > 4.0 ? 1.0 : 0.0;
      // For the continuous target the small term adds a spread of 0 to 2 around means ten apart,
      // so x1 still separates the two groups completely.
      rows.push_back({target == tree_800::Nominal ? y : 10.0 * y + (i % 3), double(i % 26), x1});
    }
    Grown g(target, {tree_800::Nominal, tree_800::Continuous}, rows);
    ASSERT_NE(g.Tree(), nullptr);
    const VxTree_800::VxStatus grown = g.Tree()->Grow();
    // Too many categories is reported as a warning and does not stop growth.
    EXPECT_EQ(grown.GetCode(), VxTree_800::kTooManyCategoriesInNode);
    EXPECT_TRUE(grown.IsWarning());
    const tree_800::Node& root = *g.Tree()->GetRoot();
    ASSERT_GE(root.GetSplitCount(), 1);
    for (int i = 0; i < root.GetSplitCount(); ++i) {
      // The caller owns the object GetSplit returns. Every split kept at the root must be on
      // variable 1, so the crowded predictor does not appear further down the list either.
      std::unique_ptr<tree_800::SplitRule> rule(root.GetSplit(i));
      EXPECT_EQ(rule->GetImp()->GetVariable(), 1) << "split " << i;
    }
    const VxTree_800::VxStatus branch = g.Tree()->GrowBranch(nullptr);
    // Only an error fails here; a warning is accepted.
    EXPECT_FALSE(branch.IsError()) << branch.GetCode();
    EXPECT_EQ(root.GetChildCount(), 2);
  }
}

// The stopping limits the nominal growth cases grow with.
struct Limits {
  // One set of limits goes both to the tree's stopping rule and to the reference, so the two
  // cannot drift apart.
  int depth = 3;
  double minParent = 20;
  double minChild = 5;
  double minChange = 1e-4;
};

// Classes that depend on a nominal and a continuous predictor, with noise;
// later predictors partly copy earlier ones; some values missing.
Rows RandomRows(std::mt19937& rng, const std::vector<int>& levels, int k, int n, double missing,
                bool weights) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const int p = static_cast<int>(levels.size());
  Rows rows;
  for (int i = 0; i < n; ++i) {
    // Slot 0 is the target and predictor v sits in slot 1 + v.
    std::vector<double> row(1 + p);
    int signal = 0;
    for (int v = 0; v < p; ++v) {
      const bool nominal = levels[static_cast<std::size_t>(v)] == tree_800::Nominal;
      // Nominal predictor v takes codes from 0 to 3 + v % 4. The others take half steps from 0 to
      // 5.5, which makes equal values common.
      double x = nominal ? std::floor(unit(rng) * (4 + v % 4)) : std::floor(unit(rng) * 12.0) / 2.0;
      // Because of the offset, row[v] is the predictor before this one. Copying it now and then
      // gives the trees surrogates to find, and floor keeps the value usable as a category code.
      if (v > 0 && unit(rng) < 0.4) x = std::floor(row[v]);
      row[1 + v] = x;
      signal += nominal ? (static_cast<int>(x) * 7 + v) % 3 : (x > 3.0 ? 1 : 0);
    }
    // One row in five gets a random class; the rest follow the signal.
    row[0] = unit(rng) < 0.2 ? std::floor(unit(rng) * k) : signal % k;
    // Values are removed only after the class is fixed, so the class still depends on what is now
    // missing.
    for (int v = 0; v < p; ++v) {
      if (unit(rng) < missing) row[1 + v] = kMiss;
    }
    if (weights) {
      // Frequency weight 1 to 3, then case weight 0.5 to 1.25 in quarters, appended after the
      // predictors in that order.
      row.push_back(1.0 + std::floor(unit(rng) * 3.0));
      row.push_back(0.5 + std::floor(unit(rng) * 4.0) * 0.25);
    }
    rows.push_back(row);
  }
  return rows;
}

struct GrowthCase {
  const char* name;
  std::vector<int> levels;
  int classes;
  // Given both to the tree's settings and to the reference; 0 is used for the Gini cases and 1 for
  // the twoing case.
  int impurity;
  // Adds the two weight columns to the rows and declares them in the settings; the two have to go
  // together.
  bool weights;
  // The chance that a single predictor value is made missing; the target never is.
  double missing;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const GrowthCase& c, std::ostream* os) {
  *os << c.name;
}

class NominalGrowth : public ::testing::TestWithParam<GrowthCase> {};

TEST_P(NominalGrowth, EveryNodeMatchesItsRecords) {
  const GrowthCase& c = GetParam();
  // Each case gets its own data, seeded from its name. std::hash may differ between standard
  // libraries, and the rows with it.
  std::mt19937 rng(static_cast<unsigned>(std::hash<std::string>()(c.name)));
  for (int trial = 0; trial < 3; ++trial) {
    SCOPED_TRACE(trial);
    const Rows rows = RandomRows(rng, c.levels, c.classes, 250, c.missing, c.weights);
    // Declared outside the inner block so that the tree and its environment are gone before the
    // directory is checked for leftovers.
    cartree_test::ScratchDir scratch;
    {
      std::unique_ptr<tree_800::CoreSettings> core(AlgorithmFactory::CreateCoreSettings());
      core->GetTarget()->SetMeasurementLevel(tree_800::Nominal);
      for (int level : c.levels) core->AddPredictor()->SetMeasurementLevel(level);
      core->SetHasFrequencyWeight(c.weights);
      core->SetHasCaseWeight(c.weights);
      std::unique_ptr<tree_800::AlgSettings> settings(AlgorithmFactory::CreateAlgSettings(*core));
      ASSERT_NE(settings, nullptr);
      // Casting to a reference throws when the settings are of another type, which fails the test.
      dynamic_cast<tree_800::CCartSettings&>(*settings).SetImpurityMeasure(c.impurity);
      const Limits limits;
      tree_800::StopRule* stop = settings->GetStopRule();
      stop->SetMaxDepth(limits.depth);
      stop->SetMinParentCases(static_cast<int>(limits.minParent));
      stop->SetMinChildCases(static_cast<int>(limits.minChild));
      stop->SetMinImpurityChange(limits.minChange);
      cartree_test::TableIterator records(&rows);
      VxTree_800::EnvironmentSettings environment;
      environment.SetTempDirectory(scratch.Path().c_str());
      environment.SetThreadCount(cartree_test::kGrowthThreads);
      std::unique_ptr<tree_800::TreeAlgorithm> tree(
          AlgorithmFactory::CreateTree(*settings, records, nullptr, &environment));
      ASSERT_NE(tree, nullptr);
      VxTree_800::VxStatus status = tree->Grow();
      ASSERT_FALSE(status.IsError()) << status.GetCode();
      status = tree->GrowBranch(nullptr);
      ASSERT_FALSE(status.IsError()) << status.GetCode();
      auto* cart = dynamic_cast<CartTreeAlgorithm*>(tree.get());
      ASSERT_NE(cart, nullptr);
      const ClsEngine* engine = cart->GetEngine();
      // The reference uses the priors of the tree's own engine, so this test checks the splits and
      // not how the priors were derived.
      std::vector<double> priors(engine->Priors(), engine->Priors() + engine->ClassCount());
      // Read back from the tree because the test leaves the limits on competitors and surrogates
      // at their defaults and the reference needs the same numbers.
      std::unique_ptr<tree_800::AlgSettings> used(tree->GetSettings());
      cartree_test::ReferenceSettings r;
      r.classes = c.classes;
      for (int level : c.levels) {
        // An ordinal predictor is marked by being neither continuous nor nominal.
        r.continuous.push_back(level == tree_800::Continuous);
        r.nominal.push_back(level == tree_800::Nominal);
      }
      r.frequencyWeight = r.caseWeight = c.weights;
      r.impurity = c.impurity;
      r.priors = priors;
      r.maxDepth = limits.depth;
      r.minParent = limits.minParent;
      r.minChild = limits.minChild;
      r.minChange = limits.minChange;
      r.maxCompetitors = used->GetMaxCompetitors();
      r.maxSurrogates = dynamic_cast<tree_800::CartSettings&>(*used).GetMaxSurrogates();
      cartree_test::TreeReference reference(rows, r);
      // The root holds all rows, so the comparison starts from the full index list at depth 0.
      std::vector<int> all(rows.size());
      for (std::size_t i = 0; i < rows.size(); ++i) all[i] = static_cast<int>(i);
      reference.Check(*tree->GetRoot(), all, 0, "r");
      // Makes sure the tree really grew; one that stopped at its root would leave almost nothing
      // to compare.
      EXPECT_GT(reference.NodesChecked(), 3);
    }
    EXPECT_TRUE(scratch.Entries().empty()) << "temporary files left behind";
  }
}

// Short names that keep the table of cases below readable.
const int kC = tree_800::Continuous;
const int kO = tree_800::Ordinal;
const int kN = tree_800::Nominal;

// The four cases vary the impurity measure, the number of classes, weights and missing values; one
// includes an ordinal predictor and the last has nominal ones only. The names become part of the
// test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Trees, NominalGrowth,
    ::testing::Values(GrowthCase{"GiniMixed", {kN, kC, kN}, 2, 0, false, 0.0},
                      GrowthCase{"GiniMissingWeights", {kC, kN, kO, kN}, 3, 0, true, 0.12},
                      GrowthCase{"TwoingMissing", {kN, kN, kC}, 3, 1, false, 0.1},
                      GrowthCase{"NominalOnlyWeights", {kN, kN, kN}, 2, 0, true, 0.1}),
    [](const ::testing::TestParamInfo<GrowthCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cart_800
