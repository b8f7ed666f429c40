/*
 * Exercises file-backed record storage on real files in a scratch directory, checking the returned
 * data, the states and the names left on disk. A DqFile is filled between OpenWrite and Close,
 * read back through Peek, and sorted by an external merge that replaces its file. A DqBigFile
 * stages several DqVirtualView streams in one file; closing the last view splits it into one
 * output per view, which a DqFile can then adopt. The later tests repeat both paths with
 * host-provided storages and with opens or writes made to fail, and count what is left afterwards.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "cartree/environment.h"
#include "cartree/exceptions.h"
#include "cartree/temp_storage.h"
#include "foundation/scratch_dir.h"
#include "storage/balanced_merge_sort.h"
#include "storage/block_buffer.h"
#include "storage/dq_big_file.h"
#include "storage/dq_file.h"
#include "storage/dq_virtual_view.h"
#include "storage/host_storage.h"
#include "storage/observation.h"
#include "storage/run_files.h"
#include "storage/view_template.h"

using cartree_test::ScratchDir;
using dqg_800::BlockBuffer;
using dqg_800::DqBigFile;
using dqg_800::DqFile;
using dqg_800::DqVirtualView;
using dqg_800::Observation;
using dqg_800::ViewTemplate;

namespace {

// Searching backwards from position 0 can match at the start only, so this is a prefix test that
// does not scan the rest of the string.
bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.rfind(prefix, 0) == 0;
}

// Points temporary files at the test's own directory, so dir.Entries() shows exactly what the
// storage code created or left behind.
VxTree_800::EnvironmentSettings EnvIn(const ScratchDir& dir) {
  VxTree_800::EnvironmentSettings env;
  env.SetTempDirectory(dir.Path().c_str());
  return env;
}

// The target is derived from the id, so id 3 gives target 30, and the key goes into predictor 0,
// which ReadAll returns as the second half of each pair.
void Fill(Observation& o, double id, double key) {
  o.SetID(static_cast<int>(id));
  o.SetTarget(id * 10);
  o.SetPredictor(key, 0);
}

// Reads every record of a depot as (id, key) pairs.
std::vector<std::pair<double, double>> ReadAll(ObservationsDepot& depot, const ViewTemplate& t) {
  std::vector<std::pair<double, double>> out;
  Observation o(&t);
  // The checks here are EXPECT because googletest's fatal ASSERT macros cannot be used in a
  // function that returns a value. The loop below ends at the first nonzero Peek, so an empty
  // depot gives an empty vector.
  EXPECT_EQ(depot.OpenRead(), 0);
  while (depot.Peek(o) == 0) out.emplace_back(o.GetValues()[0], o.GetPredictor(0));
  EXPECT_EQ(depot.Close(), 0);
  return out;
}

TEST(DqFileTest, NewFileIsEmptyClosedAndRemovedWithTheDepot) {
  ScratchDir dir;
  // Three columns of one double each make the 24-byte record checked below. With 2, 1 the view
  // sorts by the key; the tests that pass -1, 0 have no sort column.
  const ViewTemplate t({-1, 0, 1}, 2, 1);
  {
    // The inner scope destroys the depot before the directory is looked at again.
    DqFile depot(&t, EnvIn(dir));
    const DqFile::State& s = depot.GetState();
    EXPECT_TRUE(s.fClosed);
    EXPECT_FALSE(s.fNew || s.fWriting || s.fReading);
    EXPECT_EQ(depot.GetRecordLength(), 24);
    std::vector<std::string> entries = dir.Entries();
    // Construction alone already creates the file. A fatal check is needed because entries[0] is
    // read next.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(StartsWith(entries[0], "dqf"));
    EXPECT_EQ(entries[0].substr(entries[0].size() - 4), ".tmp");
    EXPECT_TRUE(ReadAll(depot, t).empty());
  }
  EXPECT_TRUE(dir.Entries().empty());
}

TEST(DqFileTest, StatesAndRoundTrip) {
  ScratchDir dir;
  const ViewTemplate t({-1, 0, 1}, -1, 0);
  DqFile depot(&t, EnvIn(dir));
  Observation o(&t);
  EXPECT_EQ(depot.OpenWrite(), 0);
  EXPECT_TRUE(depot.GetState().fWriting);
  EXPECT_FALSE(depot.GetState().fClosed);
  EXPECT_EQ(depot.GetWriteMode(), 1);
  for (int i = 0; i < 5; ++i) {
    // Keys fall from 5 to 1 while ids rise, so a sort by key would reverse the records and show up
    // in the comparison after Sort.
    Fill(o, i, 5 - i);
    EXPECT_EQ(depot.Write(o), 0);
  }
  EXPECT_EQ(depot.Close(), 0);
  EXPECT_TRUE(depot.GetState().fClosed);
  EXPECT_FALSE(depot.GetState().fWriting);

  // Every read pass starts at the first record.
  const std::vector<std::pair<double, double>> expected = {{0, 5}, {1, 4}, {2, 3}, {3, 2}, {4, 1}};
  EXPECT_EQ(depot.OpenRead(), 0);
  EXPECT_TRUE(depot.GetState().fReading);
  EXPECT_EQ(depot.GetWriteMode(), 0);
  // Reads one record and closes in the middle of the data; the ReadAll calls that follow must
  // still begin at (0, 5).
  EXPECT_EQ(depot.Peek(o), 0);
  EXPECT_EQ(o.GetTarget(), 0.0);
  EXPECT_EQ(depot.Close(), 0);
  EXPECT_EQ(ReadAll(depot, t), expected);
  EXPECT_EQ(ReadAll(depot, t), expected);

  // Sorting a view without a sort column keeps the write order.
  EXPECT_EQ(depot.Sort(), 0);
  EXPECT_TRUE(depot.IsSorted());
  EXPECT_EQ(ReadAll(depot, t), expected);

  // An observation of another layout is refused rather than over-read.
  const ViewTemplate wide({-1, 0, 1, 2}, -1, 0);
  Observation other(&wide);
  EXPECT_EQ(depot.OpenWrite(), 0);
  // The wide layout has four columns, 32 bytes against the depot's 24, so the write must return -1
  // and store nothing.
  EXPECT_EQ(depot.Write(other), -1);
  EXPECT_EQ(depot.Close(), 0);
  // OpenWrite discarded the content.
  EXPECT_TRUE(ReadAll(depot, t).empty());
}

TEST(DqFileTest, CloneOfAFilledDepotIsEmpty) {
  ScratchDir dir;
  const ViewTemplate t({-1, 0, 1}, 2, 1);
  DqFile depot(&t, EnvIn(dir));
  Observation o(&t);
  depot.OpenWrite();
  Fill(o, 1, 1);
  depot.Write(o);
  depot.Close();
  // The caller owns the clone, hence the unique_ptr. It keeps the concrete type but has a file of
  // its own, so filling or deleting one depot does not touch the other.
  std::unique_ptr<ObservationsDepot> clone(depot.Clone());
  auto* file = dynamic_cast<DqFile*>(clone.get());
  ASSERT_NE(file, nullptr);
  EXPECT_NE(std::string(file->GetFileName()), depot.GetFileName());
  EXPECT_TRUE(file->GetState().fClosed);
  EXPECT_TRUE(ReadAll(*clone, t).empty());
  EXPECT_EQ(ReadAll(depot, t).size(), 1u);
  EXPECT_EQ(dir.Entries().size(), 2u);
}

TEST(DqFileTest, SortOrdersByTheKeyAndRenamesTheFile) {
  ScratchDir dir;
  const ViewTemplate t({-1, 0, 1}, 2, 1);
  VxTree_800::EnvironmentSettings env = EnvIn(dir);
  // 1 KB is 1024 bytes, and 1024 / 24 rounds down to 42 records, far below the 3000 written, so
  // the sort has to merge.
  env.SetSortMemoryKB(1);  // a heap of 42 records: many runs
  DqFile depot(&t, env);
  std::mt19937 rng(11);
  std::vector<std::pair<double, double>> written;
  Observation o(&t);
  depot.OpenWrite();
  for (int i = 0; i < 3000; ++i) {
    // Keys are multiples of 0.25 from 0 to 49.75, which doubles hold exactly. With 200 possible
    // values for 3000 records there are many ties.
    const double key = static_cast<double>(rng() % 200) / 4;
    Fill(o, i, key);
    depot.Write(o);
    written.emplace_back(i, key);
  }
  depot.Close();
  // Copied into a string because Sort changes the depot's file name, and the old one is needed for
  // the comparison.
  const std::string before = depot.GetFileName();
  EXPECT_EQ(depot.Sort(), 0);
  EXPECT_TRUE(depot.IsSorted());
  EXPECT_EQ(std::string(depot.GetFileName()), before + "out");
  // The unsorted input and the run files must be gone; the renamed output alone remains.
  EXPECT_EQ(dir.Entries().size(), 1u);

  std::vector<std::pair<double, double>> got = ReadAll(depot, t);
  ASSERT_EQ(got.size(), written.size());
  for (std::size_t i = 1; i < got.size(); ++i) ASSERT_LE(got[i - 1].second, got[i].second);
  // Ties may come out in any order, so key order is checked first. Pairs compare by id first and
  // ids are unique, so this sort restores the write order, and equality then proves that no record
  // was lost, repeated or altered.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, written);
}

TEST(DqFileTest, UnusableDirectoryThrowsOpenError) {
  ScratchDir dir;
  dir.WriteFile("plain", "x");
  VxTree_800::EnvironmentSettings env;
  // A path that runs through a regular file cannot be opened whatever the user's permissions, so
  // the failure also happens when the tests run as root.
  const std::string bad = dir.Join("plain/sub");
  env.SetTempDirectory(bad.c_str());
  const ViewTemplate t({-1, 0, 1}, 2, 1);
  try {
    DqFile depot(&t, env);
    FAIL() << "no exception";
  } catch (const CacheException& e) {
    EXPECT_STREQ(e.what(), "Error opening file");
  }
  EXPECT_EQ(dir.Entries(), std::vector<std::string>({"plain"}));
}

TEST(BlockBufferTest, AppendCases) {
  // The buffer takes 16-byte records, four at most. An append succeeds only for a positive whole
  // number of records that fits in the free space: with 3 held, 16 bytes fill it, while 32 would
  // need a fifth record and give -1.
  struct Case {
    int held;  // records already in the buffer
    int bytes;
    int expected;
  } cases[] = {
      {0, 16, 16}, {0, 64, 64}, {0, 80, -1}, {0, 0, -1},  {0, -16, -1},
      {0, 12, -1}, {2, 32, 32}, {3, 16, 16}, {3, 32, -1}, {4, 16, -1},
  };
  for (const Case& c : cases) {
    BlockBuffer buffer(16, 4);
    // The source has just 64 bytes, so the 80-byte case also needs Append to refuse before it
    // copies anything.
    std::vector<char> src(64, 'a');
    for (int i = 0; i < c.held; ++i) ASSERT_EQ(buffer.Append(src.data(), 16), 16);
    EXPECT_EQ(buffer.Append(src.data(), c.bytes), c.expected) << c.held << " " << c.bytes;
    // A refused append must leave the count as it was; there is no partial append. An accepted 32
    // bytes adds 32 / 16 = 2 records.
    EXPECT_EQ(buffer.GetCount(), c.held + (c.expected > 0 ? c.expected / 16 : 0));
  }
  // Two 8-byte records fill this buffer, and the stored bytes must be identical to the source.
  BlockBuffer buffer(8, 2);
  const double values[2] = {1.5, -2.5};
  buffer.Append(values, 16);
  EXPECT_TRUE(buffer.IsFull());
  EXPECT_EQ(std::memcmp(buffer.GetBytes(), values, 16), 0);
}

TEST(DqBigFileTest, BufferCapacityFollowsTheBudget) {
  // The capacity in records is the budget divided by the summed record lengths, rounded down, with
  // a minimum of 10. So 4801 / (24 + 24 + 24) gives 66, and 100 / 40 would give 2 but is raised to
  // 10.
  struct Case {
    int budget;
    std::vector<int> lengths;
    int capacity;
  } cases[] = {
      {4096000, {40}, 102400}, {100, {40}, 10},          {480, {24, 24}, 10},
      {4800, {24, 24}, 100},   {4801, {24, 24, 24}, 66},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    VxTree_800::EnvironmentSettings env = EnvIn(dir);
    std::vector<std::pair<int, int>> views;
    for (int len : c.lengths) views.emplace_back(len, 2);
    DqBigFile big(c.budget, views, &env);
    for (std::size_t k = 0; k < views.size(); ++k) {
      BlockBuffer* buffer = big.GetBuffer(static_cast<int>(k), c.lengths[k]);
      ASSERT_NE(buffer, nullptr);
      EXPECT_EQ(buffer->GetCapacity(), c.capacity) << c.budget;
      // A buffer is handed out only for the record length its slot was declared with; any other
      // length yields nullptr.
      EXPECT_EQ(big.GetBuffer(static_cast<int>(k), c.lengths[k] + 8), nullptr);
    }
    std::vector<std::string> entries = dir.Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(StartsWith(entries[0], "dqfBIG"));
  }
}

// Three views staged in one file with small buffers, written interleaved;
// closing the last one splits the staging file into one file per view, each
// in write order.
TEST(DqBigFileTest, DemultiplexesEveryViewInWriteOrder) {
  ScratchDir dir;
  VxTree_800::EnvironmentSettings env = EnvIn(dir);
  const ViewTemplate t({-1, 0, 1}, 2, 1);
  const int slots = 3;
  std::vector<std::vector<std::pair<double, double>>> written(slots);
  {
    DqBigFile big(24 * slots * 10, {{24, 2}, {24, 2}, {24, 2}}, &env);  // 10 records each
    std::vector<std::unique_ptr<DqVirtualView>> views;
    for (int k = 0; k < slots; ++k) {
      views.emplace_back(new DqVirtualView(&big, big.GetBuffer(k, 24), k));
      EXPECT_EQ(views.back()->OpenWrite(), 0);
    }
    std::mt19937 rng(3);
    Observation o(&t);
    // The first 37 records all go to slot 1, more than three of its 10-record buffers, before the
    // other slots hold anything. After that the slots alternate at random, so blocks of different
    // views end up mixed in the staging file.
    for (int i = 0; i < 400; ++i) {
      const int k = (i < 37) ? 1 : static_cast<int>(rng() % slots);  // slot 1 spans blocks first
      if (k == 2 && i > 200) continue;                               // slot 2 stops early
      Fill(o, i, static_cast<double>(rng() % 50));
      ASSERT_EQ(views[k]->Write(o), 0);
      written[k].emplace_back(i, o.GetPredictor(0));
    }
    // Closing in the order 2, 0, 1 shows that the split depends on the number of views still open
    // and not on the slot number.
    EXPECT_EQ(views[2]->Close(), 0);
    EXPECT_EQ(views[0]->Close(), 0);
    EXPECT_EQ(dir.Entries().size(), 1u);  // still only the staging file
    // The last close does the split: three output files appear and the staging file goes, although
    // big is still alive.
    EXPECT_EQ(views[1]->Close(), 0);
    EXPECT_EQ(big.GetTotal(),
              static_cast<int>(written[0].size() + written[1].size() + written[2].size()));
    std::vector<std::string> entries = dir.Entries();
    EXPECT_EQ(entries.size(), 3u);
    for (const std::string& e : entries) EXPECT_FALSE(StartsWith(e, "dqfBIG")) << e;

    // Slot 0 and 1 are taken and read through depots; slot 2 stays with the
    // staging file, which removes it.
    for (int k = 0; k < 2; ++k) {
      // Taking an output transfers it once, so a second call for the same slot returns nullptr.
      // The depot built on it below removes the file when it is destroyed at the end of the loop
      // turn.
      TempFileStorage* out = big.TakeOutput(k);
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(big.TakeOutput(k), nullptr);
      DqFile depot(&t, env, out, big.GetRecordCount(k));
      EXPECT_EQ(depot.GetRecordCount(), static_cast<std::int64_t>(written[k].size()));
      // A depot built on an existing output starts out closed but marked new, unlike a freshly
      // created one, whose fNew is false.
      EXPECT_TRUE(depot.GetState().fNew);
      EXPECT_TRUE(depot.GetState().fClosed);
      EXPECT_EQ(ReadAll(depot, t), written[k]) << k;
      if (k == 1) {
        depot.Sort();
        std::vector<std::pair<double, double>> got = ReadAll(depot, t);
        // Compares keys alone, since records with equal keys may come in any order.
        EXPECT_TRUE(std::is_sorted(got.begin(), got.end(), [](const auto& a, const auto& b) {
          return a.second < b.second;
        }));
        EXPECT_EQ(got.size(), written[k].size());
      }
    }
    // Two of the three outputs went with their depots, leaving the one of slot 2 until big is
    // destroyed.
    EXPECT_EQ(dir.Entries().size(), 1u);
  }
  EXPECT_TRUE(dir.Entries().empty());
}

TEST(DqBigFileTest, AnUnfinishedStagingFileIsRemoved) {
  ScratchDir dir;
  VxTree_800::EnvironmentSettings env = EnvIn(dir);
  const ViewTemplate t({-1, 0, 1}, 2, 1);
  {
    // 480 / (24 + 24) gives 10 records per buffer, so the 25 writes below fill slot 0's buffer
    // twice and leave 5 records pending at Close.
    DqBigFile big(480, {{24, 2}, {24, 2}}, &env);
    DqVirtualView view(&big, big.GetBuffer(0, 24), 0);
    Observation o(&t);
    // The observation is never filled because only its length matters here; the records are not
    // read back.
    for (int i = 0; i < 25; ++i) ASSERT_EQ(view.Write(o), 0);
    view.Close();  // slot 1 never finishes
    // Slot 1 is still open, so no split has happened and the one entry is the staging file.
    EXPECT_EQ(dir.Entries().size(), 1u);
  }
  EXPECT_TRUE(dir.Entries().empty());

  dir.WriteFile("plain", "x");
  VxTree_800::EnvironmentSettings bad;
  const std::string path = dir.Join("plain/sub");
  bad.SetTempDirectory(path.c_str());
  try {
    // The constructor reports an unusable directory with the same text as DqFile but as a
    // DqUtilsException, where DqFile throws a CacheException.
    DqBigFile big(480, {{24, 2}}, &bad);
    FAIL() << "no exception";
  } catch (const dqg_800::DqUtilsException& e) {
    EXPECT_STREQ(e.what(), "Error opening file");
  }
  EXPECT_EQ(dir.Entries(), std::vector<std::string>({"plain"}));
}

TEST(DqVirtualViewTest, ReadingOperationsAreRefused) {
  ScratchDir dir;
  VxTree_800::EnvironmentSettings env = EnvIn(dir);
  const ViewTemplate t({-1, 0, 1}, 2, 1);
  DqBigFile big(480, {{24, 2}}, &env);
  DqVirtualView view(&big, big.GetBuffer(0, 24), 0);
  Observation o(&t);
  // Returns the text of the CacheException, or an empty string if the operation went through, so
  // an operation that is not refused fails its comparison. Exceptions of other types pass on to
  // googletest.
  auto message = [](auto&& op) -> std::string {
    try {
      op();
    } catch (const CacheException& e) {
      return e.what();
    }
    return "";
  };
  EXPECT_EQ(message([&] { view.Clone(); }), "Clone operation not supported by DqVirtualView");
  EXPECT_EQ(message([&] { view.OpenRead(); }), "OpenRead operation not supported by DqVirtualView");
  EXPECT_EQ(message([&] { view.Peek(o); }), "Peek operation not supported by DqVirtualView");
  EXPECT_EQ(message([&] { view.Sort(); }), "Sort operation not supported by DqVirtualView");

  // A view without a buffer (another record length) cannot be written.
  DqVirtualView orphan(&big, nullptr, 0);
  EXPECT_EQ(orphan.OpenWrite(), -1);
  EXPECT_EQ(orphan.Write(o), -1);
  // A record of another length does not fit the buffer.
  const ViewTemplate wide({-1, 0, 1, 2}, 2, 1);
  Observation w(&wide);
  // 32 bytes are not a whole number of the buffer's 24-byte records, so the append is refused and
  // Write passes on the failure.
  EXPECT_EQ(view.Write(w), -1);
}

// Host storages: a storage and its duplicates reach the same file, each file
// stays where the library first named it, and the provider can fail the k-th
// open or write.
using cartree_test::HostStorageProvider;

// Fills a new depot with n records of keys (n - i) % 97 and sorts it.
std::vector<std::pair<double, double>> WriteAndSort(DqFile& depot, const ViewTemplate& t, int n,
                                                    bool* writeFailed) {
  Observation o(&t);
  std::vector<std::pair<double, double>> written;
  depot.OpenWrite();
  for (int i = 0; i < n; ++i) {
    // Keys fall in a sawtooth: for n = 2000 they start at 2000 % 97 = 60, reach 0 at i = 60 and
    // jump to 96 at i = 61. Falling keys keep the sorted runs short, so even a small n gives
    // several runs.
    Fill(o, i, (n - i) % 97);
    // The flag is set and never cleared, so the caller must start it at false. Writing goes on
    // after a refusal, and the refused record still enters the expected list, so the result is
    // meaningful only while the flag stays false.
    if (depot.Write(o) != 0) *writeFailed = true;
    written.emplace_back(i, (n - i) % 97);
  }
  depot.Close();
  depot.Sort();
  std::stable_sort(written.begin(), written.end(),
                   [](const auto& a, const auto& b) { return a.second < b.second; });
  return written;
}

// Both lists come by value because they are re-sorted here. Keys are compared position by
// position, then the pairs as a set with repeats, which leaves the order of equal keys open. A
// fatal check returns from this helper only, not from the test that called it.
void ExpectSameSorted(std::vector<std::pair<double, double>> got,
                      std::vector<std::pair<double, double>> expected) {
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i].second, expected[i].second) << i;
  std::sort(got.begin(), got.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(got, expected);
}

TEST(DqFileTest, SortThroughHostStorages) {
  ScratchDir dir;
  // Declared before the environment and the depot, so it is destroyed after them and stays valid
  // while they hold a pointer to it or to its storages.
  HostStorageProvider provider;
  VxTree_800::EnvironmentSettings env = EnvIn(dir);
  env.SetStorageProvider(&provider);
  env.SetSortMemoryKB(1);
  const ViewTemplate t({-1, 0, 1}, 2, 1);
  {
    DqFile depot(&t, env);
    bool writeFailed = false;
    const auto expected = WriteAndSort(depot, t, 2000, &writeFailed);
    EXPECT_FALSE(writeFailed);
    ExpectSameSorted(ReadAll(depot, t), expected);
    // The depot, the input's duplicate and the run files all came from the
    // provider.
    EXPECT_GE(provider.Plan().made, 5);
  }
  // The depot is gone at this point, so each storage the provider made must have been released,
  // including those used during the sort.
  EXPECT_EQ(provider.Plan().live, 0);
}

// Every open and every write of a host storage is failed in turn: each
// failure must surface as a refused write or a data-layer exception, and no
// storage may outlive the depot.
TEST(DqFileTest, EveryHostStorageFailureIsReported) {
  const ViewTemplate t({-1, 0, 1}, 2, 1);
  for (int kind = 0; kind < 2; ++kind) {
    // The loop has no fixed end because the number of calls is not known beforehand. If a clean
    // run makes 12 opens, k = 1 to 12 must each report a failure, and k = 13 runs through with 12
    // calls and stops the loop.
    for (int k = 1;; ++k) {
      SCOPED_TRACE((kind == 0 ? "open " : "write ") + std::to_string(k));
      // Directory, provider and environment are new in each turn, so the k-th call is counted from
      // the start of that turn.
      ScratchDir dir;
      HostStorageProvider provider;
      VxTree_800::EnvironmentSettings env = EnvIn(dir);
      env.SetStorageProvider(&provider);
      env.SetSortMemoryKB(1);
      (kind == 0 ? provider.Plan().failOpen : provider.Plan().failWrite) = k;
      bool failed = false;
      try {
        DqFile depot(&t, env);
        bool writeFailed = false;
        const auto expected = WriteAndSort(depot, t, 150, &writeFailed);
        // After a refused write the expected list no longer describes the depot, so the content is
        // compared only when every write was accepted.
        if (writeFailed) {
          failed = true;
        } else {
          ExpectSameSorted(ReadAll(depot, t), expected);
        }
      } catch (const CacheException&) {
        failed = true;
      } catch (const dqg_800::DqUtilsException&) {
        failed = true;
      }
      // Leaving the try block has destroyed the depot, on the normal path and by unwinding alike,
      // so a storage still live here was leaked.
      EXPECT_EQ(provider.Plan().live, 0);
      const int calls = kind == 0 ? provider.Plan().opens : provider.Plan().writes;
      if (!failed) {
        EXPECT_LT(calls, k);  // only a call that never happened may go unreported
        break;
      }
      // Stops the otherwise endless loop if failures keep being reported with no end in sight.
      ASSERT_LT(k, 100000);
    }
  }
}

// The library's own files, with the process allowed k more open files than
// it holds: wherever an open fails, the sort reports it and, once the depot
// is gone, nothing is left in the directory.
TEST(DqFileTest, FailedOpensDuringSortLeaveNothingBehind) {
  const ViewTemplate t({-1, 0, 1}, 2, 1);
  for (int k = 0; k <= 6; ++k) {
    SCOPED_TRACE(k);
    ScratchDir dir;
    // The descriptor limit applies to a whole process, so the sort runs in a child and the test
    // runner keeps its own limit.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The exit code carries the result to the parent: 0 is success, 2 a sort that succeeded with
      // too few descriptors, 3 an unexpected message, 4 another exception type and 5 files left
      // behind, which replaces an earlier code.
      int code = 0;
      {
        VxTree_800::EnvironmentSettings env = EnvIn(dir);
        env.SetSortMemoryKB(1);
        DqFile depot(&t, env);
        Observation o(&t);
        depot.OpenWrite();
        for (int i = 0; i < 500; ++i) {
          Fill(o, i, i % 7);
          depot.Write(o);
        }
        depot.Close();
        {
          // Sanitizer runtimes read process maps on their first type check;
          // let that happen while descriptors are still free.
          RunFiles files(&env);
          BalancedMergeSort warmUp(5, 10, 1, &files);
          try {
            throw dqg_800::DqUtilsException("");
          } catch (const dqg_800::DqUtilsException& e) {
            (void)e.what();
          }
        }
        // POSIX open returns the lowest free descriptor number, so opening and closing a file
        // finds where the next ones will be placed.
        const int lowest = open("/dev/null", O_RDONLY);  // the lowest free descriptor
        close(lowest);
        rlimit saved{};
        getrlimit(RLIMIT_NOFILE, &saved);
        rlimit rl = saved;
        // The limit is one above the highest descriptor allowed. If the lowest free one is 3 and k
        // is 2, the limit of 5 permits descriptors 3 and 4, provided no higher ones are taken.
        rl.rlim_cur = static_cast<rlim_t>(lowest + k);
        setrlimit(RLIMIT_NOFILE, &rl);
        try {
          depot.Sort();
          if (k < 5) code = 2;  // input and four run files are open at once
        } catch (const dqg_800::DqUtilsException& e) {
          if (std::string(e.what()).rfind("FileOpenError : ", 0) != 0) code = 3;
        } catch (...) {
          code = 4;
        }
        // Restored before the depot is destroyed and the directory is listed, because listing it
        // needs a free descriptor.
        setrlimit(RLIMIT_NOFILE, &saved);
      }
      if (!dir.Entries().empty()) code = 5;
      // Ends the child without running destructors or exit handlers, so its copy of dir is not
      // destroyed and it does not go on as a second test runner.
      _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // False if the child was killed by a signal, so a crash is not mistaken for an exit code.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

// Writes 3 staged views, closes them and reads every output back through a
// DqFile; returns the (id, key) pairs per view. Failures propagate.
std::vector<std::vector<std::pair<double, double>>> StageAndRead(
    VxTree_800::EnvironmentSettings& env, const ViewTemplate& t, bool* writeFailed) {
  std::vector<std::vector<std::pair<double, double>>> got(3);
  DqBigFile big(24 * 30, {{24, 2}, {24, 2}, {24, 2}}, &env);
  std::vector<std::unique_ptr<DqVirtualView>> views;
  for (int k = 0; k < 3; ++k) views.emplace_back(new DqVirtualView(&big, big.GetBuffer(k, 24), k));
  Observation o(&t);
  // Records are dealt in turn, so view k gets the ids 3j + k, 30 in each view. The budget of 720
  // bytes over 72 gives 10-record buffers, so each view fills its buffer three times.
  for (int i = 0; i < 90; ++i) {
    Fill(o, i, i % 4);
    if (views[i % 3]->Write(o) != 0) *writeFailed = true;
  }
  for (auto& view : views) view->Close();
  for (int k = 0; k < 3; ++k) {
    TempFileStorage* out = big.TakeOutput(k);
    // An output that is not available leaves got[k] empty, which the caller's size check would
    // notice.
    if (out == nullptr) continue;
    DqFile depot(&t, env, out, big.GetRecordCount(k));
    got[k] = ReadAll(depot, t);
  }
  return got;
}

TEST(DqBigFileTest, HostStoragesKeepTheirFilesAndFailuresAreReported) {
  const ViewTemplate t({-1, 0, 1}, 2, 1);
  {
    ScratchDir dir;
    HostStorageProvider provider;
    VxTree_800::EnvironmentSettings env = EnvIn(dir);
    env.SetStorageProvider(&provider);
    bool writeFailed = false;
    const auto got = StageAndRead(env, t, &writeFailed);
    EXPECT_FALSE(writeFailed);
    for (int k = 0; k < 3; ++k) {
      ASSERT_EQ(got[k].size(), 30u);
      // Order and slot are checked together through the id: the record at j = 2 of view 1 must be
      // 3 * 2 + 1 = 7.
      for (int j = 0; j < 30; ++j) EXPECT_EQ(got[k][j].first, 3 * j + k);
    }
    // The host owns its files: the staging file is not removed by name.
    bool staging = false;
    for (const std::string& e : dir.Entries()) staging = staging || StartsWith(e, "dqfBIG");
    EXPECT_TRUE(staging);
  }
  for (int kind = 0; kind < 2; ++kind) {
    for (int k = 1;; ++k) {
      SCOPED_TRACE((kind == 0 ? "open " : "write ") + std::to_string(k));
      ScratchDir dir;
      HostStorageProvider provider;
      VxTree_800::EnvironmentSettings env = EnvIn(dir);
      env.SetStorageProvider(&provider);
      (kind == 0 ? provider.Plan().failOpen : provider.Plan().failWrite) = k;
      bool failed = false;
      try {
        bool writeFailed = false;
        // The returned records are dropped; this loop asks only whether the injected failure is
        // reported, by the flag or by an exception.
        StageAndRead(env, t, &writeFailed);
        failed = writeFailed;
      } catch (const CacheException&) {
        failed = true;
      } catch (const dqg_800::DqUtilsException&) {
        failed = true;
      }
      // Only the registry's duplicates, which the environment owns, remain.
      EXPECT_EQ(provider.Plan().live, env.GetStorageCount());
      if (!failed) {
        // A run without a reported failure is accepted only if it made fewer than k calls, so the
        // k-th never took place.
        EXPECT_LT(kind == 0 ? provider.Plan().opens : provider.Plan().writes, k);
        break;
      }
      ASSERT_LT(k, 10000);
    }
  }
}

}  // namespace
