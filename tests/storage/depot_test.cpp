#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "cartree/missing.h"
#include "storage/observation.h"
#include "storage/view_template.h"

using dqg_800::Observation;
using dqg_800::ViewTemplate;

namespace {

TEST(ViewTemplateTest, PositionsFollowTheCodes) {
  // A sorted view of variable 3 with both weights: id, target, var, fw, cw.
  ViewTemplate t({-1, 0, 3, -2, -3}, 2, 3);
  EXPECT_EQ(t.GetId(), 3);
  EXPECT_EQ(t.GetIdPosition(), 0);
  EXPECT_EQ(t.GetTargetPosition(), 1);
  EXPECT_EQ(t.GetSortPosition(), 2);
  EXPECT_EQ(t.GetFrequencyWeightPosition(), 3);
  EXPECT_EQ(t.GetCaseWeightPosition(), 4);
  EXPECT_EQ(t.GetColumnCount(), 5);
  EXPECT_EQ(t.GetPredictorCount(), 1);
  EXPECT_EQ(t.GetPredictorCodes(), std::vector<int>({3}));
  EXPECT_EQ(t.GetPredictorPositions(), std::vector<int>({2}));
  EXPECT_EQ(t.GetRecordLength(), 40);

  // A main view without id and weights; a key position past the record is dropped.
  ViewTemplate m({0, 1, 2, 5}, 4);
  EXPECT_EQ(m.GetId(), -1);
  EXPECT_EQ(m.GetSortPosition(), -1);
  EXPECT_EQ(m.GetIdPosition(), -1);
  EXPECT_EQ(m.GetPredictorPositions(), std::vector<int>({1, 2, 3}));
  EXPECT_EQ(m.GetPredictorCodes(), std::vector<int>({1, 2, 5}));
  m.SetId(0);
  EXPECT_EQ(m.GetId(), 0);
}

TEST(ObservationTest, SettersLandInTheTemplateColumns) {
  ViewTemplate t({-1, 0, 2, 4, -3}, 2);
  Observation o(&t);
  o.SetID(17);
  o.SetTarget(2.0);
  o.SetPredictor(0.5, 0);
  o.SetPredictor(-7.25, 1);
  o.SetCaseWeight(3.0);
  o.SetFrequencyWeight(9.0);  // no such column: ignored
  const double* v = o.GetValues();
  EXPECT_EQ(v[0], 17.0);
  EXPECT_EQ(v[1], 2.0);
  EXPECT_EQ(v[2], 0.5);
  EXPECT_EQ(v[3], -7.25);
  EXPECT_EQ(v[4], 3.0);
  EXPECT_EQ(o.GetID(), 17);
  EXPECT_EQ(o.GetTarget(), 2.0);
  EXPECT_EQ(o.GetPredictor(1), -7.25);
  EXPECT_EQ(o.GetFrequencyWeight(), 1.0);
  EXPECT_EQ(o.GetCaseWeight(), 3.0);
  EXPECT_EQ(o.GetPredictorBlock(), v + 2);
  EXPECT_EQ(o.GetRecordLength(), 40);

  Observation copy(o);
  o.SetTarget(5.0);
  EXPECT_EQ(copy.GetTarget(), 2.0);
  copy = o;
  EXPECT_EQ(copy.GetTarget(), 5.0);

  ViewTemplate noId({0, 1, 2}, -1);
  Observation p(&noId);
  EXPECT_EQ(p.GetID(), -1);
  EXPECT_EQ(p.GetPredictorBlock(), p.GetValues() + 1);
}

TEST(ObservationTest, CompareKeyCases) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double miss = tree_800::SystemMissing();
  struct Case {
    double other, self;
    int expected;
  } cases[] = {
      {2.0, 1.0, -1}, {1.0, 1.0, 0}, {1.0, 2.0, 1}, {miss, -1e300, 1},
      {nan, 1.0, 1},  {1.0, nan, 1}, {nan, nan, 1},
  };
  ViewTemplate t({-1, 0, 1}, 2);
  for (const Case& c : cases) {
    Observation a(&t), b(&t);
    a.GetValues()[2] = c.self;
    b.GetValues()[2] = c.other;
    EXPECT_EQ(a.CompareKey(b), c.expected) << c.other << " vs " << c.self;
  }
  ViewTemplate unsorted({-1, 0, 1}, -1);
  Observation a(&unsorted), b(&unsorted);
  b.GetValues()[2] = 1.0;
  EXPECT_EQ(a.CompareKey(b), 0);
}

}  // namespace
