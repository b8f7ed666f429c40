/*
 * Checks the settings objects for classification and regression trees: their defaults, their
 * limits, and what CopyFrom and Clone carry over. MakeCore builds the core settings that each
 * object starts from, Customise moves an object away from its defaults, and Snapshot flattens it
 * so that whole objects can be compared with one vector comparison. Tests of copying usually run
 * in that order, then change the source and look at the copy again to show that nothing is shared.
 * The last test covers the free query functions, including their answers for a settings kind they
 * do not know.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "cart/cart_settings_imp.h"
#include "cartree/factory.h"
#include "model/core_settings_imp.h"
#include "model/priors_imp.h"
#include "model/settings_queries.h"

namespace tree_800 {
namespace {

// Predictor levels cycle through 0, 1, 2 and missing values run -100, -101, -102, so predictors
// differ from one another and a copy that mixes up their order shows in a Snapshot. A target that
// is not continuous gets three categories.
std::unique_ptr<CoreSettings> MakeCore(int targetLevel, int predictors) {
  auto core = std::make_unique<CoreSettingsImp>();
  core->GetTarget()->SetMeasurementLevel(targetLevel);
  core->GetTarget()->SetCategoryCount(targetLevel == Continuous ? 0 : 3);
  for (int i = 0; i < predictors; ++i) {
    VariableSettings* p = core->AddPredictor();
    p->SetMeasurementLevel(i % 3);
    p->SetMissingValue(-100.0 - i);
  }
  return core;
}

// Every value the settings hold, flattened, so that two objects (or one
// object before and after an operation) can be compared as a whole.
std::vector<double> Snapshot(const AlgSettings& s) {
  // Values go in at fixed positions, and the counts of predictors, priors and costs are stored
  // ahead of their lists. A value added to the settings has to be added here too, or the copy and
  // clone tests will not notice when it is lost.
  std::vector<double> v;
  auto variable = [&v](const VariableSettings& x) {
    v.insert(v.end(), {double(x.GetMeasurementLevel()), x.GetMissingValue(),
                       double(x.GetCategoryCount()), double(x.GetUserFlag())});
  };
  v.insert(v.end(), {double(s.GetAlgorithmKind()), double(s.GetMaxCompetitors()),
                     double(s.GetMaxCategories())});
  const CoreSettings& core = *s.GetCoreSettings();
  variable(*core.GetTarget());
  v.insert(v.end(), {double(core.GetPredictorCount()), double(core.HasFrequencyWeight()),
                     double(core.HasCaseWeight())});
  for (int i = 0; i < core.GetPredictorCount(); ++i) variable(*core.GetPredictor(i));
  const ValidationSpec& val = *s.GetValidationSpec();
  v.insert(v.end(), {double(val.GetMethod()), double(val.GetFoldCount()), double(val.GetSeed())});
  const StopRule& stop = *s.GetStopRule();
  v.insert(v.end(), {stop.GetMinImpurityChange(), double(stop.GetMinParentCases()),
                     stop.GetMinParentPercent(), double(stop.GetMinChildCases()),
                     stop.GetMinChildPercent(), double(stop.GetMaxDepth())});
  // The casts decide which parts follow, so a regression object gives a shorter vector than a
  // classification object with the same predictors.
  if (const auto* cart = dynamic_cast<const CartSettings*>(&s)) {
    v.insert(v.end(), {double(cart->GetMaxSurrogates()), cart->GetPruningSpec()->GetSEMultiplier(),
                       double(cart->GetPruningSpec()->GetMinimumRisk())});
  }
  if (const auto* cls = dynamic_cast<const CCartSettings*>(&s)) {
    const Priors& p = *cls->GetPriors();
    v.insert(v.end(), {double(p.GetType()), double(p.GetAdjustByCost()), double(p.GetCount())});
    for (int j = 0; j < p.GetCount(); ++j) v.push_back(p.GetPrior(j));
    const Cost& c = *cls->GetCost();
    v.insert(v.end(), {double(c.GetSize()), double(c.GetType())});
    for (int i = 0; i < c.GetSize(); ++i) {
      for (int j = 0; j < c.GetSize(); ++j) v.push_back(c.GetCost(i, j));
    }
    v.push_back(cls->GetImpurityMeasure());
  }
  return v;
}

// Moves every value away from its default.
void Customise(AlgSettings& s) {
  // Needs at least one predictor for the flag below, and at least two for the surrogate limit of 1
  // to survive its clamp.
  s.GetCoreSettings()->SetHasFrequencyWeight(true);
  s.GetCoreSettings()->GetPredictor(0)->SetUserFlag(false);
  s.GetValidationSpec()->SetMethod(CrossValidation);
  s.GetValidationSpec()->SetFoldCount(4);
  s.GetValidationSpec()->SetSeed(77);
  StopRule& stop = *s.GetStopRule();
  stop.SetMinImpurityChange(0.01);
  stop.SetMinParentCases(8);
  stop.SetMinParentPercent(2);
  stop.SetMinChildCases(3);
  stop.SetMinChildPercent(1);
  stop.SetMaxDepth(11);
  if (auto* cart = dynamic_cast<CartSettings*>(&s)) {
    cart->SetMaxSurrogates(1);
    cart->GetPruningSpec()->SetSEMultiplier(0.5);
    cart->GetPruningSpec()->SetMinimumRisk(true);
  }
  if (auto* cls = dynamic_cast<CCartSettings*>(&s)) {
    // Classes 0 and 2 are set and class 1 is skipped, so the list of priors has a gap that a copy
    // must reproduce.
    cls->GetPriors()->SetPrior(0, 0.2);
    cls->GetPriors()->SetPrior(2, 0.8);
    cls->GetPriors()->SetAdjustByCost(true);
    cls->GetCost()->SetCost(1, 0, 4.0);
    cls->SetImpurityMeasure(TwoingImpurity);
  }
}

TEST(AlgSettings, NewClassificationSettingsHaveTheirDefaults) {
  // Eight predictors are enough to leave both default limits of 5 unclamped; with three they would
  // be 3 and 2.
  auto core = MakeCore(Nominal, 8);
  CCartSettingsImp s(*core);
  EXPECT_EQ(s.GetAlgorithmKind(), ClassificationCart);
  EXPECT_EQ(s.GetMaxCompetitors(), 5);
  EXPECT_EQ(s.GetMaxCategories(), 25);
  EXPECT_EQ(s.GetMaxSurrogates(), 5);
  EXPECT_EQ(s.GetImpurityMeasure(), GiniImpurity);
  EXPECT_EQ(s.GetStopRule()->GetMaxDepth(), 5);
  EXPECT_EQ(s.GetStopRule()->GetMinParentCases(), 100);
  EXPECT_EQ(s.GetValidationSpec()->GetMethod(), NoValidation);
  EXPECT_EQ(s.GetPruningSpec()->GetSEMultiplier(), 1.0);
  EXPECT_EQ(s.GetPriors()->GetType(), EqualPriors);
  // Priors and costs start without entries, although the target already has three categories.
  EXPECT_EQ(s.GetPriors()->GetCount(), 0);
  EXPECT_FALSE(s.GetPriors()->GetAdjustByCost());
  EXPECT_EQ(s.GetCost()->GetSize(), 0);
  EXPECT_EQ(s.GetCost()->GetType(), 0);
  // The two accessors of each pair hand out the same held object.
  const CCartSettingsImp& cs = s;
  EXPECT_EQ(cs.GetPriors(), s.GetPriors());
  EXPECT_EQ(cs.GetCost(), s.GetCost());
  EXPECT_EQ(cs.GetStopRule(), s.GetStopRule());
  EXPECT_EQ(cs.GetValidationSpec(), s.GetValidationSpec());
  EXPECT_EQ(cs.GetPruningSpec(), s.GetPruningSpec());
}

TEST(AlgSettings, LimitsAreClampedToThePredictorCount) {
  struct Case {
    int predictors, competitors, surrogates;
  };
  // The competitor limit is the smaller of 5 and the predictor count, and the surrogate limit the
  // smaller of 5 and one less than that count. Three predictors give 3 and 2; six give 5 and 5.
  const Case cases[] = {{1, 1, 0}, {2, 2, 1}, {3, 3, 2}, {6, 5, 5}, {40, 5, 5}};
  for (const Case& c : cases) {
    auto core = MakeCore(Continuous, c.predictors);
    RCartSettingsImp r(*core);
    // The core settings passed in are a temporary that is gone after this statement, so the object
    // must hold its own copy.
    CCartSettingsImp k(*MakeCore(Ordinal, c.predictors));
    for (const CartSettings* s :
         {static_cast<const CartSettings*>(&r), static_cast<const CartSettings*>(&k)}) {
      EXPECT_EQ(s->GetMaxCompetitors(), c.competitors) << c.predictors;
      EXPECT_EQ(s->GetMaxSurrogates(), c.surrogates) << c.predictors;
    }
  }
  CCartSettingsImp s(*MakeCore(Nominal, 3));
  // With three predictors the range is 0 to 2: asking for 10 keeps 2, and asking for -4 keeps 0.
  const int asked[] = {10, -4, 1, 2, 3};
  const int kept[] = {2, 0, 1, 2, 2};
  for (int i = 0; i < 5; ++i) {
    s.SetMaxSurrogates(asked[i]);
    EXPECT_EQ(s.GetMaxSurrogates(), kept[i]) << asked[i];
  }
  // Changing the held core settings in place does not re-apply the clamps.
  RCartSettingsImp one(*MakeCore(Continuous, 1));
  // The object now has five predictors, yet its limits stay at the 1 and 0 worked out when it had
  // one.
  for (int i = 0; i < 4; ++i) one.GetCoreSettings()->AddPredictor();
  EXPECT_EQ(one.GetMaxCompetitors(), 1);
  EXPECT_EQ(one.GetMaxSurrogates(), 0);
}

TEST(AlgSettings, CopyFromRegressionKeepsTheClassificationParts) {
  CCartSettingsImp cls(*MakeCore(Ordinal, 4));
  cls.GetPriors()->SetPrior(1, 0.7);
  cls.GetCost()->SetCost(0, 1, 2.0);
  cls.SetImpurityMeasure(OrderedTwoingImpurity);
  // Taken only to prove at the end that the copy changed something.
  const std::vector<double> before = Snapshot(cls);

  RCartSettingsImp reg(*MakeCore(Continuous, 7));
  Customise(reg);
  cls.CopyFrom(reg);

  // The value 5 comes from the source with its seven predictors; this object had 4 of its own. The
  // surrogate limit of 1 was set by Customise.
  EXPECT_EQ(cls.GetMaxCompetitors(), 5);
  EXPECT_EQ(cls.GetMaxSurrogates(), 1);
  EXPECT_EQ(cls.GetCoreSettings()->GetPredictorCount(), 7);
  // Different pointers show that the parts were copied and are not shared between the two objects.
  EXPECT_NE(cls.GetCoreSettings(), reg.GetCoreSettings());
  EXPECT_TRUE(cls.GetCoreSettings()->HasFrequencyWeight());
  // The copied target keeps the level of the classification object.
  EXPECT_EQ(cls.GetCoreSettings()->GetTarget()->GetMeasurementLevel(), Ordinal);
  EXPECT_EQ(reg.GetCoreSettings()->GetTarget()->GetMeasurementLevel(), Continuous);
  EXPECT_EQ(cls.GetValidationSpec()->GetMethod(), CrossValidation);
  EXPECT_EQ(cls.GetValidationSpec()->GetSeed(), 77);
  EXPECT_NE(cls.GetValidationSpec(), reg.GetValidationSpec());
  EXPECT_EQ(cls.GetStopRule()->GetMaxDepth(), 11);
  EXPECT_NE(cls.GetStopRule(), reg.GetStopRule());
  EXPECT_TRUE(cls.GetPruningSpec()->GetMinimumRisk());
  EXPECT_NE(cls.GetPruningSpec(), reg.GetPruningSpec());
  // Priors, costs and impurity are untouched.
  EXPECT_EQ(cls.GetPriors()->GetType(), CustomPriors);
  EXPECT_EQ(cls.GetPriors()->GetPrior(1), 0.7);
  EXPECT_EQ(cls.GetCost()->GetCost(0, 1), 2.0);
  EXPECT_EQ(cls.GetImpurityMeasure(), OrderedTwoingImpurity);
  EXPECT_NE(Snapshot(cls), before);
}

TEST(AlgSettings, TargetLevelKeptOnlyAcrossTheContinuousBoundary) {
  struct Case {
    int held, given, kept;
  };
  // When exactly one side is continuous the held level stays, so an object never ends up with a
  // target of the wrong sort for its class. Otherwise the given level is taken, as when Nominal
  // receives Ordinal.
  const Case cases[] = {{Ordinal, Continuous, Ordinal},
                        {Nominal, Ordinal, Ordinal},
                        {Ordinal, Nominal, Nominal},
                        {Continuous, Nominal, Continuous},
                        {Continuous, Continuous, Continuous}};
  for (const Case& c : cases) {
    auto held = MakeCore(c.held, 2);
    auto given = MakeCore(c.given, 3);
    // The factory hands over ownership of a raw pointer, which the smart pointer takes at once.
    std::unique_ptr<AlgSettings> target(cart_800::AlgorithmFactory::CreateAlgSettings(*held));
    std::unique_ptr<AlgSettings> source(cart_800::AlgorithmFactory::CreateAlgSettings(*given));
    target->CopyFrom(*source);
    EXPECT_EQ(target->GetCoreSettings()->GetTarget()->GetMeasurementLevel(), c.kept)
        << c.held << " <- " << c.given;
    // The predictors come from the source even where the target level does not.
    EXPECT_EQ(target->GetCoreSettings()->GetPredictorCount(), 3);
  }
}

TEST(AlgSettings, CopyFromClassificationTakesPriorsCostsAndImpurity) {
  CCartSettingsImp source(*MakeCore(Nominal, 5));
  Customise(source);
  CCartSettingsImp target(*MakeCore(Nominal, 2));
  target.CopyFrom(source);
  // The target began with two predictors and the source with five, so equality also shows that the
  // old predictor list was replaced.
  EXPECT_EQ(Snapshot(target), Snapshot(source));
  EXPECT_NE(target.GetPriors(), source.GetPriors());
  EXPECT_NE(target.GetCost(), source.GetCost());
  // Changing the source now must not reach the target. The cost at (0, 2) needs a third class in
  // the source, while the target keeps the size 2 that the cost at (1, 0) gave it.
  source.GetPriors()->SetPrior(0, 0.9);
  source.GetCost()->SetCost(0, 2, 9.0);
  EXPECT_EQ(target.GetPriors()->GetPrior(0), 0.2);
  EXPECT_EQ(target.GetCost()->GetSize(), 2);
}

TEST(AlgSettings, CopyFromItselfChangesNothing) {
  CCartSettingsImp cls(*MakeCore(Nominal, 4));
  RCartSettingsImp reg(*MakeCore(Continuous, 4));
  for (AlgSettings* s : {static_cast<AlgSettings*>(&cls), static_cast<AlgSettings*>(&reg)}) {
    Customise(*s);
    const std::vector<double> before = Snapshot(*s);
    // An implementation that dropped its old parts before reading the source would lose them here,
    // since both are the same object.
    s->CopyFrom(*s);
    EXPECT_EQ(Snapshot(*s), before);
  }
}

TEST(AlgSettings, CloneIsDeepAndOfTheSameClass) {
  CCartSettingsImp cls(*MakeCore(Nominal, 4));
  RCartSettingsImp reg(*MakeCore(Continuous, 4));
  for (AlgSettings* s : {static_cast<AlgSettings*>(&cls), static_cast<AlgSettings*>(&reg)}) {
    Customise(*s);
    std::unique_ptr<AlgSettings> copy(s->Clone());
    // Has to be taken before the original is changed below, as it is the reference for both
    // comparisons with the copy.
    const std::vector<double> taken = Snapshot(*s);
    EXPECT_EQ(Snapshot(*copy), taken);
    // A clone of a classification object must pass this cast and a clone of a regression object
    // must fail it, so cloning through the base pointer keeps the class.
    EXPECT_EQ(dynamic_cast<CCartSettings*>(copy.get()) != nullptr,
              dynamic_cast<CCartSettings*>(s) != nullptr);
    EXPECT_NE(copy->GetCoreSettings(), s->GetCoreSettings());
    EXPECT_NE(copy->GetCoreSettings()->GetPredictor(0), s->GetCoreSettings()->GetPredictor(0));
    EXPECT_NE(copy->GetStopRule(), s->GetStopRule());
    EXPECT_NE(copy->GetValidationSpec(), s->GetValidationSpec());
    // Changing the original afterwards leaves the copy as it was.
    s->GetCoreSettings()->GetPredictor(1)->SetMissingValue(5.0);
    s->GetCoreSettings()->AddPredictor();
    s->GetStopRule()->SetMaxDepth(2);
    // The cast result is used unchecked because both objects in the loop are CART settings.
    dynamic_cast<CartSettings*>(s)->GetPruningSpec()->SetSEMultiplier(3.0);
    if (auto* c = dynamic_cast<CCartSettings*>(s)) {
      c->GetPriors()->SetPrior(1, 0.5);
      c->GetCost()->SetCost(0, 1, 6.0);
    }
    EXPECT_EQ(Snapshot(*copy), taken);
  }
}

// Snapshot reads priors through GetPrior alone, so it would not notice the loss of the values set
// here through SetValue. They are read back through GetAlteredPrior instead.
TEST(AlgSettings, CloneKeepsTheDerivedPriorSets) {
  CCartSettingsImp cls(*MakeCore(Nominal, 2));
  auto* priors = dynamic_cast<PriorsImp*>(cls.GetPriors());
  ASSERT_NE(priors, nullptr);
  priors->SetValue(1, 0, 0.25);
  priors->SetValue(1, 1, 0.75);
  std::unique_ptr<AlgSettings> copy(cls.Clone());
  const Priors* copied = PriorsOf(*copy);
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(copied->GetAlteredPrior(1), 0.75);
}

// A settings class of a kind the library does not know.
class OtherKindSettings : public CartSettingsBase<CartSettings> {
 public:
  explicit OtherKindSettings(const CoreSettings& core) : CartSettingsBase<CartSettings>(core) {}
  int GetAlgorithmKind() const override { return 7; }
  AlgSettings* Clone() const override { return new OtherKindSettings(*this); }
};

TEST(AlgSettings, QueriesByKind) {
  CCartSettingsImp cls(*MakeCore(Nominal, 4));
  RCartSettingsImp reg(*MakeCore(Continuous, 4));
  OtherKindSettings other(*MakeCore(Nominal, 4));

  EXPECT_EQ(PriorsOf(cls), cls.GetPriors());
  EXPECT_EQ(PriorsOf(static_cast<const AlgSettings&>(cls)), cls.GetPriors());
  EXPECT_EQ(CostOf(static_cast<const AlgSettings&>(cls)), cls.GetCost());
  // Four predictors allow three surrogates.
  EXPECT_EQ(SurrogateLimitOf(cls), 3);
  EXPECT_TRUE(IsClassificationTarget(cls));
  EXPECT_EQ(ClassCountOf(cls), 3);

  EXPECT_EQ(PriorsOf(reg), nullptr);
  EXPECT_EQ(CostOf(reg), nullptr);
  EXPECT_EQ(SurrogateLimitOf(reg), 3);
  EXPECT_FALSE(IsClassificationTarget(reg));
  EXPECT_EQ(ClassCountOf(reg), 0);

  EXPECT_EQ(PriorsOf(other), nullptr);
  // The object does hold a surrogate limit, but the query answers 0 for a kind it does not know.
  EXPECT_EQ(SurrogateLimitOf(other), 0);
  // A CART part is not taken from settings of an unknown kind.
  RCartSettingsImp into(*MakeCore(Continuous, 4));
  // The value 1 differs from the 3 already in the receiving object, so a copied limit would be
  // seen.
  other.SetMaxSurrogates(1);
  into.CopyFrom(other);
  EXPECT_EQ(into.GetMaxSurrogates(), 3);

  // A classification object whose held target was made continuous in place
  // has no priors or costs to offer.
  cls.GetCoreSettings()->GetTarget()->SetMeasurementLevel(Continuous);
  EXPECT_EQ(PriorsOf(cls), nullptr);
  EXPECT_EQ(CostOf(cls), nullptr);

  EXPECT_EQ(PredictorLevel(reg, 2), 2);
  EXPECT_EQ(PredictorSettings(reg, 1), reg.GetCoreSettings()->GetPredictor(1));
  EXPECT_EQ(OrderedPredictorCount(reg, 4), 2);  // levels 0, 1, 2, 0
  // Level 0 occurs twice among the four predictors and makes up the nominal count; the single
  // predictors at levels 1 and 2 make up the ordered one.
  EXPECT_EQ(NominalPredictorCount(reg), 2);
}

}  // namespace
}  // namespace tree_800
