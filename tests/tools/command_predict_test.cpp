// The built command scoring data with a saved model: columns found by name,
// labels coded by the model's lists, one output row per input row, and the
// learning sample scored again giving the library's own table.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "command_runner.h"

namespace cartree_cli {
namespace {

// These limits let a node of two records split into leaves of one record each, which the four-row
// regression sample needs in order to reach one leaf per row.
const std::vector<std::string> kSmallTree = {"--min-parent", "2", "--min-child", "1", "-q"};

// Takes args by value, so the options are appended to a copy and a shared list such as kSmallTree
// stays unchanged between tests.
std::vector<std::string> Args(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// y is a for x <= 4 and b above; colour says the same, so it is the
// surrogate that routes a missing x.
const char* kTraining =
    "x,colour,y\n1,red,a\n2,red,a\n3,red,a\n4,red,a\n5,blue,b\n6,blue,b\n7,blue,b\n8,blue,b\n";

TEST(CommandPredict, ReadsColumnsByNameAndCodesLabelsByTheModel) {
  CommandDir dir;
  dir.Write("d.csv", kTraining);
  CommandResult grow = dir.Run(
      Args({"grow", "d.csv", "--target", "y", "--save", "m.json", "-o", "tree.txt"}, kSmallTree));
  ASSERT_EQ(grow.status, 0) << grow.err;
  // Another column order, an extra column, no target, an unknown label and
  // missing values.
  dir.Write("new.csv",
            "id,extra,colour,x\n"
            "A,q,red,2\n"
            "B,q,purple,7\n"
            "C,q,blue,NA\n"
            "D,q,,\n"
            "\"E,1\",q,red,4.5\n");
  // The cut is 4.5, the midpoint of 4 and 5. A goes left by x = 2, and B goes right by x = 7
  // although its colour is unknown. C has no x, so blue sends it right. E equals the cut and goes
  // left, because the left branch includes its upper bound. Its id holds a comma and must come out
  // quoted again.
  CommandResult r = dir.Run({"predict", "m.json", "new.csv", "--keep", "id", "-q"});
  ASSERT_EQ(r.status, 0) << r.err;
  // D has neither value and takes the root's majority child, which the
  // library made node 2 (the children are of equal size).
  EXPECT_EQ(r.out,
            "id,node,predicted_y,prob_a,prob_b\n"
            "A,1,a,1,0\n"
            "B,2,b,0,1\n"
            "C,2,b,0,1\n"
            "D,2,b,0,1\n"
            "\"E,1\",1,a,1,0\n");
  // Only "purple" is counted. The empty colour of D is a missing value, not an unknown label, so
  // the count stays at 1.
  EXPECT_EQ(r.err,
            "cartree: warning: new.csv: 1 value of 'colour' with labels the model lacks, taken "
            "as missing\n");

  CommandResult toFile = dir.Run({"predict", "m.json", "new.csv", "-o", "out.csv", "-q"});
  ASSERT_EQ(toFile.status, 0) << toFile.err;
  EXPECT_EQ(toFile.out, "");
  // The header with its newline is 31 characters, and the first five of row A make 36.
  EXPECT_EQ(CommandDir::Read(dir.Path() / "out.csv").substr(0, 36),
            "node,predicted_y,prob_a,prob_b\n1,a,1");
}

// colour sorts the classes exactly and is the split; x sorts them but for
// one blue row at 2.5 and is its surrogate. A colour the training data lacks
// is a missing value: the surrogate x routes it, or else the majority child
// (blue, node 1, the larger under the data's priors), both in a test sample
// and in predict.
TEST(CommandPredict, RoutesAnUnseenCategoryAsAMissingValueAsTheTestSampleDoes) {
  CommandDir dir;
  dir.Write("d.csv",
            "x,colour,y\n1,red,a\n2,red,a\n3,red,a\n4,red,a\n5,blue,b\n6,blue,b\n7,blue,b\n"
            "8,blue,b\n2.5,blue,b\n");
  // Blanks around a label are no part of it, inside quotes too.
  dir.Write("t.csv", "y,x,colour\na,1,purple\nb,7,purple\nb,1,purple\nb,NA,purple\na,9, red \n");
  CommandResult grow = dir.Run(Args({"grow", "d.csv", "--target", "y", "--validate", "test:t.csv",
                                     "--save", "m.json", "--priors", "data", "-f", "json"},
                                    kSmallTree));
  ASSERT_EQ(grow.status, 0) << grow.err;
  EXPECT_EQ(grow.err,
            "cartree: warning: t.csv: 4 values of 'colour' with labels the training data lacks, "
            "taken as missing\n");
  const nlohmann::json j = nlohmann::json::parse(grow.out);
  ASSERT_EQ(j["tree"]["split"]["variable"], "colour");
  ASSERT_EQ(j["tree"]["surrogates"][0]["variable"], "x");
  // Predicted a: the purple rows at x=1 (actual a, b) and the red one
  // (actual a); predicted b: purple at x=7 and at no x (actual b, b).
  EXPECT_EQ(j["evaluation"]["misclassification"]["test"], (nlohmann::json{{2.0, 1.0}, {0.0, 2.0}}));

  dir.Write("new.csv", "colour,x\npurple,1\npurple,7\npurple,\n\"  blue \",1\n red\t,8\n");
  CommandResult r = dir.Run({"predict", "m.json", "new.csv", "-q"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "node,predicted_y,prob_a,prob_b\n"
            "2,a,1,0\n"
            "1,b,0,1\n"
            "1,b,0,1\n"
            "1,b,0,1\n"
            "2,a,1,0\n");
  EXPECT_EQ(r.err,
            "cartree: warning: new.csv: 3 values of 'colour' with labels the model lacks, taken "
            "as missing\n");
}

TEST(CommandPredict, WritesTheValueOfARegressionTree) {
  CommandDir dir;
  // The widest gap in y puts the first cut at 2.5. Each half is then cut again, at 1.5 and 3.5, so
  // nodes 1 and 2 are inner nodes and the leaves are numbered from 3.
  dir.Write("d.csv", "x,y\n1,1\n2,2\n3,10\n4,11\n");
  ASSERT_EQ(dir.Run(Args({"grow", "d.csv", "--target", "y", "--save", "m.json", "-o", "t.txt"},
                         kSmallTree))
                .status,
            0);
  dir.Write("new.csv", "x\n0\n3.5\n");
  CommandResult r = dir.Run({"predict", "m.json", "new.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Every record is a leaf of its own: x <= 1.5 (node 3) and 2.5 < x <= 3.5
  // (node 5); 3.5 goes left at its cut.
  EXPECT_EQ(r.out, "node,predicted_y\n3,1\n5,10\n");
}

// Predictor values near the largest double, where the sum of two neighbours
// overflows: the cut between 1.6e308 and 1.7e308 is finite and between them,
// the saved model is read back, and scoring the learning sample routes every
// record to the child whose count the tree gives.
TEST(CommandPredict, CutsBetweenValuesNearTheLargestDouble) {
  struct Case {
    const char* name;
    const char* targets[3];  // for x = -1.7e308, 1.6e308, 1.7e308
  };
  const Case cases[] = {{"classification", {"a", "a", "b"}}, {"regression", {"1", "1", "5"}}};
  const char* xs[] = {"-1.7e308", "1.6e308", "1.7e308"};
  const int copies[] = {2, 2, 3};
  for (const Case& c : cases) {
    CommandDir dir;
    std::string data = "x,y\n";
    for (int k = 0; k < 3; ++k) {
      for (int i = 0; i < copies[k]; ++i) data += std::string(xs[k]) + "," + c.targets[k] + "\n";
    }
    dir.Write("d.csv", data);
    CommandResult grow = dir.Run(
        Args({"grow", "d.csv", "--target", "y", "--save", "m.json", "-f", "json"}, kSmallTree));
    ASSERT_EQ(grow.status, 0) << c.name << grow.err;
    const nlohmann::json tree = nlohmann::json::parse(grow.out)["tree"];
    ASSERT_TRUE(tree.contains("split")) << c.name << grow.out;
    const double cut = tree["split"]["branches"][0]["values"]["upper"].get<double>();
    EXPECT_GT(cut, 1.6e308) << c.name;
    EXPECT_LT(cut, 1.7e308) << c.name;
    ASSERT_EQ(tree["children"].size(), 2u) << c.name;
    EXPECT_EQ(tree["children"][0]["records"].get<double>(), 4.0) << c.name;
    EXPECT_EQ(tree["children"][1]["records"].get<double>(), 3.0) << c.name;
    const int left = tree["children"][0]["id"].get<int>();
    const int right = tree["children"][1]["id"].get<int>();

    CommandResult r = dir.Run({"predict", "m.json", "d.csv", "-q"});
    ASSERT_EQ(r.status, 0) << c.name << r.err;
    std::istringstream lines(r.out);
    std::string line;
    std::getline(lines, line);
    std::vector<int> nodes;
    while (std::getline(lines, line)) nodes.push_back(std::stoi(line.substr(0, line.find(','))));
    EXPECT_EQ(nodes, (std::vector<int>{left, left, left, left, right, right, right})) << c.name;
  }
}

TEST(CommandPredict, RefusesDataOrModelsItCannotUseAndWritesNothing) {
  CommandDir dir;
  dir.Write("d.csv", kTraining);
  ASSERT_EQ(dir.Run(Args({"grow", "d.csv", "--target", "y", "--save", "m.json", "-o", "t.txt"},
                         kSmallTree))
                .status,
            0);
  std::string model = CommandDir::Read(dir.Path() / "m.json");
  dir.Write("half.json", model.substr(0, model.size() / 2));
  std::string other = model;
  other.replace(other.find("\"format_version\": 1"), 19, "\"format_version\": 7");
  dir.Write("v7.json", other);
  dir.Write("nox.csv", "colour,y\nred,a\n");
  dir.Write("ok.csv", "x,colour\n1,red\n3,bad\n");
  dir.Write("text.csv", "x,colour\n1,red\nmany,red\n");
  dir.Write("code.csv", "colour,x\nred,1\nblue,-1.7976931348623157e308\n");
  dir.Write("brown.csv", "x,colour\n1,red\n2,reddish-brown\n");
  struct Bad {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Bad> cases = {
      {{"m.json", "nox.csv"},
       "cartree: nox.csv: the file has no column 'x', which the tree needs\n"},
      {{"m.json", "ok.csv", "--keep", "id"},
       "cartree: ok.csv: --keep: the file has no column 'id'\n"},
      {{"m.json", "text.csv"},
       "cartree: text.csv:3:1: non-numeric value 'many' in the continuous column 'x'\n"},
      {{"half.json", "ok.csv"}, "cartree: half.json: the file is no JSON document ("},
      {{"v7.json", "ok.csv"},
       "cartree: v7.json: the model file is of format version 7; this cartree reads version 1\n"},
      {{"d.csv", "ok.csv"}, "cartree: d.csv: the file is no JSON document ("},
      {{"absent.json", "ok.csv"}, "cartree: absent.json: cannot open the model file for reading\n"},
      {{"m.json", "code.csv"},
       "cartree: code.csv:3:2: the value '-1.7976931348623157e308' in the column 'x' is the most "
       "negative finite double, which stands for a missing value; write a missing value as an "
       "empty field or a missing-value text (--na)\n"},
      {{"m.json", "brown.csv", "--max-field-bytes", "6"},
       "cartree: brown.csv:3:2: a field longer than 6 bytes (give --max-field-bytes to read "
       "longer fields)\n"},
  };
  for (const Bad& bad : cases) {
    std::vector<std::string> args = {"predict"};
    args.insert(args.end(), bad.args.begin(), bad.args.end());
    args.insert(args.end(), {"-o", "out.csv"});
    CommandResult r = dir.Run(args);
    EXPECT_EQ(r.status, 1) << bad.message;
    EXPECT_EQ(r.err.rfind(bad.message, 0), 0u) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "out.csv")) << bad.message;
  }
  for (const char* delimiter : {"\"", "\r"}) {
    CommandResult r = dir.Run({"predict", "m.json", "ok.csv", "--delimiter", delimiter});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("cartree: --delimiter: ", 0), 0u) << r.err;
  }
}

// Random data with missing values and a nominal predictor.
std::string RandomData(unsigned seed, int rows) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> unit(0, 1);
  const char* colours[] = {"red", "green", "blue", "grey"};
  std::ostringstream out;
  out << "x,colour,z,y\n";
  for (int i = 0; i < rows; ++i) {
    double x = 10 * unit(random);
    int colour = static_cast<int>(4 * unit(random)) % 4;
    // Red reverses the rule on x: x = 7 gives "hi" for green but "lo" for red. A tree therefore
    // needs both predictors to separate the classes.
    bool high = (x > 5) != (colour == 0);
    // One label in five is flipped, which keeps the classes from being perfectly separable and
    // puts errors in the table.
    if (unit(random) < 0.2) high = !high;
    // x is blanked only in the output. The class and z still come from the real value, so z, which
    // is x plus up to 4, tells something about x where it reads NA.
    out << (unit(random) < 0.15 ? std::string("NA") : std::to_string(x)) << ","
        << (unit(random) < 0.1 ? "" : colours[colour]) << "," << x + 4 * unit(random) << ","
        << (high ? "hi" : "lo") << "\n";
  }
  return out.str();
}

TEST(CommandPredict, ScoringTheLearningSampleGivesTheLibrarysMisclassificationTable) {
  CommandDir dir;
  dir.Write("d.csv", RandomData(3, 500));
  // The seed fixes the sample, but no count is written into the test: the expected table is taken
  // from this run's own JSON.
  CommandResult grow = dir.Run({"grow", "d.csv", "--target", "y", "--min-parent", "20",
                                "--min-child", "5", "--save", "m.json", "-f", "json", "-q"});
  ASSERT_EQ(grow.status, 0) << grow.err;
  nlohmann::json tree = nlohmann::json::parse(grow.out);
  const nlohmann::json& table = tree["evaluation"]["misclassification"]["learning"];
  ASSERT_EQ(table.size(), 2u);

  CommandResult r = dir.Run({"predict", "m.json", "d.csv", "--keep", "y", "-q"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "y,node,predicted_y,prob_hi,prob_lo");
  std::map<std::pair<std::string, std::string>, double> cells;
  int rows = 0;
  while (std::getline(lines, line)) {
    std::string actual = line.substr(0, line.find(','));
    std::size_t second = line.find(',', line.find(',') + 1);
    // In a row such as "hi,3,lo,0.2,0.8" the prediction lies between the second and third commas.
    // Cutting at plain commas works because neither label is quoted.
    std::string predicted = line.substr(second + 1, line.find(',', second + 1) - second - 1);
    cells[{predicted, actual}] += 1;
    ++rows;
  }
  // Rows with a missing x or colour must be scored too, so none of the 500 may be dropped.
  EXPECT_EQ(rows, 500);
  const char* labels[] = {"hi", "lo"};
  for (int p = 0; p < 2; ++p) {
    for (int a = 0; a < 2; ++a) {
      // A pair that never occurred is created here as 0 and so still compared. The table has the
      // predicted class as its row and the actual class as its column, both in the sorted order
      // hi, lo.
      const double cell = cells[std::make_pair(std::string(labels[p]), std::string(labels[a]))];
      EXPECT_EQ(cell, table[p][a].get<double>()) << p << "," << a;
    }
  }
}

TEST(CommandPredict, RefusesAModelNestedDeepOrWithANumberOutOfRange) {
  CommandDir dir;
  dir.Write("d.csv", kTraining);
  ASSERT_EQ(dir.Run(Args({"grow", "d.csv", "--target", "y", "--save", "m.json", "-o", "t.txt"},
                         kSmallTree))
                .status,
            0);
  const std::string model = CommandDir::Read(dir.Path() / "m.json");
  // Settings nested 80,000 deep (160 KB) overflowed the stack: exit 139.
  std::string deep = model;
  const std::size_t settings = deep.find("\"settings\": {");
  ASSERT_NE(settings, std::string::npos);
  deep.insert(settings + 13,
              "\"deep\": " + std::string(80000, '[') + std::string(80000, ']') + ", ");
  dir.Write("deep.json", deep);
  std::string big = model;
  const std::size_t count = big.find("\"count\": ") + 9;
  big.replace(count, big.find(',', count) - count, "1e400");
  const std::size_t line = 1 + std::count(big.begin(), big.begin() + count, '\n');
  const std::size_t column = count - big.rfind('\n', count);
  dir.Write("big.json", big);
  dir.Write("new.csv", "x,colour\n1,red\n");
  const std::pair<std::string, std::string> cases[] = {
      {"deep.json",
       "cartree: deep.json: the document nests arrays and objects more than 64 levels deep, which "
       "no model does\n"},
      {"big.json", "cartree: big.json: the document holds a number out of range (1e400 at line " +
                       std::to_string(line) + ", column " + std::to_string(column) + ")\n"},
  };
  for (const auto& c : cases) {
    CommandResult r = dir.Run({"predict", c.first, "new.csv"});
    EXPECT_EQ(r.status, 1) << c.first;
    EXPECT_EQ(r.err, c.second);
    EXPECT_EQ(r.out, "");
  }
}

TEST(CommandPredict, ScoresThroughAChainFiftyThousandSplitsDeep) {
  // Split k sends x <= k to a leaf predicting k and the rest on to split
  // k + 1; a missing x follows the majority child, on down the chain.
  const int depth = 50000;
  std::ostringstream m;
  m << "{\"format\":\"cartree-model\",\"format_version\":1,\"kind\":\"regression\","
       "\"target\":{\"name\":\"y\",\"level\":\"continuous\"},"
       "\"predictors\":[{\"name\":\"x\",\"level\":\"continuous\"}],\"missing_values\":[\"NA\"],"
       "\"settings\":{},\"nodes\":[";
  for (int k = 0; k < depth; ++k) {
    const int at = 2 * k;
    m << "{\"number\":" << at << ",\"parent\":" << (k == 0 ? -1 : at - 2) << ",\"children\":["
      << at + 1 << "," << at + 2 << "],\"prediction\":" << k
      << ",\"count\":1,\"records\":1,\"majority_child\":1,\"rules\":[{\"variable\":0,"
         "\"kind\":\"ordered\",\"cuts\":["
      << k
      << "],\"cut_children\":[0],\"right_child\":1,\"missing_child\":-1,\"improvement\":0,"
         "\"association\":0}]},"
      << "{\"number\":" << at + 1 << ",\"parent\":" << at << ",\"children\":[],\"prediction\":" << k
      << ",\"count\":1,\"records\":1},";
  }
  m << "{\"number\":" << 2 * depth << ",\"parent\":" << 2 * depth - 2
    << ",\"children\":[],\"prediction\":" << depth << ",\"count\":1,\"records\":1}]}";
  CommandDir dir;
  dir.Write("chain.json", m.str());
  dir.Write("new.csv", "x\n0\n24999.5\n49999\n50001\nNA\n");
  CommandResult r = dir.Run({"predict", "chain.json", "new.csv", "-q"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "node,predicted_y\n1,0\n50001,25000\n99999,49999\n100000,50000\n100000,50000\n");
}

}  // namespace
}  // namespace cartree_cli
