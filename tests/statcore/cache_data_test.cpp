/*
 * Checks how the cache lays out its record views from the algorithm settings, and who owns the
 * data sources and temporary files it builds. Compact case structs are turned into real settings
 * through the factory; the layout tests then compare the templates field by field, and the file
 * tests call Build inside a scratch directory and look at what is left there. In the template
 * codes 0 is the target, positive numbers are predictors in the order they were added, -1 is the
 * record id, and -2 and -3 are the frequency and case weights. A cache is built once, and a
 * released training source must be freed by its new owner.
 */
#include "statcore/cache_data.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cart/cart_cache_data.h"
#include "cartree/alg_settings.h"
#include "cartree/core_settings.h"
#include "cartree/environment.h"
#include "cartree/exceptions.h"
#include "cartree/factory.h"
#include "cartree/stop_rule.h"
#include "cartree/variable_settings.h"
#include "foundation/scratch_dir.h"
#include "statcore/node_data_view.h"
#include "statcore/node_data_view_iterator.h"

namespace fs = std::filesystem;
using cart_800::AlgorithmFactory;
using dqg_800::ViewTemplate;

namespace {

class Scratch : public cartree_test::CurrentScratchDir {
 public:
  // Tells whether a cache has left any entry behind in the scratch directory.
  bool Empty() const { return fs::is_empty(Path()); }
};

struct SettingsCase {
  int targetLevel;
  // One entry per predictor, so levels[0] describes the variable with code 1.
  std::vector<int> levels;
  int surrogates;
  bool frequencyWeight;
  bool caseWeight;
  // The default lets the layout cases leave it out; of the values tried here only 2 makes the
  // cache build a cross-validation source.
  int validation = 0;
};

// The core settings are filled in before the factory reads them and are freed on return, while the
// algorithm settings live on with the caller.
std::unique_ptr<tree_800::AlgSettings> MakeSettings(const SettingsCase& c) {
  std::unique_ptr<tree_800::CoreSettings> core(AlgorithmFactory::CreateCoreSettings());
  core->GetTarget()->SetMeasurementLevel(c.targetLevel);
  for (int level : c.levels) core->AddPredictor()->SetMeasurementLevel(level);
  core->SetHasFrequencyWeight(c.frequencyWeight);
  core->SetHasCaseWeight(c.caseWeight);
  std::unique_ptr<tree_800::AlgSettings> settings(AlgorithmFactory::CreateAlgSettings(*core));
  auto* cart = dynamic_cast<tree_800::CartSettings*>(settings.get());
  // Settings of another type would skip the surrogate count without any message.
  if (cart != nullptr) cart->SetMaxSurrogates(c.surrogates);
  settings->GetValidationSpec()->SetMethod(c.validation);
  return settings;
}

struct ExpectedTemplate {
  int id;
  // Index into codes of the column the view is sorted by, or -1 for an unsorted view. In {-1, 0,
  // 1} position 2 is predictor 1.
  int sortPosition;
  std::vector<int> codes;
};

struct LayoutCase {
  const char* name;
  SettingsCase settings;
  std::vector<ExpectedTemplate> templates;
};

void PrintTo(const LayoutCase& c, std::ostream* os) {
  *os << c.name;
}

const int N = tree_800::Nominal;
const int O = tree_800::Ordinal;
const int C = tree_800::Continuous;

}  // namespace

class CartTemplates : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(CartTemplates, LayOutTheViewsOfTheSettings) {
  const LayoutCase& c = GetParam();
  std::unique_ptr<tree_800::AlgSettings> settings = MakeSettings(c.settings);
  cart_800::CartCacheData cache;
  std::vector<ViewTemplate*> templates = cache.MakeTemplates(*settings);
  // The sizes have to agree before the loop, which indexes both lists with the same i.
  ASSERT_EQ(templates.size(), c.templates.size());
  for (size_t i = 0; i < templates.size(); ++i) {
    const ViewTemplate& t = *templates[i];
    const ExpectedTemplate& e = c.templates[i];
    EXPECT_EQ(t.GetId(), e.id) << "template " << i;
    EXPECT_EQ(t.GetSortPosition(), e.sortPosition) << "template " << i;
    EXPECT_EQ(t.GetCodes(), e.codes) << "template " << i;
    // Each field takes 8 bytes, so the codes {-1, 0, 1} make a record of 24.
    EXPECT_EQ(t.GetRecordLength(), 8 * static_cast<int>(e.codes.size()));
  }
  // MakeTemplates hands its templates to the caller, who has to free them.
  statcom_800::DeleteTemplates(templates);
}

// Each case is added on its own: one long list of nested aggregate
// temporaries makes the optimiser warn of vectors used uninitialised or freed.
std::vector<LayoutCase> LayoutCases() {
  std::vector<LayoutCase> cases;
  auto add = [&cases](const char* name, SettingsCase settings,
                      std::vector<ExpectedTemplate> templates) {
    cases.push_back(LayoutCase{name, std::move(settings), std::move(templates)});
  };
  // Only continuous predictors and no surrogates: no main view.
  add("continuous_only", {N, {C, C, C}, 0, false, false},
      {{1, 2, {-1, 0, 1}}, {2, 2, {-1, 0, 2}}, {3, 2, {-1, 0, 3}}});
  // Surrogates wanted: every variable in the main view, sorted views too.
  add("surrogates", {N, {C, N, O}, 1, false, false},
      {{0, -1, {-1, 0, 1, 2, 3}}, {1, 2, {-1, 0, 1}}, {3, 2, {-1, 0, 3}}});
  // No surrogates: the main view holds the nominal variables only.
  add("nominal_main", {N, {N, C, O, N}, 0, true, false},
      {{0, -1, {-1, 0, 1, 4, -2}}, {2, 2, {-1, 0, 2, -2}}, {3, 2, {-1, 0, 3, -2}}});
  // The weights are repeated in each view. Predictor 2 is nominal and goes to the main view;
  // predictor 1 is continuous and gets a sorted view of its own.
  add("both_weights", {C, {C, N}, 0, true, true},
      {{0, -1, {-1, 0, 2, -2, -3}}, {1, 2, {-1, 0, 1, -2, -3}}});
  // An ordinal predictor is sorted like a continuous one, and with no nominal predictor the main
  // view disappears.
  add("case_weight_only", {C, {O}, 0, false, true}, {{1, 2, {-1, 0, 1, -3}}});
  add("all_nominal", {N, {N, N}, 0, false, false}, {{0, -1, {-1, 0, 1, 2}}});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Layouts, CartTemplates, ::testing::ValuesIn(LayoutCases()),
                         [](const ::testing::TestParamInfo<LayoutCase>& info) {
                           return info.param.name;
                         });

// The base class puts all variables in one view whatever their level, where the CART cache would
// give predictor 1 a sorted view instead.
TEST(CacheData, BaseTemplateHoldsEveryVariableUnsorted) {
  std::unique_ptr<tree_800::AlgSettings> settings = MakeSettings({N, {C, N}, 0, true, true});
  statcom_800::CacheData cache;
  std::vector<ViewTemplate*> templates = cache.MakeTemplates(*settings);
  ASSERT_EQ(templates.size(), 1u);
  EXPECT_EQ(templates[0]->GetId(), 0);
  EXPECT_EQ(templates[0]->GetSortPosition(), -1);
  EXPECT_EQ(templates[0]->GetCodes(), (std::vector<int>{-1, 0, 1, 2, -2, -3}));
  statcom_800::DeleteTemplates(templates);
}

struct CvCase {
  const char* name;
  int targetLevel;
  int validation;
  bool expectCv;
};

void PrintTo(const CvCase& c, std::ostream* os) {
  *os << c.name;
}

class CrossValidationSource : public ::testing::TestWithParam<CvCase> {};

TEST_P(CrossValidationSource, IsBuiltForCrossValidationOnly) {
  const CvCase& c = GetParam();
  Scratch scratch;
  SettingsCase layout{c.targetLevel, {C, N, O}, 0, true, true, c.validation};
  std::unique_ptr<tree_800::AlgSettings> settings = MakeSettings(layout);
  VxTree_800::EnvironmentSettings env;
  env.SetTempDirectory(scratch.Path().c_str());
  {
    // The cache lives in an inner block so that the last check sees the directory after its
    // destructor has run. The scratch directory, declared earlier, outlives it.
    cart_800::CartCacheData cache;
    cache.Build(*settings, env);
    ASSERT_NE(cache.GetTrainSource(), nullptr);
    EXPECT_EQ(cache.GetTrainSource()->GetViewCount(),
              static_cast<int>(cache.GetTrainTemplates().size()));
    EXPECT_EQ(cache.HasCVSource(), c.expectCv);
    if (c.expectCv) {
      // The cv copy: no id, the variables in core-settings order, then the
      // weights; its predictor block is the record's variables.
      ASSERT_EQ(cache.GetCVTemplates().size(), 1u);
      EXPECT_EQ(cache.GetCVTemplates()[0]->GetCodes(), (std::vector<int>{0, 1, 2, 3, -2, -3}));
      dqg_800::NodeDataSource* cv = cache.GetCVSource();
      cv->OpenAll(true);
      VxTree_800::TRecord<double> record;
      record.Resize(6);
      // Target 1, predictors 10, 20 and 30, frequency weight 2, case weight 0.5, in the order of
      // the cv codes. The predictor block therefore starts at the second field.
      const double values[] = {1, 10, 20, 30, 2, 0.5};
      std::copy(values, values + 6, record.fpData);
      const double* block = cv->Load(record)[0]->GetPredictorBlock();
      EXPECT_EQ(std::vector<double>(block, block + 3), (std::vector<double>{10, 20, 30}));
      cv->CloseAll();
      cache.DeleteCVSource();
      EXPECT_FALSE(cache.HasCVSource());
    }
    // Deleting the cv source does not clear the directory: the training source still has its files
    // there.
    EXPECT_FALSE(scratch.Empty());
  }
  EXPECT_TRUE(scratch.Empty());
}

INSTANTIATE_TEST_SUITE_P(
    Validation, CrossValidationSource,
    ::testing::Values(CvCase{"none", N, 0, false}, CvCase{"test_sample", N, 1, false},
                      CvCase{"cv_classification", N, 2, true}, CvCase{"cv_regression", C, 2, true}),
    [](const ::testing::TestParamInfo<CvCase>& info) { return info.param.name; });

TEST(CacheData, ReleasedTrainSourceIsLeftToItsNewOwner) {
  Scratch scratch;
  std::unique_ptr<tree_800::AlgSettings> settings = MakeSettings({N, {C, C}, 0, false, false, 2});
  VxTree_800::EnvironmentSettings env;
  env.SetTempDirectory(scratch.Path().c_str());
  auto cache = std::make_unique<cart_800::CartCacheData>();
  cache->Build(*settings, env);
  // For a moment both the cache and this pointer hold the source. The release on the next line
  // must follow, or it would be freed twice.
  std::unique_ptr<dqg_800::NodeDataSource> root(cache->GetTrainSource());
  cache->ReleaseTrainSource();
  // The driver's order: the root (with the source) goes, then the cache.
  root.reset();
  cache->DeleteCVSource();
  cache.reset();
  EXPECT_TRUE(scratch.Empty());
}

// No directory can be made: the temporary directory does not exist, and the
// current directory it falls back to has been removed.
TEST(CacheData, BuildThrowsWhenNoWorkingDirectoryCanBeMade) {
  Scratch scratch;
  std::unique_ptr<tree_800::AlgSettings> settings = MakeSettings({N, {C, N}, 1, false, false, 2});
  const fs::path gone = fs::path(scratch.Path()) / "gone";
  fs::create_directory(gone);
  fs::current_path(gone);
  // Removing the directory the process stands in leaves a current path in which nothing can be
  // created.
  fs::remove(gone);
  VxTree_800::EnvironmentSettings env;
  env.SetTempDirectory((gone / "missing").c_str());
  cart_800::CartCacheData cache;
  EXPECT_THROW(cache.Build(*settings, env), CacheException);
  // A failed build must not leave a half-made source behind.
  EXPECT_EQ(cache.GetTrainSource(), nullptr);
  EXPECT_FALSE(cache.HasCVSource());
  // The process has to stand in an existing directory again before the scratch directory is
  // inspected and torn down.
  fs::current_path(scratch.Path());
  EXPECT_TRUE(scratch.Empty());
}

TEST(CacheData, SecondBuildIsRefused) {
  Scratch scratch;
  std::unique_ptr<tree_800::AlgSettings> settings = MakeSettings({N, {C}, 0, false, false});
  VxTree_800::EnvironmentSettings env;
  env.SetTempDirectory(scratch.Path().c_str());
  cart_800::CartCacheData cache;
  cache.Build(*settings, env);
  dqg_800::NodeDataSource* first = cache.GetTrainSource();
  EXPECT_THROW(cache.Build(*settings, env), CacheException);
  // The refused build leaves the first source in place, so pointers to it stay valid.
  EXPECT_EQ(cache.GetTrainSource(), first);
}
