/*
 * Checks the options of a gains table and the money values attached to its target categories.
 * Money can be given as profits or as revenues and expenses, and the first accepted call decides
 * which: the lock value goes from 0 to 1 for profits or to 2 for the other pair. From then on the
 * other way is ignored without an error. Copying carries over options and values but clears the
 * lock.
 */
#include <gtest/gtest.h>

#include "cartree/gains.h"

using tree_800::GainsSpec;

namespace {

TEST(GainsSpec, DefaultsDescribeANodeByNodeLearningTable) {
  GainsSpec spec;
  EXPECT_EQ(spec.GetLocks(), 0);
  EXPECT_FALSE(spec.GetCumulative());
  EXPECT_FALSE(spec.GetPercentiles());
  EXPECT_EQ(spec.GetTargetCategory(), -1);
  EXPECT_EQ(spec.GetPercentileStep(), 10);
  EXPECT_EQ(spec.GetDescending(), 1);
  EXPECT_EQ(spec.GetSample(), 0);
  EXPECT_EQ(spec.GetTestOnly(), 0);
  EXPECT_EQ(spec.GetValueCount(), 0);
  // Reading a category that has no stored value gives 0 rather than an error.
  EXPECT_EQ(spec.GetProfit(0), 0.0);
}

TEST(GainsSpec, CumulativeAndPercentilesExcludeEachOther) {
  GainsSpec spec;
  spec.SetCumulative(true);
  spec.SetPercentiles(true);
  EXPECT_TRUE(spec.GetPercentiles());
  EXPECT_FALSE(spec.GetCumulative());
  spec.SetCumulative(true);
  EXPECT_TRUE(spec.GetCumulative());
  EXPECT_FALSE(spec.GetPercentiles());
  // Clearing one flag leaves the other alone.
  spec.SetPercentiles(false);
  EXPECT_TRUE(spec.GetCumulative());
}

TEST(GainsSpec, RevenuesAndExpensesGrowTheirOwnArrays) {
  GainsSpec spec;
  spec.SetRevenue(2, 10.0);
  spec.SetExpense(0, 4.0);
  EXPECT_EQ(spec.GetLocks(), 2);
  EXPECT_EQ(spec.GetValueCount(), 3);  // the longer array
  EXPECT_EQ(spec.GetRevenue(2), 10.0);
  EXPECT_EQ(spec.GetRevenue(1), 0.0);  // grown entries start at 0
  EXPECT_EQ(spec.GetExpense(0), 4.0);
  EXPECT_EQ(spec.GetExpense(2), 0.0);  // absent
  // Profit is revenue minus expense, with a missing side counted as 0: here 0 - 4 = -4, and for
  // category 2 it is 10 - 0 = 10.
  EXPECT_EQ(spec.GetProfit(0), -4.0);
  EXPECT_EQ(spec.GetProfit(2), 10.0);
  EXPECT_EQ(spec.GetProfit(7), 0.0);
  EXPECT_EQ(spec.GetExpense(-1), 0.0);
}

TEST(GainsSpec, ProfitsStoreRevenueWithZeroExpense) {
  GainsSpec spec;
  spec.SetProfit(1, 3.5);
  EXPECT_EQ(spec.GetLocks(), 1);
  EXPECT_EQ(spec.GetValueCount(), 2);
  EXPECT_EQ(spec.GetRevenue(1), 3.5);
  EXPECT_EQ(spec.GetExpense(1), 0.0);
  EXPECT_EQ(spec.GetProfit(1), 3.5);
  EXPECT_EQ(spec.GetProfit(0), 0.0);
}

// Whichever way of giving money comes first locks out the other one.
TEST(GainsSpec, TheFirstWayOfGivingMoneyLocksOutTheOther) {
  GainsSpec direct;
  direct.SetProfit(0, 5.0);
  direct.SetRevenue(0, 9.0);
  direct.SetExpense(1, 2.0);
  EXPECT_EQ(direct.GetLocks(), 1);
  EXPECT_EQ(direct.GetRevenue(0), 5.0);
  // The refused expense for category 1 must not lengthen the arrays, so the count stays at 1.
  EXPECT_EQ(direct.GetValueCount(), 1);

  GainsSpec split;
  split.SetExpense(0, 2.0);
  split.SetProfit(0, 9.0);
  split.SetProfit(3, 9.0);
  EXPECT_EQ(split.GetLocks(), 2);
  // 0 - 2 = -2 shows that the profit of 9 was dropped.
  EXPECT_EQ(split.GetProfit(0), -2.0);
  EXPECT_EQ(split.GetValueCount(), 1);
}

TEST(GainsSpec, CopiesAreDeepAndStartUnlocked) {
  GainsSpec original;
  original.SetPercentiles(true);
  original.SetPercentileStep(25);
  original.SetTargetCategory(1);
  original.SetDescending(0);
  original.SetSample(1);
  original.SetTestOnly(1);
  original.SetProfit(1, 2.0);

  GainsSpec copy(original);
  // The lock belongs to the object and not to its values, so the copy starts at 0 while the
  // original stays at 1.
  EXPECT_EQ(copy.GetLocks(), 0);
  EXPECT_EQ(original.GetLocks(), 1);
  EXPECT_TRUE(copy.GetPercentiles());
  EXPECT_EQ(copy.GetPercentileStep(), 25);
  EXPECT_EQ(copy.GetTargetCategory(), 1);
  EXPECT_EQ(copy.GetDescending(), 0);
  EXPECT_EQ(copy.GetSample(), 1);
  EXPECT_EQ(copy.GetTestOnly(), 1);
  EXPECT_EQ(copy.GetProfit(1), 2.0);

  // Unlocked, the copy takes revenues; the original does not see them.
  copy.SetRevenue(1, 7.0);
  copy.SetExpense(1, 1.0);
  EXPECT_EQ(copy.GetProfit(1), 6.0);
  EXPECT_EQ(original.GetProfit(1), 2.0);

  GainsSpec assigned;
  // Gives the target five entries and a lock beforehand; assignment must replace both instead of
  // merging, which leaves two entries.
  assigned.SetExpense(4, 1.0);
  assigned = original;
  EXPECT_EQ(assigned.GetLocks(), 0);
  EXPECT_EQ(assigned.GetValueCount(), 2);
  EXPECT_EQ(assigned.GetExpense(4), 0.0);
  assigned.SetRevenue(0, 1.0);
  EXPECT_EQ(original.GetRevenue(0), 0.0);

  GainsSpec& self = assigned;
  // The accepted revenue had locked this object again. Self-assignment clears that lock like any
  // other assignment but must not lose the value.
  assigned = self;
  EXPECT_EQ(assigned.GetLocks(), 0);
  EXPECT_EQ(assigned.GetRevenue(0), 1.0);
}

TEST(GainsSpec, RefusesValuesItCannotUse) {
  GainsSpec spec;
  spec.SetPercentileStep(0);
  spec.SetPercentileStep(-5);
  EXPECT_EQ(spec.GetPercentileStep(), 10);
  spec.SetRevenue(-1, 3.0);
  spec.SetExpense(-2, 3.0);
  spec.SetProfit(-1, 3.0);
  EXPECT_EQ(spec.GetValueCount(), 0);
  // A refused index must not take the lock either, or a bad first call would shut out the other
  // way of giving money.
  EXPECT_EQ(spec.GetLocks(), 0);
}

}  // namespace
