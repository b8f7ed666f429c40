/*
 * Checks the settings a caller fills in before growing a tree: fields are set through pointers
 * that the core object hands out, then read back directly, through a clone, or through the free
 * query functions. Most tests are tables of small cases, with a fresh core built for each row so
 * that no state carries over. Predictors are identified by the order in which they were added, and
 * the weight positions and ordered counts depend on that order.
 */
#include <gtest/gtest.h>

#include <memory>

#include "cartree/missing.h"
#include "model/core_settings_imp.h"
#include "model/settings_queries.h"
#include "model/variable_settings_imp.h"

namespace tree_800 {
namespace {

// Compares with EXPECT rather than ASSERT, so one call reports every field that differs. The
// missing code is compared exactly, which means a NaN code would fail even against itself.
void ExpectSameFields(const VariableSettings& a, const VariableSettings& b) {
  EXPECT_EQ(a.GetMeasurementLevel(), b.GetMeasurementLevel());
  EXPECT_EQ(a.GetMissingValue(), b.GetMissingValue());
  EXPECT_EQ(a.GetCategoryCount(), b.GetCategoryCount());
  EXPECT_EQ(a.GetUserFlag(), b.GetUserFlag());
}

TEST(VariableSettings, DefaultsAndCloneOfEveryField) {
  VariableSettingsImp v;
  EXPECT_EQ(v.GetMeasurementLevel(), Continuous);
  EXPECT_EQ(v.GetMissingValue(), SystemMissing());
  EXPECT_EQ(v.GetCategoryCount(), 0);
  EXPECT_TRUE(v.GetUserFlag());
  // Setters take what they are given, unchecked.
  v.SetMeasurementLevel(7);
  v.SetMissingValue(-99.5);
  v.SetCategoryCount(-3);
  v.SetUserFlag(false);
  // Clone returns a raw pointer that the caller must delete, hence the unique_ptr.
  std::unique_ptr<VariableSettings> c(v.Clone());
  EXPECT_EQ(c->GetMeasurementLevel(), 7);
  EXPECT_EQ(c->GetMissingValue(), -99.5);
  EXPECT_EQ(c->GetCategoryCount(), -3);
  EXPECT_FALSE(c->GetUserFlag());
}

TEST(CoreSettings, CloneIsDeepAndKeepsPredictorOrder) {
  auto core = std::make_unique<CoreSettingsImp>();
  core->GetTarget()->SetMeasurementLevel(Nominal);
  core->GetTarget()->SetCategoryCount(4);
  VariableSettings* first = core->AddPredictor();
  first->SetMeasurementLevel(Nominal);
  first->SetMissingValue(-1.0);
  VariableSettings* second = core->AddPredictor();
  second->SetMeasurementLevel(Ordinal);
  second->SetUserFlag(false);
  core->SetHasCaseWeight(true);
  // The pointer from the first AddPredictor must still be good after the second call, so growing
  // the list may not move existing predictors.
  EXPECT_EQ(core->GetPredictor(0), first);
  EXPECT_EQ(core->GetPredictor(1), second);

  std::unique_ptr<CoreSettings> clone(core->Clone());
  ASSERT_EQ(clone->GetPredictorCount(), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_NE(clone->GetPredictor(i), core->GetPredictor(i));
    ExpectSameFields(*clone->GetPredictor(i), *core->GetPredictor(i));
  }
  EXPECT_NE(clone->GetTarget(), core->GetTarget());
  ExpectSameFields(*clone->GetTarget(), *core->GetTarget());
  EXPECT_FALSE(clone->HasFrequencyWeight());
  EXPECT_TRUE(clone->HasCaseWeight());

  // Destroying the original before reading the clone shows that the clone keeps nothing that
  // points into it.
  core.reset();
  EXPECT_EQ(clone->GetPredictor(0)->GetMeasurementLevel(), Nominal);
  EXPECT_EQ(clone->GetPredictor(0)->GetMissingValue(), -1.0);
  EXPECT_EQ(clone->GetPredictor(1)->GetMeasurementLevel(), Ordinal);
  EXPECT_FALSE(clone->GetPredictor(1)->GetUserFlag());
  EXPECT_EQ(clone->GetTarget()->GetCategoryCount(), 4);
}

TEST(CoreSettings, WeightElementsFollowThePredictors) {
  struct Case {
    bool frequency, caseWeight;
    int frequencyElement, caseElement;
  };
  // With three predictors the first weight present sits at element 3 + 1 = 4 and a second one at
  // 5. Without a frequency weight the case weight moves down to 4; an absent weight gives -1.
  const Case cases[] = {
      {true, true, 4, 5}, {false, true, -1, 4}, {true, false, 4, -1}, {false, false, -1, -1}};
  for (const Case& c : cases) {
    CoreSettingsImp core;
    for (int i = 0; i < 3; ++i) core.AddPredictor();
    core.SetHasFrequencyWeight(c.frequency);
    core.SetHasCaseWeight(c.caseWeight);
    EXPECT_EQ(FrequencyWeightElement(core), c.frequencyElement);
    EXPECT_EQ(CaseWeightElement(core), c.caseElement);
  }
}

TEST(CoreSettings, TargetQueries) {
  struct Case {
    int level, categories;
    bool classification;
    int classes;
  };
  // A continuous target reports 0 classes even though 4 categories are stored, while the unnamed
  // level 9 counts as classification.
  const Case cases[] = {
      {Nominal, 3, true, 3}, {Ordinal, 5, true, 5}, {Continuous, 4, false, 0}, {9, 2, true, 2}};
  for (const Case& c : cases) {
    CoreSettingsImp core;
    core.GetTarget()->SetMeasurementLevel(c.level);
    core.GetTarget()->SetCategoryCount(c.categories);
    EXPECT_EQ(IsClassificationTarget(core), c.classification) << c.level;
    EXPECT_EQ(ClassCountOf(core), c.classes) << c.level;
  }
}

TEST(CoreSettings, OrderedAndNominalPredictorCounts) {
  // Every level but Nominal is ordered, including levels the library has no
  // name for.
  const int levels[] = {Nominal, Continuous, Ordinal, Nominal, 5, Nominal};
  CoreSettingsImp core;
  for (int level : levels) core.AddPredictor()->SetMeasurementLevel(level);
  // Entry m is the expected count among the first m predictors. For m = 3 the levels are Nominal,
  // Continuous and Ordinal, which gives 2.
  const int orderedAmongFirst[] = {0, 0, 1, 2, 2, 3, 3};
  for (int m = 0; m <= 6; ++m) EXPECT_EQ(OrderedPredictorCount(core, m), orderedAmongFirst[m]);
  // A limit beyond the six predictors counts them all instead of failing.
  EXPECT_EQ(OrderedPredictorCount(core, 50), 3);
  EXPECT_EQ(NominalPredictorCount(core), 3);
}

TEST(CoreSettings, TargetCategoryCheck) {
  struct Case {
    int stored, found;
    bool update;
    bool result;
    int storedAfter;
  };
  // The result is true when a positive stored count differs from the one found, whether or not it
  // is updated. A stored 0 or -1 means no count was given, so the result is false, yet the update
  // still writes the found count.
  const Case cases[] = {{0, 3, true, false, 3}, {2, 3, true, true, 3},  {3, 3, true, false, 3},
                        {4, 3, true, true, 3},  {2, 3, false, true, 2}, {0, 3, false, false, 0},
                        {-1, 2, true, false, 2}};
  for (const Case& c : cases) {
    CoreSettingsImp core;
    core.GetTarget()->SetMeasurementLevel(Nominal);
    core.GetTarget()->SetCategoryCount(c.stored);
    EXPECT_EQ(CheckTargetCategories(core, c.found, c.update), c.result)
        << c.stored << " vs " << c.found;
    EXPECT_EQ(core.GetTarget()->GetCategoryCount(), c.storedAfter) << c.stored << " vs " << c.found;
  }
}

}  // namespace
}  // namespace tree_800
