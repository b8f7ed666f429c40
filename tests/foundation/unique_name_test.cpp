/*
 * Checks the names that MakeUniqueName and FindFreeName build: a path and prefix, the process and
 * thread ids in hex, a counter in hex and, when one is given, a dot and extension.
 * ProcessAndThread rebuilds the id part, so an expected name matches only when it is computed on
 * the thread that asked for the real one. FindFreeName takes its counter by reference, so tests
 * can start it at a chosen value and see where it stops. Tests of MakeUniqueName cannot know the
 * counter and check its form or its distinctness instead.
 */
#include "foundation/unique_name.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/scratch_dir.h"

namespace VxTree_800 {
namespace {

using cartree_test::CurrentDirectory;
using cartree_test::ScratchDir;

std::string Hex(unsigned long v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lx", v);
  return buf;
}

// The two ids are joined with no separator. On the main thread of a Linux process both ids are
// equal, so process 4660 gives "12341234".
std::string ProcessAndThread() {
  return Hex(static_cast<unsigned long>(::getpid())) +
         Hex(static_cast<unsigned long>(::syscall(SYS_gettid)));
}

// Accepts only what "%lx" can print: "0" and "1f" pass, while "", "0a" and "1F" fail.
bool IsLowerHex(const std::string& s) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

TEST(MakeUniqueName, FormOfTheName) {
  ScratchDir dir;
  CurrentDirectory cd(dir.Path());
  const std::string withSlash = dir.Path() + "/";
  struct Case {
    const char* dir;
    const char* prefix;
    const char* ext;
    std::string head;  // expected text before the process and thread ids
    std::string tail;  // expected text after the counter
  } cases[] = {
      {dir.Path().c_str(), "dqf", "tmp", dir.Path() + "/dqf", ".tmp"},
      {withSlash.c_str(), "dqfBIG", "tmp", dir.Path() + "/dqfBIG", ".tmp"},
      {dir.Path().c_str(), nullptr, nullptr, dir.Path() + "/", ""},
      {nullptr, "dqd", nullptr, "dqd", ""},
      {"", "", "", "", ""},
  };
  for (const Case& c : cases) {
    std::string name = MakeUniqueName(c.dir, c.prefix, c.ext);
    std::string head = c.head + ProcessAndThread();
    // The extra 1 demands at least one counter digit. Stopping here on a short name also keeps the
    // unsigned subtractions below from wrapping round.
    ASSERT_GE(name.size(), head.size() + c.tail.size() + 1) << name;
    EXPECT_EQ(name.substr(0, head.size()), head);
    EXPECT_EQ(name.substr(name.size() - c.tail.size()), c.tail);
    EXPECT_TRUE(IsLowerHex(name.substr(head.size(), name.size() - head.size() - c.tail.size())))
        << name;
  }
}

TEST(MakeUniqueName, CounterSkipsNamesThatExist) {
  ScratchDir dir;
  std::string base = dir.Join("dqf");
  auto nameAt = [&](std::int32_t counter) {
    return base + ProcessAndThread() + Hex(static_cast<unsigned long>(counter)) + ".tmp";
  };
  // Counters 100, 101 and 102 are taken by a file, a directory and a link, so the search from 100
  // has to pass three kinds of entry before it reaches 103.
  dir.WriteFile("dqf" + ProcessAndThread() + Hex(100) + ".tmp", "x");
  ASSERT_EQ(::mkdir(nameAt(101).c_str(), 0700), 0);
  // A dangling link is taken too: creating a file there would follow it.
  ASSERT_EQ(::symlink(dir.Join("nowhere").c_str(), nameAt(102).c_str()), 0);

  std::int32_t counter = 100;
  EXPECT_EQ(FindFreeName(base, "tmp", counter), nameAt(103));
  // The counter is left one past the name returned. Name 103 is not created here, so only this
  // step makes the next call give 104.
  EXPECT_EQ(counter, 104);
  EXPECT_EQ(FindFreeName(base, "tmp", counter), nameAt(104));
  EXPECT_EQ(counter, 105);
}

TEST(MakeUniqueName, CounterWrapsToZero) {
  ScratchDir dir;
  // Adding 1 to INT32_MAX would overflow a signed integer, so after "7fffffff" the counter has to
  // restart at 0.
  std::int32_t counter = INT32_MAX;
  std::string name = FindFreeName(dir.Join("p"), nullptr, counter);
  EXPECT_EQ(name, dir.Join("p") + ProcessAndThread() + "7fffffff");
  EXPECT_EQ(counter, 0);
}

TEST(MakeUniqueName, RefusesDirectoriesThatCannotHoldTheName) {
  ScratchDir dir;
  dir.WriteFile("plain", "not a directory");
  std::string tooLong(kMaxUniqueNameLength, 'a');
  struct Case {
    std::string dir;
    const char* what;
  } cases[] = {
      {dir.Join("missing"), "missing directory"},
      {dir.Join("missing/deeper"), "missing parent"},
      {dir.Join("plain"), "path through a regular file"},
      {dir.Join(tooLong), "name too long"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MakeUniqueName(c.dir.c_str(), "dqf", "tmp"), "") << c.what;
  }
  // Only "plain" may be left, which shows that a refusal creates nothing.
  EXPECT_TRUE(dir.Entries().size() == 1);
}

TEST(MakeUniqueName, QuickSuccessionGivesDistinctNamesBeforeAnyIsCreated) {
  ScratchDir dir;
  std::set<std::string> names;
  // No file is made between calls, so a check for existing files alone would return the same name
  // again; the counter must move on with every call.
  for (int i = 0; i < 2000; ++i) {
    std::string name = MakeUniqueName(dir.Path().c_str(), "dqf", "tmp");
    ASSERT_FALSE(name.empty());
    EXPECT_TRUE(names.insert(name).second) << name;
  }
}

TEST(MakeUniqueName, SixteenThreadsNeverClash) {
  ScratchDir dir;
  constexpr int kThreads = 16;
  constexpr int kNamesPerThread = 200;
  // Both vectors get their full size before a thread starts, and each thread writes only to its
  // own slot, so no lock is needed. The results are read after the joins.
  std::vector<std::vector<std::string>> made(kThreads);
  std::vector<int> failedCreates(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kNamesPerThread; ++i) {
        std::string name = MakeUniqueName(dir.Path().c_str(), "dqf", "tmp");
        // O_EXCL fails if another thread was handed the same name first.
        int fd = ::open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
        if (fd < 0) {
          ++failedCreates[t];
        } else {
          ::close(fd);
        }
        made[t].push_back(name);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  std::set<std::string> all;
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failedCreates[t], 0);
    all.insert(made[t].begin(), made[t].end());
  }
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kNamesPerThread));
}

}  // namespace
}  // namespace VxTree_800
