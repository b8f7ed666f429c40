#include "storage/storage_buffer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "cartree/environment.h"
#include "cartree/exceptions.h"
#include "cartree/missing.h"
#include "cartree/temp_storage.h"
#include "foundation/scratch_dir.h"
#include "storage/dq_file.h"
#include "storage/external_sort.h"
#include "storage/observation.h"
#include "storage/view_template.h"

namespace dqg_800 {
namespace {

using cartree_test::ScratchDir;

// A storage over a byte string that records the size of every call, hands
// back at most `piece` bytes per read and fails its k-th write by writing
// half of it.
class ScriptedStorage : public TempFileStorage {
 public:
  std::int32_t Read(void* buffer, std::int32_t n) override {
    const std::int32_t left = static_cast<std::int32_t>(fBytes.size()) - fReadAt;
    const std::int32_t got = std::min({n, left, fPiece});
    if (got <= 0) return 0;
    std::memcpy(buffer, fBytes.data() + fReadAt, static_cast<std::size_t>(got));
    fReadAt += got;
    fReads.push_back(n);
    return got;
  }
  std::int32_t Write(const void* buffer, std::int32_t n) override {
    fWrites.push_back(n);
    const std::int32_t put = static_cast<int>(fWrites.size()) == fFailWrite ? n / 2 : n;
    const char* bytes = static_cast<const char*>(buffer);
    fBytes.insert(fBytes.end(), bytes, bytes + put);
    return put;
  }

  std::string fBytes;
  std::int32_t fReadAt = 0;
  std::int32_t fPiece = std::numeric_limits<std::int32_t>::max();
  int fFailWrite = 0;
  std::vector<std::int32_t> fWrites;
  std::vector<std::int32_t> fReads;
};

constexpr int kLength = 24;

std::vector<char> RecordOf(int i) {
  std::vector<char> r(kLength);
  for (int b = 0; b < kLength; ++b) r[static_cast<std::size_t>(b)] = static_cast<char>(i * 7 + b);
  return r;
}

// Blocks of 100 bytes hold four 24-byte records: the storage sees one write
// per four records and the rest at the flush, and the records come back in
// order.
TEST(StorageBufferTest, WritesWholeBlocksAndReadsThemBack) {
  struct Case {
    int records;
    std::vector<std::int32_t> writes;
  } cases[] = {
      {0, {}}, {1, {24}}, {3, {72}}, {4, {96}}, {5, {96, 24}}, {8, {96, 96}}, {9, {96, 96, 24}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.records);
    ScriptedStorage storage;
    StorageBuffer buffer(kLength, 100);
    EXPECT_EQ(buffer.GetCapacity(), 96);
    buffer.Reset(StorageBuffer::kWrite);
    for (int i = 0; i < c.records; ++i) ASSERT_TRUE(buffer.Put(&storage, RecordOf(i).data()));
    EXPECT_TRUE(buffer.Flush(&storage));
    EXPECT_TRUE(buffer.Flush(&storage));  // nothing pending any more
    EXPECT_EQ(storage.fWrites, c.writes);

    buffer.Reset(StorageBuffer::kRead);
    for (int i = 0; i < c.records; ++i) {
      const char* r = buffer.Next(&storage);
      ASSERT_NE(r, nullptr) << i;
      EXPECT_EQ(std::vector<char>(r, r + kLength), RecordOf(i)) << i;
    }
    EXPECT_EQ(buffer.Next(&storage), nullptr);
    for (std::int32_t asked : storage.fReads) EXPECT_EQ(asked, 96);
  }
}

// A storage that hands back 50 bytes at a time splits records across reads;
// the pieces are joined. One that hands back less than a record is asked
// again until the record is whole: only a read that returns nothing ends
// the data.
TEST(StorageBufferTest, RecordsSplitAcrossReadsAreJoined) {
  ScriptedStorage storage;
  for (int i = 0; i < 10; ++i) {
    const std::vector<char> r = RecordOf(i);
    storage.fBytes.append(r.begin(), r.end());
  }
  storage.fBytes.append("tail", 4);  // a piece of a record at the end
  storage.fPiece = 50;
  StorageBuffer buffer(kLength, 100);
  buffer.Reset(StorageBuffer::kRead);
  // A record area larger than the record: Get fills exactly one record of it.
  std::vector<char> area(256, 'x');
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(buffer.Get(&storage, area.data())) << i;
    EXPECT_EQ(std::vector<char>(area.begin(), area.begin() + kLength), RecordOf(i)) << i;
    EXPECT_EQ(std::count(area.begin() + kLength, area.end(), 'x'), 256 - kLength) << i;
  }
  EXPECT_FALSE(buffer.Get(&storage, area.data()));
  EXPECT_FALSE(buffer.Get(&storage, area.data()));

  storage.fReadAt = 0;
  storage.fPiece = 7;
  buffer.Reset(StorageBuffer::kRead);
  for (int i = 0; i < 10; ++i) {
    const char* r = buffer.Next(&storage);
    ASSERT_NE(r, nullptr) << i;
    EXPECT_EQ(std::vector<char>(r, r + kLength), RecordOf(i)) << i;
  }
  EXPECT_EQ(buffer.Next(&storage), nullptr);
  EXPECT_EQ(buffer.GetDelivered(), 10);
}

// The k-th block write fails: the Put that fills that block is refused, so
// is every later one, and the flush keeps reporting the loss until the file
// is opened afresh. A failure of the last, partial block shows only at the
// flush.
TEST(StorageBufferTest, AFailedBlockWriteSticksUntilReset) {
  struct Case {
    int failWrite;
    int firstRefused;  // -1: every Put accepted
  } cases[] = {{1, 3}, {2, 7}, {3, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failWrite);
    ScriptedStorage storage;
    storage.fFailWrite = c.failWrite;
    StorageBuffer buffer(kLength, 100);
    buffer.Reset(StorageBuffer::kWrite);
    int firstRefused = -1;
    for (int i = 0; i < 10; ++i) {
      const bool put = buffer.Put(&storage, RecordOf(i).data());
      if (!put && firstRefused < 0) firstRefused = i;
      if (firstRefused >= 0) {
        EXPECT_FALSE(put) << i;
      }
    }
    EXPECT_EQ(firstRefused, c.firstRefused);
    EXPECT_FALSE(buffer.Flush(&storage));
    EXPECT_FALSE(buffer.Flush(&storage));
    EXPECT_TRUE(buffer.HasFailed());
    EXPECT_EQ(static_cast<int>(storage.fWrites.size()), c.failWrite);

    buffer.Reset(StorageBuffer::kWrite);
    EXPECT_TRUE(buffer.Put(&storage, RecordOf(0).data()));
    EXPECT_TRUE(buffer.Flush(&storage));
  }
}

TEST(StorageBufferTest, EachModeRefusesTheOtherDirection) {
  ScriptedStorage storage;
  StorageBuffer buffer(kLength, 100);
  EXPECT_FALSE(buffer.Put(&storage, RecordOf(0).data()));
  EXPECT_EQ(buffer.Next(&storage), nullptr);

  buffer.Reset(StorageBuffer::kWrite);
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(buffer.Put(&storage, RecordOf(i).data()));
  EXPECT_EQ(buffer.Next(&storage), nullptr);  // pending records are not handed out
  EXPECT_TRUE(buffer.Flush(&storage));
  EXPECT_EQ(storage.fWrites, std::vector<std::int32_t>({48}));

  buffer.Reset(StorageBuffer::kRead);
  EXPECT_FALSE(buffer.Put(&storage, RecordOf(2).data()));
  ASSERT_NE(buffer.Next(&storage), nullptr);
  buffer.Release();
  EXPECT_EQ(buffer.Next(&storage), nullptr);
  EXPECT_EQ(storage.fWrites.size(), 1u);
}

// A host's storage keeps one call per record, so that its k-th failure
// concerns the k-th record.
TEST(StorageBufferTest, HostStoragesGetOneRecordPerCall) {
  EXPECT_EQ(StorageBuffer::BytesFor(40, true), 40);
  ScriptedStorage storage;
  StorageBuffer buffer(40, StorageBuffer::BytesFor(40, true));
  buffer.Reset(StorageBuffer::kWrite);
  const std::vector<char> r(40, 'x');
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(buffer.Put(&storage, r.data()));
  EXPECT_EQ(storage.fWrites, std::vector<std::int32_t>({40, 40, 40}));
}

// The key images order every pair of keys as the sort's key order does,
// signed zeros, denormals, infinities, the missing code and NaNs included.
TEST(SortKeyImageTest, OrdersAsTheSortKeyOrder) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double keys[] = {tree_800::SystemMissing(),
                         -inf,
                         -1e300,
                         -1.5,
                         -std::numeric_limits<double>::denorm_min(),
                         -0.0,
                         0.0,
                         std::numeric_limits<double>::denorm_min(),
                         1e-300,
                         1.0,
                         1.0000000000000002,
                         std::numeric_limits<double>::max(),
                         inf,
                         nan,
                         -nan};
  for (double a : keys) {
    for (double b : keys) {
      EXPECT_EQ(SortKeyImage(a) < SortKeyImage(b), SortKeyBelow(a, b)) << a << " " << b;
    }
  }
}

VxTree_800::EnvironmentSettings EnvIn(const ScratchDir& dir) {
  VxTree_800::EnvironmentSettings env;
  env.SetTempDirectory(dir.Path().c_str());
  return env;
}

// Over more than one block: reopening starts again at the first record, and
// a read while writing neither succeeds nor disturbs what is pending.
TEST(DqFileBlocksTest, ReopenReadsFromTheStart) {
  ScratchDir dir;
  const ViewTemplate t({-1, 0, 1}, 2, 1);
  DqFile depot(&t, EnvIn(dir));
  Observation o(&t);
  const int n = 3 * StorageBuffer::kDefaultBytes / 24 + 5;
  ASSERT_EQ(depot.OpenWrite(), 0);
  for (int i = 0; i < n; ++i) {
    o.SetID(i);
    o.SetPredictor(i * 0.5, 0);
    ASSERT_EQ(depot.Write(o), 0);
    if (i == 10) {
      EXPECT_EQ(depot.Peek(o), -1);
    }
  }
  ASSERT_EQ(depot.Close(), 0);
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_EQ(depot.OpenRead(), 0);
    const int count = pass == 0 ? 7 : n;
    for (int i = 0; i < count; ++i) {
      ASSERT_EQ(depot.Peek(o), 0) << i;
      ASSERT_EQ(o.GetID(), i);
      ASSERT_EQ(o.GetPredictor(0), i * 0.5);
    }
    if (pass == 1) {
      EXPECT_EQ(depot.Peek(o), -1);
    }
  }
  EXPECT_EQ(depot.Close(), 0);
}

// The library's own file may not grow past a limit that falls inside the
// last, partial block: every Write is accepted, the loss shows at Close and
// keeps showing, the sort refuses the file, and nothing is left on disk.
TEST(DqFileBlocksTest, AWriteFailureAtCloseIsReported) {
  const ViewTemplate t({-1, 0, 1}, 2, 1);
  const int perBlock = StorageBuffer::kDefaultBytes / 24;
  const long limit = 24L * perBlock + 1000;
  ScratchDir dir;
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit rl{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    setrlimit(RLIMIT_FSIZE, &rl);
    int code = 0;
    {
      DqFile depot(&t, EnvIn(dir));
      Observation o(&t);
      depot.OpenWrite();
      for (int i = 0; i < perBlock + 100; ++i) {
        o.SetPredictor(-i, 0);
        if (depot.Write(o) != 0) code = 2;
      }
      if (depot.Close() != -1) code = 3;
      if (depot.Close() != -1) code = 4;
      try {
        depot.Sort();
        code = 5;
      } catch (const DqUtilsException& e) {
        if (std::string(e.what()) != "Write File error") code = 6;
      }
    }
    if (!dir.Entries().empty()) code = 7;
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace dqg_800
