/*
 * Checks which number ReadViewFileLimit takes from usersettings.stg in the current directory, and
 * which contents make it give 500 instead.
 */
#include "foundation/view_file_limit.h"

#include <gtest/gtest.h>

#include "foundation/scratch_dir.h"

namespace VxTree_800 {
namespace {

using cartree_test::CurrentDirectory;
using cartree_test::ScratchDir;

TEST(ReadViewFileLimit, ValuesOfTheSettingsFile) {
  ScratchDir dir;
  CurrentDirectory cd(dir.Path());
  EXPECT_EQ(ReadViewFileLimit(), 500);  // no file
  struct Case {
    const char* content;
    int expected;
  } cases[] = {
      {"12", 12},     {"-3", 500},
      {"0", 0},       {"  7\n", 7},
      {"9 10", 9},    {"abc", 500},
      {"", 500},      {"99999999999", 500},
      {"1000", 1000}, {"2147483647", 2147483647},
  };
  // The function must read the file again on each call, as a remembered value would fail the next
  // case.
  for (const Case& c : cases) {
    dir.WriteFile("usersettings.stg", c.content);
    EXPECT_EQ(ReadViewFileLimit(), c.expected) << '"' << c.content << '"';
  }
}

}  // namespace
}  // namespace VxTree_800
