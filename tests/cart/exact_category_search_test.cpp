// The exact category search: the orderings of the categories that replace the
// walk over every grouping, checked against a walk written here that scores
// every grouping straight from the definitions, and against the library's own
// walk; the search beyond the grouping budget and its mark; and whole trees
// grown with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cart/cart_tree_algorithm.h"
#include "cart/category_orderings.h"
#include "cart/class_count_table.h"
#include "cart/cls_cat_predictor.h"
#include "cart/gini_engine.h"
#include "cart/ordered_twoing_engine.h"
#include "cart/reg_cat_predictor.h"
#include "cart/search_reference.h"
#include "cart/subset_walker.h"
#include "cart/tree_reference.h"
#include "cart/twoing_engine.h"
#include "cartree/alg_settings.h"
#include "cartree/category_search.h"
#include "cartree/core_settings.h"
#include "cartree/environment.h"
#include "cartree/factory.h"
#include "cartree/missing.h"
#include "cartree/node.h"
#include "cartree/scorer.h"
#include "cartree/split_rule.h"
#include "cartree/status.h"
#include "cartree/stop_rule.h"
#include "cartree/tree_algorithm.h"
#include "cartree/variable_settings.h"
#include "foundation/scratch_dir.h"
#include "model/n_split_rule.h"
#include "model/o_split_rule.h"
#include "statcore/stat_reg_info_imp.h"
#include "storage/observation.h"
#include "storage/view_template.h"

namespace cart_800 {
namespace {

using statcom_800::StatPredictor;
using Bit = StatPredictor::Bit;
const double kMiss = tree_800::SystemMissing();
constexpr int kImprovement = 257;
constexpr int kAssociation = 4098;

bool Near(double got, double want) {
  return std::fabs(got - want) <= 1e-9 * std::max(1.0, std::fabs(want));
}

// Every pattern of the walk over n positions in its order, the start (all
// clear) first.
std::vector<std::vector<int>> WalkOrder(int n) {
  std::vector<std::vector<int>> order = {std::vector<int>(static_cast<std::size_t>(n), 0)};
  SubsetWalker walker(n);
  while (walker.Next() != 0) order.push_back(walker.Bits());
  return order;
}

// ---------------------------------------------------------------------------
// The walk's order, found without walking.

TEST(FirstInWalk, PlacesTheFreePositionsWhereTheWalkMeetsThePatternFirst) {
  std::mt19937 gen(3);
  std::uniform_int_distribution<int> pick(-1, 1);
  for (int n = 1; n <= 8; ++n) {
    const std::vector<std::vector<int>> order = WalkOrder(n);
    for (int trial = 0; trial < 60; ++trial) {
      std::vector<int> spec(static_cast<std::size_t>(n));
      for (int& x : spec) x = pick(gen);
      std::vector<int> got = spec;
      FirstInWalk(got);
      const std::vector<int>* want = nullptr;
      for (const std::vector<int>& p : order) {
        bool fits = true;
        for (int i = 0; i < n; ++i) {
          const int s = spec[static_cast<std::size_t>(i)];
          if (s != kFreePosition && s != p[static_cast<std::size_t>(i)]) fits = false;
        }
        if (fits) {
          want = &p;
          break;
        }
      }
      ASSERT_NE(want, nullptr);
      EXPECT_EQ(got, *want) << "n " << n << " trial " << trial;
    }
  }
}

TEST(BestSumPattern, IsThePatternOfLargestSumTheWalkMeetsFirst) {
  // Whole-number deltas, so that sums are exact and ties frequent.
  std::mt19937 gen(11);
  std::uniform_int_distribution<int> pick(-2, 2);
  for (int n = 1; n <= 9; ++n) {
    for (int trial = 0; trial < 60; ++trial) {
      std::vector<double> delta(static_cast<std::size_t>(n));
      // Some trials with no gain at all: only the best single position.
      const bool losses = trial % 4 == 0;
      for (double& d : delta) d = losses ? -1.0 - (pick(gen) + 2) % 3 : pick(gen);
      std::vector<int> want;
      double best = -1e300;
      SubsetWalker walker(n);
      while (walker.Next() != 0) {
        double s = 0.0;
        for (int i = 0; i < n; ++i) s += walker.Bits()[static_cast<std::size_t>(i)] * delta[i];
        if (s > best) {
          best = s;
          want = walker.Bits();
        }
      }
      EXPECT_EQ(BestSumPattern(delta, 1e-12), want) << "n " << n << " trial " << trial;
    }
  }
}

// ---------------------------------------------------------------------------
// Classification: one node's search with the exact search and with the walk.

struct Rec {
  int cls;
  double x;  // the nominal predictor (variable 0)
  double y;  // the primary split's variable (variable 1, continuous)
  double fw;
  double cw;
  double W() const { return fw * cw; }
};

struct ClsSetup {
  int k = 2;
  int measure = 0;             // 0 Gini, 1 twoing, 2 ordered twoing
  std::vector<double> priors;  // the search priors
  std::vector<double> costs;   // k x k, cost(predicted, actual); empty: unit costs
  double budget = 67108864.0;  // the exact search's grouping budget
};

// A classification tree's objects for one node: the learning sample (the
// node's records plus `others` elsewhere) feeds the class count table, the
// node's records feed predictors bound to settings with the walk (the
// default) or with the exact search.
class ClsNode {
 public:
  ClsNode(const std::vector<Rec>& recs, const std::vector<Rec>& others, const ClsSetup& setup)
      : recs_(recs), setup_(setup) {
    const int k = setup.k;
    std::unique_ptr<tree_800::CoreSettings> core(AlgorithmFactory::CreateCoreSettings());
    core->GetTarget()->SetMeasurementLevel(setup.measure == 2 ? tree_800::Ordinal
                                                              : tree_800::Nominal);
    core->GetTarget()->SetCategoryCount(k);
    core->AddPredictor()->SetMeasurementLevel(tree_800::Nominal);
    core->AddPredictor()->SetMeasurementLevel(tree_800::Continuous);
    core->SetHasFrequencyWeight(true);
    core->SetHasCaseWeight(true);
    walk_.reset(AlgorithmFactory::CreateAlgSettings(*core));
    exact_.reset(AlgorithmFactory::CreateAlgSettings(*core));
    tree_800::CategorySearch* search = tree_800::GetCategorySearch(*exact_);
    EXPECT_TRUE(search->SetMethod(tree_800::ExactCategorySearch));
    EXPECT_TRUE(search->SetGroupingBudget(setup.budget));
    table_.Setup(*walk_->GetCoreSettings());
    std::vector<Rec> all = recs;
    all.insert(all.end(), others.begin(), others.end());
    score_.priors = setup.priors;
    score_.costs = setup.costs;
    score_.kind = setup.measure;
    score_.totals.assign(static_cast<std::size_t>(k), 0.0);
    for (const Rec& r : all) {
      const double raw[] = {static_cast<double>(r.cls), r.x, r.y, r.fw, r.cw};
      table_.AddRecord(raw);
      if (r.x != kMiss) score_.totals[static_cast<std::size_t>(r.cls)] += r.W();
    }
    if (setup.measure == 0) {
      auto* gini = new GiniEngine();
      gini->SetUp(setup.priors.data(), k, k);
      // The engine's matrix is indexed [row][column] as the reference's.
      gini->SetCosts(setup.costs.empty() ? nullptr : setup.costs.data(), false);
      engine_.reset(gini);
    } else {
      engine_.reset(setup.measure == 1 ? static_cast<ClsEngine*>(new TwoingEngine())
                                       : static_cast<ClsEngine*>(new OrderedTwoingEngine()));
      engine_->SetUp(setup.priors.data(), k, k);
    }
    view_.reset(new dqg_800::ViewTemplate({-1, 0, 1, 2, -2, -3}, -1, 0));
  }

  std::unique_ptr<ClsCatPredictor> Make(bool exact) {
    auto p = std::make_unique<ClsCatPredictor>();
    p->SetMissingValue(kMiss);
    p->Bind(0, exact ? exact_.get() : walk_.get());
    p->SetCountTable(&table_);
    p->SetEngine(engine_.get());
    return p;
  }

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

  std::unique_ptr<tree_800::SplitRuleImp> Search(StatPredictor& p) {
    if (!p.BeginPass(view_.get(), Bit::RoleSearch, nullptr, false)) return nullptr;
    Feed(p, nullptr);
    std::unique_ptr<tree_800::SplitRuleImp> rule(p.TakeResult(view_.get()));
    p.EndPass(view_.get());
    return rule;
  }

  // A search pass, then a surrogate pass for `primary` on variable 1.
  std::unique_ptr<tree_800::SplitRuleImp> Surrogate(StatPredictor& p,
                                                    tree_800::OSplitRule& primary) {
    Search(p);
    bool missing = false;
    std::vector<int> branches;
    for (const Rec& r : recs_) {
      branches.push_back(r.y == kMiss ? -1 : primary.Route(r.y));
      missing = missing || r.y == kMiss;
    }
    if (!p.BeginPass(view_.get(), Bit::RoleSurrogate, &primary, missing)) return nullptr;
    Feed(p, &branches);
    std::unique_ptr<tree_800::SplitRuleImp> rule(p.TakeResult(view_.get()));
    p.EndPass(view_.get());
    return rule;
  }

  std::vector<int> Present() const {
    std::set<int> cats;
    for (const Rec& r : recs_) {
      if (r.x != kMiss) cats.insert(static_cast<int>(r.x));
    }
    return std::vector<int>(cats.begin(), cats.end());
  }

  // Class weights of the node's valid records whose category is in `left`
  // and of the others.
  void Sides(const std::set<int>& left, std::vector<double>& l, std::vector<double>& r) const {
    l.assign(static_cast<std::size_t>(setup_.k), 0.0);
    r.assign(static_cast<std::size_t>(setup_.k), 0.0);
    for (const Rec& rec : recs_) {
      if (rec.x == kMiss) continue;
      (left.count(static_cast<int>(rec.x)) != 0 ? l : r)[static_cast<std::size_t>(rec.cls)] +=
          rec.W();
    }
  }

  // The walk written out: every grouping in the walk's order scored from the
  // definitions; a later one wins only by at least the tolerance.
  struct Best {
    std::set<int> left;  // the categories sent to child 0
    double score = -1.0;
  };
  Best WalkEveryGrouping() const {
    const std::vector<int> cats = Present();
    Best best;
    const int n = static_cast<int>(cats.size()) - 1;
    SubsetWalker walker(n);
    while (walker.Next() != 0) {
      std::set<int> left;
      for (int i = 0; i < n; ++i) {
        if (walker.Bits()[static_cast<std::size_t>(i)] != 0)
          left.insert(cats[static_cast<std::size_t>(i)]);
      }
      std::vector<double> l, r;
      Sides(left, l, r);
      const double s = score_(l, r);
      if (s >= best.score + 1e-10) {
        best.score = s;
        best.left = left;
      }
    }
    return best;
  }

  double ScoreOf(const tree_800::SplitRuleImp& rule) const {
    std::set<int> left;
    for (int c : Present()) {
      if (dynamic_cast<const tree_800::NSplitRule&>(rule).GetCategoryChild(c) == 0) left.insert(c);
    }
    std::vector<double> l, r;
    Sides(left, l, r);
    return score_(l, r);
  }

  const std::vector<Rec>& recs() const { return recs_; }
  const cartree_test::ClassScore& score() const { return score_; }

 private:
  std::vector<Rec> recs_;
  ClsSetup setup_;
  cartree_test::ClassScore score_;
  std::unique_ptr<tree_800::AlgSettings> walk_;
  std::unique_ptr<tree_800::AlgSettings> exact_;
  ClassCountTable table_;
  std::unique_ptr<ClsEngine> engine_;
  std::unique_ptr<dqg_800::ViewTemplate> view_;
};

const tree_800::NSplitRule* AsNominal(const tree_800::SplitRuleImp* rule) {
  return dynamic_cast<const tree_800::NSplitRule*>(rule);
}

// The rule sends exactly `left` of the present categories to child 0, the
// rest to child 1, and assigns nothing else.
void ExpectGrouping(const tree_800::SplitRuleImp& rule, const std::vector<int>& present,
                    const std::set<int>& left) {
  const auto* n = AsNominal(&rule);
  ASSERT_NE(n, nullptr);
  for (int c = 0; c < 40; ++c) {
    const bool listed = std::find(present.begin(), present.end(), c) != present.end();
    const int want = !listed ? -1 : (left.count(c) != 0 ? 0 : 1);
    EXPECT_EQ(n->GetCategoryChild(c), want) << "category " << c;
  }
}

void ExpectSameRule(const tree_800::SplitRuleImp* got, const tree_800::SplitRuleImp* want,
                    int statistic) {
  ASSERT_EQ(got != nullptr, want != nullptr);
  if (got == nullptr) return;
  EXPECT_TRUE(Near(got->GetStatistic(statistic), want->GetStatistic(statistic)))
      << got->GetStatistic(statistic) << " vs " << want->GetStatistic(statistic);
  EXPECT_TRUE(Near(got->GetStatistic(kImprovement), want->GetStatistic(kImprovement)));
  EXPECT_TRUE(Near(got->GetMajorityShare(), want->GetMajorityShare()));
  // Sides of equal weight leave the majority child to rounding.
  if (std::fabs(want->GetMajorityShare() - 0.5) > 1e-9) {
    EXPECT_EQ(got->GetMajorityChild(), want->GetMajorityChild());
  }
  EXPECT_EQ(got->Compare(*want), 0) << "another grouping";
  EXPECT_TRUE(got->IsProvenBest());
}

// Random node data of L categories with whole-number counts, made to tie:
// categories often copy another's counts, or a multiple of them (the same
// class shares), and some trials have equal priors and balanced classes, so
// that mirrored groupings score the same.
struct Draw {
  std::vector<Rec> recs, others;
  ClsSetup setup;
};

Draw RandomTable(std::mt19937& gen, int L, ClsSetup setup, bool unitWeights,
                 bool mirrored = false) {
  Draw d;
  d.setup = setup;
  const int k = setup.k;
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<int> codes(20);
  for (int i = 0; i < 20; ++i) codes[static_cast<std::size_t>(i)] = i;
  std::shuffle(codes.begin(), codes.end(), gen);
  codes.resize(static_cast<std::size_t>(L));
  std::vector<std::vector<int>> counts;
  for (int i = 0; i < L; ++i) {
    std::vector<int> c(static_cast<std::size_t>(k), 0);
    if (mirrored && i >= (L + 1) / 2) {
      // The mirror image of an earlier category: classes in reverse order.
      const auto& other = counts[static_cast<std::size_t>(i - (L + 1) / 2)];
      for (int j = 0; j < k; ++j)
        c[static_cast<std::size_t>(j)] = other[static_cast<std::size_t>(k - 1 - j)];
    } else if (i > 0 && unit(gen) < 0.35) {
      const auto& other =
          counts[static_cast<std::size_t>(std::uniform_int_distribution<int>(0, i - 1)(gen))];
      const int times = unit(gen) < 0.5 ? 1 : 2;
      for (int j = 0; j < k; ++j)
        c[static_cast<std::size_t>(j)] = other[static_cast<std::size_t>(j)] * times;
    } else {
      int sum = 0;
      while (sum == 0) {
        for (int j = 0; j < k; ++j) {
          c[static_cast<std::size_t>(j)] = std::uniform_int_distribution<int>(0, 3)(gen);
          sum += c[static_cast<std::size_t>(j)];
        }
      }
    }
    counts.push_back(c);
  }
  const double cws[] = {0.5, 1.0, 2.0};
  for (int i = 0; i < L; ++i) {
    for (int j = 0; j < k; ++j) {
      for (int n = 0; n < counts[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)]; ++n) {
        Rec r;
        r.cls = j;
        r.x = codes[static_cast<std::size_t>(i)];
        r.y = unit(gen) < 0.1 ? kMiss : (codes[static_cast<std::size_t>(i)] % 3) + unit(gen) * 2.0;
        r.fw = unitWeights ? 1.0 : std::uniform_int_distribution<int>(1, 2)(gen);
        r.cw = unitWeights ? 1.0 : cws[std::uniform_int_distribution<int>(0, 2)(gen)];
        d.recs.push_back(r);
      }
    }
  }
  // A few records missing the predictor, and every class elsewhere.
  if (!mirrored) d.recs.push_back({0, kMiss, 0.5, 1.0, 1.0});
  for (int j = 0; j < k; ++j) d.others.push_back({j, 30.0, 0.5, unitWeights ? 1.0 : 2.0, 1.0});
  return d;
}

std::vector<double> RandomPriors(std::mt19937& gen, int k) {
  std::uniform_real_distribution<double> unit(0.2, 1.2);
  std::vector<double> p(static_cast<std::size_t>(k));
  double sum = 0.0;
  for (double& x : p) sum += (x = unit(gen));
  for (double& x : p) x /= sum;
  return p;
}

// The cases the orderings are exact for, each with equal and random priors.
struct ExactCase {
  const char* name;
  int k;
  int measure;
  bool costs;      // Gini with random costs (two classes)
  bool zeroPrior;  // the last class gets prior 0: its categories carry nothing
};

class ExactSearch : public ::testing::TestWithParam<ExactCase> {};

TEST_P(ExactSearch, MatchesEveryGroupingScoredInTheWalksOrderAndTheWalkItself) {
  const ExactCase& c = GetParam();
  std::mt19937 gen(static_cast<unsigned>(std::hash<std::string>()(c.name)));
  int tied = 0;
  for (int trial = 0; trial < 120; ++trial) {
    const int L = 2 + trial % 11;  // 2 to 12 categories
    ClsSetup setup;
    setup.k = c.k;
    setup.measure = c.measure;
    // Every third table mirrored (its classes reversed give the same
    // table), with equal priors and unit weights: a grouping and its mirror
    // image score the same, costs or not (Gini adds the two costs of a pair).
    const bool plain = trial % 3 == 0;
    setup.priors = plain ? std::vector<double>(static_cast<std::size_t>(c.k), 1.0 / c.k)
                         : RandomPriors(gen, c.k);
    if (c.zeroPrior) setup.priors.back() = 0.0;
    const bool mirrored = plain && !c.zeroPrior;
    if (c.costs) {
      std::uniform_real_distribution<double> cost(0.5, 3.0);
      setup.costs.assign(static_cast<std::size_t>(c.k * c.k), 0.0);
      for (int i = 0; i < c.k; ++i) {
        for (int j = 0; j < c.k; ++j) {
          if (i != j) setup.costs[static_cast<std::size_t>(i * c.k + j)] = cost(gen);
        }
      }
    }
    const Draw d = RandomTable(gen, L, setup, plain, mirrored);
    ClsNode node(d.recs, d.others, d.setup);
    SCOPED_TRACE(testing::Message() << "trial " << trial << " L " << L);
    std::unique_ptr<ClsCatPredictor> exact = node.Make(true);
    std::unique_ptr<ClsCatPredictor> walk = node.Make(false);
    const std::unique_ptr<tree_800::SplitRuleImp> got = node.Search(*exact);
    const std::unique_ptr<tree_800::SplitRuleImp> walked = node.Search(*walk);
    const ClsNode::Best best = node.WalkEveryGrouping();
    if (walked == nullptr) {
      // One class, or (with costs) a best decrease that rounds below 0:
      // nothing to split, with either search.
      EXPECT_EQ(got, nullptr);
      EXPECT_LT(best.score, 1e-12);
      continue;
    }
    ASSERT_NE(got, nullptr);
    EXPECT_TRUE(Near(got->GetStatistic(kImprovement), best.score))
        << got->GetStatistic(kImprovement) << " vs " << best.score;
    ExpectGrouping(*got, node.Present(), best.left);
    ExpectSameRule(got.get(), walked.get(), kImprovement);
    // The majority as the reference has it for the grouping found.
    std::vector<double> l, r;
    node.Sides(best.left, l, r);
    int child = -1;
    double share = 0.0;
    node.score().Majority(l, r, child, share);
    if (std::fabs(share - 0.5) > 1e-9) {
      EXPECT_EQ(got->GetMajorityChild(), child);
    }
    EXPECT_TRUE(Near(got->GetMajorityShare(), share));
    // How often the first grouping met had to be told from an equal one.
    int equal = 0;
    for (const std::set<int>& left : cartree_test::LeftSides(node.Present())) {
      std::vector<double> a, b;
      node.Sides(left, a, b);
      if (std::fabs(node.score()(a, b) - best.score) < 1e-10) ++equal;
    }
    if (equal > 1) ++tied;

    // The surrogate for a primary split on variable 1.
    tree_800::OSplitRule primary(kMiss, 1);
    primary.SetCut(1.5);
    primary.SetMajority(1, 0.6);
    std::unique_ptr<ClsCatPredictor> exactSurrogate = node.Make(true);
    std::unique_ptr<ClsCatPredictor> walkSurrogate = node.Make(false);
    const std::unique_ptr<tree_800::SplitRuleImp> s = node.Surrogate(*exactSurrogate, primary);
    const std::unique_ptr<tree_800::SplitRuleImp> w = node.Surrogate(*walkSurrogate, primary);
    SCOPED_TRACE("surrogate");
    ExpectSameRule(s.get(), w.get(), kAssociation);
  }
  // The data do make ties for the walk's order to settle.
  EXPECT_GT(tied, 4) << "ties";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExactSearch,
    ::testing::Values(ExactCase{"GiniTwoClasses", 2, 0, false, false},
                      ExactCase{"GiniTwoClassesCosts", 2, 0, true, false},
                      ExactCase{"GiniTwoOfThreeClassesCarry", 3, 0, false, true},
                      ExactCase{"TwoingTwoClasses", 2, 1, false, false},
                      ExactCase{"TwoingThreeClasses", 3, 1, false, false},
                      ExactCase{"TwoingFourClasses", 4, 1, false, false},
                      ExactCase{"TwoingFourClassesOneCarriesNothing", 4, 1, false, true},
                      ExactCase{"OrderedTwoingThreeClasses", 3, 2, false, false},
                      ExactCase{"OrderedTwoingFourClasses", 4, 2, false, false},
                      // No ordering is exact here: within the budget the walk runs.
                      ExactCase{"GiniThreeClassesWithinBudget", 3, 0, false, false}),
    [](const ::testing::TestParamInfo<ExactCase>& info) { return std::string(info.param.name); });

TEST(ExactSearch, CategoriesOfEqualSharesGoWhereTheWalkMeetsThemFirst) {
  // Two classes, equal priors, class totals 6 and 6. a = 1: (2, 0); b = 3:
  // (0, 2); c = 5, d = 7: (1, 1); e = 8: (2, 2), the shares of c and d.
  // Sending a alone one way scores 0.5 - (10/12) 0.48 = 0.1, and so does b
  // alone; every other grouping scores less ({a, c}: 0.0625). The walk
  // (e always on the right) meets {b} = 0100 before {a} = 1000.
  std::vector<Rec> recs;
  auto add = [&recs](int x, int cls, int n) {
    for (int i = 0; i < n; ++i) recs.push_back({cls, static_cast<double>(x), 0.0, 1.0, 1.0});
  };
  add(1, 0, 2);
  add(3, 1, 2);
  add(5, 0, 1);
  add(5, 1, 1);
  add(7, 0, 1);
  add(7, 1, 1);
  add(8, 0, 2);
  add(8, 1, 2);
  for (int measure : {0, 1}) {
    ClsSetup setup;
    setup.measure = measure;
    setup.priors = {0.5, 0.5};
    ClsNode node(recs, {}, setup);
    std::unique_ptr<ClsCatPredictor> exact = node.Make(true);
    const std::unique_ptr<tree_800::SplitRuleImp> got = node.Search(*exact);
    const ClsNode::Best best = node.WalkEveryGrouping();
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(best.left, (std::set<int>{3}));
    EXPECT_NEAR(best.score, measure == 0 ? 0.1 : 0.2, 1e-15);
    ExpectGrouping(*got, node.Present(), best.left);
    EXPECT_TRUE(Near(got->GetStatistic(kImprovement), best.score));
  }
}

TEST(ExactSearch, CategoriesThatCarryNoProbabilityGoWhereTheWalkMeetsThemFirst) {
  // Class 2 has prior 0: categories 0 and 6 hold only class 2 and move no
  // score, so every placement of them ties; the walk's first wins, for any
  // place of them in the listing (6 is the last category).
  std::vector<Rec> recs;
  auto add = [&recs](int x, int cls, int n) {
    for (int i = 0; i < n; ++i) recs.push_back({cls, static_cast<double>(x), 0.0, 1.0, 1.0});
  };
  add(0, 2, 3);
  add(1, 0, 3);
  add(2, 1, 2);
  add(2, 0, 1);
  add(4, 1, 3);
  add(5, 0, 2);
  add(6, 2, 1);
  ClsSetup setup;
  setup.k = 3;
  setup.priors = {0.5, 0.5, 0.0};
  ClsNode node(recs, {}, setup);
  std::unique_ptr<ClsCatPredictor> exact = node.Make(true);
  std::unique_ptr<ClsCatPredictor> walk = node.Make(false);
  const std::unique_ptr<tree_800::SplitRuleImp> got = node.Search(*exact);
  const std::unique_ptr<tree_800::SplitRuleImp> walked = node.Search(*walk);
  const ClsNode::Best best = node.WalkEveryGrouping();
  ASSERT_NE(got, nullptr);
  ExpectGrouping(*got, node.Present(), best.left);
  ExpectSameRule(got.get(), walked.get(), kImprovement);
}

// ---------------------------------------------------------------------------
// Gini with more classes: the walk within the budget, beyond it a search the
// rule marks.

TEST(ExactSearch, GiniBeyondTheBudgetTakesTheBestOrderingAndSaysItIsNotProven) {
  std::mt19937 gen(71);
  int optimal = 0;
  for (int trial = 0; trial < 60; ++trial) {
    const int L = 3 + trial % 9;
    ClsSetup setup;
    setup.k = 3;
    setup.priors = RandomPriors(gen, 3);
    setup.budget = 1.0;  // no walk fits
    const Draw d = RandomTable(gen, L, setup, trial % 2 == 0);
    ClsNode node(d.recs, d.others, d.setup);
    SCOPED_TRACE(testing::Message() << "trial " << trial << " L " << L);
    std::unique_ptr<ClsCatPredictor> exact = node.Make(true);
    const std::unique_ptr<tree_800::SplitRuleImp> got = node.Search(*exact);
    ASSERT_NE(got, nullptr);
    // With only two classes in the node the ordering is exact again.
    std::set<int> classes;
    for (const Rec& r : d.recs) {
      if (r.x != kMiss) classes.insert(r.cls);
    }
    EXPECT_EQ(got->IsProvenBest(), classes.size() < 3);
    // A grouping of its own, scored as such, never better than the best.
    const double e = got->GetStatistic(kImprovement);
    EXPECT_TRUE(Near(e, node.ScoreOf(*got)));
    const ClsNode::Best best = node.WalkEveryGrouping();
    EXPECT_LE(e, best.score + 1e-12);
    if (Near(e, best.score)) ++optimal;
  }
  // Few orderings, but good ones.
  EXPECT_GT(optimal, 40);
}

TEST(ExactSearch, GiniOnCategoriesWhoseDistributionsLieOnALineFindsTheBest) {
  // Class distributions p = (t, 0.7 - 0.7 t, 0.3 + ...) on one line of the
  // simplex: the principal ordering is exact there, marked or not.
  std::mt19937 gen(5);
  for (int trial = 0; trial < 30; ++trial) {
    const int L = 4 + trial % 8;
    std::vector<Rec> recs;
    std::uniform_int_distribution<int> step(0, 5);
    std::uniform_int_distribution<int> size(1, 3);
    for (int i = 0; i < L; ++i) {
      // Counts (a, 5 - a, 5) times a size: the distributions (a, 5 - a, 5) / 10.
      const int a = step(gen);
      const int n = size(gen);
      const int counts[] = {a * n, (5 - a) * n, 5 * n};
      for (int j = 0; j < 3; ++j) {
        for (int c = 0; c < counts[j]; ++c) recs.push_back({j, double(i), 0.0, 1.0, 1.0});
      }
    }
    ClsSetup setup;
    setup.k = 3;
    setup.priors = {1.0 / 3, 1.0 / 3, 1.0 / 3};
    setup.budget = 1.0;
    ClsNode node(recs, {}, setup);
    SCOPED_TRACE(testing::Message() << "trial " << trial);
    std::unique_ptr<ClsCatPredictor> exact = node.Make(true);
    const std::unique_ptr<tree_800::SplitRuleImp> got = node.Search(*exact);
    const ClsNode::Best best = node.WalkEveryGrouping();
    ASSERT_NE(got, nullptr);
    EXPECT_FALSE(got->IsProvenBest());
    EXPECT_TRUE(Near(got->GetStatistic(kImprovement), best.score))
        << got->GetStatistic(kImprovement) << " vs " << best.score;
  }
}

// ---------------------------------------------------------------------------
// Least squares.

struct RegRec {
  double t;
  double x;
  double y;
  double fw;
  double cw;
  double W() const { return fw * cw; }
};

class RegNode {
 public:
  RegNode(const std::vector<RegRec>& recs, double rootWeight) : recs_(recs) {
    std::unique_ptr<tree_800::CoreSettings> core(AlgorithmFactory::CreateCoreSettings());
    core->GetTarget()->SetMeasurementLevel(tree_800::Continuous);
    core->AddPredictor()->SetMeasurementLevel(tree_800::Nominal);
    core->AddPredictor()->SetMeasurementLevel(tree_800::Continuous);
    core->SetHasFrequencyWeight(true);
    core->SetHasCaseWeight(true);
    walk_.reset(AlgorithmFactory::CreateAlgSettings(*core));
    exact_.reset(AlgorithmFactory::CreateAlgSettings(*core));
    tree_800::GetCategorySearch(*exact_)->SetMethod(tree_800::ExactCategorySearch);
    root_.SetExtra(tree_800::WeightSum, rootWeight);
    view_.reset(new dqg_800::ViewTemplate({-1, 0, 1, 2, -2, -3}, -1, 0));
  }

  std::unique_ptr<RegCatPredictor> Make(bool exact) {
    auto p = std::make_unique<RegCatPredictor>();
    p->SetMissingValue(kMiss);
    p->Bind(0, exact ? exact_.get() : walk_.get());
    p->SetRootSummary(&root_);
    return p;
  }

  void Feed(StatPredictor& p, const tree_800::SplitRuleImp* primary) {
    dqg_800::Observation obs(view_.get());
    for (std::size_t i = 0; i < recs_.size(); ++i) {
      const RegRec& r = recs_[i];
      obs.SetID(static_cast<std::int32_t>(i));
      obs.SetTarget(r.t);
      obs.SetPredictor(r.x, 0);
      obs.SetPredictor(r.y, 1);
      obs.SetFrequencyWeight(r.fw);
      obs.SetCaseWeight(r.cw);
      p.Accept(obs, primary == nullptr || r.y == kMiss ? -1 : primary->Route(r.y));
    }
  }

  std::unique_ptr<tree_800::SplitRuleImp> Search(StatPredictor& p) {
    if (!p.BeginPass(view_.get(), Bit::RoleSearch, nullptr, false)) return nullptr;
    Feed(p, nullptr);
    std::unique_ptr<tree_800::SplitRuleImp> rule(p.TakeResult(view_.get()));
    p.EndPass(view_.get());
    return rule;
  }

  std::unique_ptr<tree_800::SplitRuleImp> Surrogate(StatPredictor& p,
                                                    const tree_800::SplitRuleImp& primary) {
    Search(p);
    bool missing = false;
    for (const RegRec& r : recs_) missing = missing || r.y == kMiss;
    if (!p.BeginPass(view_.get(), Bit::RoleSurrogate, const_cast<tree_800::SplitRuleImp*>(&primary),
                     missing)) {
      return nullptr;
    }
    Feed(p, &primary);
    std::unique_ptr<tree_800::SplitRuleImp> rule(p.TakeResult(view_.get()));
    p.EndPass(view_.get());
    return rule;
  }

  std::vector<int> Present() const {
    std::set<int> cats;
    for (const RegRec& r : recs_) {
      if (r.x != kMiss) cats.insert(static_cast<int>(r.x));
    }
    return std::vector<int>(cats.begin(), cats.end());
  }

  // The decrease of the sum of squared deviations when `left` goes left,
  // from two-pass sums, divided by the root weight.
  double Direct(const std::set<int>& left) const {
    auto squares = [this](int side, const std::set<int>& l) {
      long double w = 0, s = 0;
      for (const RegRec& r : recs_) {
        if (r.x == kMiss || side != (l.count(static_cast<int>(r.x)) != 0 ? 0 : 1)) continue;
        w += r.W();
        s += static_cast<long double>(r.W()) * r.t;
      }
      if (w <= 0) return static_cast<long double>(0);
      const long double mean = s / w;
      long double ss = 0;
      for (const RegRec& r : recs_) {
        if (r.x == kMiss || side != (l.count(static_cast<int>(r.x)) != 0 ? 0 : 1)) continue;
        ss += r.W() * (r.t - mean) * (r.t - mean);
      }
      return ss;
    };
    const std::set<int> none;
    const long double all = squares(1, none);
    return static_cast<double>((all - squares(0, left) - squares(1, left)) /
                               root_.GetWeightedCount());
  }

  // Every grouping in the walk's order; a later one wins only by more than
  // the tolerance.
  std::set<int> WalkEveryGrouping(double& best) const {
    const std::vector<int> cats = Present();
    const int n = static_cast<int>(cats.size()) - 1;
    best = -1.0;
    std::set<int> bestLeft;
    SubsetWalker walker(n);
    while (walker.Next() != 0) {
      std::set<int> left;
      for (int i = 0; i < n; ++i) {
        if (walker.Bits()[static_cast<std::size_t>(i)] != 0)
          left.insert(cats[static_cast<std::size_t>(i)]);
      }
      const double e = std::max(0.0, Direct(left));
      if (e > best + 1e-10) {
        best = e;
        bestLeft = left;
      }
    }
    return bestLeft;
  }

 private:
  std::vector<RegRec> recs_;
  std::unique_ptr<tree_800::AlgSettings> walk_;
  std::unique_ptr<tree_800::AlgSettings> exact_;
  statcom_800::StatRegInfoImp root_;
  std::unique_ptr<dqg_800::ViewTemplate> view_;
};

TEST(ExactSearch, LeastSquaresMatchesEveryGroupingScoredInTheWalksOrderAndTheWalkItself) {
  std::mt19937 gen(29);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  int tied = 0;
  for (int trial = 0; trial < 150; ++trial) {
    const int L = 2 + trial % 11;
    const bool plain = trial % 3 == 0;
    // Whole-number targets from a few levels: categories often share a mean.
    // Every third table mirrored: the second half of the categories holds
    // the targets 6 - t of the first, so mirrored groupings score the same.
    std::vector<double> level;
    for (int i = 0; i < L; ++i) level.push_back(std::floor(unit(gen) * 4.0));
    const int half = (L + 1) / 2;
    if (plain) {
      for (int i = half; i < L; ++i)
        level[static_cast<std::size_t>(i)] = 6.0 - level[static_cast<std::size_t>(i - half)];
    }
    std::vector<RegRec> recs;
    std::vector<int> sizes;
    for (int i = 0; i < L; ++i) {
      sizes.push_back(plain && i >= half ? sizes[static_cast<std::size_t>(i - half)]
                                         : 1 + static_cast<int>(unit(gen) * 3.0));
    }
    for (int i = 0; i < L; ++i) {
      const int n = sizes[static_cast<std::size_t>(i)];
      for (int r = 0; r < n; ++r) {
        RegRec rec;
        rec.x = 2 * i + (i % 2);
        rec.t = level[static_cast<std::size_t>(i)] + (plain ? 0.0 : std::floor(unit(gen) * 3.0));
        rec.y = unit(gen) < 0.1 ? kMiss : (i % 3) + unit(gen) * 2.0;
        rec.fw = plain ? 1.0 : 1.0 + std::floor(unit(gen) * 2.0);
        rec.cw = plain ? 1.0 : 0.5 + std::floor(unit(gen) * 3.0) * 0.5;
        recs.push_back(rec);
      }
    }
    if (!plain) recs.push_back({5.0, kMiss, 1.0, 1.0, 1.0});
    double total = 0.0;
    for (const RegRec& r : recs) total += r.W();
    RegNode node(recs, total + 3.0);
    SCOPED_TRACE(testing::Message() << "trial " << trial << " L " << L);
    std::unique_ptr<RegCatPredictor> exact = node.Make(true);
    std::unique_ptr<RegCatPredictor> walk = node.Make(false);
    const std::unique_ptr<tree_800::SplitRuleImp> got = node.Search(*exact);
    const std::unique_ptr<tree_800::SplitRuleImp> walked = node.Search(*walk);
    double best = -1.0;
    const std::set<int> left = node.WalkEveryGrouping(best);
    ASSERT_NE(got, nullptr);
    EXPECT_TRUE(Near(got->GetStatistic(kImprovement), best))
        << got->GetStatistic(kImprovement) << " vs " << best;
    ExpectGrouping(*got, node.Present(), left);
    ExpectSameRule(got.get(), walked.get(), kImprovement);
    int equal = 0;
    for (const std::set<int>& l : cartree_test::LeftSides(node.Present())) {
      if (std::fabs(std::max(0.0, node.Direct(l)) - best) < 1e-10) ++equal;
    }
    if (equal > 1) ++tied;

    tree_800::OSplitRule primary(kMiss, 1);
    primary.SetCut(1.5);
    primary.SetMajority(1, 0.55);
    std::unique_ptr<RegCatPredictor> exactSurrogate = node.Make(true);
    std::unique_ptr<RegCatPredictor> walkSurrogate = node.Make(false);
    const std::unique_ptr<tree_800::SplitRuleImp> s = node.Surrogate(*exactSurrogate, primary);
    const std::unique_ptr<tree_800::SplitRuleImp> w = node.Surrogate(*walkSurrogate, primary);
    SCOPED_TRACE("surrogate");
    ExpectSameRule(s.get(), w.get(), kAssociation);
  }
  EXPECT_GT(tied, 10);
}

// ---------------------------------------------------------------------------
// Whole trees through the factory.

using Rows = std::vector<std::vector<double>>;

struct Grown {
  cartree_test::ScratchDir scratch;
  Rows rows;
  std::unique_ptr<cartree_test::TableIterator> records;
  std::unique_ptr<tree_800::AlgSettings> settings;
  VxTree_800::EnvironmentSettings environment;
  std::unique_ptr<tree_800::TreeAlgorithm> tree;
  VxTree_800::VxStatus status;

  // `exact`: the exact category search with `limit`; `impurity` for a
  // classification target of level `targetLevel`.
  Grown(int targetLevel, const std::vector<int>& levels, const Rows& table, bool exact,
        int limit = tree_800::NoCategoryLimit, int impurity = 0, int depth = 1)
      : rows(table) {
    std::unique_ptr<tree_800::CoreSettings> core(AlgorithmFactory::CreateCoreSettings());
    core->GetTarget()->SetMeasurementLevel(targetLevel);
    for (int level : levels) core->AddPredictor()->SetMeasurementLevel(level);
    settings.reset(AlgorithmFactory::CreateAlgSettings(*core));
    if (auto* cls = dynamic_cast<tree_800::CCartSettings*>(settings.get())) {
      cls->SetImpurityMeasure(impurity);
    }
    if (exact) {
      tree_800::CategorySearch* search = tree_800::GetCategorySearch(*settings);
      search->SetMethod(tree_800::ExactCategorySearch);
      search->SetCategoryLimit(limit);
    }
    tree_800::StopRule* stop = settings->GetStopRule();
    stop->SetMaxDepth(depth);
    stop->SetMinParentCases(2);
    stop->SetMinChildCases(1);
    records.reset(new cartree_test::TableIterator(&rows));
    environment.SetTempDirectory(scratch.Path().c_str());
    tree.reset(AlgorithmFactory::CreateTree(*settings, *records, nullptr, &environment));
    if (tree != nullptr) status = tree->Grow();
  }
  ~Grown() {
    tree.reset();
    EXPECT_TRUE(scratch.Entries().empty()) << "temporary files left behind";
  }
};

// L categories; the target depends on the category: class 1 with a share
// that rises with (code * 7) % L, or a target mean that does; a second,
// continuous predictor with a weaker signal.
Rows ManyCategories(int L, bool regression, int classes, std::mt19937& gen) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Rows rows;
  for (int c = 0; c < L; ++c) {
    const double share = static_cast<double>((c * 7) % L) / L;
    for (int r = 0; r < 3; ++r) {
      const double u = unit(gen);
      double y = 0.0;
      if (regression) {
        y = 10.0 * share + u;
      } else {
        y = u < share ? 1.0 : 0.0;
        if (classes > 2 && unit(gen) < 0.3) y = 2.0;
      }
      rows.push_back({y, static_cast<double>(c), unit(gen) + (u < share ? 0.3 : 0.0)});
    }
  }
  return rows;
}

// The best grouping of a two-class or least-squares root, straight from the
// records: every cut of the categories sorted by the class-1 share or the
// mean, scored from the definitions (two-class Gini, equal priors; or sums
// of squares), the first best kept.
double BestCutOfSortedCategories(const Rows& rows, bool regression) {
  std::map<int, std::pair<double, double>> byCategory;  // (weight, sum of targets)
  for (const auto& r : rows) {
    auto& e = byCategory[static_cast<int>(r[1])];
    e.first += 1.0;
    e.second += r[0];
  }
  std::vector<std::pair<double, int>> keys;
  for (const auto& [c, e] : byCategory) keys.push_back({e.second / e.first, c});
  std::sort(keys.begin(), keys.end());
  double n1 = 0.0;
  for (const auto& r : rows) n1 += r[0];
  const double n = static_cast<double>(rows.size());
  double best = -1.0;
  std::set<int> left;
  for (std::size_t cut = 0; cut + 1 < keys.size(); ++cut) {
    left.insert(keys[cut].second);
    if (regression) {
      long double wl = 0, sl = 0, wr = 0, sr = 0;
      for (const auto& r : rows) {
        if (left.count(static_cast<int>(r[1])) != 0) {
          wl += 1;
          sl += r[0];
        } else {
          wr += 1;
          sr += r[0];
        }
      }
      const long double d = sl / wl - sr / wr;
      best = std::max(best, static_cast<double>(wl * wr * d * d / ((wl + wr) * n)));
    } else {
      // Equal priors: p(j, side) = 0.5 * w_j(side) / N_j.
      const double n0 = n - n1;
      double l0 = 0, l1 = 0;
      for (const auto& r : rows) {
        if (left.count(static_cast<int>(r[1])) == 0) continue;
        (r[0] > 0.5 ? l1 : l0) += 1.0;
      }
      const std::vector<double> priors = {0.5, 0.5};
      const std::vector<double> totals = {n0, n1};
      best = std::max(best, cartree_test::SplitScoreOf(cartree_test::kGini, priors, totals, {},
                                                       {l0, l1}, {n0 - l0, n1 - l1}));
    }
  }
  return best;
}

TEST(ExactSearchGrowth, ManyCategoriesSplitTheRootWhereTheWalkDropsThem) {
  struct Case {
    int L;
    bool regression;
  };
  const Case cases[] = {{26, false}, {26, true}, {1000, false}, {1000, true}};
  std::mt19937 gen(9);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "L " << c.L << (c.regression ? " regression" : " Gini"));
    const Rows rows = ManyCategories(c.L, c.regression, 2, gen);
    const int target = c.regression ? tree_800::Continuous : tree_800::Nominal;
    const std::vector<int> levels = {tree_800::Nominal, tree_800::Continuous};

    Grown walked(target, levels, rows, false);
    ASSERT_NE(walked.tree, nullptr);
    EXPECT_EQ(walked.status.GetCode(), VxTree_800::kTooManyCategoriesInNode);
    std::unique_ptr<tree_800::SplitRule> other(walked.tree->GetRoot()->GetSplit(0));
    EXPECT_EQ(other->GetVariable(), 1);

    Grown exact(target, levels, rows, true);
    ASSERT_NE(exact.tree, nullptr);
    EXPECT_EQ(exact.status.GetCode(), VxTree_800::kSuccess);
    const tree_800::Node& root = *exact.tree->GetRoot();
    ASSERT_GE(root.GetSplitCount(), 1);
    std::unique_ptr<tree_800::SplitRule> split(root.GetSplit(0));
    EXPECT_EQ(split->GetVariable(), 0);
    EXPECT_TRUE(split->IsProvenBest());
    double e = 0.0;
    ASSERT_TRUE(split->GetStatistic(kImprovement, e));
    EXPECT_TRUE(Near(e, BestCutOfSortedCategories(rows, c.regression)))
        << e << " vs " << BestCutOfSortedCategories(rows, c.regression);
    // Every category present has a side.
    int assigned = 0;
    const auto* n = AsNominal(split->GetImp());
    for (int k = 0; k < c.L; ++k) assigned += n->GetCategoryChild(k) >= 0 ? 1 : 0;
    EXPECT_EQ(assigned, c.L);
    const VxTree_800::VxStatus branch = exact.tree->GrowBranch(nullptr);
    EXPECT_FALSE(branch.IsError()) << branch.GetCode();
    EXPECT_EQ(root.GetChildCount(), 2);
  }
}

TEST(ExactSearchGrowth, TwoingAndGiniWithThreeClassesSplitManyCategories) {
  std::mt19937 gen(13);
  const Rows rows = ManyCategories(300, false, 3, gen);
  const std::vector<int> levels = {tree_800::Nominal, tree_800::Continuous};
  for (int impurity : {0, 1, 2}) {
    SCOPED_TRACE(impurity);
    Grown exact(impurity == 2 ? tree_800::Ordinal : tree_800::Nominal, levels, rows, true,
                tree_800::NoCategoryLimit, impurity);
    ASSERT_NE(exact.tree, nullptr);
    EXPECT_EQ(exact.status.GetCode(), VxTree_800::kSuccess);
    std::unique_ptr<tree_800::SplitRule> split(exact.tree->GetRoot()->GetSplit(0));
    ASSERT_EQ(split->GetVariable(), 0);
    // Only Gini with three classes has no exact ordering: its rule says so,
    // here and in a scoring snapshot of the tree.
    EXPECT_EQ(split->IsProvenBest(), impurity != 0);
    ASSERT_FALSE(exact.tree->GrowBranch(nullptr).IsError());
    tree_800::TreeModel model;
    ASSERT_TRUE(tree_800::TreeModel::FromTree(*exact.tree, model).IsOK());
    ASSERT_FALSE(model.nodes[0].rules.empty());
    EXPECT_EQ(model.nodes[0].rules[0].provenBest, impurity != 0);
  }
}

TEST(ExactSearchGrowth, TheHostsLimitDropsLargerPredictorsWithTheWarning) {
  std::mt19937 gen(4);
  const Rows rows = ManyCategories(40, false, 2, gen);
  const std::vector<int> levels = {tree_800::Nominal, tree_800::Continuous};
  struct Case {
    int limit;
    int status;
    int variable;
  };
  const Case cases[] = {{39, VxTree_800::kTooManyCategoriesInNode, 1},
                        {40, VxTree_800::kSuccess, 0},
                        {tree_800::NoCategoryLimit, VxTree_800::kSuccess, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    Grown exact(tree_800::Nominal, levels, rows, true, c.limit);
    ASSERT_NE(exact.tree, nullptr);
    EXPECT_EQ(exact.status.GetCode(), c.status);
    std::unique_ptr<tree_800::SplitRule> split(exact.tree->GetRoot()->GetSplit(0));
    EXPECT_EQ(split->GetVariable(), c.variable);
  }
}

// Whole trees grown with the exact search match a brute-force reference at
// every node: splits, competitors, surrogates, routing.
struct GrowthCase {
  const char* name;
  bool regression;
  int classes;
  int impurity;
  bool weights;
};

void PrintTo(const GrowthCase& c, std::ostream* os) {
  *os << c.name;
}

class ExactGrowth : public ::testing::TestWithParam<GrowthCase> {};

TEST_P(ExactGrowth, EveryNodeMatchesItsRecordsAndTheWalksTree) {
  const GrowthCase& c = GetParam();
  std::mt19937 rng(static_cast<unsigned>(std::hash<std::string>()(c.name)));
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const std::vector<int> levels = {tree_800::Nominal, tree_800::Continuous, tree_800::Nominal};
  for (int trial = 0; trial < 3; ++trial) {
    SCOPED_TRACE(trial);
    Rows rows;
    for (int i = 0; i < 240; ++i) {
      const double a = std::floor(unit(rng) * 9.0);
      const double b = std::floor(unit(rng) * 12.0) / 2.0;
      const double d = unit(rng) < 0.5 ? std::floor(unit(rng) * 6.0) : std::fmod(a, 6.0);
      const int signal = (static_cast<int>(a) * 5) % 4 + (b > 3.0 ? 1 : 0);
      double y = c.regression
                     ? signal * 3.0 + std::floor(unit(rng) * 4.0)
                     : (unit(rng) < 0.2 ? std::floor(unit(rng) * c.classes) : signal % c.classes);
      std::vector<double> row = {y, unit(rng) < 0.08 ? kMiss : a, b, unit(rng) < 0.08 ? kMiss : d};
      if (c.weights) {
        row.push_back(1.0 + std::floor(unit(rng) * 3.0));
        row.push_back(0.5 + std::floor(unit(rng) * 4.0) * 0.25);
      }
      rows.push_back(row);
    }
    cartree_test::ScratchDir scratch;
    std::unique_ptr<tree_800::TreeAlgorithm> trees[2];
    std::unique_ptr<tree_800::AlgSettings> settings[2];
    cartree_test::TableIterator walkRecords(&rows);
    cartree_test::TableIterator exactRecords(&rows);
    cartree_test::TableIterator* records[2] = {&walkRecords, &exactRecords};
    VxTree_800::EnvironmentSettings environment;
    environment.SetTempDirectory(scratch.Path().c_str());
    for (int exact = 0; exact < 2; ++exact) {
      std::unique_ptr<tree_800::CoreSettings> core(AlgorithmFactory::CreateCoreSettings());
      core->GetTarget()->SetMeasurementLevel(c.regression      ? tree_800::Continuous
                                             : c.impurity == 2 ? tree_800::Ordinal
                                                               : tree_800::Nominal);
      for (int level : levels) core->AddPredictor()->SetMeasurementLevel(level);
      core->SetHasFrequencyWeight(c.weights);
      core->SetHasCaseWeight(c.weights);
      settings[exact].reset(AlgorithmFactory::CreateAlgSettings(*core));
      if (auto* cls = dynamic_cast<tree_800::CCartSettings*>(settings[exact].get())) {
        cls->SetImpurityMeasure(c.impurity);
      }
      if (exact == 1) {
        tree_800::GetCategorySearch(*settings[exact])->SetMethod(tree_800::ExactCategorySearch);
      }
      tree_800::StopRule* stop = settings[exact]->GetStopRule();
      stop->SetMaxDepth(3);
      stop->SetMinParentCases(20);
      stop->SetMinChildCases(5);
      trees[exact].reset(
          AlgorithmFactory::CreateTree(*settings[exact], *records[exact], nullptr, &environment));
      ASSERT_NE(trees[exact], nullptr);
      ASSERT_FALSE(trees[exact]->Grow().IsError());
      ASSERT_FALSE(trees[exact]->GrowBranch(nullptr).IsError());
    }
    cartree_test::ReferenceSettings r;
    r.regression = c.regression;
    r.classes = c.classes;
    for (int level : levels) {
      r.continuous.push_back(level == tree_800::Continuous);
      r.nominal.push_back(level == tree_800::Nominal);
    }
    r.frequencyWeight = r.caseWeight = c.weights;
    r.impurity = c.impurity;
    if (!c.regression) {
      const ClsEngine* engine = dynamic_cast<CartTreeAlgorithm&>(*trees[1]).GetEngine();
      r.priors.assign(engine->Priors(), engine->Priors() + engine->ClassCount());
    }
    r.maxDepth = 3;
    r.minParent = 20;
    r.minChild = 5;
    std::unique_ptr<tree_800::AlgSettings> used(trees[1]->GetSettings());
    r.maxCompetitors = used->GetMaxCompetitors();
    r.maxSurrogates = dynamic_cast<tree_800::CartSettings&>(*used).GetMaxSurrogates();
    cartree_test::TreeReference reference(rows, r);
    std::vector<int> all(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) all[i] = static_cast<int>(i);
    reference.Check(*trees[1]->GetRoot(), all, 0, "r");
    EXPECT_GT(reference.NodesChecked(), 3);
    // The walk grows the same tree: the same splits, node by node.
    std::vector<std::pair<const tree_800::Node*, const tree_800::Node*>> stack = {
        {trees[0]->GetRoot(), trees[1]->GetRoot()}};
    while (!stack.empty()) {
      auto [a, b] = stack.back();
      stack.pop_back();
      ASSERT_EQ(a->GetChildCount(), b->GetChildCount());
      ASSERT_EQ(a->GetSplitCount(), b->GetSplitCount());
      for (int i = 0; i < a->GetSplitCount(); ++i) {
        std::unique_ptr<tree_800::SplitRule> x(a->GetSplit(i)), y(b->GetSplit(i));
        EXPECT_EQ(x->GetImp()->Compare(*y->GetImp()), 0) << "split " << i;
        EXPECT_TRUE(
            Near(x->GetImp()->GetStatistic(kImprovement), y->GetImp()->GetStatistic(kImprovement)));
      }
      ASSERT_EQ(a->GetSurrogateCount(), b->GetSurrogateCount());
      for (int i = 0; i < a->GetSurrogateCount(); ++i) {
        std::unique_ptr<tree_800::SplitRule> x(a->GetSurrogate(i)), y(b->GetSurrogate(i));
        EXPECT_EQ(x->GetImp()->Compare(*y->GetImp()), 0) << "surrogate " << i;
      }
      for (int i = 0; i < a->GetChildCount(); ++i)
        stack.push_back({a->GetChild(i), b->GetChild(i)});
    }
    trees[0].reset();
    trees[1].reset();
    EXPECT_TRUE(scratch.Entries().empty()) << "temporary files left behind";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Trees, ExactGrowth,
    ::testing::Values(GrowthCase{"GiniTwoClasses", false, 2, 0, false},
                      GrowthCase{"GiniThreeClassesWeights", false, 3, 0, true},
                      GrowthCase{"TwoingThreeClasses", false, 3, 1, false},
                      GrowthCase{"OrderedTwoingFourClassesWeights", false, 4, 2, true},
                      GrowthCase{"LeastSquares", true, 0, 0, false},
                      GrowthCase{"LeastSquaresWeights", true, 0, 0, true}),
    [](const ::testing::TestParamInfo<GrowthCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cart_800
