#include "foundation/tolerances.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <limits>

namespace {

using VxTree_800::BeatsBest;
using VxTree_800::RankEqual;
using VxTree_800::StrictlyBeatsBest;
using VxTree_800::StrictlyUndercutsBest;
using VxTree_800::WithinTolerance;

TEST(Tolerances, HoldTheValuesTheSearchesAndTestsAgreeOn) {
  EXPECT_EQ(VxTree_800::kTolerance, 1e-10);
  EXPECT_EQ(VxTree_800::kFineTolerance, 1e-12);
  EXPECT_EQ(VxTree_800::kRelativeTolerance, 100.0 * DBL_EPSILON);
}

// The two tie rules part exactly at a margin of one tolerance: a candidate
// that far above the best beats it, and only a larger margin beats it strictly.
TEST(Tolerances, TieRulesPartAtOneTolerance) {
  struct Case {
    double candidate, best;
    bool beats, strictly;
  };
  const Case cases[] = {
      {0.5, 0.5, false, false}, {0.5 + 5e-11, 0.5, false, false}, {1e-10, 0.0, true, false},
      {2e-10, 0.0, true, true}, {0.25, 0.5, false, false},        {-1.0 + 1e-10, -1.0, true, false},
      {0.7, 0.5, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BeatsBest(c.candidate, c.best), c.beats) << c.candidate << " vs " << c.best;
    EXPECT_EQ(StrictlyBeatsBest(c.candidate, c.best), c.strictly)
        << c.candidate << " vs " << c.best;
  }
  EXPECT_TRUE(StrictlyUndercutsBest(0.0, 2e-10));
  EXPECT_FALSE(StrictlyUndercutsBest(0.0, 1e-10));
  EXPECT_FALSE(StrictlyUndercutsBest(0.3, 0.2));
  EXPECT_TRUE(WithinTolerance(0.3, 0.3 + 5e-11));
  EXPECT_FALSE(WithinTolerance(0.3, 0.3 + 2e-10));
}

TEST(Tolerances, RankEqualIsRelativeAndNeverTiesZeroWithNonzero) {
  const double eps = std::numeric_limits<double>::epsilon();
  EXPECT_TRUE(RankEqual(0.0, 0.0));
  EXPECT_FALSE(RankEqual(0.0, 1e-300));
  EXPECT_TRUE(RankEqual(1.0, 1.0 + 100 * eps));
  EXPECT_FALSE(RankEqual(1.0, 1.0 + 104 * eps));
  // Relative: the same absolute gap ties large values and splits small ones.
  EXPECT_TRUE(RankEqual(1e6, 1e6 + 1e-9));
  EXPECT_FALSE(RankEqual(1e-6, 1e-6 + 1e-9));
  EXPECT_TRUE(RankEqual(-2.0, -2.0 - 100 * eps));
}

}  // namespace
