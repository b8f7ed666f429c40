/*
 * Checks the category search options that travel inside an algorithm settings object: their
 * defaults, the ranges the setters accept, the limit a search ends up using, and copying. The
 * tests build settings through the factory and reach the options with GetCategorySearch, while the
 * limit test works on a bare CategorySearchImp. The copy test sets all three options away from
 * their defaults and then looks for them in each copy.
 */
#include "cartree/category_search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "cartree/alg_settings.h"
#include "cartree/factory.h"
#include "cartree/variable_settings.h"
#include "model/category_search_imp.h"
#include "model/core_settings_imp.h"

namespace tree_800 {
namespace {

// The core settings are local and gone on return, so the tests use the result without them; the
// caller owns it.
std::unique_ptr<AlgSettings> Make(int targetLevel) {
  CoreSettingsImp core;
  core.GetTarget()->SetMeasurementLevel(targetLevel);
  core.AddPredictor()->SetMeasurementLevel(Nominal);
  core.AddPredictor()->SetMeasurementLevel(Continuous);
  return std::unique_ptr<AlgSettings>(cart_800::AlgorithmFactory::CreateAlgSettings(core));
}

void Change(CategorySearch& s, int limit, double budget) {
  EXPECT_TRUE(s.SetMethod(ExactCategorySearch));
  EXPECT_TRUE(s.SetCategoryLimit(limit));
  EXPECT_TRUE(s.SetGroupingBudget(budget));
}

// A null pointer ends only this helper, not the calling test, so the getters below are not reached
// through null.
void ExpectChanged(const CategorySearch* s, int limit, double budget) {
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->GetMethod(), ExactCategorySearch);
  EXPECT_EQ(s->GetCategoryLimit(), limit);
  EXPECT_EQ(s->GetGroupingBudget(), budget);
}

TEST(CategorySearch, EverySettingsObjectHoldsOneWithTheDocumentedDefaults) {
  for (int level : {Nominal, Ordinal, Continuous}) {
    std::unique_ptr<AlgSettings> settings = Make(level);
    const CategorySearch* s = GetCategorySearch(*settings);
    ASSERT_NE(s, nullptr) << level;
    EXPECT_EQ(s->GetMethod(), ExhaustiveCategorySearch);
    EXPECT_EQ(s->GetCategoryLimit(), NoCategoryLimit);
    EXPECT_EQ(s->GetGroupingBudget(), 67108864.0);
    // The documented limit stays what it was.
    EXPECT_EQ(settings->GetMaxCategories(), 25);
    // Compares addresses: the const lookup must reach the same object, not an equal copy.
    EXPECT_EQ(GetCategorySearch(static_cast<const AlgSettings&>(*settings)), s);
  }
}

TEST(CategorySearch, SettersRefuseWhatIsOutOfRangeAndChangeNothing) {
  std::unique_ptr<AlgSettings> settings = Make(Nominal);
  CategorySearch& s = *GetCategorySearch(*settings);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (int method : {-1, 2, 7}) EXPECT_FALSE(s.SetMethod(method)) << method;
  for (int limit : {-5, -1, 1}) EXPECT_FALSE(s.SetCategoryLimit(limit)) << limit;
  // NaN compares false with everything and infinity passes any lower bound, so a plain "less than
  // 1" test would let both through.
  for (double budget : {0.0, 0.5, -3.0, nan, inf}) EXPECT_FALSE(s.SetGroupingBudget(budget));
  EXPECT_EQ(s.GetMethod(), ExhaustiveCategorySearch);
  EXPECT_EQ(s.GetCategoryLimit(), NoCategoryLimit);
  EXPECT_EQ(s.GetGroupingBudget(), 67108864.0);
  // The smallest accepted values: 2 where 1 was refused, and below a budget of 1.0 where 0.5 was
  // refused.
  EXPECT_TRUE(s.SetCategoryLimit(2));
  EXPECT_EQ(s.GetCategoryLimit(), 2);
  EXPECT_TRUE(s.SetCategoryLimit(NoCategoryLimit));
  EXPECT_TRUE(s.SetGroupingBudget(1.0));
  EXPECT_TRUE(s.SetMethod(ExactCategorySearch));
  EXPECT_TRUE(s.SetMethod(ExhaustiveCategorySearch));
}

TEST(CategorySearch, TheLimitASearchUsesDependsOnTheMethod) {
  CategorySearchImp s;
  EXPECT_EQ(s.SearchLimit(25), 25);
  s.SetCategoryLimit(40);
  EXPECT_EQ(s.SearchLimit(25), 25);  // the exhaustive search keeps the documented limit
  s.SetMethod(ExactCategorySearch);
  EXPECT_EQ(s.SearchLimit(25), 40);
  s.SetCategoryLimit(NoCategoryLimit);
  // With no limit the argument 25 is ignored and the largest int comes back.
  EXPECT_EQ(s.SearchLimit(25), std::numeric_limits<int>::max());
}

TEST(CategorySearch, CopiesOfTheSettingsCarryIt) {
  for (int level : {Nominal, Continuous}) {
    SCOPED_TRACE(level);
    std::unique_ptr<AlgSettings> settings = Make(level);
    Change(*GetCategorySearch(*settings), 60, 1000.0);
    std::unique_ptr<AlgSettings> clone(settings->Clone());
    ExpectChanged(GetCategorySearch(*clone), 60, 1000.0);
    // CopyFrom takes it from settings of either kind, and from itself.
    for (int other : {Nominal, Continuous}) {
      // Starts with the defaults, so 60 and 1000 can only come from CopyFrom.
      std::unique_ptr<AlgSettings> target = Make(other);
      target->CopyFrom(*settings);
      ExpectChanged(GetCategorySearch(*target), 60, 1000.0);
    }
    settings->CopyFrom(*settings);
    ExpectChanged(GetCategorySearch(*settings), 60, 1000.0);
    // A copy is a copy: changing it leaves the original alone.
    GetCategorySearch(*clone)->SetCategoryLimit(3);
    // Options shared between clone and original would show 3 here.
    EXPECT_EQ(GetCategorySearch(*settings)->GetCategoryLimit(), 60);
    std::unique_ptr<CategorySearch> own(GetCategorySearch(*settings)->Clone());
    ExpectChanged(own.get(), 60, 1000.0);
  }
}

}  // namespace
}  // namespace tree_800
