/*
 * Checks how sort memory is shared out over threads and how a cost matrix is read from CSV text.
 * Costs feeds literal text through ReadCosts as the file c.csv with the classes a, b and c, so
 * both turn up in the messages. Good matrices are compared in full; for bad ones a part of the
 * OptionError text has to match.
 */
#include "grow_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace cartree_cli {
namespace {

using Matrix = std::vector<std::vector<double>>;
const std::vector<std::string> kClasses = {"a", "b", "c"};

Matrix Costs(const std::string& text) {
  std::istringstream in(text);
  return ReadCosts(in, "c.csv", kClasses);
}

TEST(SortMemoryForThreads, SharesTheBudgetWithinTheBounds) {
  // 131072 KB over the sorts in flight, between 4000 and 32000 KB.
  const int cases[][2] = {{1, 32000}, {4, 32000}, {8, 16384}, {15, 8738}, {16, 8192}, {64, 4000}};
  // 131072 / 15 is 8738.1, cut to 8738; 4 threads would get 32768 and are held at 32000, 64 would
  // get 2048 and are raised to 4000.
  for (const auto& c : cases) EXPECT_EQ(SortMemoryForThreads(c[0]), c[1]) << c[0];
  // Zero asks for the hardware's thread count, which the standard lets be 0 when unknown, hence
  // the floor of 1.
  EXPECT_EQ(
      SortMemoryForThreads(0),
      SortMemoryForThreads(static_cast<int>(std::max(1u, std::thread::hardware_concurrency()))));
}

TEST(ReadCosts, TakesPlainAndLabelledMatrices) {
  // Indexed [predicted][actual] in class order: the labelled row b holds 4 under column c, which
  // lands in [1][2].
  const Matrix expected = {{0, 1, 2}, {3, 0, 4}, {5, 6, 0}};
  EXPECT_EQ(Costs("0,1,2\n3,0,4\n5,6,0\n"), expected);
  // Labelled: columns are actual classes, rows predicted ones, in any order.
  EXPECT_EQ(Costs(",c,a,b\nb,4,3,0\na,2,0,1\nc,0,5,6\n"), expected);
  // Only the columns are named here, so the rows are taken in class order.
  EXPECT_EQ(Costs("c,a,b\n2,0,1\n4,3,0\n0,5,6\n"), (Matrix{{0, 1, 2}, {3, 0, 4}, {5, 6, 0}}));
}

TEST(ReadCosts, RefusesWhatIsNoCostMatrixWithItsPlace) {
  // Places are 1-based, and the empty corner of a labelled header counts as field 1, which puts
  // 'd' in field 4.
  struct Bad {
    std::string text;
    std::string message;
  };
  for (const Bad& bad : {
           Bad{"", "c.csv: the file is empty"},
           Bad{"0,1\n1,0\n1,1\n", "c.csv:1: the row has 2 fields where 3 are needed"},
           Bad{"0,1,1\n1,0,1\n", "2 rows of costs where the target has 3 classes"},
           Bad{"0,1,1\n1,x,1\n1,1,0\n", "c.csv:2:2: 'x' is not a cost"},
           Bad{"0,1,1\n1,0,-1\n1,1,0\n", "c.csv:2:3: '-1' is not a cost"},
           Bad{"0,1,1\n1,2,1\n1,1,0\n", "c.csv:2:2: the cost of a right prediction must be 0"},
           Bad{",a,b,d\na,0,1,1\nb,1,0,1\nc,1,1,0\n", "c.csv:1:4: 'd' is not a class"},
           Bad{",a,b,c\na,0,1,1\na,1,0,1\nc,1,1,0\n", "c.csv:3:1: 'a' is not a class"},
       }) {
    try {
      Costs(bad.text);
      ADD_FAILURE() << "no error for " << bad.text;
    } catch (const OptionError& e) {
      EXPECT_NE(std::string(e.what()).find(bad.message), std::string::npos)
          << bad.text << ": " << e.what();
    }
  }
}

}  // namespace
}  // namespace cartree_cli
