/*
 * Checks how thread counts, memory sizes and cost matrices given as text become settings. Inputs
 * with a known answer are compared with worked values, while the two checks that depend on the
 * machine compare with the thread count and the memory it reports. Costs parses a cost text for
 * the classes in kClasses and serves both tests of ReadCosts.
 */
#include "grow_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "memory_share.h"

namespace cartree_cli {
namespace {

using Matrix = std::vector<std::vector<double>>;
// The order fixes the rows and columns of the matrix that ReadCosts returns, whatever the order in
// the text.
const std::vector<std::string> kClasses = {"a", "b", "c"};

Matrix Costs(const std::string& text) {
  std::istringstream in(text);
  return ReadCosts(in, "c.csv", kClasses);
}

TEST(SortMemoryForThreads, SharesTheBudgetWithinTheBounds) {
  // 131072 KB over the sorts in flight, between 4000 and 32000 KB.
  const int cases[][2] = {{1, 32000}, {4, 32000}, {8, 16384}, {15, 8738}, {16, 8192}, {64, 4000}};
  // For 4 threads the share of 32768 is cut to 32000, for 15 it is 8738.1 rounded down, and for 64
  // the share of 2048 is raised to 4000.
  for (const auto& c : cases) EXPECT_EQ(SortMemoryForThreads(c[0]), c[1]) << c[0];
  // Zero threads means as many as the machine has. hardware_concurrency may return 0 when it
  // cannot tell, hence the lower bound of 1.
  EXPECT_EQ(
      SortMemoryForThreads(0),
      SortMemoryForThreads(static_cast<int>(std::max(1u, std::thread::hardware_concurrency()))));
}

TEST(ParseMemoryBudget, ReadsBytesWithTheirUnits) {
  constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
  // Units are powers of 1024, in either case, with or without "B" or "iB". 8388607T is 2^63 - 2^40
  // and still fits; 8388608T, refused below, is 2^63, one more than the largest value.
  const std::pair<const char*, std::int64_t> cases[] = {
      {"0", 0},
      {"0G", 0},
      {"1", 1},
      {"7B", 7},
      {"1k", 1024},
      {"3KiB", 3072},
      {"2kb", 2048},
      {"512M", 512LL << 20},
      {"2G", 2LL << 30},
      {"2gib", 2LL << 30},
      {"5T", 5LL << 40},
      {"9223372036854775807", kMost},
      {"8388607T", 8388607LL << 40},
      {"000017", 17},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseMemoryBudget(c.first), c.second) << c.first;
  for (const char* bad : {"", "-1", "-0", "G", "1.5G", "1,5G", "1 G", "1GG", "2P", "1e9", "0x10",
                          "9223372036854775808", "8388608T", "9007199254740992K", "abc"}) {
    EXPECT_THROW(ParseMemoryBudget(bad), OptionError) << bad;
  }
}

TEST(DefaultMemoryBudget, TakesHalfTheAvailableMemoryUpToTheCap) {
  // An unknown amount, -1, gives 0. Half of 3 is rounded down to 1, 32 GiB just reach the cap of
  // 16 GiB, and a larger amount stays there.
  EXPECT_EQ(cartree_growth::DefaultMemoryBudget(-1), 0);
  EXPECT_EQ(cartree_growth::DefaultMemoryBudget(0), 0);
  EXPECT_EQ(cartree_growth::DefaultMemoryBudget(3), 1);
  EXPECT_EQ(cartree_growth::DefaultMemoryBudget(8LL << 30), 4LL << 30);
  EXPECT_EQ(cartree_growth::DefaultMemoryBudget(32LL << 30), 16LL << 30);
  EXPECT_EQ(cartree_growth::DefaultMemoryBudget(1LL << 40), 16LL << 30);
  // What this machine has available now lies between nothing and its total.
  const std::int64_t available = cartree_growth::AvailableMemory();
  std::ifstream meminfo("/proc/meminfo");
  std::ostringstream text;
  text << meminfo.rdbuf();
  const std::int64_t total = cartree_growth::MeminfoBytes(text.str(), "MemTotal");
  // Where /proc/meminfo cannot be read, the text is empty and the total is -1, so there is nothing
  // to compare with.
  if (total > 0) {
    EXPECT_GT(available, 0);
    EXPECT_LE(available, total);
  }
}

TEST(MeminfoBytes, ReadsTheKeyInBytes) {
  const std::string text =
      "MemTotal:       24678064 kB\nMemFree:         1000 kB\nMemAvailable:   20108064 kB\n"
      "HugePages_Total:       7\nBroken:   12 MB\n";
  EXPECT_EQ(cartree_growth::MeminfoBytes(text, "MemAvailable"), 20108064LL * 1024);
  // "kB" counts 1024 bytes and a number without a unit is taken as it is; another unit gives -1.
  // So does "Mem", since the whole key must match and not its beginning.
  EXPECT_EQ(cartree_growth::MeminfoBytes(text, "MemFree"), 1000 * 1024);
  EXPECT_EQ(cartree_growth::MeminfoBytes(text, "HugePages_Total"), 7);
  EXPECT_EQ(cartree_growth::MeminfoBytes(text, "Broken"), -1);
  EXPECT_EQ(cartree_growth::MeminfoBytes(text, "Mem"), -1);
  EXPECT_EQ(cartree_growth::MeminfoBytes(text, "SwapTotal"), -1);
  EXPECT_EQ(cartree_growth::MeminfoBytes("", "MemAvailable"), -1);
}

TEST(ReadCosts, TakesPlainAndLabelledMatrices) {
  const Matrix expected = {{0, 1, 2}, {3, 0, 4}, {5, 6, 0}};
  // Rows are predicted classes and columns actual ones: the cost of predicting "b" where "c" is
  // right is 4, in row 1, column 2.
  EXPECT_EQ(Costs("0,1,2\n3,0,4\n5,6,0\n"), expected);
  // Labelled: columns are actual classes, rows predicted ones, in any order.
  EXPECT_EQ(Costs(",c,a,b\nb,4,3,0\na,2,0,1\nc,0,5,6\n"), expected);
  // With a header but no row labels, only the columns are reordered. The rows are taken in the
  // order of kClasses.
  EXPECT_EQ(Costs("c,a,b\n2,0,1\n4,3,0\n0,5,6\n"), (Matrix{{0, 1, 2}, {3, 0, 4}, {5, 6, 0}}));
}

TEST(ReadCosts, RefusesWhatIsNoCostMatrixWithItsPlace) {
  struct Bad {
    std::string text;
    std::string message;
  };
  // A header cell above the row labels counts as field 1, so the unknown "d" is in field 4. A
  // class named twice is refused at its second place.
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
