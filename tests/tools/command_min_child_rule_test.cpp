// The built command's --min-child-rule: undo leaves the node a leaf, restrict
// takes the best cut leaving no child below --min-child; bad values refused.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "command_runner.h"

namespace cartree_cli {
namespace {

using Json = nlohmann::json;

// Targets 0 0 0 0 0 0 1 1 at x = 1 .. 8: the best cut (6.5) leaves two
// records on the right; with --min-child 3 the best allowed one is 5.5.
std::string Eight() {
  std::string csv = "x,y\n";
  for (int i = 1; i <= 8; ++i) csv += std::to_string(i) + "," + (i >= 7 ? "b" : "a") + "\n";
  return csv;
}

std::vector<std::string> Grow(std::vector<std::string> more) {
  std::vector<std::string> args = {"grow", "d.csv",        "--target", "y",           "-q", "-f",
                                   "json", "--min-parent", "2",        "--min-child", "3"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

TEST(CommandMinChildRule, UndoLeavesALeafAndRestrictSplitsAtTheBestAllowedCut) {
  CommandDir dir;
  dir.Write("d.csv", Eight());
  for (const std::vector<std::string>& undo :
       {std::vector<std::string>{}, std::vector<std::string>{"--min-child-rule", "undo"}}) {
    CommandResult r = dir.Run(Grow(undo));
    ASSERT_EQ(r.status, 0) << r.err;
    const Json j = Json::parse(r.out);
    EXPECT_EQ(j["settings"]["min_child_rule"], "undo");
    EXPECT_FALSE(j["tree"].contains("split")) << r.out;
  }
  CommandResult r = dir.Run(Grow({"--min-child-rule", "restrict"}));
  ASSERT_EQ(r.status, 0) << r.err;
  const Json j = Json::parse(r.out);
  EXPECT_EQ(j["settings"]["min_child_rule"], "restrict");
  ASSERT_TRUE(j["tree"].contains("split")) << r.out;
  EXPECT_NE(j["tree"]["split"].dump().find("5.5"), std::string::npos) << j["tree"]["split"].dump();
}

TEST(CommandMinChildRule, RefusesOtherValues) {
  CommandDir dir;
  dir.Write("d.csv", Eight());
  for (const char* value : {"Restrict", "skip"}) {
    SCOPED_TRACE(value);
    CommandResult r = dir.Run(Grow({"--min-child-rule", value}));
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("--min-child-rule"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
}

}  // namespace
}  // namespace cartree_cli
