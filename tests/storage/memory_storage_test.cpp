// Storages in memory and the depots on them: what is written is read back
// wherever the storage spills, a sort in memory orders records (ties
// included) exactly as the sort on files does, the budget gets every byte
// back, and a spill that fails is reported and leaves no file.
#include "storage/memory_storage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cartree/environment.h"
#include "cartree/exceptions.h"
#include "foundation/environment_settings.h"
#include "foundation/scratch_dir.h"
#include "storage/dq_file.h"
#include "storage/host_storage.h"
#include "storage/observation.h"
#include "storage/view_template.h"

using cartree_test::ScratchDir;
using dqg_800::DqFile;
using dqg_800::MemoryStorage;
using dqg_800::Observation;
using dqg_800::ViewTemplate;

namespace {

VxTree_800::EnvironmentSettings EnvIn(const ScratchDir& dir, std::int64_t budget) {
  VxTree_800::EnvironmentSettings env;
  env.SetTempDirectory(dir.Path().c_str());
  env.SetMemoryBudget(budget);
  return env;
}

VxTree_800::MemoryBudget* BudgetOf(const VxTree_800::EnvironmentSettings& env) {
  return VxTree_800::EnvironmentAccess::GetMemoryBudget(env);
}

// Random writes of whole records and of odd pieces, read back in random
// pieces, with seeks; for a budget that refuses the first piece, one that
// runs out on the way and one that holds everything.
TEST(MemoryStorage, ReadsBackWhatWasWrittenWhereverItSpills) {
  struct Case {
    std::int64_t budget;
    bool spills;
  };
  for (const Case c : {Case{1, true}, Case{20000, true}, Case{1 << 24, false}}) {
    SCOPED_TRACE(c.budget);
    ScratchDir dir;
    VxTree_800::EnvironmentSettings env = EnvIn(dir, c.budget);
    std::mt19937 rng(static_cast<unsigned>(c.budget));
    std::string written;
    {
      MemoryStorage storage(&env, BudgetOf(env), 24, "dqf", "tmp");
      ASSERT_TRUE(storage.Open("", 1, 1));
      while (written.size() < 60000) {
        std::string piece(1 + rng() % 3000, '\0');
        for (char& ch : piece) ch = static_cast<char>(rng());
        if (rng() % 2 == 0) {
          const std::size_t records = piece.size() / 24 + 1;
          piece.resize(records * 24);
          for (std::size_t k = 0; k < records; ++k) {
            ASSERT_TRUE(storage.Put(piece.data() + k * 24));
          }
        } else {
          ASSERT_EQ(storage.Write(piece.data(), static_cast<std::int32_t>(piece.size())),
                    static_cast<std::int32_t>(piece.size()));
        }
        written += piece;
      }
      ASSERT_TRUE(storage.Close());
      EXPECT_EQ(storage.IsSpilled(), c.spills);
      EXPECT_FALSE(storage.HasFailed());
      EXPECT_EQ(dir.Entries().size(), c.spills ? 1u : 0u);
      EXPECT_LE(env.GetMemoryInUse(), c.budget);

      ASSERT_TRUE(storage.Open("", 0, 1));
      std::string read;
      std::vector<char> buffer(4000);
      for (;;) {
        const std::int32_t got =
            storage.Read(buffer.data(), 1 + static_cast<std::int32_t>(rng() % 3999));
        if (got <= 0) break;
        read.append(buffer.data(), static_cast<std::size_t>(got));
      }
      EXPECT_TRUE(read == written);
      for (std::int64_t at : {std::int64_t{0}, std::int64_t{4095}, std::int64_t{4096},
                              std::int64_t{31111}, static_cast<std::int64_t>(written.size())}) {
        ASSERT_TRUE(storage.Seek(at)) << at;
        const std::int32_t got = storage.Read(buffer.data(), 100);
        EXPECT_EQ(std::string(buffer.data(), static_cast<std::size_t>(got)),
                  written.substr(static_cast<std::size_t>(at), 100))
            << at;
      }
      // Past the end: refused in memory (a file may seek there).
      if (!c.spills) {
        EXPECT_FALSE(storage.Seek(static_cast<std::int64_t>(written.size()) + 1));
      }
      storage.Close();
    }
    EXPECT_TRUE(dir.Entries().empty());
    EXPECT_EQ(env.GetMemoryInUse(), 0);
  }
}

// Storages written while others are given back, through pieces of the
// largest size that are used again: each reads back what it was written,
// none sees another's bytes, and one that outgrows the budget spills whole.
TEST(MemoryStorage, PiecesGivenBackServeTheNextStoragesIntact) {
  ScratchDir dir;
  const std::int64_t budget = std::int64_t{6} << 20;
  VxTree_800::EnvironmentSettings env = EnvIn(dir, budget);
  std::mt19937 rng(7);
  const auto fill = [&rng](MemoryStorage& storage, std::size_t records) {
    std::string written(records * 24, '\0');
    for (char& ch : written) ch = static_cast<char>(rng());
    EXPECT_TRUE(storage.Open("", 1, 1));
    for (std::size_t k = 0; k < records; ++k) EXPECT_TRUE(storage.Put(written.data() + k * 24));
    EXPECT_TRUE(storage.Close());
    return written;
  };
  const auto readBack = [](MemoryStorage& storage) {
    std::string read;
    EXPECT_TRUE(storage.Open("", 0, 1));
    // In place while in memory; a spilled storage is read from its file.
    std::int32_t count = 0;
    while (const char* records = storage.NextRecords(count)) {
      read.append(records, static_cast<std::size_t>(count) * 24);
    }
    std::vector<char> buffer(5000);
    for (std::int32_t got; (got = storage.Read(buffer.data(), 5000)) > 0;) {
      read.append(buffer.data(), static_cast<std::size_t>(got));
    }
    storage.Close();
    return read;
  };
  {
    auto a = std::make_unique<MemoryStorage>(&env, BudgetOf(env), 24, "dqf", "tmp");
    MemoryStorage b(&env, BudgetOf(env), 24, "dqf", "tmp");
    const std::string inA = fill(*a, 170000);
    const std::string inB = fill(b, 60000);
    EXPECT_TRUE(readBack(*a) == inA);
    a.reset();
    MemoryStorage c(&env, BudgetOf(env), 24, "dqf", "tmp");
    const std::string inC = fill(c, 170000);
    EXPECT_FALSE(c.IsSpilled());
    EXPECT_LE(env.GetMemoryInUse(), budget);
    // Rewritten: its old pieces go back and serve the new content.
    const std::string inC2 = fill(c, 150000);
    MemoryStorage d(&env, BudgetOf(env), 24, "dqf", "tmp");
    const std::string inD = fill(d, 200000);
    EXPECT_TRUE(d.IsSpilled());
    EXPECT_FALSE(d.HasFailed());
    EXPECT_LE(env.GetMemoryInUse(), budget);
    EXPECT_TRUE(readBack(b) == inB);
    EXPECT_TRUE(readBack(c) == inC2);
    EXPECT_TRUE(readBack(d) == inD);
  }
  EXPECT_TRUE(dir.Entries().empty());
  EXPECT_EQ(env.GetMemoryInUse(), 0);
}

// Records read in place come back whole, also the ones that odd writes left
// straddling two pieces.
TEST(MemoryStorage, RecordsReadInPlaceAreWholeAcrossPieces) {
  ScratchDir dir;
  VxTree_800::EnvironmentSettings env = EnvIn(dir, 1 << 24);
  MemoryStorage storage(&env, BudgetOf(env), 24, "dqf", "tmp");
  ASSERT_TRUE(storage.Open("", 1, 1));
  std::vector<double> values(3 * 1000);
  for (std::size_t k = 0; k < values.size(); ++k) values[k] = static_cast<double>(k);
  // 7 bytes, then the rest: every record after the first straddles the
  // pieces' ends somewhere.
  const char* bytes = reinterpret_cast<const char*>(values.data());
  const auto total = static_cast<std::int32_t>(values.size() * sizeof(double));
  ASSERT_EQ(storage.Write(bytes, 7), 7);
  ASSERT_EQ(storage.Write(bytes + 7, total - 7), total - 7);
  ASSERT_TRUE(storage.Open("", 0, 1));
  std::vector<double> read;
  std::int32_t count = 0;
  while (const char* records = storage.NextRecords(count)) {
    ASSERT_GE(count, 1);
    for (std::int32_t r = 0; r < count * 3; ++r) {
      double x;
      std::memcpy(&x, records + r * 8, 8);
      read.push_back(x);
    }
  }
  EXPECT_EQ(read, values);
}

void Fill(Observation& o, int id, double key) {
  o.SetID(id);
  o.SetTarget(id * 0.5);
  o.SetPredictor(key, 0);
}

// The records of a depot, as bytes, in order.
std::string Bytes(DqFile& depot) {
  std::string out;
  depot.OpenRead();
  while (const char* record = depot.NextRecord()) out.append(record, 24);
  depot.Close();
  return out;
}

// Many ties, missing values and NaN: the order of equal keys is the sort's
// own, and a sort in memory must give exactly the file sort's, with a heap of
// a few records (many runs, several merge phases) or one that holds all, and
// run files that spill part of the way. The largest depot fills pieces of
// the largest size, which go back to be used again by the run files of the
// same sort and the next depots (a budget of 3 MB spills some of them).
TEST(MemoryDepot, SortsInMemoryExactlyAsOnFiles) {
  const ViewTemplate t({-1, 0, 1}, 2, 1);
  for (int n : {0, 1, 7, 300, 5000, 120000}) {
    for (int sortKB : {1, 400}) {
      std::mt19937 rng(static_cast<unsigned>(n * 31 + sortKB));
      std::vector<double> keys;
      for (int i = 0; i < n; ++i) {
        const unsigned r = rng() % 23;
        keys.push_back(r == 0 ? -1.7976931348623157e308
                              : (r == 1 ? std::nan("") : static_cast<double>(r % 6)));
      }
      std::string expected;
      for (std::int64_t budget :
           {std::int64_t{0}, std::int64_t{30000}, std::int64_t{3} << 20, std::int64_t{1} << 26}) {
        SCOPED_TRACE(std::to_string(n) + " records, sort memory " + std::to_string(sortKB) +
                     " KB, budget " + std::to_string(budget));
        ScratchDir dir;
        VxTree_800::EnvironmentSettings env = EnvIn(dir, budget);
        env.SetSortMemoryKB(sortKB);
        {
          DqFile depot(&t, env);
          Observation o(&t);
          depot.OpenWrite();
          for (int i = 0; i < n; ++i) {
            Fill(o, i, keys[static_cast<std::size_t>(i)]);
            ASSERT_EQ(depot.Write(o), 0);
          }
          ASSERT_EQ(depot.Close(), 0);
          if (budget > 0 && n == 5000) {
            EXPECT_EQ(depot.IsInMemory(), budget > 30000);
          }
          ASSERT_EQ(depot.Sort(), 0);
          const std::string sorted = Bytes(depot);
          ASSERT_EQ(sorted.size(), static_cast<std::size_t>(n) * 24);
          if (budget == 0) {
            expected = sorted;
          } else {
            EXPECT_TRUE(sorted == expected);
          }
          EXPECT_LE(env.GetMemoryInUse(), budget);
          // A child of the depot is empty and in memory again.
          std::unique_ptr<ObservationsDepot> child(depot.Clone());
          EXPECT_EQ(dynamic_cast<DqFile&>(*child).IsInMemory(), budget > 0);
        }
        EXPECT_TRUE(dir.Entries().empty());
        EXPECT_EQ(env.GetMemoryInUse(), 0);
      }
    }
  }
}

// A budget that runs out where the spilled file cannot be made or written
// (a host storage failing at its first open or write): the depot reports the
// lost records, and nothing is left behind.
TEST(MemoryDepot, ASpillThatFailsIsReportedAndLeavesNothing) {
  const ViewTemplate t({-1, 0, 1}, 2, 1);
  for (bool failOpen : {true, false}) {
    SCOPED_TRACE(failOpen ? "open fails" : "write fails");
    ScratchDir store;
    cartree_test::HostStorageProvider provider(store.Path());
    if (failOpen) {
      provider.Plan().failOpen = 1;
    } else {
      provider.Plan().failWrite = 1;
    }
    VxTree_800::EnvironmentSettings env;
    env.SetStorageProvider(&provider);
    env.SetMemoryBudget(10000);
    {
      DqFile depot(&t, env);
      // Nothing is made while the budget holds.
      EXPECT_EQ(provider.Plan().made, 0);
      Observation o(&t);
      depot.OpenWrite();
      bool failed = false;
      for (int i = 0; i < 2000 && !failed; ++i) {
        Fill(o, i, i % 7);
        failed = depot.Write(o) != 0;
      }
      failed = depot.Close() != 0 || failed;
      EXPECT_TRUE(failed);
      EXPECT_GT(provider.Plan().made, 0);
    }
    EXPECT_EQ(provider.Plan().live, 0);
    EXPECT_EQ(provider.Plan().files, 0);
    EXPECT_EQ(env.GetMemoryInUse(), 0);
  }
}

// Copies of the settings share one pool; setting a budget again starts a
// new one, and 0 is none.
TEST(MemoryBudgetSettings, CopiesShareThePoolAndZeroIsNone) {
  VxTree_800::EnvironmentSettings env;
  EXPECT_EQ(env.GetMemoryBudget(), 0);
  EXPECT_EQ(BudgetOf(env), nullptr);
  env.SetMemoryBudget(5000);
  VxTree_800::EnvironmentSettings copy(env);
  VxTree_800::EnvironmentSettings assigned;
  assigned = env;
  EXPECT_EQ(BudgetOf(copy), BudgetOf(env));
  EXPECT_EQ(BudgetOf(assigned), BudgetOf(env));
  ASSERT_TRUE(BudgetOf(copy)->Reserve(4000));
  EXPECT_EQ(env.GetMemoryInUse(), 4000);
  EXPECT_FALSE(BudgetOf(env)->Reserve(1001));
  EXPECT_TRUE(BudgetOf(env)->Reserve(1000));
  BudgetOf(env)->Release(5000);
  EXPECT_EQ(copy.GetMemoryInUse(), 0);
  EXPECT_EQ(copy.GetMemoryPeak(), 5000);
  copy.SetMemoryBudget(7000);
  EXPECT_NE(BudgetOf(copy), BudgetOf(env));
  EXPECT_EQ(copy.GetMemoryBudget(), 7000);
  EXPECT_EQ(env.GetMemoryBudget(), 5000);
  copy.SetMemoryBudget(-3);
  EXPECT_EQ(copy.GetMemoryBudget(), 0);
  EXPECT_EQ(BudgetOf(copy), nullptr);
}

}  // namespace
