/*
 * Tests drive classification and regression predictors through their pass protocol and check what
 * each step leaves behind. BeginPass binds a predictor to a view and grants or refuses a role,
 * Accept takes the observations one by one, and EndPass with the same view closes the pass and
 * sets the done flags that decide what the next BeginPass grants. An ordered predictor needs a
 * tally pass before its search, while a categorical one tallies and searches in a single pass.
 * Clone starts a child with the parent's links but not its results. The fixture owns the settings,
 * count table, engine and views that the predictors are linked to.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <typeinfo>
#include <vector>

#include "cart/class_count_table.h"
#include "cart/cls_cat_predictor.h"
#include "cart/cls_ord_predictor.h"
#include "cart/gini_engine.h"
#include "cart/reg_cat_predictor.h"
#include "cart/reg_ord_predictor.h"
#include "cartree/alg_settings.h"
#include "cartree/core_settings.h"
#include "cartree/factory.h"
#include "cartree/missing.h"
#include "cartree/variable_settings.h"
#include "model/n_split_rule.h"
#include "model/o_split_rule.h"
#include "model/predictor_imp.h"
#include "storage/observation.h"
#include "storage/view_template.h"

namespace cart_800 {
namespace {

using statcom_800::StatPredictor;
using Bit = StatPredictor::Bit;
const double kMiss = tree_800::SystemMissing();

// Variables: 0 continuous, 1 nominal (missing code 99), 2 ordinal. Views: the
// main view holding all three, and the sorted view of variable 0.
class Tree {
 public:
  // The defaults give a two-class problem. A continuous target gets a category count of 0,
  // whatever is passed for classes, and makes the factory build regression predictors.
  explicit Tree(int targetLevel = tree_800::Nominal, int classes = 2) {
    std::unique_ptr<tree_800::CoreSettings> core(AlgorithmFactory::CreateCoreSettings());
    core->GetTarget()->SetMeasurementLevel(targetLevel);
    core->GetTarget()->SetCategoryCount(targetLevel == tree_800::Continuous ? 0 : classes);
    core->AddPredictor()->SetMeasurementLevel(tree_800::Continuous);
    tree_800::VariableSettings* nominal = core->AddPredictor();
    nominal->SetMeasurementLevel(tree_800::Nominal);
    nominal->SetMissingValue(99.0);
    core->AddPredictor()->SetMeasurementLevel(tree_800::Ordinal);
    settings.reset(AlgorithmFactory::CreateAlgSettings(*core));
    table.Setup(*settings->GetCoreSettings());
    const double priors[] = {0.5, 0.5, 0.0, 0.0};
    engine.SetUp(priors, classes, classes);
    main.reset(new dqg_800::ViewTemplate({-1, 0, 1, 2, 3}, -1, 0));
    sorted.reset(new dqg_800::ViewTemplate({-1, 0, 1}, 2, 1));
  }

  // Adds a training record to the count table: class, then the three values.
  void Learn(int cls, double x0, double x1, double x2) {
    // The record puts the class first and then the values in variable order, so variable v sits at
    // position v + 1.
    const double r[] = {static_cast<double>(cls), x0, x1, x2};
    table.AddRecord(r);
  }

  // The caller owns the returned object, which keeps pointers to this fixture's table and, for
  // classification, its engine. The Tree must therefore outlive it; the tests declare the Tree
  // first so that it is destroyed last. An index outside 0 to 2 gives null.
  CartPredictor* Make(int index) {
    return CartPredictor::Create(*settings, index, &table, &engine);
  }

  // One pass of `role` over observations (class, value) of `view`, the value
  // in the column of `variable`.
  bool Pass(StatPredictor& p, dqg_800::ViewTemplate* view, int role,
            const std::vector<std::pair<double, double>>& obs,
            tree_800::SplitRuleImp* rule = nullptr) {
    // False means that BeginPass refused the role; nothing is fed then, and no EndPass is due.
    if (!p.BeginPass(view, role, rule, false)) return false;
    Feed(p, view, obs);
    p.EndPass(view);
    return true;
  }
  void Feed(StatPredictor& p, dqg_800::ViewTemplate* view,
            const std::vector<std::pair<double, double>>& obs) {
    // One observation serves the whole loop. Its columns start at 0.0 so that variables not under
    // test hold a valid value, and the tested column is written anew each time because Accept may
    // recode it in place.
    dqg_800::Observation o(view);
    for (int j = 0; j < o.GetPredictorCount(); ++j) o.SetPredictor(0.0, j);
    for (const auto& [cls, x] : obs) {
      o.SetTarget(cls);
      // Variable 0 is column 0 of the sorted view, whereas in the main view the column equals the
      // variable index. The sorted view therefore suits only predictors of variable 0.
      o.SetPredictor(x, view == sorted.get() ? 0 : p.GetVariableIndex());
      // The result is ignored because some tests feed missing values on purpose, and those are
      // refused.
      p.Accept(o, -1);
    }
  }

  std::unique_ptr<tree_800::AlgSettings> settings;
  ClassCountTable table;
  GiniEngine engine;
  std::unique_ptr<dqg_800::ViewTemplate> main, sorted;
};

// Copying must carry over range, values and missing flag alike, and the copy must then be
// independent: changing b leaves a as it was, so that b = a can restore it.
TEST(PredictorImp, IsAValueRecordComparedFieldByField) {
  tree_800::PredictorImp a;
  a.SetRange(1.0, 4.0);
  const double values[] = {2.0, 5.0};
  a.SetValues(values, 2);
  a.SetHasMissing(true);
  tree_800::PredictorImp b = a;
  EXPECT_TRUE(a == b);
  double out[2] = {0.0, 0.0};
  EXPECT_TRUE(b.GetValues(out, 2));
  EXPECT_EQ(out[1], 5.0);
  // Asking for more values than are held fails as a whole instead of giving a partial answer: 3
  // are wanted and 2 are there.
  EXPECT_FALSE(b.GetValues(out, 3));
  EXPECT_FALSE(b.GetValues(out, -1));
  // The number of values takes part in the comparison, so growing from 2 to 3 is enough to make
  // the records differ.
  b.ResizeValues(3);
  EXPECT_FALSE(a == b);
  b = a;
  b.SetRange(std::numeric_limits<double>::quiet_NaN(), 4.0);
  EXPECT_FALSE(b == b);  // a NaN makes even a record and itself unequal
}

// Two independent choices select the class. A nominal or ordinal target means classification and a
// continuous one regression; a nominal variable is categorical, while continuous and ordinal ones
// are ordered.
TEST(Predictor, CreationPicksTheLeafClassFromBothLevels) {
  struct Case {
    int targetLevel;
    int index;
    bool ordered, classification;
  };
  const Case cases[] = {
      {tree_800::Nominal, 0, true, true},     {tree_800::Ordinal, 2, true, true},
      {tree_800::Nominal, 1, false, true},    {tree_800::Continuous, 0, true, false},
      {tree_800::Continuous, 2, true, false}, {tree_800::Continuous, 1, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.targetLevel * 10 + c.index);
    Tree tree(c.targetLevel);
    std::unique_ptr<CartPredictor> p(tree.Make(c.index));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(dynamic_cast<ClsOrdPredictor*>(p.get()) != nullptr, c.ordered && c.classification);
    EXPECT_EQ(dynamic_cast<ClsCatPredictor*>(p.get()) != nullptr, !c.ordered && c.classification);
    EXPECT_EQ(dynamic_cast<RegOrdPredictor*>(p.get()) != nullptr, c.ordered && !c.classification);
    EXPECT_EQ(dynamic_cast<RegCatPredictor*>(p.get()) != nullptr, !c.ordered && !c.classification);
    EXPECT_EQ(p->GetVariableIndex(), c.index);
    // The missing code belongs to the variable, not to the tree: variable 1 has its own 99, the
    // others keep the system value. Comparing by equality works only because that value equals
    // itself, which a NaN would not.
    EXPECT_EQ(p->GetMissingValue(), c.index == 1 ? 99.0 : kMiss);
    EXPECT_EQ(p->GetState(), 0);
    // The engine is kept by classification predictors only, and only once.
    GiniEngine other;
    EXPECT_FALSE(p->SetEngine(&other));
    auto* ord = dynamic_cast<OrdPredictor*>(p.get());
    if (ord != nullptr) {
      EXPECT_EQ(ord->IsContinuous(), c.index == 0);
    }
  }
  Tree tree;
  // The tree has three variables, so 3 is the first index past the end.
  EXPECT_EQ(tree.Make(3), nullptr);
  EXPECT_EQ(tree.Make(-1), nullptr);
}

TEST(Predictor, OrderedPredictorTalliesInAPassOfItsOwnFirst) {
  Tree tree;
  // Classes alternate 0, 1, 0, 1 over the values 1 to 4, the same pairs as in obs below. With two
  // classes and several values no flag blocks the later search.
  for (int i = 0; i < 4; ++i) tree.Learn(i % 2, 1.0 + i, 0.0, 0.0);
  std::unique_ptr<CartPredictor> p(tree.Make(0));
  dqg_800::ViewTemplate* view = tree.sorted.get();
  const std::vector<std::pair<double, double>> obs = {{0, 1}, {1, 2}, {0, 3}, {1, 4}};

  // The call succeeds although the role is changed: an ordered predictor has to know its range and
  // classes first. A caller that wants the search must look at the state and ask again after
  // EndPass.
  ASSERT_TRUE(p->BeginPass(view, Bit::RoleSearch, nullptr, false));
  EXPECT_EQ(p->GetState() & Bit::Roles, Bit::RoleTally);  // the search was asked for
  EXPECT_EQ(p->GetColumn(), 0);
  EXPECT_FALSE(p->BeginPass(view, Bit::RoleTally, nullptr, false));  // already bound
  tree.Feed(*p, view, obs);
  double low = 0.0, high = 0.0;
  // The range can be read while the pass is still open, since it grows with each accepted value.
  ASSERT_TRUE(p->GetRange(low, high));
  EXPECT_EQ(low, 1.0);
  EXPECT_EQ(high, 4.0);
  p->EndPass(tree.main.get());  // another view: nothing happens
  EXPECT_TRUE(p->IsBoundTo(view));
  p->EndPass(view);
  EXPECT_TRUE(p->TallyDone());
  EXPECT_FALSE(p->IsBoundTo(view));
  EXPECT_FALSE(p->HasMissing());
  // The upper end of the range counts as outside: with high at 4.0, the value 3.9 is contained and
  // 4.0 is not.
  EXPECT_TRUE(p->ContainsValue(3.9));
  EXPECT_FALSE(p->ContainsValue(4.0));

  // After the tally: the tally is refused, a search accepted once, a
  // surrogate once; unknown and combined roles never.
  EXPECT_FALSE(p->BeginPass(view, Bit::RoleTally, nullptr, false));
  EXPECT_FALSE(p->BeginPass(view, 3, nullptr, false));
  EXPECT_FALSE(p->BeginPass(view, 8, nullptr, false));
  EXPECT_TRUE(tree.Pass(*p, view, Bit::RoleSearch, obs));
  EXPECT_TRUE(p->IsDone(Bit::RoleSearch));
  EXPECT_FALSE(p->BeginPass(view, Bit::RoleSearch, nullptr, false));
  // A rule given for this variable reopens the search; one for another does not.
  tree_800::OSplitRule mine(kMiss, 0), other(kMiss, 2);
  mine.SetCut(2.0);
  other.SetCut(2.0);
  EXPECT_FALSE(p->BeginPass(view, Bit::RoleSearch, &other, false));
  EXPECT_TRUE(tree.Pass(*p, view, Bit::RoleSearch, obs, &mine));
  // A surrogate pass is given the rule of another variable, here 2, because it looks for a split
  // that imitates that one. The same rule did not reopen the search above.
  EXPECT_TRUE(tree.Pass(*p, view, Bit::RoleSurrogate, obs, &other));
  EXPECT_FALSE(p->BeginPass(view, Bit::RoleSurrogate, &other, false));
  // Clearing the done flag is what allows the same surrogate pass again.
  p->ClearDone(Bit::RoleSurrogate);
  EXPECT_FALSE(p->IsDone(Bit::RoleSurrogate));
  EXPECT_TRUE(tree.Pass(*p, view, Bit::RoleSurrogate, obs, &other));
}

// Each case blocks splitting for its own reason. The first has both classes but a spread of only
// 1e-11, below the 1e-10 tolerance; the second has three values but class 1 alone; the third has
// neither a value nor a class to count, so both flags are set.
TEST(Predictor, FlagsThatForbidSplittingAreInheritedButTheChildStillTallies) {
  struct Case {
    std::vector<std::pair<double, double>> obs;
    std::int32_t flag;
  };
  const Case cases[] = {
      {{{0, 2}, {1, 2}, {0, 2 + 1e-11}}, Bit::NoSplit},             // one value, up to 1e-10
      {{{1, 1}, {1, 2}, {1, 3}}, Bit::SingleClass},                 // one class
      {{{0, kMiss}, {1, kMiss}}, Bit::NoSplit | Bit::SingleClass},  // nothing valid
  };
  for (const Case& c : cases) {
    Tree tree;
    tree.Learn(0, 1, 0, 0);
    tree.Learn(1, 2, 0, 0);
    std::unique_ptr<CartPredictor> p(tree.Make(0));
    dqg_800::ViewTemplate* view = tree.sorted.get();
    ASSERT_TRUE(tree.Pass(*p, view, Bit::RoleTally, c.obs));
    // The masked bits vary between the cases without mattering here: the tally is finished in all
    // of them, and only the third has seen missing values.
    EXPECT_EQ(p->GetState() & ~(Bit::TallyDone | Bit::MissingSeen), c.flag);
    // Neither pass has run. The flags alone make both roles count as done, so a caller has no need
    // to test the flags separately.
    EXPECT_TRUE(p->IsDone(Bit::RoleSearch));
    EXPECT_TRUE(p->IsDone(Bit::RoleSurrogate));
    EXPECT_FALSE(p->BeginPass(view, Bit::RoleSearch, nullptr, false));

    std::unique_ptr<StatPredictor> child(p->Clone());
    // Only the blocking flags pass to the child. The tally and missing bits are dropped, which
    // leaves the child free to tally its own observations.
    EXPECT_EQ(child->GetState(), c.flag);
    // In the child the search pass becomes a tally, which keeps the range and
    // the missing flag current, and then nothing more.
    ASSERT_TRUE(child->BeginPass(view, Bit::RoleSearch, nullptr, false));
    EXPECT_EQ(child->GetState() & Bit::Roles, Bit::RoleTally);
    tree.Feed(*child, view, {{0, 5.0}, {0, kMiss}});
    child->EndPass(view);
    double low = 0.0, high = 0.0;
    ASSERT_TRUE(child->GetRange(low, high));
    // The child's range comes from its own single value 5.0, not from what the parent saw.
    EXPECT_EQ(low, 5.0);
    EXPECT_TRUE(child->HasMissing());
    // With its tally done, the child is held back by the inherited flags, just as the parent was.
    EXPECT_FALSE(child->BeginPass(view, Bit::RoleSearch, nullptr, false));
  }
}

TEST(Predictor, AllMissingLeavesNoRangeAndRejectsForeignObservations) {
  Tree tree;
  std::unique_ptr<CartPredictor> p(tree.Make(0));
  dqg_800::ViewTemplate* view = tree.sorted.get();
  ASSERT_TRUE(p->BeginPass(view, Bit::RoleTally, nullptr, false));
  dqg_800::Observation foreign(tree.main.get());
  for (int j = 0; j < 3; ++j) foreign.SetPredictor(1.0, j);
  foreign.SetTarget(0);
  // The observation belongs to the main view while the predictor is bound to the sorted one. It is
  // refused although its values are valid, and the missing range checked below shows that its 1.0
  // left no trace.
  EXPECT_FALSE(p->Accept(foreign, -1));
  dqg_800::Observation missing(view);
  missing.SetTarget(0);
  missing.SetPredictor(kMiss, 0);
  // A missing value is refused like a foreign observation, but it is remembered in the missing
  // flag.
  EXPECT_FALSE(p->Accept(missing, -1));
  p->EndPass(view);
  double low = 0.0, high = 0.0;
  EXPECT_FALSE(p->GetRange(low, high));
  EXPECT_TRUE(p->NoSplit());
  EXPECT_TRUE(p->HasMissing());
}

TEST(Predictor, ChildCopiesKeepTheLinksAndStartWithAClearState) {
  for (int targetLevel : {tree_800::Nominal, tree_800::Continuous}) {
    for (int index = 0; index < 3; ++index) {
      SCOPED_TRACE(targetLevel * 10 + index);
      Tree tree(targetLevel);
      tree.Learn(0, 1, 1, 1);
      tree.Learn(1, 2, 2, 2);
      std::unique_ptr<CartPredictor> p(tree.Make(index));
      dqg_800::ViewTemplate* view = index == 0 ? tree.sorted.get() : tree.main.get();
      // The nominal variable tallies within its search pass, so that role is enough for it; the
      // ordered ones are asked for the tally directly.
      const int role = index == 1 ? Bit::RoleSearch : Bit::RoleTally;
      // The third observation carries the variable's own missing code, so that the parent's
      // missing flag is set and the child's clear one proves something.
      ASSERT_TRUE(tree.Pass(*p, view, role, {{0, 1}, {1, 2}, {1, index == 1 ? 99.0 : kMiss}}));
      ASSERT_TRUE(p->TallyDone());
      ASSERT_TRUE(p->HasMissing());

      std::unique_ptr<StatPredictor> child(p->Clone());
      EXPECT_EQ(typeid(*child), typeid(*p));
      EXPECT_EQ(child->GetVariableIndex(), index);
      EXPECT_EQ(child->GetMissingValue(), p->GetMissingValue());
      EXPECT_EQ(child->GetState(), 0);
      EXPECT_FALSE(child->HasMissing());
      const auto* cart = dynamic_cast<CartPredictor*>(child.get());
      ASSERT_NE(cart, nullptr);
      EXPECT_EQ(cart->GetCountTable(), &tree.table);
      if (const auto* ord = dynamic_cast<OrdPredictor*>(child.get())) {
        EXPECT_EQ(ord->IsContinuous(), index == 0);
        double low = 0.0, high = 0.0;
        EXPECT_FALSE(ord->GetRange(low, high));
      }
      if (const auto* c = dynamic_cast<ClsOrdPredictor*>(child.get())) {
        EXPECT_EQ(c->GetEngine(), &tree.engine);
        EXPECT_EQ(c->ClassTally().GetLength(), 2);
      }
      if (const auto* c = dynamic_cast<ClsCatPredictor*>(child.get())) {
        EXPECT_EQ(c->GetEngine(), &tree.engine);
      }
      // The parent was fed categories 1 and 2, so the child has slots 0 to 2, which makes three
      // zeros.
      if (const auto* c = dynamic_cast<CatPredictor*>(child.get())) {
        // Room up to the parent's highest category, nothing marked yet.
        EXPECT_EQ(c->Present(), std::vector<unsigned char>(3, 0));
      }
      // The child can do its own first pass.
      EXPECT_TRUE(child->BeginPass(view, role, nullptr, false));
    }
  }
}

TEST(Predictor, CategoricalDomainQueriesFollowTheTally) {
  Tree tree;
  tree.Learn(0, 0, 2, 0);
  tree.Learn(1, 0, 5, 0);
  std::unique_ptr<CartPredictor> p(tree.Make(1));
  dqg_800::ViewTemplate* view = tree.main.get();
  double low = 0.0, high = 0.0;
  int count = 0;
  double out[2] = {-7.0, -7.0};
  // Before the first tally the domain is unknown, and the queries report that by returning false.
  EXPECT_FALSE(p->GetRange(low, high));
  EXPECT_FALSE(p->GetValueCount(count));
  ASSERT_TRUE(p->BeginPass(view, Bit::RoleSearch, nullptr, false));
  // Unlike an ordered predictor, a categorical one keeps the requested search and adds the tally,
  // so a single pass sets both done flags.
  EXPECT_EQ(p->GetState() & Bit::Roles, Bit::RoleSearch | Bit::RoleTally);
  EXPECT_EQ(p->GetColumn(), 1);
  tree.Feed(*p, view, {{0, 5}, {1, 2}, {0, 5}, {1, 99.0}});
  p->EndPass(view);
  ASSERT_TRUE(p->TallyDone());
  EXPECT_TRUE(p->IsDone(Bit::RoleSearch));
  EXPECT_FALSE(p->NoSplit() || p->SingleClass() || p->TooManyCategories());
  EXPECT_TRUE(p->HasMissing());
  ASSERT_TRUE(p->GetRange(low, high));
  EXPECT_EQ(low, 2.0);
  EXPECT_EQ(high, 5.0);
  ASSERT_TRUE(p->GetValueCount(count));
  EXPECT_EQ(count, 2);
  // Values come out in ascending order: 2 is first although 5 was fed first. The repeated 5 counts
  // once and 99 not at all, which gives the count of 2 above.
  ASSERT_TRUE(p->GetValues(out, 1));
  EXPECT_EQ(out[0], 2.0);
  EXPECT_EQ(out[1], -7.0);  // room for one: only one written
  EXPECT_FALSE(p->GetValues(nullptr, 1));
  EXPECT_FALSE(p->GetValues(out, 0));
  EXPECT_TRUE(p->ContainsValue(5.0));
  EXPECT_FALSE(p->ContainsValue(3.0));
  // Negative and huge values must get a plain false, since neither can serve as a position in the
  // array of present categories.
  EXPECT_FALSE(p->ContainsValue(-1.0));
  EXPECT_FALSE(p->ContainsValue(1e300));
}

TEST(Predictor, CategoricalTallyFlags) {
  struct Case {
    std::vector<std::pair<double, double>> obs;
    std::int32_t flags;
  };
  std::vector<std::pair<double, double>> many;
  // The class alternates with the category number, so that both classes occur and the category
  // limit is the only flag raised.
  for (int c = 0; c < 26; ++c) many.push_back({c % 2 * 1.0, static_cast<double>(c)});
  const Case cases[] = {
      {{{0, 3}, {1, 3}}, Bit::NoSplit},
      {{{1, 3}, {1, 4}}, Bit::SingleClass},
      {many, Bit::TooManyCategories},  // 26 categories, 25 allowed
      // Codes that are no category are counted as missing, as the rule routes them.
      {{{0, 3}, {1, 4}, {0, -2}, {1, 2.5}}, Bit::MissingSeen},
  };
  for (const Case& c : cases) {
    Tree tree;
    tree.Learn(0, 0, 0, 0);
    tree.Learn(1, 0, 0, 0);
    std::unique_ptr<CartPredictor> p(tree.Make(1));
    ASSERT_TRUE(tree.Pass(*p, tree.main.get(), Bit::RoleSearch, c.obs));
    // The missing bit is deliberately left in the comparison. In the last case -2 and 2.5 set it,
    // while categories 3 and 4 with classes 0 and 1 keep the other flags clear.
    EXPECT_EQ(p->GetState() & ~(Bit::TallyDone | Bit::SearchDone), c.flags);
  }
}

TEST(Predictor, GivenGroupingRecodesCategoriesToBranches) {
  Tree tree;
  tree.Learn(0, 0, 0, 0);
  tree.Learn(1, 0, 0, 0);
  std::unique_ptr<CartPredictor> p(tree.Make(1));
  auto* cat = dynamic_cast<ClsCatPredictor*>(p.get());
  ASSERT_NE(cat, nullptr);
  // The grouping sends category 2 to branch 0 and categories 5 and 7 to branch 1. During the pass
  // the predictor counts by branch instead of by category.
  tree_800::NSplitRule given(1, 0);
  given.AssignCategory(2, 0);
  given.AssignCategory(5, 1);
  given.AssignCategory(7, 1);
  dqg_800::ViewTemplate* view = tree.main.get();
  ASSERT_TRUE(p->BeginPass(view, Bit::RoleSearch, &given, false));
  dqg_800::Observation o(view);
  for (int j = 0; j < 3; ++j) o.SetPredictor(0.0, j);
  // 5.5 and 2.25 are no categories: the grouping cannot place them, so they
  // are refused as missing rather than recoded or counted.
  const double xs[] = {2, 5, 5.5, 7, 2.25, 5};
  const int classes[] = {0, 1, 1, 1, 0, 0};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(xs[i]);
    o.SetTarget(classes[i]);
    o.SetPredictor(xs[i], 1);
    // All whole numbers in xs are assigned in the grouping, so being whole is enough to predict
    // acceptance.
    const bool category = xs[i] == std::floor(xs[i]);
    EXPECT_EQ(p->Accept(o, -1), category);
    // Accept writes the branch back into the observation, so 7 becomes 1.0, but a refused value
    // such as 5.5 stays as it was.
    EXPECT_EQ(o.GetPredictor(1), !category ? xs[i] : xs[i] == 2 ? 0.0 : 1.0);
  }
  EXPECT_TRUE(p->HasMissing());
  // Of the four accepted values, 2 gives branch 0 one count in class 0. The values 5 and 7 with
  // class 1 give branch 1 two counts, and the last 5 gives it one in class 0. Position 5 stays
  // empty because the category was recoded before counting.
  EXPECT_EQ(cat->TableAt(0, 0, 0), 1.0);
  EXPECT_EQ(cat->TableAt(1, 0, 1), 2.0);
  EXPECT_EQ(cat->TableAt(1, 0, 0), 1.0);
  EXPECT_EQ(cat->TableAt(5, 0, 0), 0.0);
  p->EndPass(view);
}

TEST(Predictor, RegressionPredictorsTallyTargetMoments) {
  Tree tree(tree_800::Continuous);
  std::unique_ptr<CartPredictor> ord(tree.Make(0));
  std::unique_ptr<CartPredictor> cat(tree.Make(1));
  // (target, value): the ordered one sees 1.5 and 4 at value 1 and 3.
  ASSERT_TRUE(tree.Pass(*ord, tree.sorted.get(), Bit::RoleSearch, {{1.5, 1}, {4, 3}, {9, kMiss}}));
  // The target 9 comes with a missing value and stays out of the moments: (1.5 + 4) / 2 = 2.75
  // with weight 2. The search that was asked for again became a tally.
  const Moments& m = dynamic_cast<RegOrdPredictor*>(ord.get())->Tally();
  EXPECT_EQ(m.Weight(), 2.0);
  EXPECT_EQ(m.Mean(), 2.75);
  EXPECT_EQ(m.count, 2);
  EXPECT_TRUE(ord->TallyDone());
  EXPECT_FALSE(ord->NoSplit());

  auto* rc = dynamic_cast<RegCatPredictor*>(cat.get());
  ASSERT_TRUE(cat->BeginPass(tree.main.get(), Bit::RoleSearch, nullptr, false));
  tree.Feed(*cat, tree.main.get(), {{1.0, 0}, {3.0, 2}, {5.0, 2}});
  // Moments are kept per category: the targets 3 and 5 fall in category 2 and average 4, while the
  // 1 belongs to category 0.
  EXPECT_EQ(rc->CategoryMoments(2).Mean(), 4.0);
  EXPECT_EQ(rc->CategoryMoments(2).Weight(), 2.0);
  cat->EndPass(tree.main.get());
  int count = 0;
  ASSERT_TRUE(cat->GetValueCount(count));
  // Categories that occurred are counted, not slots: 0 and 2 make two, although 1 lies between
  // them.
  EXPECT_EQ(count, 2);
  EXPECT_FALSE(cat->NoSplit());
}

}  // namespace
}  // namespace cart_800
