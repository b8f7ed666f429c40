// The built command growing trees: what it prints, the labels it shows, the
// missing values it routes, and a growth stopped by the host or by Ctrl-C.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "command_runner.h"
#include "grow_command.h"
#include "grow_settings.h"
#include "host_callbacks.h"

namespace cartree_cli {
namespace {

using Json = nlohmann::json;

const std::vector<std::string> kSmallTree = {"--min-parent", "2", "--min-child", "1"};

std::vector<std::string> Args(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

TEST(CommandGrowth, PrintsTheOnePerfectCut) {
  CommandDir dir;
  // Classes a (x <= 4) and b (x >= 5): the best cut is the midpoint 4.5 and
  // leaves two pure nodes, so the learning-sample risk is 0.
  dir.Write("d.csv", "x,noise,y\n1,3,a\n2,1,a\n3,4,a\n4,1,a\n5,5,b\n6,9,b\n7,2,b\n8,6,b\n");
  CommandResult r = dir.Run(Args({"grow", "d.csv", "--target", "y"}, kSmallTree));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("[0] root  n=8  predict a  (a 4 50%, b 4 50%)\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  [1] x <= 4.5  n=4  predict a  (a 4 100%, b 0 0%)  *\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  [2] x > 4.5  n=4  predict b  (a 0 0%, b 4 100%)  *\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Summary: 3 nodes, 2 leaves, depth 1; learning-sample risk 0 "),
            std::string::npos)
      << r.out;
  // Gini at the root is 0.5 and 0 in both children: the improvement is 0.5.
  EXPECT_NE(r.out.find("[0] x <= 4.5  improvement 0.5\n"), std::string::npos) << r.out;
  EXPECT_EQ(dir.Leftovers({"d.csv", "stdout.txt"}), std::vector<std::string>{});
}

// Routes a record through the JSON tree by the codes and intervals of the
// applied splits; the leaf it ends in.
const Json* Leaf(const Json& node, const std::map<std::string, std::string>& record,
                 const Json& predictors) {
  if (!node.contains("children")) return &node;
  const Json& split = node["split"];
  const std::string& name = split["variable"].get<std::string>();
  const std::string& value = record.at(name);
  for (const Json& branch : split["branches"]) {
    const Json& values = branch["values"];
    if (values.is_null()) continue;
    bool in = false;
    if (values.contains("labels")) {
      for (const Json& label : values["labels"]) in = in || label == value;
    } else if (!value.empty()) {
      double x = std::stod(value);
      in = (values["lower"].is_null() || x > values["lower"].get<double>()) &&
           (values["upper"].is_null() || x <= values["upper"].get<double>());
    }
    if (in) return Leaf(node["children"][branch["child"].get<int>()], record, predictors);
  }
  return nullptr;
}

TEST(CommandGrowth, ShowsTheTargetsLabelsWhereTheCodesWere) {
  CommandDir dir;
  // Labels sort as "no" < "yes", so "yes" is code 1 although it comes first.
  // size <= 3 means "yes": every record must land in a leaf predicting its
  // own label, read back through the JSON tree.
  std::string csv = "size,colour,answer\n";
  const std::vector<std::vector<std::string>> rows = {
      {"1", "red", "yes"},      {"2", "green", "yes"}, {"7", "blue", "no"},
      {"8", "dark blue", "no"}, {"3", "red", "yes"},   {"1.5", "green", "yes"},
      {"6", "blue", "no"},      {"9", "red", "no"},    {"2.5", "blue", "yes"},
      {"5", "green", "no"}};
  for (const auto& row : rows) csv += row[0] + ",\"" + row[1] + "\"," + row[2] + "\n";
  dir.Write("d.csv", csv);
  CommandResult r =
      dir.Run(Args({"grow", "d.csv", "--target", "answer", "-f", "json"}, kSmallTree));
  ASSERT_EQ(r.status, 0) << r.err;
  Json j = Json::parse(r.out);
  EXPECT_EQ(j["target"]["labels"], (Json{"no", "yes"}));
  EXPECT_EQ(j["predictors"][1]["labels"], (Json{"blue", "dark blue", "green", "red"}));
  EXPECT_EQ(j["tree"]["split"]["branches"][0]["condition"], "size <= 4");
  for (const auto& row : rows) {
    const Json* leaf = Leaf(j["tree"], {{"size", row[0]}, {"colour", row[1]}}, j["predictors"]);
    ASSERT_NE(leaf, nullptr) << row[0];
    EXPECT_EQ((*leaf)["prediction"], row[2]) << row[0];
    EXPECT_EQ((*leaf)["classes"][(*leaf)["prediction_code"].get<int>()]["label"], row[2]);
  }
  CommandResult text = dir.Run(Args({"grow", "d.csv", "--target", "answer"}, kSmallTree));
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("[1] size <= 4  n=5  predict yes  (no 0 0%, yes 5 100%)  *"),
            std::string::npos)
      << text.out;
}

TEST(CommandGrowth, KeepsRecordsWithAMissingNominalValue) {
  CommandDir dir;
  // colour is missing in four rows (empty, and "?" when --na names it); size
  // decides the class.
  std::string csv = "colour,size,y\n";
  const char* colours[] = {"red", "blue", "",     "red", "?", "blue",
                           "red", "",     "blue", "red", "?", "blue"};
  for (int i = 0; i < 12; ++i) {
    csv += std::string(colours[i]) + "," + std::to_string(i) + "," + (i < 6 ? "a" : "b") + "\n";
  }
  dir.Write("d.csv", csv);
  CommandResult r = dir.Run(
      Args({"grow", "d.csv", "--target", "y", "--na", "?", "--nominal", "colour", "-f", "json"},
           kSmallTree));
  ASSERT_EQ(r.status, 0) << r.err;
  Json j = Json::parse(r.out);
  EXPECT_EQ(j["predictors"][0]["labels"], (Json{"blue", "red"}));
  EXPECT_EQ(j["data"]["records_used"], 12);
  const Json& tree = j["tree"];
  EXPECT_DOUBLE_EQ(tree["count"].get<double>(), 12.0);
  ASSERT_TRUE(tree.contains("children")) << r.out;
  EXPECT_EQ(tree["split"]["branches"][0]["condition"], "size <= 5.5");
  EXPECT_DOUBLE_EQ(tree["children"][0]["count"].get<double>(), 6.0);
  EXPECT_DOUBLE_EQ(tree["children"][1]["count"].get<double>(), 6.0);

  // Without --na "?" is a label like any other, and sorts before letters.
  CommandResult plain = dir.Run(Args({"grow", "d.csv", "--target", "y", "-f", "json"}, kSmallTree));
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(Json::parse(plain.out)["predictors"][0]["labels"], (Json{"?", "blue", "red"}));
}

TEST(CommandGrowth, RegressionPredictsTheMeans) {
  CommandDir dir;
  dir.Write("d.csv", "x,y\n1,10\n2,12\n3,14\n4,30\n5,32\n6,34\n");
  CommandResult r = dir.Run(Args({"grow", "d.csv", "--target", "y", "-f", "json"}, kSmallTree));
  ASSERT_EQ(r.status, 0) << r.err;
  Json j = Json::parse(r.out);
  EXPECT_EQ(j["kind"], "regression");
  const Json& tree = j["tree"];
  EXPECT_DOUBLE_EQ(tree["prediction"].get<double>(), 22.0);
  ASSERT_TRUE(tree.contains("children")) << r.out;
  EXPECT_EQ(tree["split"]["branches"][0]["condition"], "x <= 3.5");
  EXPECT_DOUBLE_EQ(tree["children"][0]["prediction"].get<double>(), 12.0);
  EXPECT_DOUBLE_EQ(tree["children"][1]["prediction"].get<double>(), 32.0);
  // 10, 12, 14: the sample standard deviation is 2.
  EXPECT_NEAR(tree["children"][0]["sd"].get<double>(), 2.0, 1e-12);
  // A node of one record has no standard deviation.
  const Json& single = tree["children"][0]["children"][0];
  EXPECT_DOUBLE_EQ(single["count"].get<double>(), 1.0);
  EXPECT_TRUE(single["sd"].is_null()) << single;
}

TEST(CommandGrowth, SplitsANominalPredictorByItsLabels) {
  CommandDir dir;
  // colour alone decides: red and green give "yes", blue and "dark blue" "no".
  std::string csv = "colour,size,answer\n";
  const std::vector<std::vector<std::string>> rows = {
      {"red", "1", "yes"}, {"green", "2", "yes"}, {"blue", "3", "no"}, {"dark blue", "4", "no"},
      {"red", "5", "yes"}, {"green", "1", "yes"}, {"blue", "2", "no"}, {"dark blue", "3", "no"},
      {"red", "4", "yes"}, {"blue", "5", "no"}};
  for (const auto& row : rows) csv += "\"" + row[0] + "\"," + row[1] + "," + row[2] + "\n";
  dir.Write("d.csv", csv);
  CommandResult r =
      dir.Run(Args({"grow", "d.csv", "--target", "answer", "-f", "json"}, kSmallTree));
  ASSERT_EQ(r.status, 0) << r.err;
  Json j = Json::parse(r.out);
  EXPECT_EQ(j["target"]["labels"], (Json{"no", "yes"}));
  EXPECT_EQ(j["predictors"][0]["labels"], (Json{"blue", "dark blue", "green", "red"}));
  ASSERT_TRUE(j["tree"].contains("split")) << r.out;
  EXPECT_EQ(j["tree"]["split"]["variable"], "colour");
  for (const auto& row : rows) {
    const Json* leaf = Leaf(j["tree"], {{"colour", row[0]}, {"size", row[1]}}, j["predictors"]);
    ASSERT_NE(leaf, nullptr) << row[0];
    EXPECT_EQ((*leaf)["prediction"], row[2]) << row[0];
  }
  // The text listing shows the same labels, quoted where they hold a blank.
  CommandResult text = dir.Run(Args({"grow", "d.csv", "--target", "answer"}, kSmallTree));
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("colour in {blue, \"dark blue\"}"), std::string::npos) << text.out;
}

TEST(CommandGrowth, GrowsTheShippedExamples) {
  CommandDir dir;
  std::string examples = CARTREE_EXAMPLES_DIR;
  CommandResult loans = dir.Run({"grow", examples + "/loans.csv", "--target", "risk", "--ignore",
                                 "id", "--ordinal", "dependents", "--temp-dir", "."});
  EXPECT_EQ(loans.status, 0) << loans.err;
  EXPECT_NE(loans.out.find("Target: risk (classification)"), std::string::npos) << loans.out;
  EXPECT_NE(loans.out.find("Summary: "), std::string::npos) << loans.out;
  CommandResult wave = dir.Run({"grow", examples + "/waveform.csv", "--target", "class",
                                "--nominal", "class", "-f", "dot", "--temp-dir", "."});
  EXPECT_EQ(wave.status, 0) << wave.err;
  EXPECT_EQ(wave.out.rfind("digraph cartree {", 0), 0u);
  EXPECT_EQ(dir.Leftovers({"stdout.txt"}), std::vector<std::string>{});
}

TEST(CommandGrowth, AFrequencyWeightCountsAsCopiesOfTheRecord) {
  CommandDir dir;
  // The same sample twice: once with weights, once with each row repeated.
  const std::vector<std::vector<int>> rows = {{1, 1, 2}, {2, 3, 1}, {3, 5, 3}, {4, 2, 1},
                                              {5, 8, 2}, {6, 4, 1}, {7, 9, 4}, {8, 7, 1}};
  std::string weighted = "x,z,w,y\n";
  std::string copied = "x,z,w,y\n";
  for (const auto& r : rows) {
    std::string y = r[0] <= 3 || r[0] == 6 ? "a" : "b";
    std::string line = std::to_string(r[0]) + "," + std::to_string(r[1]) + ",";
    weighted += line + std::to_string(r[2]) + "," + y + "\n";
    for (int k = 0; k < r[2]; ++k) copied += line + "1," + y + "\n";
  }
  dir.Write("weighted.csv", weighted);
  dir.Write("copied.csv", copied);
  const std::vector<std::string> more = {"--freq-weight", "w",   "-f",          "json",
                                         "--min-parent",  "2",   "--min-child", "1",
                                         "--priors",      "data"};
  CommandResult a = dir.Run(Args({"grow", "weighted.csv", "--target", "y"}, more));
  CommandResult b = dir.Run(Args({"grow", "copied.csv", "--target", "y"}, more));
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  Json ja = Json::parse(a.out);
  Json jb = Json::parse(b.out);
  EXPECT_DOUBLE_EQ(ja["tree"]["count"].get<double>(), 15.0);
  EXPECT_DOUBLE_EQ(ja["tree"]["records"].get<double>(), 8.0);
  // Counts, splits and predictions agree; only the record counts differ, and
  // sums taken in another order may differ in their last bits.
  std::function<void(Json&)> normalise = [&](Json& node) {
    if (node.is_object()) {
      node.erase("records");
      for (auto& item : node.items()) normalise(item.value());
    } else if (node.is_array()) {
      for (Json& item : node) normalise(item);
    } else if (node.is_number_float()) {
      node = std::round(node.get<double>() * 1e9) / 1e9;
    }
  };
  normalise(ja);
  normalise(jb);
  EXPECT_EQ(ja["tree"], jb["tree"]) << Json::diff(ja["tree"], jb["tree"]).dump();
  EXPECT_EQ(ja["summary"], jb["summary"]);
}

TEST(CommandGrowth, EveryThreadCountGrowsTheSameTreeAndIsShown) {
  CommandDir dir;
  std::string csv = "a,b,c,y\n";
  for (int i = 0; i < 120; ++i) {
    csv += std::to_string(i % 17) + "," + std::to_string((i * 7) % 11) + "," +
           std::to_string((i * 5) % 13) + "," + (i % 17 + (i * 7) % 11 > 12 ? "hi" : "lo") + "\n";
  }
  dir.Write("d.csv", csv);
  const std::vector<std::string> base = {"grow", "d.csv", "--target", "y", "-f", "json"};
  CommandResult serial =
      dir.Run(Args(base, {"--threads", "1", "--min-parent", "4", "--min-child", "2"}));
  CommandResult parallel =
      dir.Run(Args(base, {"--threads", "4", "--min-parent", "4", "--min-child", "2"}));
  ASSERT_EQ(serial.status, 0) << serial.err;
  ASSERT_EQ(parallel.status, 0) << parallel.err;
  Json js = Json::parse(serial.out);
  Json jp = Json::parse(parallel.out);
  EXPECT_EQ(js["settings"]["threads"], 1);
  EXPECT_EQ(jp["settings"]["threads"], 4);
  EXPECT_EQ(js["tree"], jp["tree"]);
  EXPECT_GT(js["summary"]["nodes"].get<int>(), 3);
  EXPECT_EQ(Json::parse(dir.Run(base).out)["settings"]["threads"], 0);
  // The sorts in flight share the sort memory unless it is given.
  EXPECT_EQ(jp["settings"]["sort_memory_kb"], 32000);
  Json eight = Json::parse(dir.Run(Args(base, {"--threads", "8"})).out);
  EXPECT_EQ(eight["settings"]["sort_memory_kb"], 16384);
  Json given = Json::parse(dir.Run(Args(base, {"--threads", "8", "--sort-memory", "100"})).out);
  EXPECT_EQ(given["settings"]["sort_memory_kb"], 100);
}

TEST(CommandGrowth, CostsChangeThePredictionTheRightWayRound) {
  CommandDir dir;
  // A root of 3 "a" and 1 "b" that is not split. With data priors p(a|t) is
  // 3/4. Predicting a for a b costing 10 makes a cost 10 x 1/4 = 2.5 against
  // b's 1 x 3/4 = 0.75: the prediction turns to b. The transposed matrix would
  // keep a (cost 1/4 against 7.5).
  dir.Write("d.csv", "x,y\n1,a\n2,a\n3,a\n4,b\n");
  dir.Write("costs.csv", "0,10\n1,0\n");
  const std::vector<std::string> base = {"grow", "d.csv",    "--target", "y",  "--max-depth",
                                         "0",    "--priors", "data",     "-f", "json"};
  CommandResult plain = dir.Run(base);
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(Json::parse(plain.out)["tree"]["prediction"], "a");
  CommandResult costly = dir.Run(Args(base, {"--costs", "costs.csv"}));
  ASSERT_EQ(costly.status, 0) << costly.err;
  Json j = Json::parse(costly.out);
  EXPECT_EQ(j["tree"]["prediction"], "b");
  EXPECT_EQ(j["summary"]["nodes"], 1);
  EXPECT_EQ(j["settings"]["costs"], "costs.csv");
}

TEST(CommandGrowth, WarnsThatTextLabelsOrderAnOrdinalTarget) {
  CommandDir dir;
  dir.Write("d.csv", "x,g\n1,low\n2,low\n3,mid\n4,mid\n5,high\n6,high\n");
  CommandResult text = dir.Run(Args(
      {"grow", "d.csv", "--target", "g", "--ordinal", "g", "--impurity", "ordered"}, kSmallTree));
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.err.find("the ordinal target 'g' has text labels, ordered as they sort: high < "
                          "low < mid"),
            std::string::npos)
      << text.err;
  dir.Write("n.csv", "x,g\n1,1\n2,1\n3,2\n4,2\n5,10\n6,10\n");
  CommandResult numbers = dir.Run(Args(
      {"grow", "n.csv", "--target", "g", "--ordinal", "g", "--impurity", "ordered"}, kSmallTree));
  ASSERT_EQ(numbers.status, 0) << numbers.err;
  EXPECT_EQ(numbers.err, "");
  EXPECT_NE(numbers.out.find("[0] root  n=6  predict 1  (1 2 33.3%, 2 2 33.3%, 10 2 33.3%)"),
            std::string::npos)
      << numbers.out;
}

TEST(CommandGrowth, TellsWhereRecordsWithTheSplitVariableMissingWent) {
  CommandDir dir;
  // x splits at 4.5; colour says the same and routes the three rows without x.
  dir.Write("d.csv",
            "x,colour,y\n1,red,a\n2,red,a\n3,red,a\n4,red,a\n5,blue,b\n6,blue,b\n7,blue,b\n"
            "8,blue,b\nNA,red,a\nNA,blue,b\n,blue,b\n");
  CommandResult r = dir.Run(Args({"grow", "d.csv", "--target", "y"}, kSmallTree));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("[0] x <= 4.5  improvement 0.5\n"
                       "    x missing: 3 learning records, 1 to [1]; 2 to [2]\n"),
            std::string::npos)
      << r.out;
  // Importance: x has the primary split's improvement, colour association
  // (1 here) x the improvement of its surrogate split (0.5 as well).
  EXPECT_NE(r.out.find("  x                   0.5         100\n"
                       "  colour              0.5         100\n"),
            std::string::npos)
      << r.out;
  Json j =
      Json::parse(dir.Run(Args({"grow", "d.csv", "--target", "y", "-f", "json"}, kSmallTree)).out);
  EXPECT_EQ(j["tree"]["missing_at_split"]["records"], 3);
  EXPECT_EQ(j["tree"]["missing_at_split"]["to_children"], (Json{1, 2}));
  EXPECT_EQ(j["importance"][1]["variable"], "colour");
}

TEST(CommandGrowth, NamesTheLeavesTheMinimumChildSizeKeptUnsplit) {
  CommandDir dir;
  dir.Write("d.csv", "x,y\n1,a\n2,a\n3,a\n4,a\n5,b\n6,b\n7,b\n8,b\n");
  // The only good split makes children of 4 records.
  CommandResult r =
      dir.Run({"grow", "d.csv", "--target", "y", "--min-parent", "2", "--min-child", "5"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Left unsplit by the minimum child size (a child of the best split would "
                       "have been smaller than --min-child or --min-child-pct): [0]\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  (no split: every predictor has importance 0)\n"), std::string::npos)
      << r.out;
  CommandResult grown = dir.Run(Args({"grow", "d.csv", "--target", "y"}, kSmallTree));
  EXPECT_EQ(grown.out.find("Left unsplit"), std::string::npos) << grown.out;
  // Pruned back to the root by a test sample of the opposite classes: the
  // root keeps its split's rules, but pruning, not the child size, made it a
  // leaf.
  dir.Write("t.csv", "x,y\n1,b\n2,b\n3,b\n4,b\n5,a\n6,a\n7,a\n8,a\n");
  CommandResult pruned = dir.Run(
      Args({"grow", "d.csv", "--target", "y", "--validate", "test:t.csv", "--prune"}, kSmallTree));
  ASSERT_EQ(pruned.status, 0) << pruned.err;
  EXPECT_NE(pruned.out.find("Summary: 1 node, 1 leaf"), std::string::npos) << pruned.out;
  EXPECT_EQ(pruned.out.find("Left unsplit"), std::string::npos) << pruned.out;
}

TEST(CommandGrowth, DrawsAnSvgThroughGraphviz) {
  // tools/install-deps.sh installs Graphviz.
  ASSERT_EQ(std::system("command -v dot > /dev/null 2>&1"), 0) << "Graphviz's dot is not installed";
  CommandDir dir;
  dir.Write("d.csv", "x,y\n1,a\n2,a\n3,b\n4,b\n");
  CommandResult r = dir.Run(
      Args({"grow", "d.csv", "--target", "y", "--svg", "tree.svg", "-o", "tree.txt"}, kSmallTree));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(CommandDir::Read(dir.Path() / "tree.svg").find("<svg"), std::string::npos);
  EXPECT_NE(CommandDir::Read(dir.Path() / "tree.txt").find("[1] x <= 2.5"), std::string::npos);
}

// Whether `text` holds a control byte other than the line end.
bool HasControlBytes(const std::string& text) {
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\n') || u == 0x7f) return true;
  }
  return false;
}

TEST(CommandGrowth, EscapesControlBytesOfLabelsAndNamesInTheListingAndThePicture) {
  ASSERT_EQ(std::system("command -v dot > /dev/null 2>&1"), 0) << "Graphviz's dot is not installed";
  CommandDir dir;
  const std::string nul(1, '\0');
  // A name with a control byte, a quoted label with a line break, a label
  // with a tab, class labels with an escape sequence and a NUL.
  const std::string red = "\"re\nd\"";
  const std::string b = "b" + nul + "b";
  dir.Write("d.csv", "x,col\x01our,y\n1," + red + ",a\x1b[31m\n2," + red + ",a\x1b[31m\n3,bl\tue," +
                         b + "\n4,bl\tue," + b + "\n");
  CommandResult r = dir.Run(
      Args({"grow", "d.csv", "--target", "y", "--svg", "tree.svg", "--nominal", "col\x01our", "-q"},
           kSmallTree));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(HasControlBytes(r.out)) << r.out;
  EXPECT_NE(r.out.find("[0] root  n=4  predict \"a\\x1b[31m\"  (\"a\\x1b[31m\" 2 50%, "
                       "\"b\\x00b\" 2 50%)\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\"col\\x01our\" in {\"bl\\tue\"}"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"col\\x01our\" in {\"re\\nd\"}"), std::string::npos) << r.out;
  // The picture is drawn, with the labels as the listing shows them.
  const std::string svg = CommandDir::Read(dir.Path() / "tree.svg");
  EXPECT_NE(svg.find("</svg>"), std::string::npos) << svg;
  EXPECT_FALSE(HasControlBytes(svg)) << svg;
  EXPECT_NE(svg.find("class &quot;b\\x00b&quot; (100%)"), std::string::npos) << svg;
  // The labels and the name stay exact in the JSON listing.
  Json j = Json::parse(dir.Run(Args({"grow", "d.csv", "--target", "y", "--nominal", "col\x01our",
                                     "-f", "json", "-q"},
                                    kSmallTree))
                           .out);
  EXPECT_EQ(j["target"]["labels"], (Json{"a\x1b[31m", b}));
  EXPECT_EQ(j["predictors"][1]["name"], "col\x01our");
  EXPECT_EQ(j["predictors"][1]["labels"], (Json{"bl\tue", "re\nd"}));

  // The warning about an ordinal target's text labels escapes them too.
  dir.Write("o.csv", "x,g\n1,lo\x1bw\n2,lo\x1bw\n3,hi\n4,hi\n");
  CommandResult ordinal = dir.Run(
      Args({"grow", "o.csv", "--target", "g", "--ordinal", "g", "--impurity", "ordered", "-q"},
           kSmallTree));
  ASSERT_EQ(ordinal.status, 0) << ordinal.err;
  EXPECT_NE(ordinal.err.find("the ordinal target 'g' has text labels, ordered as they sort: hi < "
                             "lo\\x1bw (use numbers"),
            std::string::npos)
      << ordinal.err;
  EXPECT_FALSE(HasControlBytes(ordinal.err)) << ordinal.err;
}

TEST(CommandGrowth, WithoutGraphvizSaysSoFirstAndStillWritesTheTree) {
  CommandDir dir;
  dir.Write("d.csv", "x,y\n1,a\n2,a\n3,b\n4,b\n");
  // A PATH without dot; the command is started by its full path.
  const char* saved = std::getenv("PATH");
  const std::string path = saved != nullptr ? saved : "";
  ::setenv("PATH", dir.Path().c_str(), 1);
  CommandResult r = dir.Run(
      Args({"grow", "d.csv", "--target", "y", "--svg", "tree.svg", "-o", "tree.txt"}, kSmallTree));
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("cartree: --svg: Graphviz's dot cannot be run", 0), 0u) << r.err;
  EXPECT_NE(CommandDir::Read(dir.Path() / "tree.txt").find("[1] x <= 2.5"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "tree.svg"));
}

// Eight numbers per row, a class that follows the first two.
void WriteNoisyCsv(const std::filesystem::path& path, int rows) {
  std::ofstream csv(path);
  csv << "y,a,b,c,d,e,f,g,h\n";
  std::uint64_t state = 12345;
  auto next = [&state]() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  };
  for (int i = 0; i < rows; ++i) {
    double v[8];
    for (double& x : v) x = std::floor(next() * 100000) / 100;
    csv << (v[0] + v[1] > 1000 ? "p" : "q");
    for (double x : v) csv << "," << x;
    csv << "\n";
  }
}

// Starts the command, sends `signal` once its standard error shows `cue` (a
// report that always comes: folds grown side by side may skip a fold's own
// report), and checks that it stops as interrupted with 128 + the signal,
// writing nothing and leaving no file: neither in "tmp", where its temporary
// files are, nor beside its outputs.
void ExpectSignalStops(CommandDir& dir, std::vector<std::string> args, const std::string& cue,
                       int signal, const std::vector<std::string>& files) {
  std::filesystem::create_directory(dir.Path() / "tmp");
  int errFd = -1;
  pid_t pid = dir.Start(args, &errFd);
  ASSERT_GT(pid, 0);
  std::string err;
  char buffer[256];
  while (err.find(cue) == std::string::npos) {
    ssize_t n = ::read(errFd, buffer, sizeof buffer);
    if (n <= 0) break;
    err.append(buffer, static_cast<std::size_t>(n));
  }
  ASSERT_NE(err.find(cue), std::string::npos) << err;
  // The growth is under way, its files where they were asked for.
  EXPECT_FALSE(std::filesystem::is_empty(dir.Path() / "tmp"));
  ::kill(pid, signal);
  err += CommandDir::Drain(errFd);
  int status = CommandDir::Wait(pid);
  EXPECT_EQ(status, 128 + signal) << err;
  EXPECT_NE(err.find("cartree: interrupted"), std::string::npos) << err;
  if (signal != SIGINT) {
    EXPECT_NE(err.find(std::string("by ") + (signal == SIGTERM ? "SIGTERM" : "SIGHUP")),
              std::string::npos)
        << err;
  }
  EXPECT_TRUE(CommandDir::Read(dir.Path() / "stdout.txt").empty());
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path() / "tmp"));
  std::vector<std::string> expected = files;
  expected.insert(expected.end(), {"stdout.txt", "tmp"});
  EXPECT_EQ(dir.Leftovers(expected), std::vector<std::string>{});
}

// Counts the polls of the tree and asks it to stop once it has polled more
// than `fireAfter` times.
class CountingPoller : public tree_800::InterruptPoller {
 public:
  explicit CountingPoller(long fireAfter) : fFireAfter(fireAfter) {}
  bool ShouldStop() override { return ++fPolls > fFireAfter; }
  long Polls() const { return fPolls; }

 private:
  long fFireAfter;
  long fPolls = 0;
};

TEST(CommandGrowth, AStopRequestEndsTheGrowthAndRemovesItsFiles) {
  CommandDir dir;
  WriteNoisyCsv(dir.Path() / "d.csv", 800);
  std::filesystem::create_directory(dir.Path() / "tmp");
  GrowCommand command;
  command.dataFile = (dir.Path() / "d.csv").string();
  command.data.target = "y";
  command.grow.tempDir = (dir.Path() / "tmp").string();
  command.grow.maxDepth = 20;
  command.grow.minParent = 2;
  command.grow.minChild = 1;
  command.quiet = true;

  // A whole growth first, to learn how often the tree polls.
  CountingPoller counter(std::numeric_limits<long>::max());
  command.poller = &counter;
  command.output = (dir.Path() / "whole.txt").string();
  testing::internal::CaptureStderr();
  ASSERT_EQ(RunGrow(command), kExitOk) << testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStderr();
  ASSERT_GT(counter.Polls(), 20);

  // Stopped half-way, well inside the growth of the branches: interrupted,
  // nothing written, no temporary file left.
  CountingPoller stopper(counter.Polls() / 2);
  command.poller = &stopper;
  command.output = (dir.Path() / "stopped.txt").string();
  testing::internal::CaptureStderr();
  const int status = RunGrow(command);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, kExitInterrupted) << err;
  EXPECT_NE(err.find("cartree: interrupted"), std::string::npos) << err;
  EXPECT_GT(stopper.Polls(), counter.Polls() / 2);
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "stopped.txt"));
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path() / "tmp"));
}

// Each stop signal is a stop request for as long as the command's poller
// lives, the first one's number kept; the handlers it replaced come back
// after it.
TEST(CommandGrowth, EachStopSignalBecomesAStopRequest) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    struct sigaction before {};
    ::sigaction(signal, nullptr, &before);
    {
      SignalPoller poller;
      EXPECT_FALSE(poller.ShouldStop());
      EXPECT_EQ(SignalPoller::Signal(), 0);
      ::raise(signal);
      EXPECT_TRUE(poller.ShouldStop());
      EXPECT_TRUE(SignalPoller::Interrupted());
      EXPECT_EQ(SignalPoller::Signal(), signal);
    }
    struct sigaction after {};
    ::sigaction(signal, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
  }
}

// A signal ignored when the command starts (nohup ignores SIGHUP) stays
// ignored: it neither stops the work nor ends the process.
TEST(CommandGrowth, AnIgnoredSignalStaysIgnored) {
  struct sigaction ignore {};
  struct sigaction before {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGHUP, &ignore, &before);
  {
    SignalPoller poller;
    ::raise(SIGHUP);
    EXPECT_FALSE(poller.ShouldStop());
    EXPECT_EQ(SignalPoller::Signal(), 0);
  }
  struct sigaction after {};
  ::sigaction(SIGHUP, &before, &after);
  EXPECT_EQ(after.sa_handler, SIG_IGN);
}

// Ctrl-C, kill and a closed terminal stop a cross-validation alike: its
// temporary files and the outputs' temporary files are removed, and the
// status says which signal it was.
TEST(CommandGrowth, EveryStopSignalStopsACrossValidationAndRemovesItsFiles) {
  CommandDir dir;
  WriteNoisyCsv(dir.Path() / "big.csv", 10000);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    ExpectSignalStops(dir,
                      {"grow", "big.csv", "--target", "y", "--progress", "--temp-dir", "tmp",
                       "--max-depth", "20", "--min-parent", "2", "--min-child", "1", "--validate",
                       "cv:10", "-o", "tree.txt", "--save", "model.json"},
                      "cross-validating: fold ", signal, {"big.csv"});
  }
}

// Without --temp-dir the temporary files go to the system's temporary
// directory (TMPDIR here), not the current one.
TEST(CommandGrowth, TheTemporaryFilesGoToTmpdirByDefault) {
  CommandDir dir;
  WriteNoisyCsv(dir.Path() / "big.csv", 10000);
  const char* saved = std::getenv("TMPDIR");
  const std::string old = saved != nullptr ? saved : "";
  ::setenv("TMPDIR", (dir.Path() / "tmp").c_str(), 1);
  ExpectSignalStops(dir,
                    {"grow", "big.csv", "--target", "y", "--progress", "--max-depth", "20",
                     "--min-parent", "2", "--min-child", "1", "--validate", "cv:10"},
                    "cross-validating: fold ", SIGTERM, {"big.csv"});
  if (saved != nullptr) {
    ::setenv("TMPDIR", old.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

// The output with the echoed budget, the one thing a budget may change, taken out.
std::string WithoutBudget(const std::string& text) {
  const std::string key = "\"memory_budget\": ";
  const std::size_t at = text.find(key);
  if (at == std::string::npos) return text;
  const std::size_t end = text.compare(at + key.size(), 6, "\"auto\"") == 0
                              ? at + key.size() + 6
                              : text.find_first_not_of("0123456789", at + key.size());
  return text.substr(0, at) + text.substr(end);
}

// No budget, one that holds a few views and spills the rest, one that holds
// everything and the default grow the same tree, cross-validation and the
// saved model included, and leave no temporary file behind.
TEST(CommandGrowth, EveryMemoryBudgetGrowsTheSameTreeAndLeavesNoFiles) {
  CommandDir dir;
  WriteNoisyCsv(dir.Path() / "big.csv", 4000);
  std::filesystem::create_directory(dir.Path() / "tmp");
  const std::vector<std::string> base = {
      "grow",         "big.csv", "--target",    "y",  "-f",         "json",
      "--temp-dir",   "tmp",     "--max-depth", "6",  "--validate", "cv:4",
      "--min-parent", "20",      "--min-child", "10", "--save",     "model.json"};
  std::string files, model;
  for (const char* budget : {"0", "96K", "300K", "1G", ""}) {
    SCOPED_TRACE(budget);
    std::vector<std::string> args = base;
    if (*budget != '\0') args.insert(args.end(), {"--memory-budget", budget});
    CommandResult r = dir.Run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const Json settings = Json::parse(r.out)["settings"];
    if (*budget != '\0') {
      EXPECT_EQ(settings["memory_budget"].get<std::int64_t>(), ParseMemoryBudget(budget));
    } else {
      EXPECT_EQ(settings["memory_budget"], "auto");
    }
    const std::string saved = WithoutBudget(CommandDir::Read(dir.Path() / "model.json"));
    if (files.empty()) {
      files = WithoutBudget(r.out);
      model = saved;
      EXPECT_GT(Json::parse(r.out)["summary"]["nodes"].get<int>(), 7);
    } else {
      EXPECT_EQ(WithoutBudget(r.out), files);
      EXPECT_EQ(saved, model);
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path() / "tmp"));
  }
  EXPECT_EQ(dir.Leftovers({"big.csv", "tmp", "stdout.txt", "model.json"}),
            std::vector<std::string>{});
}

// A growth whose data are in memory stops on a signal as one on files does.
TEST(CommandGrowth, AStopSignalStopsAGrowthInMemoryAndRemovesItsFiles) {
  CommandDir dir;
  WriteNoisyCsv(dir.Path() / "big.csv", 10000);
  ExpectSignalStops(dir,
                    {"grow", "big.csv", "--target", "y", "--progress", "--temp-dir", "tmp",
                     "--memory-budget", "1G", "--max-depth", "20", "--min-parent", "2",
                     "--min-child", "1", "--validate", "cv:10", "-o", "tree.txt"},
                    "cross-validating: fold ", SIGINT, {"big.csv"});
}

// Weights the library cannot count are left out, said in the summary and
// counted in the JSON; the tree is the tree of the other rows.
TEST(CommandGrowth, SaysWhichRecordsTheLibraryLeftOut) {
  CommandDir dir;
  std::string clean = "x,w,y\n", with = clean;
  for (int i = 1; i <= 12; ++i) {
    const std::string row =
        std::to_string(i) + "," + std::to_string(1 + i % 2) + "," + (i <= 6 ? "a" : "b") + "\n";
    clean += row;
    with += row;
    if (i == 1) with += "3,1e300,b\n";
    if (i == 6) with += "9,1e16,a\n";
  }
  with += "4,2e15,b\n";
  dir.Write("clean.csv", clean);
  dir.Write("with.csv", with);
  const std::vector<std::string> more = {"--freq-weight", "w", "--min-parent", "2",
                                         "--min-child",   "1"};
  std::vector<std::string> json = more;
  json.insert(json.end(), {"-f", "json"});
  CommandResult a = dir.Run(Args({"grow", "clean.csv", "--target", "y"}, json));
  CommandResult b = dir.Run(Args({"grow", "with.csv", "--target", "y"}, json));
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  Json ja = Json::parse(a.out);
  Json jb = Json::parse(b.out);
  EXPECT_EQ(ja["tree"], jb["tree"]);
  EXPECT_EQ(jb["data"]["left_out"]["frequency_weight"].get<int>(), 3) << b.out;
  EXPECT_EQ(jb["data"]["left_out"]["case_weight"].get<int>(), 0);
  EXPECT_EQ(jb["data"]["records_used"].get<int>(), 12);
  EXPECT_EQ(ja["data"]["left_out"]["frequency_weight"].get<int>(), 0);
  CommandResult text = dir.Run(Args({"grow", "with.csv", "--target", "y"}, more));
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("12 records used of 15 rows; 3 with a weight that is not a finite "
                          "number from 0 to 1e+15 left out"),
            std::string::npos)
      << text.out;
}

// Regression targets beyond 1e50 are left out under their own cause, and the
// summary names the range.
TEST(CommandGrowth, SaysWhichTargetsTheLibraryLeftOut) {
  CommandDir dir;
  std::string clean = "x,y\n", with = clean;
  for (int i = 1; i <= 12; ++i) {
    const std::string row = std::to_string(i) + "," + std::to_string(i <= 6 ? 1 : 5) + "\n";
    clean += row;
    with += row;
    if (i == 2) with += "3,1e60\n";
    if (i == 8) with += "9,-2e50\n";
  }
  with += "4,1e50\n";
  dir.Write("clean.csv", clean);
  dir.Write("with.csv", with);
  const std::vector<std::string> more = {"--min-parent", "2", "--min-child", "1"};
  CommandResult text = dir.Run(Args({"grow", "with.csv", "--target", "y"}, more));
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("13 records used of 15 rows; 2 with a target that is not a number from "
                          "-1e+50 to 1e+50 left out\n"),
            std::string::npos)
      << text.out;
  std::vector<std::string> json = more;
  json.insert(json.end(), {"-f", "json"});
  CommandResult b = dir.Run(Args({"grow", "with.csv", "--target", "y"}, json));
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(Json::parse(b.out)["data"]["left_out"]["unusable_target"].get<int>(), 2) << b.out;
}

}  // namespace
}  // namespace cartree_cli
