/*
 * Checks the misclassification cost matrix: how it grows on writes, returns to unit costs, is
 * fitted to a class count and is copied. A unit matrix has 0 on the diagonal and 1 elsewhere, and
 * cells that come into use start with those values. Type 0 stands for unit costs and type 1 for a
 * matrix that has been written to. The fixed cases pin down single rules, and the last test
 * replays random edits on both the class and a nested-vector model, comparing them after every
 * step.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "model/cost_imp.h"

namespace tree_800 {
namespace {

using Matrix = std::vector<std::vector<double>>;

// Reads through GetCost, so it sees what a caller sees; an empty matrix gives an empty vector.
Matrix Cells(const Cost& c) {
  Matrix m(static_cast<std::size_t>(c.GetSize()));
  for (int i = 0; i < c.GetSize(); ++i) {
    for (int j = 0; j < c.GetSize(); ++j) m[i].push_back(c.GetCost(i, j));
  }
  return m;
}

// The matrix made n x n: kept cells keep their values, new ones are unit costs.
void ReferenceResize(Matrix& m, int n) {
  // The new matrix is filled while the old one is still intact and swapped in at the end. A
  // smaller n works too and keeps the top left block.
  Matrix grown(static_cast<std::size_t>(n), std::vector<double>(static_cast<std::size_t>(n)));
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const bool kept = i < static_cast<int>(m.size()) && j < static_cast<int>(m.size());
      grown[i][j] = kept ? m[i][j] : (i == j ? 0.0 : 1.0);
    }
  }
  m.swap(grown);
}

TEST(Cost, SetCostGrowsWithUnitCellsAndRefusesBadInput) {
  CostImp cost;
  // A diagonal cell is the cost of a correct prediction and accepts nothing but 0. Refused writes
  // must not grow the matrix either, which the size check below confirms.
  EXPECT_FALSE(cost.SetCost(1, 1, 2.0));
  EXPECT_FALSE(cost.SetCost(-1, 0, 1.0));
  EXPECT_FALSE(cost.SetCost(0, -1, 1.0));
  EXPECT_FALSE(cost.SetCost(0, 1, -0.5));
  EXPECT_FALSE(cost.SetCost(0, 1, std::numeric_limits<double>::quiet_NaN()));
  // An index whose row count would not fit an int.
  EXPECT_FALSE(cost.SetCost(std::numeric_limits<int>::max(), 0, 1.0));
  EXPECT_FALSE(cost.SetCost(0, std::numeric_limits<int>::max(), 1.0));
  EXPECT_EQ(cost.GetSize(), 0);
  EXPECT_EQ(cost.GetType(), 0);

  ASSERT_TRUE(cost.SetCost(2, 0, 3.0));
  EXPECT_EQ(cost.GetType(), 1);
  // Writing cell (2, 0) needs max(2, 0) + 1 = 3 rows and columns; the other eight cells get unit
  // costs.
  EXPECT_EQ(Cells(cost), (Matrix{{0, 1, 1}, {1, 0, 1}, {3, 1, 0}}));
  EXPECT_FALSE(cost.IsUnit());
  // Reads outside the matrix give -1, which cannot be mistaken for a stored cost because negative
  // costs are refused.
  EXPECT_EQ(cost.GetCost(3, 0), -1.0);
  EXPECT_EQ(cost.GetCost(0, 3), -1.0);
  EXPECT_EQ(cost.GetCost(-1, 0), -1.0);
  EXPECT_EQ(cost.GetMisclassificationCost(2, 0), 3.0);
  EXPECT_TRUE(cost.SetCost(1, 1, 0.0));

  // Growing again keeps every cell already set.
  ASSERT_TRUE(cost.SetMisclassificationCost(0, 3, 0.0));
  EXPECT_EQ(Cells(cost), (Matrix{{0, 1, 1, 0}, {1, 0, 1, 1}, {3, 1, 0, 1}, {1, 1, 1, 0}}));
}

TEST(Cost, SetTypeResetsToUnitCostsOnce) {
  CostImp cost;
  EXPECT_FALSE(cost.SetType(0));  // already unit costs
  cost.SetCost(1, 0, 4.0);
  EXPECT_FALSE(cost.SetType(1));
  EXPECT_FALSE(cost.SetType(2));
  // The reset restores the cell values but keeps the 2 x 2 size.
  EXPECT_TRUE(cost.SetType(0));
  EXPECT_EQ(cost.GetType(), 0);
  EXPECT_EQ(Cells(cost), (Matrix{{0, 1}, {1, 0}}));
  EXPECT_FALSE(cost.SetType(0));
}

TEST(Cost, IsUnitWithinTolerance) {
  struct Case {
    double cell;
    bool unit;
  };
  // Differences of 1e-13 and 5e-13 still pass as 1 while 1e-11 does not, so the tolerance lies
  // between the last two.
  const Case cases[] = {{1.0, true},          {1.0 + 1e-13, true}, {1.0 - 5e-13, true},
                        {1.0 + 1e-11, false}, {0.0, false},        {2.0, false}};
  for (const Case& c : cases) {
    CostImp cost;
    cost.SetCost(0, 2, c.cell);
    EXPECT_EQ(cost.IsUnit(), c.unit) << c.cell;
  }
}

TEST(Cost, CheckSizeFitsTheMatrixToTheClasses) {
  struct Case {
    int size;  // 0: empty matrix
    int k;
    bool result;
    Matrix after;
    int typeAfter;
  };
  // The result is false when a filled matrix has more rows than there are classes. With k = 2 it
  // is cut down all the same, and its type stays 1 although the 7 is gone and the remaining cells
  // are unit costs. With k = 0 it is left untouched.
  const Case cases[] = {
      {0, 3, true, {{0, 1, 1}, {1, 0, 1}, {1, 1, 0}}, 0},
      {0, 0, true, {}, 0},
      {3, 3, true, {{0, 1, 1}, {1, 0, 1}, {7, 1, 0}}, 1},
      {3, 2, false, {{0, 1}, {1, 0}}, 1},
      {3, 0, false, {{0, 1, 1}, {1, 0, 1}, {7, 1, 0}}, 1},
      {3, 4, true, {{0, 1, 1, 1}, {1, 0, 1, 1}, {7, 1, 0, 1}, {1, 1, 1, 0}}, 1},
  };
  for (const Case& c : cases) {
    CostImp cost;
    if (c.size > 0) cost.SetCost(2, 0, 7.0);
    EXPECT_EQ(cost.CheckSize(c.k), c.result) << c.size << " -> " << c.k;
    EXPECT_EQ(Cells(cost), c.after) << c.size << " -> " << c.k;
    EXPECT_EQ(cost.GetType(), c.typeAfter) << c.size << " -> " << c.k;
  }
}

TEST(Cost, CostsInEffectAndClone) {
  CostImp cost;
  cost.SetCost(1, 0, 5.0);
  // Until separate costs are put in effect, matrix 1 is the very same object as the stored matrix
  // 0.
  EXPECT_EQ(&cost.GetMatrix(1), &cost.GetMatrix(0));
  EXPECT_FALSE(cost.IsUnit(1));
  cost.SetCostsInEffectUnit(2);
  EXPECT_TRUE(cost.IsUnit(1));
  EXPECT_FALSE(cost.IsUnit(0));
  const CostMatrix& inEffect = cost.GetMatrix(1);
  EXPECT_EQ(inEffect.GetSize(), 2);
  EXPECT_EQ(inEffect.At(1, 0), 1.0);
  EXPECT_EQ(cost.GetMatrix(0).At(1, 0), 5.0);

  std::unique_ptr<Cost> copy(cost.Clone());
  // Written after the clone was taken, so the 9 must not show up in the copy.
  cost.SetCost(0, 1, 9.0);
  auto* c = dynamic_cast<CostImp*>(copy.get());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->GetType(), 1);
  EXPECT_EQ(Cells(*c), (Matrix{{0, 1}, {5, 0}}));
  EXPECT_TRUE(c->IsUnit(1));
}

// Random sequences of writes and size checks against a plain nested-vector
// model of the growth rules; shrinking and regrowing must bring unit costs
// back into the cells that left use.
TEST(Cost, MatchesAReferenceModelOnRandomEdits) {
  // The fixed seed makes a failing round and step repeatable.
  std::mt19937 rng(12345);
  const double values[] = {-1.0, 0.0, 0.5, 2.0, 1.0, std::numeric_limits<double>::quiet_NaN()};
  for (int round = 0; round < 200; ++round) {
    CostImp cost;
    Matrix ref;
    int type = 0;
    for (int step = 0; step < 30; ++step) {
      if (rng() % 4 == 0) {
        const int k = static_cast<int>(rng() % 7);
        const int size = static_cast<int>(ref.size());
        bool expected = true;
        if (size == 0) {
          ReferenceResize(ref, k);
          type = 0;
        } else if (size != k) {
          // A class count of 0 reports failure but leaves a filled matrix alone. Since size and k
          // differ here, success means that the matrix grew.
          if (k > 0) ReferenceResize(ref, k);
          expected = k >= size;
        }
        ASSERT_EQ(cost.CheckSize(k), expected);
      } else {
        // The indexes run from -1 to 5, so some writes are out of range and valid ones need at
        // most 6 rows.
        const int i = static_cast<int>(rng() % 7) - 1;
        const int j = static_cast<int>(rng() % 7) - 1;
        const double v = values[rng() % 6];
        // NaN fails v >= 0.0 and is refused without a test of its own.
        const bool ok = i >= 0 && j >= 0 && v >= 0.0 && (i != j || v == 0.0);
        if (ok) {
          const int needed = std::max(i, j) + 1;
          if (static_cast<int>(ref.size()) < needed) ReferenceResize(ref, needed);
          ref[i][j] = v;
          type = 1;
        }
        ASSERT_EQ(cost.SetCost(i, j, v), ok);
      }
      ASSERT_EQ(Cells(cost), ref) << "round " << round << " step " << step;
      ASSERT_EQ(cost.GetType(), type);
    }
  }
}

}  // namespace
}  // namespace tree_800
