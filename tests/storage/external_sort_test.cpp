#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "cartree/environment.h"
#include "cartree/exceptions.h"
#include "cartree/missing.h"
#include "foundation/scratch_dir.h"
#include "storage/balanced_merge_sort.h"
#include "storage/run_files.h"
#include "storage/sort_job.h"

using cartree_test::ScratchDir;

namespace {

// Records of three doubles: (id, key, payload); the key is column 1.
constexpr int kColumns = 3;
constexpr int kRecordLength = kColumns * 8;
using Record = std::vector<double>;

void WriteRecords(const std::string& path, const std::vector<Record>& records) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const Record& r : records) out.write(reinterpret_cast<const char*>(r.data()), kRecordLength);
}

std::vector<Record> ReadRecords(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<Record> records;
  Record r(kColumns);
  while (in.read(reinterpret_cast<char*>(r.data()), kRecordLength)) records.push_back(r);
  return records;
}

std::vector<Record> MakeRecords(int n, unsigned seed, int distinct) {
  std::mt19937 rng(seed);
  std::vector<Record> records;
  for (int i = 0; i < n; ++i) {
    double key;
    const int pick = static_cast<int>(rng() % 10);
    if (pick == 0) {
      key = tree_800::SystemMissing();
    } else if (distinct > 0) {
      key = static_cast<double>(static_cast<int>(rng() % distinct)) - distinct / 2;
    } else {
      key = std::uniform_real_distribution<double>(-1e6, 1e6)(rng);
    }
    records.push_back({static_cast<double>(i), key, static_cast<double>(rng() % 1000)});
  }
  return records;
}

// Keys must come out as std::stable_sort orders them, and the records must be
// the same multiset (equal keys may come in any order).
void ExpectSortedPermutation(std::vector<Record> input, std::vector<Record> output) {
  ASSERT_EQ(output.size(), input.size());
  std::stable_sort(input.begin(), input.end(),
                   [](const Record& a, const Record& b) { return a[1] < b[1]; });
  for (std::size_t i = 0; i < input.size(); ++i) ASSERT_EQ(output[i][1], input[i][1]) << i;
  auto byKeyAndId = [](const Record& a, const Record& b) {
    return a[1] != b[1] ? a[1] < b[1] : a[0] < b[0];
  };
  std::sort(input.begin(), input.end(), byKeyAndId);
  std::sort(output.begin(), output.end(), byKeyAndId);
  EXPECT_EQ(output, input);
}

SortJob MakeJob(const ScratchDir& dir, VxTree_800::EnvironmentSettings* env, int ways, int memory) {
  SortJob job;
  job.fInputName = dir.Join("input");
  job.fOutputName = dir.Join("input") + "out";
  job.fTempDir = dir.Path();
  job.fRecordLength = kRecordLength;
  job.fKeyColumn = 1;
  job.fWays = ways;
  job.fMemory = memory;
  job.fIOSetting = 1;
  job.fpEnvironment = env;
  return job;
}

struct SortCase {
  int n;
  int ways;
  int heapRecords;
  int distinct;  // 0: real keys; else integer keys from a small range
};

TEST(ExternalSortTest, MatchesStableSortAndLeavesOnlyTheOutput) {
  const SortCase cases[] = {
      {0, 5, 10, 0},    {1, 5, 10, 0},      {10, 5, 10, 3},      {11, 5, 10, 0},
      {257, 3, 10, 5},  {1000, 3, 10, 0},   {1000, 4, 10, 7},    {1000, 5, 10, 2},
      {1000, 7, 16, 0}, {20000, 5, 500, 0}, {20000, 5, 100, 50},
  };
  unsigned seed = 1;
  for (const SortCase& c : cases) {
    SCOPED_TRACE("n=" + std::to_string(c.n) + " ways=" + std::to_string(c.ways));
    ScratchDir dir;
    VxTree_800::EnvironmentSettings env;
    const std::vector<Record> input = MakeRecords(c.n, seed++, c.distinct);
    WriteRecords(dir.Join("input"), input);
    SortJob job = MakeJob(dir, &env, c.ways, c.heapRecords * kRecordLength);
    EXPECT_EQ(job.Run(), -1);
    ExpectSortedPermutation(input, ReadRecords(job.fOutputName));
    EXPECT_EQ(dir.Entries(), std::vector<std::string>({"inputout"}));
    if (c.n <= c.heapRecords) {
      EXPECT_LE(job.GetRunCount(), 1);
      EXPECT_EQ(job.GetMergePhaseCount(), 1);
    }
  }
}

TEST(ExternalSortTest, ThreeKeysInOneRun) {
  ScratchDir dir;
  VxTree_800::EnvironmentSettings env;
  WriteRecords(dir.Join("input"), {{0, 3, 30}, {1, 1, 10}, {2, 2, 20}});
  SortJob job = MakeJob(dir, &env, 5, 10 * kRecordLength);
  job.Run();
  EXPECT_EQ(ReadRecords(job.fOutputName),
            std::vector<Record>({{1, 1, 10}, {2, 2, 20}, {0, 3, 30}}));
  EXPECT_EQ(job.GetRunCount(), 1);
  EXPECT_EQ(job.GetMergePhaseCount(), 1);
}

TEST(ExternalSortTest, RunsRotateOverTheUpperFilesAndPhasesSwapRoles) {
  // 35 descending keys with a heap of 10: replacement selection makes runs of
  // 10, 10, 10 and 5. They go to files 3, 4, 5, 3 (file 2 idle). Phase 1
  // merges the first run of 3, 4 and 5 into file 1 and file 3's second run
  // into file 2; phase 2 merges files 1 and 2 into file 3. The second key
  // pattern has the same runs made of equal keys, so the trace holds only if
  // a key equal to the last one written joins the current run.
  struct Case {
    const char* name;
    double (*key)(int);
  } cases[] = {
      {"distinct", [](int i) { return double(35 - i); }},
      {"blocks of equal keys", [](int i) { return double(3 - i / 10); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    VxTree_800::EnvironmentSettings env;
    std::vector<Record> input;
    for (int i = 0; i < 35; ++i) input.push_back({double(i), c.key(i), 0});
    WriteRecords(dir.Join("input"), input);

    RunFiles files(&env);
    BalancedMergeSort sorter(5, 10, 1, &files);
    files.Init(dir.Join("input"), 1, kRecordLength, 5, 1, sorter.GetStates(), dir.Path(), -1);
    const int result = sorter.Sort();
    EXPECT_EQ(result, 3);
    EXPECT_EQ(sorter.GetRunCount(), 4);
    EXPECT_EQ(sorter.GetMergePhaseCount(), 2);
    const std::vector<std::vector<int>> expected = {{3, 4, 5, 3}, {1, 2}, {3}};
    EXPECT_EQ(sorter.GetOutputTrace(), expected);
    EXPECT_EQ(std::string(sorter.GetStates() + 1, 5), "iiooo");
    files.Finish(result, dir.Join("sorted"));
    files.Cleanup();
    ExpectSortedPermutation(input, ReadRecords(dir.Join("sorted")));
    EXPECT_EQ(dir.Entries(), std::vector<std::string>({"sorted"}));
  }
}

// Descending keys through a heap of 10 records (the smallest the sorter
// takes) make runs of exactly 10: 10050 records give 1005 runs, dealt to the 3 upper files of 5.
// The phases then merge 3 files into 2 and 2 into 3 in turn, each run of the outputs made of one
// run from every input: 1005 -> 335 -> 168 -> 56 -> 28 -> 10 -> 5 -> 2
// -> 1, 8 merge phases. Run generation and every phase write every record
// once: 9 x 10050 records of 24 bytes.
TEST(ExternalSortTest, MergePhasesOfABalancedMerge) {
  ScratchDir dir;
  VxTree_800::EnvironmentSettings env;
  std::vector<Record> input;
  for (int i = 0; i < 10050; ++i) input.push_back({double(i), double(20000 - i), 0});
  WriteRecords(dir.Join("input"), input);
  RunFiles files(&env);
  BalancedMergeSort sorter(5, 10, 1, &files);
  files.Init(dir.Join("input"), 1, kRecordLength, 5, 1, sorter.GetStates(), dir.Path(), -1);
  const int result = sorter.Sort();
  EXPECT_EQ(sorter.GetRunCount(), 1005);
  EXPECT_EQ(sorter.GetMergePhaseCount(), 8);
  EXPECT_EQ(files.GetBytesWritten(), 9 * 10050 * kRecordLength);
  files.Finish(result, dir.Join("sorted"));
  files.Cleanup();
  ExpectSortedPermutation(input, ReadRecords(dir.Join("sorted")));
}

TEST(ExternalSortTest, EqualKeysMakeOneRun) {
  ScratchDir dir;
  VxTree_800::EnvironmentSettings env;
  std::vector<Record> input;
  for (int i = 0; i < 35; ++i) input.push_back({double(i), 7.0, double(i)});
  WriteRecords(dir.Join("input"), input);
  SortJob job = MakeJob(dir, &env, 5, 10 * kRecordLength);
  job.Run();
  ExpectSortedPermutation(input, ReadRecords(job.fOutputName));
  EXPECT_EQ(job.GetRunCount(), 1);
  EXPECT_EQ(job.GetMergePhaseCount(), 1);
}

TEST(ExternalSortTest, NaNKeysTerminateAndGoLast) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (int n : {7, 300, 3000}) {
    ScratchDir dir;
    VxTree_800::EnvironmentSettings env;
    std::vector<Record> input = MakeRecords(n, 99 + n, 0);
    int nanCount = 0;
    for (std::size_t i = 0; i < input.size(); i += 3) {
      input[i][1] = nan;
      ++nanCount;
    }
    WriteRecords(dir.Join("input"), input);
    SortJob job = MakeJob(dir, &env, 5, 10 * kRecordLength);
    job.Run();
    std::vector<Record> out = ReadRecords(job.fOutputName);
    ASSERT_EQ(out.size(), input.size());
    const std::size_t numbers = input.size() - nanCount;
    for (std::size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(std::isnan(out[i][1]), i >= numbers) << i;
      if (i > 0 && i < numbers) {
        EXPECT_LE(out[i - 1][1], out[i][1]) << i;
      }
    }
    std::vector<double> inIds, outIds;
    for (const Record& r : input) inIds.push_back(r[0]);
    for (const Record& r : out) outIds.push_back(r[0]);
    std::sort(outIds.begin(), outIds.end());
    EXPECT_EQ(outIds, inIds);
  }
}

TEST(ExternalSortTest, RefusedRequestsLeaveTheInputAlone) {
  struct Case {
    int ways;
    int memory;
    bool throws;
  } cases[] = {
      {2, 4096, true}, {1, 4096, true}, {0, 4096, true}, {-1, 4096, false}, {5, -1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ways);
    ScratchDir dir;
    VxTree_800::EnvironmentSettings env;
    const std::vector<Record> input = MakeRecords(50, 5, 0);
    WriteRecords(dir.Join("input"), input);
    SortJob job = MakeJob(dir, &env, c.ways, c.memory);
    if (c.throws) {
      EXPECT_THROW(job.Run(), dqg_800::DqUtilsException);
    } else {
      EXPECT_EQ(job.Run(), -1);
    }
    EXPECT_EQ(ReadRecords(dir.Join("input")), input);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>({"input"}));
  }
}

TEST(ExternalSortTest, UnusableTempDirectoryThrowsOpenError) {
  ScratchDir dir;
  VxTree_800::EnvironmentSettings env;
  const std::vector<Record> input = MakeRecords(50, 6, 0);
  WriteRecords(dir.Join("input"), input);
  dir.WriteFile("plain", "x");
  SortJob job = MakeJob(dir, &env, 5, 4096);
  job.fTempDir = dir.Join("plain/sub");  // a path through a regular file
  try {
    job.Run();
    FAIL() << "no exception";
  } catch (const dqg_800::DqUtilsException& e) {
    EXPECT_EQ(std::string(e.what()).rfind("FileOpenError : ", 0), 0u) << e.what();
  }
  EXPECT_EQ(ReadRecords(dir.Join("input")), input);
  std::vector<std::string> entries = dir.Entries();
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, std::vector<std::string>({"input", "plain"}));

  // A missing input file is reported by name.
  ScratchDir other;
  SortJob missing = MakeJob(other, &env, 5, 4096);
  try {
    missing.Run();
    FAIL() << "no exception";
  } catch (const dqg_800::DqUtilsException& e) {
    EXPECT_EQ(std::string(e.what()), "FileOpenError : " + other.Join("input"));
  }
  EXPECT_TRUE(other.Entries().empty());
}

// Runs the sort in a child process whose files may not grow past limit
// bytes, so that the k-th write of some run file fails for real. Whatever
// stage fails, the sort must throw and leave at most the untouched input.
TEST(ExternalSortTest, FailedWritesThrowAndLeaveNoRunFiles) {
  const std::vector<Record> input = MakeRecords(6000, 7, 0);
  for (long limit : {20000L, 60000L, 100000L, 140000L}) {
    SCOPED_TRACE(limit);
    ScratchDir dir;
    WriteRecords(dir.Join("input"), input);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::signal(SIGXFSZ, SIG_IGN);
      rlimit rl{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
      setrlimit(RLIMIT_FSIZE, &rl);
      int code = 0;
      {
        VxTree_800::EnvironmentSettings env;
        SortJob job = MakeJob(dir, &env, 5, 100 * kRecordLength);
        try {
          job.Run();
          code = 2;  // the limit must make the sort fail
        } catch (const dqg_800::DqUtilsException& e) {
          if (std::string(e.what()) != "Write File error") code = 3;
        }
      }
      std::vector<std::string> entries = dir.Entries();
      if (entries.size() > 1 || (entries.size() == 1 && entries[0] != "input")) code = 4;
      if (entries.size() == 1 && ReadRecords(dir.Join("input")) != input) code = 5;
      std::fflush(nullptr);
      _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

}  // namespace
