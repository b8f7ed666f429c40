/*
 * Checks how working directories are made, removed and chosen on a real file system.
 * MakeWorkingDirectory is tried with a usable base, with bases that cannot be used and with one
 * that is read-only. Results that fall back to the current directory are relative names, so those
 * tests enter a scratch directory first and join the name to it before looking at it.
 */
#include "foundation/working_directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "foundation/scratch_dir.h"

namespace VxTree_800 {
namespace {

using cartree_test::CurrentDirectory;
using cartree_test::ScratchDir;

// Uses lstat, so a symbolic link to a directory does not pass. The permission bits must be exactly
// 0700.
bool IsPrivateDirectory(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 0777) == 0700;
}

TEST(MakeWorkingDirectory, MadeInsideTheBaseWithOwnerOnlyAccess) {
  ScratchDir base;
  std::string name = MakeWorkingDirectory(base.Path().c_str());
  // rfind with position 0 can match only at the start, so this is a prefix test.
  ASSERT_EQ(name.rfind(base.Path() + "/dqd", 0), 0u) << name;
  EXPECT_TRUE(IsPrivateDirectory(name));
  std::string second = MakeWorkingDirectory(base.Path().c_str());
  EXPECT_NE(second, name);
  EXPECT_TRUE(IsPrivateDirectory(second));
}

TEST(MakeWorkingDirectory, UnusableBaseFallsBackToTheCurrentDirectory) {
  ScratchDir cwd;
  ScratchDir other;
  other.WriteFile("plain", "x");
  CurrentDirectory cd(cwd.Path());
  struct Case {
    const char* base;
    const char* what;
  } cases[] = {
      {nullptr, "no base"},
      {"", "empty base"},
      {"/nonexistent-cartree-base", "missing base"},
      {nullptr, "base through a regular file"},
  };
  // The last case gets its base here because the path is built at run time; the string has to
  // outlive the loop that uses its pointer.
  std::string throughFile = other.Join("plain/sub");
  cases[3].base = throughFile.c_str();
  for (const Case& c : cases) {
    std::string name = MakeWorkingDirectory(c.base);
    ASSERT_EQ(name.rfind("dqd", 0), 0u) << c.what << ": " << name;
    EXPECT_TRUE(IsPrivateDirectory(cwd.Join(name))) << c.what;
  }
  EXPECT_EQ(cwd.Entries().size(), 4u);
}

TEST(MakeWorkingDirectory, RemovedOnlyOnceEmpty) {
  ScratchDir base;
  std::string name = MakeWorkingDirectory(base.Path().c_str());
  ASSERT_FALSE(name.empty());
  // Dropping the base path and one slash leaves the name relative to the base, which is the form
  // WriteFile joins to it.
  base.WriteFile(name.substr(base.Path().size() + 1) + "/dqf1.tmp", "x");
  EXPECT_FALSE(RemoveWorkingDirectory(name));
  EXPECT_TRUE(IsPrivateDirectory(name));
  ASSERT_EQ(::unlink((name + "/dqf1.tmp").c_str()), 0);
  EXPECT_TRUE(RemoveWorkingDirectory(name));
  EXPECT_TRUE(base.Entries().empty());
  EXPECT_FALSE(RemoveWorkingDirectory(""));
}

TEST(ResolveTempDirectory, EmptyMeansTheCurrentDirectory) {
  ScratchDir cwd;
  CurrentDirectory cd(cwd.Path());
  char buf[4096];
  ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
  EnvironmentSettings env;
  ResolveTempDirectory(env);
  EXPECT_STREQ(env.GetTempDirectory(), buf);
  env.SetTempDirectory("/given");
  // The second call must leave a directory that is already set as it is.
  ResolveTempDirectory(env);
  EXPECT_STREQ(env.GetTempDirectory(), "/given");
}

// Root ignores directory permissions, so the unwritable case runs in a child
// that gives up its privileges first.
TEST(MakeWorkingDirectoryDeathTest, BaseWithoutWritePermissionGivesNoName) {
  ScratchDir scratch;
  std::string base = scratch.Join("readonly");
  ASSERT_EQ(::mkdir(base.c_str(), 0555), 0);
  // The child may run as another user, who needs search permission on the parent to reach the base
  // at all.
  ASSERT_EQ(::chmod(scratch.Path().c_str(), 0755), 0);
  // The mode given to mkdir is cut by the umask, while chmod sets it exactly.
  ASSERT_EQ(::chmod(base.c_str(), 0555), 0);
  // The child exits with 0 for an empty name, 1 if a name was made and 3 if it could not give up
  // root. The group is changed first, because after setuid the process would no longer have the
  // right to do it.
  EXPECT_EXIT(
      {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(3);
        std::_Exit(MakeWorkingDirectory(base.c_str()).empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(scratch.Entries("readonly").empty());
}

}  // namespace
}  // namespace VxTree_800
