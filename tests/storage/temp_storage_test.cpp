/*
 * Exercises temporary storages from the base class's defaults up to storages made by a host
 * provider. Bytes are written through one storage and checked by a route that shares little with
 * it: a plain stream, a reopened storage, or a duplicate. A storage on a file of its own is opened
 * with mode 1 to write, closed, then opened with mode 0 to read, while a view on a DqBigFile is
 * written without any Open and its output is taken after the views are closed. The provider's
 * FaultPlan supplies both the failures and the live counts that show whether storages were
 * released.
 */
#include "cartree/temp_storage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cartree/environment.h"
#include "foundation/scratch_dir.h"
#include "foundation/unique_name.h"
#include "storage/dq_big_file.h"
#include "storage/host_storage.h"
#include "storage/io_bin_virtual_file.h"
#include "storage/storage_factory.h"
#include "storage/vorn_temp_file_storage.h"

namespace dqg_800 {
namespace {

using cartree_test::HostStorageProvider;
using cartree_test::ScratchDir;
using VxTree_800::EnvironmentSettings;

// Goes round the storage under test, so a fault in its Read cannot hide one in its Write. A file
// that cannot be opened also gives an empty string, so an empty result alone does not prove that
// the file exists.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The base class can be used as it is, and its setters discard what they are given: the name stays
// "abc" and the index -1. Subclasses that override only some slots inherit these answers, so
// changing a default changes them too.
TEST(TempFileStorage, DefaultsOfEverySlot) {
  TempFileStorage s;
  char buf[4] = {};
  EXPECT_TRUE(s.Open("x", 1, 1));
  EXPECT_EQ(s.Read(buf, 4), 0);
  EXPECT_EQ(s.Write(buf, 4), 0);
  EXPECT_TRUE(s.Seek(10));
  EXPECT_TRUE(s.Close());
  s.Reserved6();
  EXPECT_STREQ(s.GetName(), "abc");
  s.SetName("other");
  EXPECT_STREQ(s.GetName(), "abc");
  EXPECT_EQ(s.GetIndex(), -1);
  s.SetIndex(3);
  EXPECT_EQ(s.GetIndex(), -1);
  EXPECT_EQ(s.Duplicate(), nullptr);
  EXPECT_EQ(s.Reserved12(), 0);
  EXPECT_TRUE(s.Reserved13());
  EXPECT_EQ(s.Reserved14(), 0);
  EXPECT_EQ(s.Reserved15(), 0);
}

TEST(VornTempFileStorage, WritesRecordsAndReadsThemBackInPieces) {
  ScratchDir dir;
  EnvironmentSettings env;
  VornTempFileStorage storage(&env);
  std::string name = dir.Join("records.tmp");
  const double records[3][2] = {{1.5, -2.0}, {3.25, 4.0}, {-0.5, 1e300}};
  ASSERT_TRUE(storage.Open(name.c_str(), 1, 1));
  // r is a reference to an array of two doubles, so sizeof gives the 16 bytes of a record and not
  // the size of a pointer.
  for (const auto& r : records) ASSERT_EQ(storage.Write(r, sizeof r), 16);
  ASSERT_TRUE(storage.Close());
  EXPECT_EQ(ReadAll(name).size(), 48u);

  ASSERT_TRUE(storage.Open(name.c_str(), 0, 1));
  double got[2];
  for (const auto& r : records) {
    ASSERT_EQ(storage.Read(got, 16), 16);
    EXPECT_EQ(std::memcmp(got, r, 16), 0);
  }
  EXPECT_EQ(storage.Read(got, 16), 0);  // end of the file: a short read

  // Byte 24 is the middle of the second record: 24 / 8 = 3 doubles are skipped, so the next 16
  // bytes are 4.0 and, from the third record, -0.5. Offsets therefore count bytes, not records,
  // and seeking works again after the end was reached.
  ASSERT_TRUE(storage.Seek(24));
  ASSERT_EQ(storage.Read(got, 16), 16);
  EXPECT_EQ(got[0], 4.0);
  EXPECT_EQ(got[1], -0.5);
  EXPECT_FALSE(storage.Seek(-1));
  EXPECT_TRUE(storage.Close());
  EXPECT_STREQ(storage.GetName(), name.c_str());
}

TEST(VornTempFileStorage, EdgeCasesOfOpenCloseAndNames) {
  ScratchDir dir;
  EnvironmentSettings env;
  VornTempFileStorage storage(&env);

  // An empty or absent name fails without touching the file system.
  EXPECT_FALSE(storage.Open("", 1, 1));
  EXPECT_FALSE(storage.Open(nullptr, 1, 1));
  EXPECT_TRUE(dir.Entries().empty());

  // Reading a missing file fails.
  EXPECT_FALSE(storage.Open(dir.Join("missing").c_str(), 0, 1));
  EXPECT_TRUE(dir.Entries().empty());

  // Writing an existing file truncates it.
  dir.WriteFile("old", "previous content");
  ASSERT_TRUE(storage.Open(dir.Join("old").c_str(), 1, 1));
  EXPECT_TRUE(storage.Close());
  EXPECT_EQ(ReadAll(dir.Join("old")), "");

  // A second Close() answers true.
  EXPECT_TRUE(storage.Close());

  // A new name is recorded; the file keeps its own.
  storage.SetName(dir.Join("renamed").c_str());
  EXPECT_STREQ(storage.GetName(), dir.Join("renamed").c_str());
  std::vector<std::string> entries = dir.Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0], "old");

  // Opening again while a file is open closes the first stream.
  ASSERT_TRUE(storage.Open(dir.Join("a").c_str(), 1, 1));
  ASSERT_EQ(storage.Write("abc", 3), 3);
  ASSERT_TRUE(storage.Open(dir.Join("b").c_str(), 1, 1));
  EXPECT_TRUE(storage.Close());
  EXPECT_EQ(ReadAll(dir.Join("a")), "abc");

  // Read, write and seek need an open stream of the right kind.
  char buf[8];
  EXPECT_EQ(storage.Read(buf, 8), 0);
  // The stream was closed above, and either 0 or a negative result counts as a refusal here.
  EXPECT_LE(storage.Write("abc", 3), 0);
  EXPECT_FALSE(storage.Seek(0));
  ASSERT_TRUE(storage.Open(dir.Join("a").c_str(), 1, 1));
  EXPECT_EQ(storage.Read(buf, 3), 0);
  EXPECT_TRUE(storage.Close());
}

TEST(VornTempFileStorage, WithoutAFileEveryOperationFailsQuietly) {
  // The cast selects the constructor that takes a virtual file; a bare nullptr would fit the
  // environment pointer as well.
  VornTempFileStorage storage(static_cast<IOBinVirtualFile*>(nullptr));
  char buf[8] = {};
  EXPECT_FALSE(storage.Open("name", 1, 1));
  EXPECT_EQ(storage.Read(buf, 8), 0);
  EXPECT_EQ(storage.Write(buf, 8), 0);
  EXPECT_FALSE(storage.Seek(0));
  // Unlike a file storage with nothing open, whose Close answers true, this form answers false.
  EXPECT_FALSE(storage.Close());
  EXPECT_STREQ(storage.GetName(), "abc");
  storage.SetName("x");
  EXPECT_STREQ(storage.GetName(), "abc");
}

// The same slot must pick both the buffer and the virtual file, and recordLength must be the
// length given for that slot when big was made. The view is built on a pointer to big, so callers
// declare big first and it is destroyed last.
std::unique_ptr<TempFileStorage> StagedView(DqBigFile& big, int slot, std::int32_t recordLength) {
  return std::make_unique<VornTempFileStorage>(
      new IOBinVirtualFile(&big, big.GetBuffer(slot, recordLength), slot));
}

TEST(VornTempFileStorage, VirtualFormWritesIntoTheStagingFile) {
  ScratchDir dir;
  EnvironmentSettings env;
  env.SetTempDirectory(dir.Path().c_str());
  std::vector<std::vector<double>> written(2);
  {
    // Budget 0: buffers of 10 records, so 25 records of slot 0 take two
    // flushes and the rest goes out when the view is closed.
    DqBigFile big(0, {{16, 0}, {16, 1}}, &env);
    std::unique_ptr<TempFileStorage> views[2] = {StagedView(big, 0, 16), StagedView(big, 1, 16)};
    EXPECT_FALSE(views[0]->Open("x", 0, 1));  // write only
    const int counts[2] = {25, 3};
    // The two views take turns for three rounds, then slot 0 goes on alone to 25 records. Each
    // record starts with its slot number, so one that ended up in the other slot's output would
    // show in the comparison.
    for (int i = 0; i < 25; ++i) {
      for (int k = 0; k < 2; ++k) {
        if (i >= counts[k]) continue;
        double record[2] = {static_cast<double>(k), i * 0.5};
        ASSERT_EQ(views[k]->Write(record, 16), 16);
        written[k].insert(written[k].end(), record, record + 2);
      }
    }
    EXPECT_EQ(views[0]->Write("short", 5), -1);  // not a whole record
    EXPECT_TRUE(views[1]->Close());
    EXPECT_TRUE(views[0]->Close());
    EXPECT_STREQ(views[0]->GetName(), "abc");

    for (int k = 0; k < 2; ++k) {
      std::unique_ptr<TempFileStorage> out(big.TakeOutput(k));
      ASSERT_NE(out, nullptr);
      ASSERT_TRUE(out->Open(out->GetName(), 0, 1));
      // Room for two more doubles than were written makes surplus bytes visible: for slot 0 the
      // read asks for 52 * 8 = 416 bytes and must get exactly 400.
      std::vector<double> got(written[k].size() + 2);
      EXPECT_EQ(out->Read(got.data(), static_cast<std::int32_t>(got.size() * 8)),
                static_cast<std::int32_t>(written[k].size() * 8));
      got.resize(written[k].size());
      EXPECT_EQ(got, written[k]) << k;
      out->Close();
      // The output is removed by name because the last check wants an empty directory. That check
      // stands outside the block so that big has been destroyed by then.
      std::remove(out->GetName());
    }
  }
  EXPECT_TRUE(dir.Entries().empty());
}

TEST(VornTempFileStorage, VirtualFormReportsFailuresThroughItsResults) {
  ScratchDir dir;
  HostStorageProvider provider;
  provider.Plan().failWrite = 1;  // the first block written to the staging file
  EnvironmentSettings env;
  env.SetTempDirectory(dir.Path().c_str());
  env.SetStorageProvider(&provider);
  DqBigFile big(0, {{8, 0}}, &env);
  std::unique_ptr<TempFileStorage> view = StagedView(big, 0, 8);
  double v = 1.0;
  // Ten records of 8 bytes just fill the buffer, so these writes succeed before the storage behind
  // it is touched. The eleventh needs a flush, which meets the planned failure.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(view->Write(&v, 8), 8);
  EXPECT_EQ(view->Write(&v, 8), -1);  // the flush failed and the buffer stays full

  VornTempFileStorage unbuffered(new IOBinVirtualFile(&big, nullptr, 0));
  EXPECT_EQ(unbuffered.Write(&v, 8), -1);
}

TEST(VornTempFileStorage, DirectoryThatCannotHoldTheFile) {
  ScratchDir dir;
  dir.WriteFile("plain", "x");
  EnvironmentSettings env;
  VornTempFileStorage storage(&env);
  // One path has a parent that does not exist, the other a parent that is a plain file. The entry
  // count afterwards shows that Open did not create the absent directory.
  for (const std::string& name : {dir.Join("missing/f.tmp"), dir.Join("plain/f.tmp")}) {
    EXPECT_FALSE(storage.Open(name.c_str(), 1, 1)) << name;
    EXPECT_TRUE(storage.Close());
  }
  EXPECT_EQ(dir.Entries().size(), 1u);
}

// Root ignores permissions: the child gives up its privileges first.
TEST(VornTempFileStorageDeathTest, UnwritableDirectory) {
  ScratchDir dir;
  std::string locked = dir.Join("locked");
  ASSERT_EQ(::mkdir(locked.c_str(), 0555), 0);
  // The scratch directory must be searchable by the unprivileged user, or Open would fail there
  // and never reach the locked directory. The chmod after it sets the exact mode whatever the
  // umask did to mkdir.
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
  std::string name = locked + "/f.tmp";
  // The child exits with 0 when Open is refused, 1 when it succeeds and 3 when privileges could
  // not be dropped. The group is changed before the user, since after setuid the process may no
  // longer change its group.
  EXPECT_EXIT(
      {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(3);
        EnvironmentSettings env;
        VornTempFileStorage storage(&env);
        std::_Exit(storage.Open(name.c_str(), 1, 1) ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(dir.Entries("locked").empty());
}

TEST(NewStorage, WithoutAProviderMakesTheLibrarysOwnFileStorage) {
  ScratchDir dir;
  EnvironmentSettings env;
  std::unique_ptr<TempFileStorage> storage(NewStorage(&env));
  ASSERT_NE(dynamic_cast<VornTempFileStorage*>(storage.get()), nullptr);
  EXPECT_EQ(storage->GetIndex(), -1);
  EXPECT_EQ(env.GetStorageCount(), 0);
  std::string name = VxTree_800::MakeUniqueName(dir.Path().c_str(), "dqf", "tmp");
  ASSERT_TRUE(storage->Open(name.c_str(), 1, env.GetIOSetting()));
  EXPECT_EQ(storage->Write("12345678", 8), 8);
  EXPECT_TRUE(storage->Close());
  EXPECT_EQ(ReadAll(name), "12345678");
}

TEST(NewStorage, HostStoragesGetTheNextIndexAndTheRegistryKeepsADuplicate) {
  ScratchDir dir;
  HostStorageProvider provider;
  {
    EnvironmentSettings env;
    env.SetStorageProvider(&provider);
    std::vector<std::unique_ptr<TempFileStorage>> made;
    for (int i = 0; i < 3; ++i) {
      made.emplace_back(NewStorage(&env));
      ASSERT_NE(made.back(), nullptr);
      EXPECT_EQ(made.back()->GetIndex(), i);
      ASSERT_EQ(env.GetStorageCount(), i + 1);
      TempFileStorage* kept = env.GetStorage(i);
      ASSERT_NE(kept, nullptr);
      EXPECT_NE(kept, made.back().get());
      EXPECT_EQ(kept->GetIndex(), i);
    }
    EXPECT_EQ(provider.Plan().made, 3);
    // Three storages handed to the caller plus the three duplicates in the registry. Duplicates do
    // not pass through the provider's NewStorage, so made stays at 3.
    EXPECT_EQ(provider.Plan().live, 6);

    // The file written through a storage is reached again through the
    // registry, after the storage itself has gone.
    std::string name = dir.Join("host.tmp");
    ASSERT_TRUE(made[1]->Open(name.c_str(), 1, 1));
    ASSERT_EQ(made[1]->Write("payload", 7), 7);
    ASSERT_TRUE(made[1]->Close());
    made[1]->SetName(name.c_str());
    env.GetStorage(1)->SetName(name.c_str());
    // Deletes the caller's three storages. The host file survives because the registry's duplicate
    // still shares it; the fixture removes a file only with its last storage.
    made.clear();
    EXPECT_EQ(provider.Plan().live, 3);
    std::unique_ptr<TempFileStorage> again(env.DuplicateStorage(1));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->GetIndex(), 1);
    ASSERT_TRUE(again->Open(again->GetName(), 0, 1));
    char buf[16] = {};
    // Sixteen bytes are asked for and seven exist; the zeroed buffer ends the string for the
    // comparison below.
    EXPECT_EQ(again->Read(buf, 16), 7);
    EXPECT_STREQ(buf, "payload");
  }
  // The provider lives outside the block so its plan can still be read once the environment, and
  // the duplicates it kept, are gone.
  EXPECT_EQ(provider.Plan().live, 0);
}

TEST(HostStorageFixture, FailsExactlyTheKthOpenAndWrite) {
  ScratchDir dir;
  for (int k = 1; k <= 3; ++k) {
    // A new provider for each k starts the counters at zero again.
    HostStorageProvider provider;
    provider.Plan().failOpen = k;
    provider.Plan().failWrite = k;
    EnvironmentSettings env;
    env.SetStorageProvider(&provider);
    std::unique_ptr<TempFileStorage> storage(NewStorage(&env));
    for (int call = 1; call <= 3; ++call) {
      EXPECT_EQ(storage->Open(dir.Join("f").c_str(), 1, 1), call != k) << k << " " << call;
    }
    // This is the fourth open, beyond every k tried, so it succeeds; it is needed because for k =
    // 3 the last open of the loop left no stream. A failing write returns 2 of the 4 bytes, which
    // the comparison with 4 catches.
    ASSERT_TRUE(storage->Open(dir.Join("f").c_str(), 1, 1));
    for (int call = 1; call <= 3; ++call) {
      EXPECT_EQ(storage->Write("abcd", 4) == 4, call != k) << k << " " << call;
    }
  }
}

}  // namespace
}  // namespace dqg_800
