// Variable importance on a hand-built tree, computed by hand: primary
// improvements plus association x improvement of the surrogates, nothing for
// competitors.
#include "cartree/importance.h"

#include <gtest/gtest.h>

#include <vector>

#include "model/hand_split_tree.h"

namespace {

TEST(Importance, PrimaryPlusAssociationTimesSurrogateImprovement) {
  std::unique_ptr<tree_800::NodeImp> root = handsplit::HandTree();
  // Root: primary x0 0.30, competitor x1 0.25 (no credit), surrogate x1
  // 0.5 x 0.20. Left: primary x2 0.10, surrogate x0 0.4 x 0.05. x3 is in no
  // rule at all.
  const std::vector<double> got = tree_800::ComputeImportance(*root, 4);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_DOUBLE_EQ(got[0], 0.30 + 0.4 * 0.05);
  EXPECT_DOUBLE_EQ(got[1], 0.5 * 0.20);
  EXPECT_DOUBLE_EQ(got[2], 0.10);
  EXPECT_EQ(got[3], 0.0);

  const std::vector<double> scaled = tree_800::ScaleImportance(got);
  EXPECT_DOUBLE_EQ(scaled[0], 100.0);
  EXPECT_DOUBLE_EQ(scaled[1], 100.0 * 0.1 / 0.32);
  EXPECT_DOUBLE_EQ(scaled[2], 100.0 * 0.1 / 0.32);
  EXPECT_EQ(scaled[3], 0.0);
}

TEST(Importance, ALeafAndAnEmptyTableGiveZeros) {
  tree_800::NodeImp leaf;
  EXPECT_EQ(tree_800::ComputeImportance(leaf, 2), std::vector<double>(2, 0.0));
  EXPECT_EQ(tree_800::ScaleImportance({0.0, 0.0}), std::vector<double>(2, 0.0));
  // Rules on predictors beyond the count are ignored rather than read past the table.
  std::unique_ptr<tree_800::NodeImp> root = handsplit::HandTree();
  EXPECT_EQ(tree_800::ComputeImportance(*root, 1), std::vector<double>(1, 0.32));
}

}  // namespace
