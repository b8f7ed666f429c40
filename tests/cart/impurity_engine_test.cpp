/*
 * Checks the three classification split engines (Gini, twoing, ordered twoing) against hand-worked
 * figures and against scores computed independently from their definitions. Most tests follow one
 * path: an engine is set up with priors and learning totals, a SplitState starts with the whole
 * node on the right, PrepareNode readies it, MoveClass shifts weight to the left, FormSides
 * derives the side probabilities, and Improvement scores the split. That order matters, because
 * the scores read what FormSides wrote into the state. The last tests cover how an engine takes
 * its priors and costs from algorithm settings, and how an impurity code and target level select
 * an engine.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "cart/cls_engine.h"
#include "cart/engine_choice.h"
#include "cart/gini_engine.h"
#include "cart/ordered_twoing_engine.h"
#include "cart/search_reference.h"
#include "cart/split_state.h"
#include "cart/twoing_engine.h"
#include "cartree/alg_settings.h"
#include "cartree/core_settings.h"
#include "cartree/factory.h"
#include "cartree/priors.h"
#include "cartree/variable_settings.h"
#include "model/priors_imp.h"

namespace cart_800 {
namespace {

// The scores from their definitions, for k classes.
struct Reference : cartree_test::ClassScore {
  // Class count handed to the engines; priors, totals and both sides of the k by k cost matrix
  // must match it.
  int k = 0;
};

// Builds the engine for kind 0 (Gini), 1 (twoing) or 2 (ordered twoing). Another kind would leave
// the pointer null when SetUp is called. Costs go to the Gini engine alone, and an empty cost
// vector is passed as null.
std::unique_ptr<ClsEngine> MakeEngine(int kind, const Reference& ref) {
  std::unique_ptr<ClsEngine> engine;
  if (kind == 0) {
    auto* gini = new GiniEngine();
    gini->SetUp(ref.priors.data(), ref.k, ref.k);
    gini->SetCosts(ref.costs.empty() ? nullptr : ref.costs.data(), false);
    engine.reset(gini);
  } else {
    if (kind == 1) engine.reset(new TwoingEngine());
    if (kind == 2) engine.reset(new OrderedTwoingEngine());
    engine->SetUp(ref.priors.data(), ref.k, ref.k);
  }
  return engine;
}

// Relative above 1 and absolute below it: a score of 50 may be off by 5e-11, a score of 0.2 by
// 1e-12. Without the floor of 1, scores near zero would allow almost no rounding error.
double Tolerance(double value) {
  return 1e-12 * std::max(1.0, std::fabs(value));
}

TEST(ImpurityEngine, TwoPureHalvesGiveTheTextbookFigures) {
  // Priors 0.5 each, N = (2, 2), all four records in the node, class 0 sent
  // left: p(t) = 1 and i(t) = 0.5.
  const double priors[] = {0.5, 0.5};
  const double totals[] = {2.0, 2.0};
  const double weights[] = {2.0, 2.0};
  // Indexed by kind. Each side has probability 0.5 and is pure, so Gini falls from 0.5 to 0, a
  // gain of 0.5; twoing gives 0.5 * 0.5 * (1 + 1)^2 = 1.
  const double expected[] = {0.5, 1.0, 0.25};
  Reference ref;
  ref.priors.assign(priors, priors + 2);
  ref.k = 2;
  for (int kind = 0; kind < 3; ++kind) {
    SCOPED_TRACE(kind);
    const auto engine = MakeEngine(kind, ref);
    SplitState state(totals, weights, 2);
    engine->PrepareNode(state);
    EXPECT_DOUBLE_EQ(state.fNodeProb, 1.0);
    if (kind == 0) {
      EXPECT_DOUBLE_EQ(state.fNodeImpurity, 0.5);
    }
    // The last argument is the direction: false moves weight from right to left, true moves it
    // back. Two unit moves carry over all of class 0.
    engine->MoveClass(state, 0, 1.0, false);
    engine->MoveClass(state, 0, 1.0, false);
    engine->FormSides(state);
    EXPECT_DOUBLE_EQ(engine->Improvement(state), expected[kind]);
    // Starts at a value that is no branch, so the checks below prove that the call filled in both
    // outputs.
    int branch = -1;
    double fraction = 0.0;
    EXPECT_DOUBLE_EQ(engine->MajorityBranch(state, branch, fraction), 0.5);
    EXPECT_EQ(branch, 1);  // equal sides: the tie goes right
    EXPECT_DOUBLE_EQ(fraction, 0.5);
  }
}

TEST(ImpurityEngine, TwoClassGiniIsTheWeightedImpurityDecrease) {
  // Priors equal to the class shares: p(j, t) is simply the share of records.
  // Node (3, 5) of 8; left holds (3, 1), right (0, 4).
  const double totals[] = {3.0, 5.0};
  const double priors[] = {3.0 / 8.0, 5.0 / 8.0};
  const double weights[] = {3.0, 5.0};
  GiniEngine gini;
  gini.SetUp(priors, 2, 2);
  gini.SetCosts(nullptr, false);
  SplitState state(totals, weights, 2);
  gini.PrepareNode(state);
  gini.MoveClass(state, 0, 3.0, false);
  gini.MoveClass(state, 1, 1.0, false);
  gini.FormSides(state);
  // In numbers: it = 0.46875 and il = 0.375. Each side holds 4 of the 8 records, so the gain is
  // 0.46875 - 0.5 * 0.375 = 0.28125.
  const double it = 1.0 - (9.0 + 25.0) / 64.0;
  const double il = 1.0 - (9.0 + 1.0) / 16.0;
  const double ir = 0.0;
  EXPECT_NEAR(gini.Improvement(state), 1.0 * (it - 0.5 * il - 0.5 * ir), 1e-15);
}

TEST(ImpurityEngine, SweepsAgreeWithTheDefinitionsOnRandomSplits) {
  std::mt19937 rng(20261222);
  std::uniform_int_distribution<int> classes(1, 5);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int trial = 0; trial < 3000; ++trial) {
    Reference ref;
    ref.k = classes(rng);
    const auto k = static_cast<std::size_t>(ref.k);
    ref.priors.resize(k);
    ref.totals.resize(k);
    std::vector<double> wl(k, 0.0), wr(k, 0.0), node(k);
    for (std::size_t j = 0; j < k; ++j) {
      // Some classes get prior 0 or no learning record at all.
      ref.priors[j] = unit(rng) < 0.15 ? 0.0 : unit(rng);
      // A weight of 0 to 5, scaled by 0.75 half of the time so that fractions occur. Multiples of
      // 0.75 are exact in binary, so taking weight off piece by piece ends at exactly 0.
      const double inNode = std::floor(unit(rng) * 6.0) * (unit(rng) < 0.5 ? 1.0 : 0.75);
      // Unless it is zeroed, the learning total is at least the node's weight, as a node holds a
      // subset of the learning records.
      ref.totals[j] = unit(rng) < 0.1 ? 0.0 : inNode + std::floor(unit(rng) * 5.0);
      node[j] = inNode;
    }
    const bool costs = trial % 3 == 2;
    if (costs) {
      ref.costs.assign(k * k, 0.0);
      for (std::size_t i = 0; i < k; ++i) {
        for (std::size_t j = 0; j < k; ++j) {
          // Row i, column j of a row-major matrix. The two directions of a pair are drawn
          // separately, so the costs are generally not symmetric; the diagonal stays 0.
          if (i != j) ref.costs[i * k + j] = 0.5 + 3.0 * unit(rng);
        }
      }
    }
    for (int kind = 0; kind < 3; ++kind) {
      // MakeEngine hands costs only to the Gini engine, so the twoing kinds sit out the trials
      // that have them.
      if (costs && kind != 0) continue;
      const auto engine = MakeEngine(kind, ref);
      SplitState state(ref.totals.data(), node.data(), ref.k);
      engine->PrepareNode(state);
      // The state starts with everything right; move unit records one by one
      // and check every intermediate split, as a sweep does.
      std::fill(wl.begin(), wl.end(), 0.0);
      // wl and wr repeat the engine's moves on their own, so the reference score never depends on
      // the engine's state.
      wr = node;
      for (std::size_t j = 0; j < k; ++j) {
        while (wr[j] > 0.0) {
          // The last piece may be a fraction: a weight of 2.25 moves as 1, 1 and 0.25.
          const double w = std::min(1.0, wr[j]);
          engine->MoveClass(state, static_cast<int>(j), w, false);
          engine->FormSides(state);
          wl[j] += w;
          wr[j] -= w;
          const double expected = ref.Score(kind, wl, wr);
          ASSERT_NEAR(engine->Improvement(state), expected, Tolerance(expected))
              << "trial " << trial << " kind " << kind;
          int branch = -1;
          double fraction = 0.0;
          engine->MajorityBranch(state, branch, fraction);
          const double pl = Reference::Sum(ref.Probs(wl));
          const double pr = Reference::Sum(ref.Probs(wr));
          // When the sides are this close, rounding alone may decide which is larger, so the
          // branch is checked only on a clear difference.
          if (std::fabs(pl - pr) > 1e-12) {
            EXPECT_EQ(branch, pl > pr ? 0 : 1);
          }
          // The fraction is the larger side's share, for example 0.3 / (0.3 + 0.1) = 0.75. It has
          // no meaning when both sides are 0, as when every class present has prior 0.
          if (pl + pr > 0.0) {
            EXPECT_NEAR(fraction, std::max(pl, pr) / (pl + pr), 1e-12);
          }
        }
      }
      // The bulk move back lands where the single moves started.
      engine->MoveClasses(state, wl.data(), true);
      // wl holds the whole node by now, so the left side is emptied. No FormSides call comes in
      // between: unlike MoveClass, MoveClasses must leave the sides ready for scoring.
      const double expected = ref.Score(kind, std::vector<double>(k, 0.0), node);
      EXPECT_NEAR(engine->Improvement(state), expected, 1e-12);
      EXPECT_NEAR(state.fLeftProb, 0.0, 1e-12);
      EXPECT_NEAR(state.fRightProb, state.fNodeProb, 1e-12);
    }
  }
}

// The sides' probabilities are formed from the class tallies, so the
// records moved left decide them, not the order they came in: fractional
// weights in every order give the same bits, p(j, tL) = prior_j / N_j * t_j
// with t_j the exact tally rounded once.
TEST(ImpurityEngine, SidesDependOnTheRecordsMovedNotOnTheirOrder) {
  const double priors[] = {0.3, 0.7};
  const double totals[] = {2.9, 1.7};
  const double node[] = {1.1 + 0.7 + 0.3 + 0.1 + 0.2, 0.9 + 0.25};
  std::vector<std::pair<int, double>> moves = {{0, 0.1}, {0, 0.7}, {1, 0.9}, {0, 0.2}, {0, 0.3}};
  // next_permutation visits every order only when it starts from the sorted one; the five distinct
  // moves give 120 orders.
  std::sort(moves.begin(), moves.end());
  for (int kind = 0; kind < 3; ++kind) {
    Reference ref;
    ref.priors.assign(priors, priors + 2);
    ref.k = 2;
    const auto engine = MakeEngine(kind, ref);
    // A negative value marks that no order has been scored yet; the first order then sets the bits
    // that the others must match.
    double first = -1.0;
    std::vector<double> firstLeft;
    do {
      SplitState state(totals, node, 2);
      engine->PrepareNode(state);
      for (const auto& m : moves) engine->MoveClass(state, m.first, m.second, false);
      // Scored from the tallies directly: the same double.
      SplitState unformed(state);
      // The copy was taken before FormSides, so this score cannot lean on side probabilities
      // already formed in state.
      const double fromTallies = engine->TallyImprovement(unformed);
      engine->FormSides(state);
      const double score = engine->Improvement(state);
      EXPECT_EQ(fromTallies, score);
      if (first < 0.0) {
        first = score;
        firstLeft = state.fLeftClassProb;
        // 0.1 + 0.7 + 0.2 + 0.3, exactly, is 1.3 to the nearest double.
        EXPECT_EQ(state.fLeftClassProb[0], 0.3 / 2.9 * 1.3);
        // The expected value divides first, then multiplies. 0.7 * 0.9 / 1.7 could round to a
        // different double and fail this exact comparison.
        EXPECT_EQ(state.fLeftClassProb[1], 0.7 / 1.7 * 0.9);
      }
      EXPECT_EQ(score, first);
      EXPECT_EQ(state.fLeftClassProb, firstLeft);
    } while (std::next_permutation(moves.begin(), moves.end()));
  }
}

TEST(ImpurityEngine, ClassWithoutPriorOrLearningRecordIsNeverMoved) {
  const double priors[] = {0.0, 0.5, 0.5};
  const double totals[] = {4.0, 0.0, 3.0};
  const double weights[] = {4.0, 0.0, 3.0};
  TwoingEngine engine;
  engine.SetUp(priors, 3, 3);
  SplitState state(totals, weights, 3);
  engine.PrepareNode(state);
  // Only class 2 counts: 0.5 * 3 / 3 = 0.5. Class 0 has no prior, and class 1 has a learning total
  // of 0 that must not be divided by.
  EXPECT_DOUBLE_EQ(state.fNodeProb, 0.5);
  EXPECT_EQ(state.fRightClassProb[0], 0.0);
  engine.MoveClass(state, 0, 2.0, false);
  engine.MoveClass(state, 1, 2.0, false);
  engine.FormSides(state);
  EXPECT_EQ(state.fLeftProb, 0.0);
  EXPECT_EQ(state.fLeftClassProb[0], 0.0);
  EXPECT_EQ(state.fLeftClassProb[1], 0.0);
  // A code outside the classes is ignored rather than written past the arrays.
  engine.MoveClass(state, 7, 1.0, false);
  engine.MoveClass(state, -1, 1.0, false);
  engine.FormSides(state);
  EXPECT_EQ(state.fLeftProb, 0.0);
}

TEST(ImpurityEngine, AnEmptySideScoresExactlyZero) {
  // Prior 0 for the class sent left: the left side has no probability at all,
  // and a side of 1e-11 is as good as empty.
  const double totals[] = {2.0, 2.0};
  const double weights[] = {2.0, 2.0};
  const double zeroFirst[] = {0.0, 1.0};
  const double tinyFirst[] = {1e-11, 1.0};
  for (const double* priors : {zeroFirst, tinyFirst}) {
    Reference ref;
    ref.priors.assign(priors, priors + 2);
    ref.k = 2;
    for (int kind = 0; kind < 3; ++kind) {
      SCOPED_TRACE(kind);
      const auto engine = MakeEngine(kind, ref);
      SplitState state(totals, weights, 2);
      engine->PrepareNode(state);
      engine->MoveClass(state, 0, 2.0, false);
      engine->FormSides(state);
      const double score = engine->Improvement(state);
      // Dividing by an empty side's probability would give NaN. With the prior of 1e-11 the plain
      // Gini decrease would be about 2e-11, so an exact 0 shows that such a side is cut off, not
      // merely rounded.
      EXPECT_EQ(score, 0.0);
      EXPECT_FALSE(std::isnan(score));
    }
  }
}

TEST(ImpurityEngine, OrderedTwoingOfOneClassIsZeroNotTheStartValue) {
  const double priors[] = {1.0};
  const double totals[] = {4.0};
  const double weights[] = {4.0};
  OrderedTwoingEngine engine;
  engine.SetUp(priors, 1, 1);
  SplitState state(totals, weights, 1);
  engine.PrepareNode(state);
  // Leaves 1 record left and 3 right, so neither side is empty and the zero must come from having
  // no second class to set against the first.
  engine.MoveClass(state, 0, 1.0, false);
  engine.FormSides(state);
  EXPECT_EQ(engine.Improvement(state), 0.0);
}

TEST(ImpurityEngine, CostsWithinTheToleranceOfOneAreUnitCosts) {
  struct Case {
    double offDiagonal;
    // Passed as the second argument of SetCosts; when true, even costs of 2 count as unit costs.
    bool costsInEffect;
    bool unit;
  };
  const Case cases[] = {{1.0, false, true},         {1.0 + 1e-13, false, true},
                        {1.0 - 1e-13, false, true}, {1.0 + 1e-11, false, false},
                        {2.0, false, false},        {2.0, true, true}};
  const double priors[] = {0.3, 0.3, 0.4};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offDiagonal);
    std::vector<double> costs(9, c.offDiagonal);
    // Elements 0, 4 and 8 are the diagonal of the 3 by 3 matrix.
    for (int i = 0; i < 3; ++i) costs[static_cast<std::size_t>(4 * i)] = 0.0;
    GiniEngine gini;
    gini.SetUp(priors, 3, 3);
    gini.SetCosts(costs.data(), c.costsInEffect);
    EXPECT_EQ(gini.UnitCosts(), c.unit);
  }
}

TEST(ImpurityEngine, GeneralCostGiniUsesBothDirectionsOfEachPair) {
  // Two classes, K[0][1] = 1, K[1][0] = 3: G = q0 q1 (1 + 3) for the node.
  const double priors[] = {0.5, 0.5};
  const double costs[] = {0.0, 1.0, 3.0, 0.0};
  GiniEngine gini;
  gini.SetUp(priors, 2, 2);
  gini.SetCosts(costs, false);
  // With unit costs the impurity below would be 1 - 0.0625 - 0.5625 = 0.375.
  ASSERT_FALSE(gini.UnitCosts());
  const double p[] = {0.25, 0.75};
  // The pair contributes 0.1875 * 1 in one direction and 0.1875 * 3 in the other, 0.75 together.
  EXPECT_DOUBLE_EQ(gini.Impurity(p, 2, 1.0), 0.25 * 0.75 * 4.0);
}

TEST(ImpurityEngine, InitTakesSearchPriorsClassCountAndCostsInEffect) {
  std::unique_ptr<tree_800::CoreSettings> core(AlgorithmFactory::CreateCoreSettings());
  core->GetTarget()->SetMeasurementLevel(tree_800::Nominal);
  core->GetTarget()->SetCategoryCount(3);
  core->AddPredictor();
  std::unique_ptr<tree_800::AlgSettings> settings(AlgorithmFactory::CreateAlgSettings(*core));
  auto* cls = dynamic_cast<tree_800::CCartSettings*>(settings.get());
  ASSERT_NE(cls, nullptr);
  auto* priors = dynamic_cast<tree_800::PriorsImp*>(cls->GetPriors());
  ASSERT_NE(priors, nullptr);
  // Set 2 falls back to set 0 until it is made.
  ASSERT_TRUE(priors->SetValue(0, 0, 0.2));
  ASSERT_TRUE(priors->SetValue(0, 1, 0.3));
  ASSERT_TRUE(priors->SetValue(0, 2, 0.5));
  ASSERT_TRUE(cls->GetCost()->SetCost(0, 1, 2.0));

  GiniEngine gini;
  // Init returns 0 on success. It runs before set 2 exists, so this engine sees the values of set
  // 0.
  ASSERT_EQ(gini.Init(*settings), 0);
  ASSERT_EQ(gini.ClassCount(), 3);
  EXPECT_EQ(gini.Priors()[1], 0.3);
  EXPECT_FALSE(gini.UnitCosts());
  ASSERT_NE(gini.Costs(), nullptr);
  EXPECT_EQ(gini.Costs()[0 * 3 + 1], 2.0);  // K[predicted 0][actual 1]
  // Only K[0][1] was set; the other off-diagonal costs keep their default of 1 and the diagonal
  // its 0.
  EXPECT_EQ(gini.Costs()[1 * 3 + 0], 1.0);
  EXPECT_EQ(gini.Costs()[2 * 3 + 2], 0.0);

  // Writing one value is enough to make set 2, and an engine initialised from here on reads it
  // instead of set 0.
  ASSERT_TRUE(priors->SetValue(2, 1, 0.6));
  TwoingEngine twoing;
  ASSERT_EQ(twoing.Init(*settings), 0);
  EXPECT_EQ(twoing.Priors()[1], 0.6);

  // Regression settings carry no priors: no engine can be set up from them.
  core->GetTarget()->SetMeasurementLevel(tree_800::Continuous);
  std::unique_ptr<tree_800::AlgSettings> regression(AlgorithmFactory::CreateAlgSettings(*core));
  GiniEngine none;
  EXPECT_NE(none.Init(*regression), 0);
}

TEST(EngineChoice, ImpurityCodeAndTargetLevelPickTheEngine) {
  struct Case {
    int impurity, level;
    int kind;  // 0 Gini, 1 twoing, 2 ordered twoing
  };
  // Code 2 gives ordered twoing only at level 1 and falls back to Gini at level 0. Codes outside 0
  // to 2, such as 7 and -1, also give Gini.
  const Case cases[] = {{0, 0, 0}, {0, 1, 0}, {1, 0, 1}, {1, 1, 1},
                        {2, 1, 2}, {2, 0, 0}, {7, 1, 0}, {-1, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.impurity * 10 + c.level);
    std::unique_ptr<ClsEngine> engine(CreateClsEngine(c.impurity, c.level));
    // All three casts are checked for each case, so the test also requires that no engine passes
    // for another; an ordered twoing engine must not cast to TwoingEngine.
    EXPECT_EQ(dynamic_cast<GiniEngine*>(engine.get()) != nullptr, c.kind == 0);
    EXPECT_EQ(dynamic_cast<TwoingEngine*>(engine.get()) != nullptr, c.kind == 1);
    EXPECT_EQ(dynamic_cast<OrderedTwoingEngine*>(engine.get()) != nullptr, c.kind == 2);
  }
  // This function sees no target level, so code 2 stays 2 here; the fallback for level 0 shows
  // only in CreateClsEngine.
  EXPECT_EQ(EffectiveImpurityCode(7), 0);
  EXPECT_EQ(EffectiveImpurityCode(2), 2);
}

}  // namespace
}  // namespace cart_800
