/*
 * Checks how the factory turns a host's core settings into algorithm settings. A test creates
 * empty core settings, sets the target's level and adds predictors, then passes them to
 * CreateAlgSettings, which picks the settings class or returns null. The result keeps a copy of
 * the core settings, so later changes by the host do not reach it. Both objects belong to the
 * caller and are held in unique_ptr.
 */
#include "cartree/factory.h"

#include <gtest/gtest.h>

#include <memory>

#include "cartree/missing.h"

namespace cart_800 {
namespace {

using tree_800::AlgSettings;
using tree_800::CCartSettings;
using tree_800::CoreSettings;

TEST(AlgorithmFactory, NewCoreSettingsAreEmpty) {
  std::unique_ptr<CoreSettings> core(AlgorithmFactory::CreateCoreSettings());
  ASSERT_NE(core, nullptr);
  EXPECT_EQ(core->GetPredictorCount(), 0);
  EXPECT_FALSE(core->HasFrequencyWeight());
  EXPECT_FALSE(core->HasCaseWeight());
  const tree_800::VariableSettings* target = core->GetTarget();
  EXPECT_EQ(target->GetMeasurementLevel(), tree_800::Continuous);
  // A new target's missing value is the system missing code, not zero, which could be a real
  // measurement.
  EXPECT_EQ(target->GetMissingValue(), tree_800::SystemMissing());
  EXPECT_EQ(target->GetCategoryCount(), 0);
  EXPECT_TRUE(target->GetUserFlag());
}

// The settings class follows the target's level; without a predictor there
// is nothing to grow on.
TEST(AlgorithmFactory, SettingsKindFollowsTargetLevel) {
  struct Case {
    int level;
    int predictors;
    int kind;  // -1: no object
  };
  const Case cases[] = {{tree_800::Continuous, 2, tree_800::RegressionCart},
                        {tree_800::Nominal, 2, tree_800::ClassificationCart},
                        {tree_800::Ordinal, 1, tree_800::ClassificationCart},
                        {tree_800::Nominal, 0, -1},
                        {tree_800::Continuous, 0, -1}};
  for (const Case& c : cases) {
    std::unique_ptr<CoreSettings> core(AlgorithmFactory::CreateCoreSettings());
    core->GetTarget()->SetMeasurementLevel(c.level);
    for (int i = 0; i < c.predictors; ++i) core->AddPredictor();
    std::unique_ptr<AlgSettings> settings(AlgorithmFactory::CreateAlgSettings(*core));
    // No predictors means a null result at either level tested, so this must be handled before
    // settings is dereferenced.
    if (c.kind < 0) {
      EXPECT_EQ(settings, nullptr) << "level " << c.level;
      continue;
    }
    ASSERT_NE(settings, nullptr) << "level " << c.level;
    EXPECT_EQ(settings->GetAlgorithmKind(), c.kind);
    // The class must agree with the reported kind: CCartSettings for a classification tree and not
    // for a regression tree.
    EXPECT_EQ(dynamic_cast<CCartSettings*>(settings.get()) != nullptr,
              c.kind == tree_800::ClassificationCart);
    // Both kinds can be used through CartSettings, so a classification object passes this cast as
    // well as the one above.
    EXPECT_NE(dynamic_cast<tree_800::CartSettings*>(settings.get()), nullptr);
  }
}

// The settings hold their own copy: the host may change or delete its core
// settings afterwards.
TEST(AlgorithmFactory, SettingsOutliveTheHostsCoreSettings) {
  std::unique_ptr<CoreSettings> core(AlgorithmFactory::CreateCoreSettings());
  core->GetTarget()->SetMeasurementLevel(tree_800::Nominal);
  core->GetTarget()->SetCategoryCount(3);
  core->AddPredictor()->SetMissingValue(-9.0);
  core->AddPredictor()->SetMeasurementLevel(tree_800::Nominal);
  std::unique_ptr<AlgSettings> settings(AlgorithmFactory::CreateAlgSettings(*core));
  ASSERT_NE(settings, nullptr);
  EXPECT_NE(settings->GetCoreSettings(), core.get());
  // Changing the host's value from -9 to 7 before deleting the object shows that the copy is deep:
  // a shared predictor would read 7 below.
  core->GetPredictor(0)->SetMissingValue(7.0);
  core.reset();
  const CoreSettings* held = settings->GetCoreSettings();
  ASSERT_EQ(held->GetPredictorCount(), 2);
  EXPECT_EQ(held->GetPredictor(0)->GetMissingValue(), -9.0);
  EXPECT_EQ(held->GetPredictor(1)->GetMeasurementLevel(), tree_800::Nominal);
  EXPECT_EQ(held->GetTarget()->GetCategoryCount(), 3);
}

}  // namespace
}  // namespace cart_800
