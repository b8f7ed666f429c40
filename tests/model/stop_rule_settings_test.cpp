/*
 * Puts the stop-rule, validation and pruning settings through their setters and getters, with no
 * data and no tree. Two ways of refusing a bad value are pinned down: the stop-rule and pruning
 * setters drop it silently, so just a getter shows the outcome, while the validation setters also
 * return whether they took it. In both cases the value held before must survive. Clones are read
 * through the abstract base type and owned by the caller.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "model/pruning_spec_imp.h"
#include "model/stop_rule_imp.h"
#include "model/validation_spec_imp.h"

namespace tree_800 {
namespace {

// NaN fails each ordered comparison, so a check that merely rejects x < 0 or x > 100 would let it
// in. The cases using this constant catch that form.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(StopRule, Defaults) {
  StopRuleImp rule;
  EXPECT_EQ(rule.GetMinImpurityChange(), 0.0001);
  EXPECT_EQ(rule.GetMinParentCases(), 100);
  EXPECT_EQ(rule.GetMinParentPercent(), 0.0);
  EXPECT_EQ(rule.GetMinChildCases(), 50);
  EXPECT_EQ(rule.GetMinChildPercent(), 0.0);
  EXPECT_EQ(rule.GetMaxDepth(), 0);
}

// Each setter against a value: whether it is stored or silently ignored.
TEST(StopRule, SettersIgnoreValuesOutOfRange) {
  struct Case {
    // Both functions work on the abstract StopRule, and get returns double so that integer and
    // percentage settings fit one table.
    std::string what;
    std::function<void(StopRule&)> set;
    std::function<double(const StopRule&)> get;
    // For an ignored value this is the default: 0 for the percentages, 100 and 50 for the case
    // counts.
    double expected;
  };
  // The inner lambda captures x by value because it runs later, in the loop, when the parameter is
  // gone.
  auto parentPct = [](double x) { return [x](StopRule& r) { r.SetMinParentPercent(x); }; };
  auto childPct = [](double x) { return [x](StopRule& r) { r.SetMinChildPercent(x); }; };
  auto parentCases = [](int x) { return [x](StopRule& r) { r.SetMinParentCases(x); }; };
  auto childCases = [](int x) { return [x](StopRule& r) { r.SetMinChildCases(x); }; };
  auto getParentPct = [](const StopRule& r) { return r.GetMinParentPercent(); };
  auto getChildPct = [](const StopRule& r) { return r.GetMinChildPercent(); };
  auto getParentCases = [](const StopRule& r) { return double(r.GetMinParentCases()); };
  auto getChildCases = [](const StopRule& r) { return double(r.GetMinChildCases()); };
  // Percentages are accepted from 0 to 100 inclusive and case counts from 0 up. Depth and impurity
  // change have no lower limit, so -3 and -0.5 are stored as given.
  const Case cases[] = {
      {"parent% 100", parentPct(100), getParentPct, 100},
      {"parent% 101", parentPct(101), getParentPct, 0},
      {"parent% -1", parentPct(-1), getParentPct, 0},
      {"parent% NaN", parentPct(kNaN), getParentPct, 0},
      {"parent% 37.5", parentPct(37.5), getParentPct, 37.5},
      {"child% 0", childPct(0), getChildPct, 0},
      {"child% 100.0001", childPct(100.0001), getChildPct, 0},
      {"child% 12", childPct(12), getChildPct, 12},
      {"child% NaN", childPct(kNaN), getChildPct, 0},
      {"parent cases 0", parentCases(0), getParentCases, 0},
      {"parent cases -1", parentCases(-1), getParentCases, 100},
      {"child cases 0", childCases(0), getChildCases, 0},
      {"child cases -1", childCases(-1), getChildCases, 50},
      {"child cases 7", childCases(7), getChildCases, 7},
      {"depth -3", [](StopRule& r) { r.SetMaxDepth(-3); },
       [](const StopRule& r) { return double(r.GetMaxDepth()); }, -3},
      {"impurity -0.5", [](StopRule& r) { r.SetMinImpurityChange(-0.5); },
       [](const StopRule& r) { return r.GetMinImpurityChange(); }, -0.5},
  };
  for (const Case& c : cases) {
    // A fresh rule per case, so that an ignored value shows the default and not what the case
    // before left behind.
    StopRuleImp rule;
    c.set(rule);
    EXPECT_EQ(c.get(rule), c.expected) << c.what;
  }
}

// The six values differ from one another and from the defaults, so a field that is left out or
// swapped shows up.
TEST(StopRule, CloneCopiesEveryField) {
  StopRuleImp rule;
  rule.SetMinImpurityChange(0.25);
  rule.SetMinParentCases(11);
  rule.SetMinParentPercent(3);
  rule.SetMinChildCases(4);
  rule.SetMinChildPercent(1.5);
  rule.SetMaxDepth(9);
  std::unique_ptr<StopRule> c(rule.Clone());
  // Changed after cloning: the copy must still read 9, which proves it has its own state.
  rule.SetMaxDepth(1);
  EXPECT_EQ(c->GetMinImpurityChange(), 0.25);
  EXPECT_EQ(c->GetMinParentCases(), 11);
  EXPECT_EQ(c->GetMinParentPercent(), 3);
  EXPECT_EQ(c->GetMinChildCases(), 4);
  EXPECT_EQ(c->GetMinChildPercent(), 1.5);
  EXPECT_EQ(c->GetMaxDepth(), 9);
}

TEST(ValidationSpec, SettersReportWhatTheyAccept) {
  ValidationSpecImp spec;
  EXPECT_EQ(spec.GetMethod(), NoValidation);
  EXPECT_EQ(spec.GetFoldCount(), 10);
  EXPECT_EQ(spec.GetSeed(), 2000000);

  struct Case {
    int value;
    bool accepted;
  };
  // Once a method is set there is no way back to NoValidation.
  const Case methods[] = {{0, false}, {3, false}, {-1, false}, {2, true}, {0, false}, {1, true}};
  // Follows the expected state through the table, whose order matters: 0 is refused both at the
  // start and after 2 has been accepted.
  int method = NoValidation;
  for (const Case& c : methods) {
    EXPECT_EQ(spec.SetMethod(c.value), c.accepted) << c.value;
    if (c.accepted) method = c.value;
    EXPECT_EQ(spec.GetMethod(), method);
  }
  // Two folds are the smallest count accepted; 1 leaves the default of 10 in place.
  const Case folds[] = {{1, false}, {0, false}, {-5, false}, {2, true}, {25, true}};
  int foldCount = 10;
  for (const Case& c : folds) {
    EXPECT_EQ(spec.SetFoldCount(c.value), c.accepted) << c.value;
    if (c.accepted) foldCount = c.value;
    EXPECT_EQ(spec.GetFoldCount(), foldCount);
  }
  const Case seeds[] = {{0, false}, {-7, false}, {1, true}, {123456, true}};
  int seed = 2000000;
  for (const Case& c : seeds) {
    EXPECT_EQ(spec.SetSeed(c.value), c.accepted) << c.value;
    if (c.accepted) seed = c.value;
    EXPECT_EQ(spec.GetSeed(), seed);
  }

  // The clone must hold the last accepted values: method 1, 25 folds, seed 123456.
  std::unique_ptr<ValidationSpec> copy(spec.Clone());
  EXPECT_EQ(copy->GetMethod(), 1);
  EXPECT_EQ(copy->GetFoldCount(), 25);
  EXPECT_EQ(copy->GetSeed(), 123456);
}

TEST(PruningSpec, MultiplierRefusesNegativeAndNaN) {
  PruningSpecImp spec;
  EXPECT_EQ(spec.GetSEMultiplier(), 1.0);
  EXPECT_FALSE(spec.GetMinimumRisk());
  spec.SetSEMultiplier(0.0);
  EXPECT_EQ(spec.GetSEMultiplier(), 0.0);
  spec.SetSEMultiplier(-0.5);
  EXPECT_EQ(spec.GetSEMultiplier(), 0.0);
  // A real value goes in first, so that the NaN has something to leave untouched.
  spec.SetSEMultiplier(2.5);
  spec.SetSEMultiplier(kNaN);
  EXPECT_EQ(spec.GetSEMultiplier(), 2.5);
  spec.SetMinimumRisk(true);
  std::unique_ptr<PruningSpec> copy(spec.Clone());
  spec.SetMinimumRisk(false);
  EXPECT_TRUE(copy->GetMinimumRisk());
  EXPECT_EQ(copy->GetSEMultiplier(), 2.5);
}

}  // namespace
}  // namespace tree_800
