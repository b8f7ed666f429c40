/*
 * Checks how class priors are set, fitted to the classes found in the data and combined with
 * misclassification costs. The object keeps numbered sets: 0 holds the base priors, 1 the altered
 * ones, 2 those for the split search and 3 those from a test sample. Asking for a set that was not
 * filled falls back to another, so the tests use HasSet to tell a stored set from a borrowed one.
 * Prepare comes first and makes the base priors sum to 1 over the classes present; AlterByCosts
 * then builds on them when the adjust flag is on. Changing the type empties the sets, so it has to
 * come before any values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "cartree/status.h"
#include "model/cost_imp.h"
#include "model/priors_imp.h"

namespace tree_800 {
namespace {

std::vector<double> Base(const Priors& p) {
  std::vector<double> v;
  for (int j = 0; j < p.GetCount(); ++j) v.push_back(p.GetPrior(j));
  return v;
}

// Copies the set in force under that number, which may be a fallback. The length is asked for with
// the same number so that it belongs to the same data; no data gives an empty vector.
std::vector<double> Set(const PriorsImp& p, int set) {
  const double* d = p.GetSet(set);
  return d == nullptr ? std::vector<double>() : std::vector<double>(d, d + p.GetSetLength(set));
}

void ExpectNear(const std::vector<double>& got, const std::vector<double>& want) {
  // Stops the loop from reading past the shorter vector. ASSERT leaves this helper only, so the
  // calling test carries on.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t j = 0; j < got.size(); ++j) EXPECT_NEAR(got[j], want[j], 1e-15) << j;
}

struct PrepareCase {
  const char* what;
  int type;                    // EqualPriors, DataPriors or CustomPriors
  std::vector<double> custom;  // for CustomPriors
  std::vector<double> counts;  // the training data's class counts
  std::vector<double> base;    // base priors after preparation
  int code;
  int typeAfter;
};

TEST(Priors, PrepareFitsThePriorsToTheClassesFound) {
  // In the first case the present classes sum to 0.2 + 0.3 = 0.5, giving 0.4 and 0.6. A class
  // beyond the given priors gets 0. When the priors are cut to two classes, 0.1 and 0.1 are also
  // rescaled to 0.5 each, but the code reported is the one for adapted categories. If no prior
  // weight falls on a present class, the result is equal priors over the present classes, and the
  // type changes to match.
  const PrepareCase cases[] = {
      {"custom, class 2 absent",
       CustomPriors,
       {0.2, 0.3, 0.5},
       {4, 6, 0},
       {0.4, 0.6, 0},
       VxTree_800::kPriorsNormalised,
       CustomPriors},
      {"custom, one class more",
       CustomPriors,
       {0.5, 0.5},
       {1, 1, 1},
       {0.5, 0.5, 0},
       VxTree_800::kCategoriesAdapted,
       CustomPriors},
      {"custom, all zero",
       CustomPriors,
       {0, 0, 0},
       {5, 0, 2},
       {0.5, 0, 0.5},
       VxTree_800::kPriorsNormalised,
       EqualPriors},
      {"custom, zero where present",
       CustomPriors,
       {0, 1, 0},
       {5, 0, 2},
       {0.5, 0, 0.5},
       VxTree_800::kPriorsNormalised,
       EqualPriors},
      {"custom, already summing to 1",
       CustomPriors,
       {0.25, 0.75},
       {3, 3},
       {0.25, 0.75},
       0,
       CustomPriors},
      {"custom, unnormalised",
       CustomPriors,
       {2, 6},
       {3, 3},
       {0.25, 0.75},
       VxTree_800::kPriorsNormalised,
       CustomPriors},
      {"custom, one class fewer",
       CustomPriors,
       {0.1, 0.1, 0.8},
       {2, 2},
       {0.5, 0.5},
       VxTree_800::kCategoriesAdapted,
       CustomPriors},
      {"data", DataPriors, {}, {30, 10}, {0.75, 0.25}, 0, DataPriors},
      {"data, absent class", DataPriors, {}, {0, 1, 3}, {0, 0.25, 0.75}, 0, DataPriors},
      {"equal", EqualPriors, {}, {30, 10}, {0.5, 0.5}, 0, EqualPriors},
      {"equal, absent class",
       EqualPriors,
       {},
       {3, 0, 9, 1},
       {1.0 / 3, 0, 1.0 / 3, 1.0 / 3},
       0,
       EqualPriors},
  };
  for (const PrepareCase& c : cases) {
    SCOPED_TRACE(c.what);
    PriorsImp p;
    // Equal priors are the starting type, and setting them again would return false. Custom priors
    // come about through SetPrior below.
    if (c.type == DataPriors) {
      ASSERT_TRUE(p.SetType(DataPriors));
    }
    for (std::size_t j = 0; j < c.custom.size(); ++j) {
      ASSERT_TRUE(p.SetPrior(int(j), c.custom[j]));
    }
    const int k = static_cast<int>(c.counts.size());
    int m = 0;
    // Counts the classes that occur in the data; Prepare takes this number beside the full class
    // count k.
    for (double n : c.counts) m += n > 0 ? 1 : 0;
    EXPECT_EQ(p.Prepare(k, m, c.counts.data(), nullptr), c.code);
    ExpectNear(Base(p), c.base);
    EXPECT_EQ(p.GetType(), c.typeAfter);
    // No case-weighted counts were passed, so the search set must stay unfilled.
    EXPECT_FALSE(p.HasSet(2));
  }
}

TEST(Priors, DataPriorsFromCaseWeightedCountsGoToSearchSet) {
  PriorsImp p;
  ASSERT_TRUE(p.SetType(DataPriors));
  const double counts[] = {30, 10, 0};
  const double weighted[] = {6, 2, 0};
  EXPECT_EQ(p.Prepare(3, 2, counts, weighted), 0);
  ExpectNear(Base(p), {0.75, 0.25, 0});
  // The set is stored even though its values equal the base priors, 6 / 8 and 2 / 8.
  ASSERT_TRUE(p.HasSet(2));
  ExpectNear(Set(p, 2), {0.75, 0.25, 0});
  const double skewed[] = {1, 3, 0};
  PriorsImp q;
  q.SetType(DataPriors);
  q.Prepare(3, 2, counts, skewed);
  // 1 / (1 + 3) = 0.25. The base priors still come from the unweighted counts, as the fallback for
  // set 1 shows.
  ExpectNear(Set(q, 2), {0.25, 0.75, 0});
  ExpectNear(Set(q, 3), {0.25, 0.75, 0});  // falls back to set 2
  ExpectNear(Set(q, 1), {0.75, 0.25, 0});  // falls back to set 0
}

// Custom priors on random data: absent classes get 0, the present ones keep
// their ratios and sum to 1.
TEST(Priors, CustomPriorsNormaliseOverPresentClassesOnRandomData) {
  // A fixed seed makes failures repeatable.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> prior(0.0, 2.0);
  for (int round = 0; round < 300; ++round) {
    const int k = 1 + static_cast<int>(rng() % 6);
    std::vector<double> custom(static_cast<std::size_t>(k)), counts(custom.size());
    for (int j = 0; j < k; ++j) {
      // Exact zeros are mixed into both priors and counts, so that some rounds have no usable
      // weight or even no class present.
      custom[j] = rng() % 5 == 0 ? 0.0 : prior(rng);
      counts[j] = rng() % 3 == 0 ? 0.0 : 1.0 + rng() % 50;
    }
    PriorsImp p;
    for (int j = 0; j < k; ++j) p.SetPrior(j, custom[j]);
    double s = 0.0;
    int m = 0;
    for (int j = 0; j < k; ++j) {
      if (counts[j] > 0) {
        // Adds up present classes alone, because the prior of an absent class is discarded before
        // scaling.
        s += custom[j];
        ++m;
      }
    }
    const int code = p.Prepare(k, m, counts.data(), nullptr);
    if (s <= 1e-10) {
      EXPECT_EQ(code, VxTree_800::kPriorsNormalised);
      for (int j = 0; j < k; ++j) {
        // If no class is present, m is 0, but then every count is 0 as well and the division is
        // not reached.
        EXPECT_EQ(p.GetPrior(j), counts[j] > 0 ? 1.0 / m : 0.0);
      }
      continue;
    }
    // A sum within 1e-10 of 1 counts as normalised already and reports no code.
    EXPECT_EQ(code, std::fabs(s - 1.0) <= 1e-10 ? 0 : VxTree_800::kPriorsNormalised);
    double sum = 0.0;
    for (int j = 0; j < k; ++j) {
      const double want = counts[j] > 0 ? custom[j] / s : 0.0;
      EXPECT_NEAR(p.GetPrior(j), want, 1e-12) << "round " << round << " class " << j;
      sum += p.GetPrior(j);
    }
    EXPECT_NEAR(sum, 1.0, 1e-12);
  }
}

TEST(Priors, CostsFoldIntoAlteredPriors) {
  PriorsImp p;
  CostImp cost;
  // Predicting 1 for a record of class 0 costs 5.
  ASSERT_TRUE(cost.SetCost(1, 0, 5.0));
  const double counts[] = {10, 10};
  ASSERT_TRUE(cost.CheckSize(2));
  ASSERT_EQ(p.Prepare(2, 2, counts, nullptr), 0);
  // With the flag off the call succeeds without creating set 1, so a true result alone does not
  // mean altered priors exist.
  EXPECT_TRUE(p.AlterByCosts(cost));  // adjust flag off: nothing to do
  EXPECT_FALSE(p.HasSet(1));
  p.SetAdjustByCost(true);
  ASSERT_TRUE(p.AlterByCosts(cost));
  // The costs are now part of the altered priors, so unit costs take effect and they are not
  // counted twice. The stored matrix keeps its 5, as the IsUnit checks show.
  cost.SetCostsInEffectUnit(2);
  // Each prior is multiplied by the sum of its class's cost column and the results are scaled to
  // 1: 0.5 * 5 = 2.5 and 0.5 * 1 = 0.5, so 2.5 / 3 = 5/6 and 0.5 / 3 = 1/6.
  EXPECT_NEAR(p.GetAlteredPrior(0), 5.0 / 6, 1e-15);
  EXPECT_NEAR(p.GetAlteredPrior(1), 1.0 / 6, 1e-15);
  ExpectNear(Base(p), {0.5, 0.5});
  EXPECT_TRUE(cost.IsUnit(1));
  EXPECT_FALSE(cost.IsUnit(0));

  // Set 1 made earlier stays in force; set 2 follows the costs again.
  ASSERT_TRUE(p.SetValue(2, 0, 0.5));
  ASSERT_TRUE(p.SetValue(2, 1, 0.5));
  ASSERT_TRUE(cost.SetCost(1, 0, 1.0));
  ASSERT_TRUE(cost.SetCost(0, 1, 3.0));
  ASSERT_TRUE(p.AlterByCosts(cost));
  EXPECT_NEAR(p.GetAlteredPrior(0), 5.0 / 6, 1e-15);
  // The column sums are now 1 and 3, so 0.5 and 1.5 become 0.25 and 0.75. Set 1 would have changed
  // to the same values had it been rebuilt.
  ExpectNear(Set(p, 2), {0.25, 0.75});
}

TEST(Priors, AlterByCostsFailsWithoutWeight) {
  struct Case {
    std::vector<double> priors;
    int costSize;
  };
  // No weight left once the costs are applied, an empty set, and a matrix too
  // small to cover the priors.
  const Case cases[] = {{{1, 0}, 2}, {{}, 2}, {{0.5, 0.5, 0}, 2}};
  for (const Case& c : cases) {
    PriorsImp p;
    // Writes set 0 directly, without Prepare, so that priors it would have adjusted reach
    // AlterByCosts as they are.
    for (std::size_t j = 0; j < c.priors.size(); ++j) p.SetValue(0, int(j), c.priors[j]);
    p.SetAdjustByCost(true);
    CostImp cost;
    cost.CheckSize(c.costSize);
    // Clears the one cost that applies to class 0. That leaves 1 * 0 + 0 * 1 = 0, and a total of 0
    // cannot be scaled to 1.
    if (c.priors.size() == 2) cost.SetCost(1, 0, 0.0);
    EXPECT_FALSE(p.AlterByCosts(cost)) << c.priors.size();
    EXPECT_FALSE(p.HasSet(1));
  }
}

TEST(Priors, SettersAndTypeChanges) {
  PriorsImp p;
  EXPECT_EQ(p.GetType(), EqualPriors);
  EXPECT_FALSE(p.SetType(2));
  EXPECT_FALSE(p.SetType(EqualPriors));  // already the type
  EXPECT_FALSE(p.SetType(-1));
  EXPECT_FALSE(p.SetPrior(-1, 0.3));
  EXPECT_FALSE(p.SetPrior(0, -0.1));
  EXPECT_FALSE(p.SetPrior(0, std::numeric_limits<double>::quiet_NaN()));
  // Refused priors must not switch the type to custom.
  EXPECT_EQ(p.GetType(), EqualPriors);
  EXPECT_TRUE(p.SetPrior(2, 0.3));
  EXPECT_EQ(p.GetType(), CustomPriors);
  // Writing class 2 first creates classes 0 and 1 with prior 0.
  ExpectNear(Base(p), {0, 0, 0.3});
  EXPECT_EQ(p.GetPrior(3), 0.0);
  EXPECT_EQ(p.GetPrior(-1), 0.0);

  // SetValue fills any set without touching the type; lookups fall back.
  ASSERT_TRUE(p.SetValue(3, 1, 0.9));
  EXPECT_EQ(p.GetType(), CustomPriors);
  EXPECT_FALSE(p.HasSet(1));
  EXPECT_FALSE(p.HasSet(2));
  ExpectNear(Set(p, 3), {0, 0.9});
  // Set 2 was never filled, so this reads the base priors and not the neighbouring set 3.
  ExpectNear(Set(p, 2), {0, 0, 0.3});
  EXPECT_FALSE(p.SetValue(4, 0, 0.1));
  EXPECT_FALSE(p.SetValue(1, 0, -1.0));

  // Cloned before the type change, because that change empties the base priors and set 3. The copy
  // must still hold both afterwards.
  std::unique_ptr<Priors> copy(p.Clone());
  ASSERT_TRUE(p.SetType(DataPriors));
  EXPECT_EQ(p.GetCount(), 0);
  EXPECT_FALSE(p.HasSet(3));
  auto* c = dynamic_cast<PriorsImp*>(copy.get());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->GetType(), CustomPriors);
  ExpectNear(Base(*c), {0, 0, 0.3});
  ExpectNear(Set(*c, 3), {0, 0.9});
}

TEST(Priors, TestSamplePriorsOnlyForUnadjustedDataPriors) {
  const double test[] = {1, 3};
  PriorsImp equal;
  EXPECT_FALSE(equal.SetTestPriors(test, 2));
  PriorsImp data;
  data.SetType(DataPriors);
  const double none[] = {0, 0};
  // Counts that add up to 0 cannot be turned into shares, so they are refused.
  EXPECT_FALSE(data.SetTestPriors(none, 2));
  ASSERT_TRUE(data.SetTestPriors(test, 2));
  ExpectNear(Set(data, 3), {0.25, 0.75});
  PriorsImp adjusted;
  adjusted.SetType(DataPriors);
  adjusted.SetAdjustByCost(true);
  // With cost adjustment on, plain class shares from the test sample are refused even for data
  // priors.
  EXPECT_FALSE(adjusted.SetTestPriors(test, 2));
}

}  // namespace
}  // namespace tree_800
