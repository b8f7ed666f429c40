/*
 * Checks how a status derives its severity from a code and a warning flag, and that its parameters
 * start at zero and are carried along by a copy.
 */
#include "cartree/status.h"

#include <gtest/gtest.h>

namespace VxTree_800 {
namespace {

TEST(VxStatus, DefaultIsSuccessAndNotError) {
  VxStatus s;
  EXPECT_EQ(s.GetCode(), 0);
  EXPECT_TRUE(s.IsOK());
  EXPECT_FALSE(s.IsError());
  EXPECT_FALSE(s.IsWarning());
}

TEST(VxStatus, SeverityFollowsCodeAndFlag) {
  struct Case {
    int code;
    bool warning;
    // Code 0 gives 0 whatever the flag; any other code here gives 1 with the flag and -1 without,
    // so code 1 appears as both warning and error.
    int severity;
  } cases[] = {{0, true, 0},   {0, false, 0},      {1, true, 1},
               {1, false, -1}, {10031, false, -1}, {10006, true, 1}};
  for (const Case& c : cases) {
    VxStatus s(c.code, c.warning);
    EXPECT_EQ(s.GetCode(), c.code);
    EXPECT_EQ(s.GetSeverity(), c.severity) << c.code;
    EXPECT_EQ(s.IsOK(), c.severity == 0);
    EXPECT_EQ(s.IsError(), c.severity < 0);
    EXPECT_EQ(s.IsWarning(), c.severity > 0);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(s.GetIntParam(i), 0);
      EXPECT_EQ(s.GetDblParam(i), 0.0);
    }
  }
}

TEST(VxStatus, ParametersAreFreeForTheHost) {
  VxStatus s(10013, false);
  s.SetIntParam(2, 7);
  s.SetDblParam(1, 2.5);
  VxStatus copy = s;
  EXPECT_EQ(copy.GetIntParam(2), 7);
  EXPECT_EQ(copy.GetDblParam(1), 2.5);
  EXPECT_EQ(copy.GetCode(), 10013);
}

}  // namespace
}  // namespace VxTree_800
