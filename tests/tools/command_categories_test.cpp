// The built command on nominal predictors of many categories: the exact
// search by default, the --max-categories limit, and the mark of a split the
// search could not prove best in the listing, the JSON and the model file.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "command_runner.h"
#include "model_file.h"

namespace cartree_cli {
namespace {

using Json = nlohmann::json;

// 30 tyre types t0 .. t29 (more than the library's walk takes); the class
// follows the type: "yes" for the types whose number is 3 mod 4 or below 8,
// with one flipped record per type. A continuous predictor carries a weaker
// signal. With `three`, a third class "maybe" for the types that are 2 mod 5.
std::string Tyres(bool three) {
  std::string csv = "tyre,x,y\n";
  for (int t = 0; t < 30; ++t) {
    const bool yes = t % 4 == 3 || t < 8;
    for (int r = 0; r < 4; ++r) {
      std::string y = (r == 3) != yes ? "yes" : "no";
      if (three && t % 5 == 2 && r < 2) y = "maybe";
      csv += "t" + std::to_string(t) + "," + std::to_string((t * 7 + r) % 10) + "," + y + "\n";
    }
  }
  return csv;
}

const std::vector<std::string> kRoot = {"--max-depth", "1",           "--min-parent",
                                        "2",           "--min-child", "1"};

std::vector<std::string> Grow(std::vector<std::string> more) {
  std::vector<std::string> args = {"grow", "d.csv", "--target", "y", "-q"};
  args.insert(args.end(), kRoot.begin(), kRoot.end());
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

TEST(CommandCategories, ThirtyCategoriesSplitTheRootByDefault) {
  CommandDir dir;
  dir.Write("d.csv", Tyres(false));
  CommandResult r = dir.Run(Grow({"-f", "json"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
  const Json j = Json::parse(r.out);
  EXPECT_EQ(j["settings"]["max_categories"], "none");
  ASSERT_TRUE(j["tree"].contains("split")) << r.out;
  const Json& split = j["tree"]["split"];
  EXPECT_EQ(split["variable"], "tyre");
  EXPECT_FALSE(split.contains("proven_best")) << "two classes: proven best";
  // The grouping the class shares give: the "yes" types on one side.
  const Json& yes = split["branches"][0]["values"]["labels"];
  const Json& no = split["branches"][1]["values"]["labels"];
  EXPECT_EQ(yes.size() + no.size(), 30u);
  for (int t = 0; t < 30; ++t) {
    const bool isYes = t % 4 == 3 || t < 8;
    const Json& side =
        std::find(yes.begin(), yes.end(), "t" + std::to_string(t)) != yes.end() ? yes : no;
    const Json& other = &side == &yes ? no : yes;
    // Every "yes" type on the side of t3, every "no" type on the side of t8.
    const std::string same = isYes ? "t3" : "t8";
    EXPECT_NE(std::find(side.begin(), side.end(), same), side.end()) << "t" << t;
    EXPECT_EQ(std::find(other.begin(), other.end(), "t" + std::to_string(t)), other.end());
  }
}

TEST(CommandCategories, TheLimitLeavesLargerPredictorsOutWithTheWarning) {
  CommandDir dir;
  dir.Write("d.csv", Tyres(false));
  for (const char* limit : {"25", "29"}) {
    SCOPED_TRACE(limit);
    CommandResult r = dir.Run(Grow({"--max-categories", limit, "-f", "json"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("the nominal predictors with more than " + std::string(limit) +
                         " categories are 'tyre' (30)"),
              std::string::npos)
        << r.err;
    const Json j = Json::parse(r.out);
    EXPECT_EQ(j["settings"]["max_categories"], std::stoi(limit));
    EXPECT_EQ(j["tree"]["split"]["variable"], "x");
  }
  for (const char* limit : {"30", "none"}) {
    CommandResult r = dir.Run(Grow({"--max-categories", limit, "-f", "json"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    EXPECT_EQ(Json::parse(r.out)["tree"]["split"]["variable"], "tyre") << limit;
  }
}

TEST(CommandCategories, RefusesALimitThatIsNoLimit) {
  CommandDir dir;
  dir.Write("d.csv", Tyres(false));
  for (const char* limit : {"1", "0", "-3", "2.5", "many", ""}) {
    SCOPED_TRACE(limit);
    CommandResult r = dir.Run(Grow({"--max-categories", limit}));
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("--max-categories"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  CommandResult help = dir.Run({"grow", "--help"});
  EXPECT_NE(help.out.find("--max-categories"), std::string::npos);
  EXPECT_NE(help.out.find("(default none)"), std::string::npos) << help.out;
}

TEST(CommandCategories, AGiniSplitOfThreeClassesOverManyCategoriesIsMarkedEverywhere) {
  CommandDir dir;
  dir.Write("d.csv", Tyres(true));
  CommandResult text = dir.Run(Grow({"--save", "m.json"}));
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("[0] tyre in {"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("(not proven best)\n"), std::string::npos) << text.out;

  CommandResult json = dir.Run(Grow({"-f", "json"}));
  ASSERT_EQ(json.status, 0) << json.err;
  const Json j = Json::parse(json.out);
  EXPECT_EQ(j["tree"]["split"]["variable"], "tyre");
  EXPECT_EQ(j["tree"]["split"]["proven_best"], false);

  // The model file says so for the rule, reads back with it, and a file
  // without the field (as older versions wrote) reads as proven best.
  const std::string saved = CommandDir::Read(dir.Path() / "m.json");
  Json model = Json::parse(saved);
  ASSERT_EQ(model["nodes"][0]["rules"][0]["proven_best"], false) << saved;
  const cartree_model::Model read = cartree_model::ModelFromText(saved);
  EXPECT_FALSE(read.tree.nodes[0].rules[0].provenBest);
  model["nodes"][0]["rules"][0].erase("proven_best");
  EXPECT_TRUE(cartree_model::ModelFromText(model.dump()).tree.nodes[0].rules[0].provenBest);
  model["nodes"][0]["rules"][0]["proven_best"] = "no";
  EXPECT_THROW(cartree_model::ModelFromText(model.dump()), cartree_model::ModelError);

  // Twoing finds the best grouping of three classes exactly.
  CommandResult twoing = dir.Run(Grow({"-f", "json", "--impurity", "twoing"}));
  ASSERT_EQ(twoing.status, 0) << twoing.err;
  EXPECT_FALSE(Json::parse(twoing.out)["tree"]["split"].contains("proven_best"));
}

}  // namespace
}  // namespace cartree_cli
