/*
 * Checks two holders, TreeStatistics and Gains, which copy what Set gives them and answer from
 * that copy. Both are read while empty, then after their source has changed or gone, then through
 * copy construction and assignment. The statistics tests tell a copy from a shared source by
 * altering the source after Set. The gains tests pass in a table that counts its live instances,
 * so the number of copies can be followed from step to step.
 */
#include <gtest/gtest.h>

#include "cartree/gains.h"
#include "cartree/missing.h"
#include "cartree/statistics.h"
#include "model/tree_statistics_imp.h"

using tree_800::Gains;
using tree_800::GainsIntf;
using tree_800::Node;
using tree_800::SystemMissing;
using tree_800::TreeStatistics;
using tree_800::TreeStatisticsImp;

namespace {

TEST(TreeStatistics, EmptyHolderAnswersMissing) {
  TreeStatistics holder;
  EXPECT_EQ(holder.GetRisk(), SystemMissing());
  EXPECT_EQ(holder.GetRiskSE(), SystemMissing());
  EXPECT_EQ(holder.GetCell(0, 0), SystemMissing());
  EXPECT_FALSE(holder.IsClassification());
  EXPECT_EQ(holder.GetCategoryCount(), 0);
}

// SetCell stores a value and AddToCell adds to it, so cell (1, 1) ends at 18 + 2 = 20. Cell (0, 1)
// is left unwritten.
TreeStatisticsImp TwoClassStatistics() {
  TreeStatisticsImp s;
  s.SetClassification(true);
  s.SetRisk(0.25);
  s.SetRiskSE(0.05);
  s.SetCategoryCount(2);
  s.SetCell(0, 0, 30);
  s.SetCell(1, 0, 10);
  s.AddToCell(1, 1, 18);
  s.AddToCell(1, 1, 2);
  return s;
}

TEST(TreeStatistics, HolderKeepsItsOwnCopy) {
  TreeStatistics holder;
  {
    TreeStatisticsImp s = TwoClassStatistics();
    holder.Set(s);
    // These changes come after Set, and the source dies before the reads below, so a holder that
    // kept a pointer would fail them.
    s.SetCell(0, 0, -1);
    s.SetRisk(9);
  }
  EXPECT_TRUE(holder.IsClassification());
  EXPECT_EQ(holder.GetCategoryCount(), 2);
  EXPECT_EQ(holder.GetRisk(), 0.25);
  EXPECT_EQ(holder.GetRiskSE(), 0.05);
  EXPECT_EQ(holder.GetCell(0, 0), 30);
  // Inside the 2 by 2 table but never written, so it reads 0 and not missing.
  EXPECT_EQ(holder.GetCell(0, 1), 0);
  EXPECT_EQ(holder.GetCell(1, 0), 10);
  EXPECT_EQ(holder.GetCell(1, 1), 20);
  // Outside the table: missing rather than a read past it.
  EXPECT_EQ(holder.GetCell(2, 0), SystemMissing());
  EXPECT_EQ(holder.GetCell(0, -1), SystemMissing());

  TreeStatistics copy(holder);
  TreeStatistics assigned;
  assigned = holder;
  holder = TreeStatistics();  // clears the holder, not the copies
  EXPECT_EQ(holder.GetCategoryCount(), 0);
  EXPECT_EQ(copy.GetCell(1, 1), 20);
  EXPECT_EQ(assigned.GetCell(1, 0), 10);
  // Going through the reference makes this a self-assignment, which must not drop the data before
  // copying it.
  TreeStatistics& self = assigned;
  assigned = self;
  EXPECT_EQ(assigned.GetRisk(), 0.25);
}

// Cross-validated and regression statistics carry no table.
TEST(TreeStatistics, WithoutATableEveryCellIsMissing) {
  TreeStatisticsImp cv;
  cv.SetClassification(true);
  cv.SetCategoryCountOnly(3);
  TreeStatisticsImp regression;
  regression.SetRisk(1.5);
  for (const TreeStatisticsImp* s : {&cv, &regression}) {
    TreeStatistics holder;
    holder.Set(*s);
    EXPECT_EQ(holder.GetCell(0, 0), SystemMissing());
  }
  EXPECT_EQ(cv.GetCategoryCount(), 3);
  EXPECT_EQ(cv.GetRisk(), SystemMissing());
  EXPECT_EQ(regression.GetCategoryCount(), 0);
}

// A one-row table that counts its live copies, so that leaks and double
// deletes in the holder show up.
class CountedTable : public GainsIntf {
 public:
  // Constructors add one and the destructor takes one away, so the counter must outlive the tables
  // that point to it.
  explicit CountedTable(int* live, double value) : fpLive(live), fValue(value) { ++*fpLive; }
  CountedTable(const CountedTable& other)
      : GainsIntf(), fpLive(other.fpLive), fValue(other.fValue) {
    ++*fpLive;
  }
  ~CountedTable() override { --*fpLive; }
  int GetRowCount() const override { return 1; }
  int GetNodeCount(int row) const override { return row == 0 ? 1 : 0; }
  const Node* GetNode(int row, int i) const override {
    // No Node exists here. The address is just a non-null marker and must not be dereferenced.
    return row == 0 && i == 0 ? reinterpret_cast<const Node*>(this) : nullptr;
  }
  bool IsColumnPresent(int column) const override { return column == 4; }
  double GetValue(int row, int column) const override {
    return row == 0 && column == 4 ? fValue : SystemMissing();
  }
  // The caller owns the new table.
  GainsIntf* Clone() const override { return new CountedTable(*this); }

 private:
  int* fpLive;
  double fValue;
};

TEST(Gains, EmptyHolderAnswersNothing) {
  Gains holder;
  EXPECT_EQ(holder.GetRowCount(), 0);
  EXPECT_FALSE(holder.IsColumnPresent(4));
  EXPECT_EQ(holder.GetNodeCount(0), 0);
  EXPECT_EQ(holder.GetNode(0, 0), nullptr);
  EXPECT_EQ(holder.GetValue(0, 4), SystemMissing());
}

TEST(Gains, StoringATableReplacesThePreviousCopy) {
  int live = 0;
  {
    Gains holder;
    {
      CountedTable first(&live, 1.0);
      holder.Set(first);
      // The local table and the holder's clone.
      EXPECT_EQ(live, 2);
      CountedTable second(&live, 2.0);
      holder.Set(second);
      EXPECT_EQ(live, 3);  // the first copy was deleted
    }
    EXPECT_EQ(live, 1);
    EXPECT_EQ(holder.GetRowCount(), 1);
    EXPECT_TRUE(holder.IsColumnPresent(4));
    EXPECT_EQ(holder.GetValue(0, 4), 2.0);
    EXPECT_EQ(holder.GetNodeCount(0), 1);
    EXPECT_NE(holder.GetNode(0, 0), nullptr);

    Gains copy(holder);
    Gains assigned;
    assigned = copy;
    // One clone each in holder, copy and assigned.
    EXPECT_EQ(live, 3);
    // Assigning an empty holder deletes the clone held so far, 3 down to 2.
    assigned = Gains();
    EXPECT_EQ(live, 2);
    EXPECT_EQ(copy.GetValue(0, 4), 2.0);
  }
  EXPECT_EQ(live, 0);
}

}  // namespace
