/*
 * Checks the defaults, unit conversion and copying of the environment settings, and the code page
 * conversion used for directory names. Ownership of registered storages is followed through a
 * shared Tally, which the test storages update when they are duplicated, closed or deleted.
 * Copying or assigning settings duplicates the registry, and destroying them closes and deletes
 * what they hold, so the expected counts depend on the order in which the scopes end.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <memory>
#include <string>

#include "cartree/environment.h"
#include "foundation/ext_name_str.h"

namespace VxTree_800 {
namespace {

TEST(EnvironmentSettings, Defaults) {
  EnvironmentSettings env;
  EXPECT_STREQ(env.GetTempDirectory(), "");
  EXPECT_EQ(env.GetReserved(), 244);
  EXPECT_EQ(env.GetMergeWidth(), 5);
  EXPECT_EQ(env.GetSortMemory(), 4096000);
  EXPECT_EQ(env.GetIOSetting(), 1);
  EXPECT_EQ(env.GetThreadCount(), 0);
  EXPECT_EQ(env.GetStorageProvider(), nullptr);
  EXPECT_EQ(env.GetStorageCount(), 0);
}

TEST(EnvironmentSettings, SortMemoryIsGivenInKilobytes) {
  struct Case {
    // Bytes are kilobytes times 1024: 4000 gives 4096000. The last row is the largest count whose
    // product still fits a 32-bit int, as 2097152 * 1024 would be 2^31.
    int kb;
    int bytes;
  } cases[] = {{4000, 4096000}, {0, 0}, {1, 1024}, {2097151, 2147482624}};
  for (const Case& c : cases) {
    EnvironmentSettings env;
    env.SetSortMemoryKB(c.kb);
    EXPECT_EQ(env.GetSortMemory(), c.bytes) << c.kb;
  }
}

TEST(EnvironmentSettings, ThreadCountTakesNegativeCountsAsZero) {
  EnvironmentSettings env;
  const int cases[][2] = {{1, 1}, {16, 16}, {-3, 0}, {0, 0}};
  for (const auto& c : cases) {
    env.SetThreadCount(c[0]);
    EXPECT_EQ(env.GetThreadCount(), c[1]) << c[0];
  }
}

TEST(EnvironmentSettings, CopiesAreDeepAndIndependent) {
  EnvironmentSettings env;
  env.SetTempDirectory("/some/dir");
  env.SetMergeWidth(7);
  env.SetIOSetting(3);
  env.SetReserved(9);
  env.SetThreadCount(6);
  EnvironmentSettings copy(env);
  env.SetTempDirectory("/elsewhere");
  env.SetMergeWidth(2);
  env.SetThreadCount(1);
  EXPECT_EQ(copy.GetThreadCount(), 6);
  EXPECT_STREQ(copy.GetTempDirectory(), "/some/dir");
  EXPECT_EQ(copy.GetMergeWidth(), 7);
  EXPECT_EQ(copy.GetIOSetting(), 3);
  EXPECT_EQ(copy.GetReserved(), 9);

  EnvironmentSettings assigned;
  assigned = copy;
  copy.SetTempDirectory(nullptr);
  EXPECT_STREQ(copy.GetTempDirectory(), "");
  EXPECT_STREQ(assigned.GetTempDirectory(), "/some/dir");
  EXPECT_EQ(assigned.GetThreadCount(), 6);
  // Self-assignment must not release the directory string before copying from it.
  assigned = assigned;
  EXPECT_STREQ(assigned.GetTempDirectory(), "/some/dir");
}

// Counts what happens to host storages: duplicates made, closes, deletions.
struct Tally {
  int duplicates = 0;
  int closes = 0;
  int deletes = 0;
};

class CountingStorage : public TempFileStorage {
 public:
  // Duplicates share the same tally, which is not owned and must outlive them all; the tests
  // declare it before the settings for that reason.
  CountingStorage(Tally* tally, int file) : fTally(tally), fFile(file) {}
  ~CountingStorage() override { ++fTally->deletes; }
  bool Close() override {
    ++fTally->closes;
    return true;
  }
  TempFileStorage* Duplicate() override {
    ++fTally->duplicates;
    return new CountingStorage(fTally, fFile);
  }
  int File() const { return fFile; }

 private:
  Tally* fTally;
  int fFile;
};

TEST(EnvironmentSettings, RegistryIsDuplicatedOnCopyAndReleasedOnDestruction) {
  Tally tally;
  {
    EnvironmentSettings env;
    // The settings take over the new object, and the result is its index, counted from 0 in order
    // of registration.
    EXPECT_EQ(env.RegisterStorage(new CountingStorage(&tally, 10)), 0);
    EXPECT_EQ(env.RegisterStorage(new CountingStorage(&tally, 11)), 1);
    {
      EnvironmentSettings copy(env);
      ASSERT_EQ(copy.GetStorageCount(), 2);
      EXPECT_EQ(tally.duplicates, 2);
      EXPECT_NE(copy.GetStorage(1), env.GetStorage(1));
      EXPECT_EQ(static_cast<CountingStorage*>(copy.GetStorage(1))->File(), 11);

      EnvironmentSettings other;
      other.RegisterStorage(new CountingStorage(&tally, 20));
      other = env;  // its own entry is closed and deleted first
      EXPECT_EQ(tally.closes, 1);
      EXPECT_EQ(tally.deletes, 1);
      EXPECT_EQ(other.GetStorageCount(), 2);
    }
    // Two duplicates came from the copy and two from the assignment. Leaving the scope released
    // those four, on top of the one entry the assignment replaced: 4 + 1 = 5 closes and deletions.
    EXPECT_EQ(tally.duplicates, 4);
    EXPECT_EQ(tally.deletes, 5);
    EXPECT_EQ(tally.closes, 5);

    std::unique_ptr<TempFileStorage> dup(env.DuplicateStorage(0));
    ASSERT_NE(dup, nullptr);
    EXPECT_EQ(static_cast<CountingStorage*>(dup.get())->File(), 10);
    EXPECT_EQ(env.DuplicateStorage(2), nullptr);
    EXPECT_EQ(env.DuplicateStorage(-1), nullptr);
    EXPECT_EQ(env.GetStorage(2), nullptr);
  }
  // From 5 deletions, dup adds one and the two entries of env add two, giving 8. The caller owned
  // dup and never closed it, so closes rise only by env's two, to 7.
  EXPECT_EQ(tally.deletes, 8);
  EXPECT_EQ(tally.closes, 7);
}

TEST(EnvironmentSettings, StorageThatCannotBeDuplicatedKeepsTheIndicesOfTheOthers) {
  Tally tally;
  EnvironmentSettings env;
  env.RegisterStorage(new TempFileStorage());  // the defaults: Duplicate() gives null
  env.RegisterStorage(new CountingStorage(&tally, 5));
  EnvironmentSettings copy(env);
  ASSERT_EQ(copy.GetStorageCount(), 2);
  // The failed duplicate leaves a null slot instead of being dropped, so index 1 still finds the
  // same storage; callers must expect null below the count.
  EXPECT_EQ(copy.GetStorage(0), nullptr);
  ASSERT_NE(copy.GetStorage(1), nullptr);
  EXPECT_EQ(static_cast<CountingStorage*>(copy.GetStorage(1))->File(), 5);
}

TEST(ExtNameStr, ConvertsUtf8ToTheNamedCodePage) {
  // The literal is split before the final e because a hex escape takes in every hex digit that
  // follows, and e is one.
  const std::string utf8 =
      "/tmp/Gr\xc3\xbc\xc3\x9f"
      "e";
  struct Case {
    const char* codeSet;
    std::string expected;
  } cases[] = {
      {"ISO-8859-1",
       "/tmp/Gr\xfc\xdf"
       "e"},
      {"UTF-8", utf8},
      {"utf8", utf8},
      // Not representable: the UTF-8 bytes are kept, the name stays usable.
      {"ANSI_X3.4-1968", utf8},
      {"no-such-code-set", utf8},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VxXML_931::ConvertUtf8To(utf8, c.codeSet), c.expected) << c.codeSet;
  }
  EXPECT_EQ(VxXML_931::ConvertUtf8To("/plain/ascii", "ISO-8859-1"), "/plain/ascii");
}

TEST(EnvironmentSettings, Utf8DirectoryIsStoredInTheProcessCodePage) {
  const char* utf8 = "/tmp/\xc3\xa9t\xc3\xa9";
  // The conversion follows the locale's code page, so the locale is set first and put back to "C"
  // only after the converted names are checked.
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  EnvironmentSettings env;
  env.SetTempDirectoryUtf8(utf8);
  EXPECT_STREQ(env.GetTempDirectory(), utf8);

  VxXML_931::ExtNameStr converter;
  converter.SetU8(utf8);
  EXPECT_EQ(converter.GetCP(), utf8);
  std::setlocale(LC_CTYPE, "C");

  // The plain setter keeps bytes as given, even a lone 0xe9, which is not valid UTF-8.
  env.SetTempDirectory("/raw\xe9");
  EXPECT_STREQ(env.GetTempDirectory(), "/raw\xe9");
}

}  // namespace
}  // namespace VxTree_800
