// The built command validating, pruning and tabulating trees: test-sample
// risks and tables worked out by hand, pruning choices, cross-validation
// against fold trees rebuilt through the command itself, gains tables, and
// the refusals of bad options and test files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "command_runner.h"
#include "evaluation.h"

namespace cartree_cli {
namespace {

using Json = nlohmann::json;

// The first list is taken by value, so appending to it leaves shared lists such as kGrow
// unchanged. Calls can be nested to join three lists in order.
std::vector<std::string> Args(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Classes a (x <= 4) and b (x >= 5): the tree cuts x at 4.5 into two pure
// leaves, node 1 (a) and node 2 (b).
const char* kTrain =
    "x,colour,y\n1,red,a\n2,blue,a\n3,red,a\n4,blue,a\n5,red,b\n6,blue,b\n7,red,b\n8,blue,b\n";
// The same columns in another order. Predicted a (x <= 4.5): x=1 a, x=2 b,
// x=3 a; predicted b: x=6 b, x=7 a. A row without a target is left out; the
// colour green is unknown to the tree and taken as missing.
const char* kTest = "y,x,colour\na,1,red\nb,2,blue\nb,6,green\na,7,red\na,3,blue\n,5,red\n";
// The size limits are low enough for the eight training records to split, and JSON output is what
// Evaluation parses. Tests that check the text report spell out their arguments without "-f json".
const std::vector<std::string> kGrow = {"grow", "train.csv",   "--target", "y",  "--min-parent",
                                        "2",    "--min-child", "1",        "-f", "json"};

// Parses the whole of standard output. A run that printed nothing makes the parser throw, so tests
// check the exit status first to get the command's own message in the failure.
Json Evaluation(const CommandResult& r) {
  return Json::parse(r.out)["evaluation"];
}

// Runs the same grow and validation twice, once with JSON output for exact numbers and once with
// the text report, whose rounded figures and column layout are pinned as strings.
TEST(CommandValidation, TestSampleRiskAndTablesAsWorkedOutByHand) {
  CommandDir dir;
  dir.Write("train.csv", kTrain);
  dir.Write("test.csv", kTest);
  CommandResult r = dir.Run(Args(kGrow, {"--validate", "test:test.csv"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("test.csv: 1 value of 'colour' with labels the training data lacks, "
                       "taken as missing"),
            std::string::npos)
      << r.err;
  Json e = Evaluation(r);
  EXPECT_EQ(e["validation"], "test");
  // Of the six test rows, the one with x = 5 has an empty target and is skipped. The row with the
  // unknown colour still counts, because only that one value is treated as missing.
  EXPECT_EQ(e["test_data"]["records_used"], 5);
  EXPECT_EQ(e["test_data"]["skipped_missing_target"], 1);
  // A one-pair braced list whose first element is a string becomes a JSON object, while the lists
  // of numbers below become arrays of arrays. The outer parentheses keep the commas inside the
  // braces from splitting the macro's arguments.
  EXPECT_EQ(e["test_data"]["unknown_labels"], (Json{{"colour", 1}}));
  // Rows: predicted class; columns: actual class.
  EXPECT_EQ(e["misclassification"]["learning"], (Json{{4.0, 0.0}, {0.0, 4.0}}));
  // The first row holds the records sent to node 1: x = 1 and 3 are a, x = 2 is b. The second
  // holds those sent to node 2: x = 7 is a, x = 6 is b. The cells add up to the 5 records used.
  EXPECT_EQ(e["misclassification"]["test"], (Json{{2.0, 1.0}, {1.0, 1.0}}));
  // Equal priors: one of 3 a's and one of 2 b's wrong, risk .5/3 + .5/2; the
  // variance sums (pi/N)^2 (B - A^2/N) over the classes.
  EXPECT_NEAR(e["risks"]["test"]["risk"].get<double>(), 5.0 / 12.0, 1e-12);
  // Each class has one error of cost 1, so A = B = 1. Class a gives 0.25 / 9 * 2/3 = 0.0185 and
  // class b 0.25 / 4 * 1/2 = 0.03125; the root of their sum is 0.2231, the figure the text report
  // shows below.
  EXPECT_NEAR(e["risks"]["test"]["se"].get<double>(),
              std::sqrt(0.25 / 9 * (1 - 1.0 / 3) + 0.25 / 4 * (1 - 1.0 / 2)), 1e-12);
  EXPECT_EQ(e["risks"]["learning"]["risk"], 0.0);
  EXPECT_TRUE(e["pruning"].is_null());

  // Without -f the command writes the text report. It must show the same risk and standard error,
  // rounded to four digits: 5/12 as 0.4167.
  CommandResult text = dir.Run({"grow", "train.csv", "--target", "y", "--min-parent", "2",
                                "--min-child", "1", "--validate", "test:test.csv"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("Risk:\n"
                          "  sample      risk      SE\n"
                          "  learning       0       0\n"
                          "  test      0.4167  0.2231\n"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("Misclassification, test sample (rows: predicted class, columns: "
                          "actual class):\n"
                          "  predicted \\ actual  a  b\n"
                          "  a                   2  1\n"
                          "  b                   1  1\n"),
            std::string::npos)
      << text.out;
  EXPECT_EQ(dir.Leftovers({"train.csv", "test.csv", "stdout.txt"}), std::vector<std::string>{});
}

// The args are added after kGrow and --prune. A node count of 3 means the split was kept, 1 that
// only the root is left.
struct PruneCase {
  const char* name;
  std::vector<std::string> args;
  int nodes;
  const char* sample;  // whose risk chose the subtree
};

// Names the case in failure reports, and has to live in the namespace of PruneCase for GoogleTest
// to find it.
void PrintTo(const PruneCase& c, std::ostream* os) {
  *os << c.name;
}

class CommandPruning : public ::testing::TestWithParam<PruneCase> {};

// On the test sample the full tree risks 5/12 (SE 0.223) and the root alone
// 1/2: within one SE, so the SE rule takes the root; the minimum risk, or SE
// multiplier 0, keeps the split. On the learning sample the split is perfect.
TEST_P(CommandPruning, ChoosesTheSubtreeByTheRuleAndSample) {
  const PruneCase& c = GetParam();
  CommandDir dir;
  dir.Write("train.csv", kTrain);
  dir.Write("test.csv", kTest);
  // --prune goes into every case because --se-multiplier is refused without it. A case with no
  // further args prunes by the default rule on the learning sample.
  CommandResult r = dir.Run(Args(Args(kGrow, {"--prune"}), c.args));
  ASSERT_EQ(r.status, 0) << r.err;
  Json j = Json::parse(r.out);
  EXPECT_EQ(j["summary"]["nodes"], c.nodes);
  // This is the size before pruning, so it stays 3 even where summary.nodes, the size of the kept
  // tree, is 1.
  EXPECT_EQ(j["evaluation"]["pruning"]["nodes_grown"], 3);
  EXPECT_EQ(j["evaluation"]["pruning"]["sample"], c.sample);
  // With only the root left, all five test records are predicted a: the 3 a's are right and the 2
  // b's wrong. Under equal priors that is 0.5 * 0/3 + 0.5 * 2/2 = 0.5. The one case that expects a
  // single node passes a test file, so the "test" entries exist.
  if (c.nodes == 1) {
    EXPECT_EQ(j["evaluation"]["risks"]["test"]["risk"], 0.5);
    EXPECT_EQ(j["evaluation"]["misclassification"]["test"], (Json{{3.0, 2.0}, {0.0, 0.0}}));
  }
}

// On the test sample the SE rule accepts risks up to 0.4167 + 0.2231 = 0.6398, which lets the root
// in at 0.5. With multiplier 0 the limit is 0.4167 and the root is out. On the learning sample the
// full tree has risk 0 and standard error 0, so the limit is 0 and both rules keep 3 nodes.
INSTANTIATE_TEST_SUITE_P(
    Rules, CommandPruning,
    ::testing::Values(
        PruneCase{"test_se_rule", {"--validate", "test:test.csv"}, 1, "test"},
        PruneCase{"test_min_risk", {"--validate", "test:test.csv", "--min-risk"}, 3, "test"},
        PruneCase{
            "test_se_zero", {"--validate", "test:test.csv", "--se-multiplier", "0"}, 3, "test"},
        PruneCase{"learning_se_rule", {}, 3, "learning"},
        PruneCase{"learning_min_risk", {"--min-risk"}, 3, "learning"}),
    [](const ::testing::TestParamInfo<PruneCase>& info) { return std::string(info.param.name); });

// Grows the same tree with and without --prune, so that the drop from 3 nodes to 1 can come from
// the pruning alone.
TEST(CommandValidation, PrunesToTheRootASplitThatDoesNotPay) {
  CommandDir dir;
  // Every cut of x leaves a majority of a on both sides: with data priors the
  // split keeps the root's risk 2/8 and pruning removes it.
  dir.Write("train.csv", "x,y\n1,a\n2,a\n3,b\n4,a\n5,a\n6,b\n7,a\n8,a\n");
  // Depth 1 allows a single split, hence 3 nodes. Data priors matter for the argument above: they
  // weigh the classes 6 to 2 as counted, so that a stays the predicted class on both sides of any
  // cut.
  std::vector<std::string> args = {
      "grow", "train.csv",    "--target", "y",           "--priors", "data", "--max-depth",
      "1",    "--min-parent", "2",        "--min-child", "1",        "-f",   "json"};
  CommandResult grown = dir.Run(args);
  ASSERT_EQ(grown.status, 0) << grown.err;
  // Growing alone keeps a split even if it leaves the risk as it was. A cut at 2.5, for example,
  // has 0 errors on the left and 2 on the right, the same 2 of 8 as the root.
  EXPECT_EQ(Json::parse(grown.out)["summary"]["nodes"], 3);
  CommandResult pruned = dir.Run(Args(args, {"--prune"}));
  ASSERT_EQ(pruned.status, 0) << pruned.err;
  Json j = Json::parse(pruned.out);
  EXPECT_EQ(j["summary"]["nodes"], 1);
  // The root predicts a and misses the 2 b's among 8 records. The standard error checked next is
  // then sqrt(0.1875 / 8), about 0.153.
  EXPECT_DOUBLE_EQ(j["evaluation"]["risks"]["learning"]["risk"].get<double>(), 0.25);
  // Data priors: the binomial standard error sqrt(p (1 - p) / N).
  EXPECT_NEAR(j["evaluation"]["risks"]["learning"]["se"].get<double>(), std::sqrt(0.25 * 0.75 / 8),
              1e-12);
}

// The fold generator written out from its published constants.
class Lecuyer {
 public:
  // Only the second state depends on the seed; the first starts from a fixed value. The seed must
  // be positive: from 0 the second state would never leave 0.
  explicit Lecuyer(std::int64_t seed) : fS1(314159), fS2(seed) {}
  // Advances two multiplicative generators and combines them by subtraction. Each step splits the
  // state by a quotient so that a * s mod m is formed from small products, and a negative result
  // is brought back by adding the modulus. From seed 7 the states become 1833340411 and 284844,
  // their difference is 1833055567 and the value returned about 0.8536.
  double Next() {
    std::int64_t k = fS1 / 53668;
    fS1 = 40014 * (fS1 - k * 53668) - k * 12211;
    if (fS1 < 0) fS1 += 2147483563;
    k = fS2 / 52774;
    fS2 = 40692 * (fS2 - k * 52774) - k * 3791;
    if (fS2 < 0) fS2 += 2147483399;
    std::int64_t z = fS1 - fS2;
    // Moves a difference of zero or less back into the range from 1 to 2147483562. The quotient
    // therefore lies strictly between 0 and 1, and a fold index computed from it stays below the
    // number of folds.
    if (z < 1) z += 2147483562;
    return static_cast<double>(z) / 2147483563.0;
  }

 private:
  // Both states carry over from call to call, so a result depends on how many draws came before
  // it.
  std::int64_t fS1;
  std::int64_t fS2;
};

// Folds of records of weight 1 drawn with quotas, as the library draws them.
std::vector<int> Folds(int records, int folds, int seed) {
  // One generator serves all records in file order. Reordering the rows or adding a draw would
  // change the folds of the records that follow.
  Lecuyer random(seed);
  // Every fold may take the whole part of records / folds, and the loop below gives one more to as
  // many leading folds as there are records left over. 20 records in 4 folds give 5 each; 22 would
  // give 6, 6, 5, 5.
  std::vector<double> quota(static_cast<std::size_t>(folds), std::floor(1.0 * records / folds));
  for (int f = 0; f < records - folds * (records / folds); ++f)
    quota[static_cast<std::size_t>(f)] += 1;
  std::vector<int> fold;
  for (int r = 0; r < records; ++r) {
    // A single draw picks the fold where the search starts; if that one is full, the next line
    // steps to the following fold with room, wrapping round at the end. The search ends because
    // the quotas add up to the number of records and each record uses up one. For seed 7 and 4
    // folds the first draw gives 4 * 0.8536 = 3.41, fold 3.
    int f = static_cast<int>(folds * random.Next());
    while (quota[static_cast<std::size_t>(f)] <= 0) f = (f + 1) % folds;
    quota[static_cast<std::size_t>(f)] -= 1;
    fold.push_back(f);
  }
  // Entry r is the fold of record r, counted from 0 without the header, which is how the caller
  // indexes its rows.
  return fold;
}

// Checks the command's cross-validation against itself: the folds are drawn here, each fold tree
// is grown by a separate run with the fold as its test sample, and the results are combined by
// formula. Risk and standard error must then agree with those of a single cv:4 run.
TEST(CommandValidation, CrossValidationCombinesTheFoldTreesRebuiltByHand) {
  // a below x = 10.5, b above, with three records of the other class.
  std::vector<std::string> rows;
  for (int x = 1; x <= 20; ++x) {
    // The inequality acts as an exclusive or that flips three labels: x = 3 becomes b, 14 and 17
    // become a. That leaves 11 a's and 9 b's, so data and equal priors are not the same thing
    // here.
    bool b = (x > 10) != (x == 3 || x == 14 || x == 17);
    rows.push_back(std::to_string(x) + "," + std::to_string((x * 7) % 11) + "," + (b ? "b" : "a"));
  }
  // The command line below has the fold count written out as "cv:4", so the two must be changed
  // together. The seed is passed on from kSeed.
  const int kFolds = 4;
  const int kSeed = 7;
  std::vector<int> fold = Folds(20, kFolds, kSeed);
  const std::string header = "x,z,y\n";
  std::string all = header;
  for (const std::string& row : rows) all += row + "\n";
  // Both settings are needed because they combine the folds differently: data priors average the
  // fold risks, equal priors start from the summed tables.
  for (const char* priors : {"data", "equal"}) {
    SCOPED_TRACE(priors);
    CommandDir dir;
    dir.Write("all.csv", all);
    // Leaves out the subcommand and the input file, so the same options grow both the full tree
    // and the fold trees. Any difference in options would make the comparison meaningless.
    const std::vector<std::string> grow = {"--target",     "y", "--priors",    priors,
                                           "--min-parent", "2", "--min-child", "1",
                                           "--max-depth",  "2", "-f",          "json"};
    CommandResult cv = dir.Run(Args(Args({"grow", "all.csv"}, grow),
                                    {"--validate", "cv:4", "--seed", std::to_string(kSeed)}));
    ASSERT_EQ(cv.status, 0) << cv.err;
    Json risk = Evaluation(cv)["risks"]["cross-validation"];
    // The same seed draws the same folds.
    CommandResult again = dir.Run(Args(Args({"grow", "all.csv"}, grow),
                                       {"--validate", "cv:4", "--seed", std::to_string(kSeed)}));
    EXPECT_EQ(Evaluation(again)["risks"], Evaluation(cv)["risks"]);

    // Each fold tree: grown on the other folds, its test sample the fold.
    const double n = 20;
    // The first sum becomes the mean of the fold risks weighted by fold size, the second the total
    // of squared costs over all records.
    double cvRisk = 0, a = 0;  // risk path
    // Misclassification counts summed over the folds, indexed by predicted and then actual class,
    // with 0 for a and 1 for b.
    double m[2][2] = {{0, 0}, {0, 0}};
    for (int f = 0; f < kFolds; ++f) {
      std::string train = header, held = header;
      // The conditional selects which string is appended to: records of fold f go to the held-out
      // file, the rest to the training file. Each starts with the header, so both are complete
      // data files.
      for (std::size_t r = 0; r < rows.size(); ++r) (fold[r] == f ? held : train) += rows[r] + "\n";
      // Both files are overwritten in every round; opening them for output discards the previous
      // fold's rows.
      dir.Write("train.csv", train);
      dir.Write("held.csv", held);
      CommandResult one =
          dir.Run(Args(Args({"grow", "train.csv"}, grow), {"--validate", "test:held.csv"}));
      ASSERT_EQ(one.status, 0) << one.err;
      Json e = Evaluation(one);
      double ni = e["test_data"]["records_used"].get<double>();
      double ri = e["risks"]["test"]["risk"].get<double>();
      double si = e["risks"]["test"]["se"].get<double>();
      cvRisk += ri * ni / n;
      // Undoes the standard error to recover the fold's sum of squared costs. With 5 records and 1
      // error, ri = 0.2 and si squared = 0.2 * 0.8 / 5 = 0.032, so the terms are 0.2 + 0.032 * 25
      // = 1, the one error of cost 1.
      a += ri * ri * ni + (si * ni) * (si * ni);
      for (int p = 0; p < 2; ++p) {
        for (int c = 0; c < 2; ++c) m[p][c] += e["misclassification"]["test"][p][c].get<double>();
      }
    }
    double expected = cvRisk;
    // With a as the sum of squared costs over all n records, this is their variance (a / n - risk
    // squared) divided by n, the squared standard error of a mean.
    double variance = (a - n * cvRisk * cvRisk) / (n * n);
    if (std::string(priors) == "equal") {
      // Equal priors combine the summed tables: pi_j M[k][j] / N_j per cell.
      double nj[2] = {0, 0};
      // The class is the last character of a row, which holds as long as y is the last column and
      // its labels are one letter long. The order a, b has to match that of the command's tables.
      for (const std::string& row : rows) nj[row.back() == 'b' ? 1 : 0] += 1;
      expected = 0;
      double sum = 0, p2 = 0;
      // Works class by class on the summed table, with only the off-diagonal cells costing
      // anything. If 3 of 9 b's were wrong, they would add 0.5 * 3/9 to the risk and 0.25 * 3/81
      // to sum; pj would be 0.5 * 3/27, and its square is the part to subtract. This is the
      // (pi/N)^2 (B - A^2/N) of the test-sample case, with the factor split over the two terms.
      for (int j = 0; j < 2; ++j) {
        double pj = 0;
        for (int k = 0; k < 2; ++k) {
          double cost = k == j ? 0 : 1;
          expected += 0.5 * cost * m[k][j] / nj[j];
          sum += 0.25 * cost * m[k][j] / (nj[j] * nj[j]);
          pj += 0.5 * cost * m[k][j] / std::pow(nj[j], 1.5);
        }
        p2 += pj * pj;
      }
      variance = sum - p2;
    }
    EXPECT_NEAR(risk["risk"].get<double>(), expected, 1e-12);
    // Rounding could leave a variance that should be zero slightly negative, and its square root
    // would then be NaN; the maximum prevents that.
    EXPECT_NEAR(risk["se"].get<double>(), std::sqrt(std::max(variance, 0.0)), 1e-12);
    // Makes sure the folds contain errors at all, since otherwise the comparisons above could hold
    // with zero on both sides.
    EXPECT_GT(expected, 0.0);
  }
}

// The gains strings are the items placed after --gains, and an empty list passes the bare option.
// The test member has a default, so cases without a test sample can leave it out.
struct GainsCase {
  const char* name;
  std::string csv;
  std::vector<std::string> gains;
  // One object per expected row, in output order, with null for a value that must be null. The
  // index is the response relative to the whole sample, times 100: a leaf of pure b has 100
  // against 50 overall, hence 200. Profits of 3 and -1 average 1 over the sample, hence 300 and
  // -100.
  Json rows;                         // nodes left out
  std::string test = std::string();  // a test sample, when set
};

void PrintTo(const GainsCase& c, std::ostream* os) {
  *os << c.name;
}

class CommandGains : public ::testing::TestWithParam<GainsCase> {};

TEST_P(CommandGains, TabulatesTheLeavesAsWorkedOutByHand) {
  const GainsCase& c = GetParam();
  CommandDir dir;
  dir.Write("train.csv", c.csv);
  std::vector<std::string> args = kGrow;
  // An empty string means no test file: the run then has no --validate and the table is built from
  // the learning sample.
  if (!c.test.empty()) {
    dir.Write("test.csv", c.test);
    args = Args(args, {"--validate", "test:test.csv"});
  }
  // The items must come directly after --gains, so the option is appended last and the case's own
  // strings follow it.
  args.push_back("--gains");
  CommandResult r = dir.Run(Args(args, c.gains));
  ASSERT_EQ(r.status, 0) << r.err;
  Json rows = Evaluation(r)["gains"]["rows"];
  // Stops here on a mismatch, because the loop below indexes both arrays with the same i.
  ASSERT_EQ(rows.size(), c.rows.size()) << rows.dump();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (const auto& item : c.rows[i].items()) {
      // The key has to be checked before it is read: operator[] on a mutable JSON object inserts a
      // missing key as null, which would also upset the size comparison at the end of the loop.
      ASSERT_TRUE(rows[i].contains(item.key())) << i << " " << item.key();
      // Handled apart because reading a null as a double throws. In the profits case the expense
      // is 0, so roi must be null and not a number.
      if (item.value().is_null()) {
        EXPECT_TRUE(rows[i][item.key()].is_null()) << i << " " << item.key();
        continue;
      }
      EXPECT_NEAR(rows[i][item.key()].get<double>(), item.value().get<double>(), 1e-9)
          << i << " " << item.key();
    }
    // The loop above only proves that the expected columns exist; the size shows that the row has
    // no others apart from "nodes".
    EXPECT_EQ(rows[i].size(), c.rows[i].size() + 1) << rows[i].dump();  // plus "nodes"
  }
}

// Node 2 holds the 4 b's, node 1 the 4 a's. By percentiles of 25 (w = 2, 4,
// 6, 8 records): the first two quarters lie in node 2 (response 1); the third
// mixes half of node 1 in, P = 0.75 and response 1 - 0.25 / 0.75.
INSTANTIATE_TEST_SUITE_P(
    Tables, CommandGains,
    ::testing::Values(
        GainsCase{"nodes",
                  kTrain,
                  {"category=b"},
                  Json::array({{{"count", 4},
                                {"percent", 50},
                                {"category_count", 4},
                                {"category_percent", 100},
                                {"response", 100},
                                {"index", 200}},
                               {{"count", 4},
                                {"percent", 50},
                                {"category_count", 0},
                                {"category_percent", 0},
                                {"response", 0},
                                {"index", 0}}})},
        GainsCase{"cumulative",
                  kTrain,
                  {"category=b", "cumulative"},
                  Json::array({{{"count", 4},
                                {"percent", 50},
                                {"category_count", 4},
                                {"category_percent", 100},
                                {"response", 100},
                                {"index", 200}},
                               {{"count", 8},
                                {"percent", 100},
                                {"category_count", 4},
                                {"category_percent", 100},
                                {"response", 50},
                                {"index", 100}}})},
        GainsCase{"percentiles",
                  kTrain,
                  {"category=b", "percentiles=25"},
                  Json::array({{{"percentile", 25},
                                {"percentile_count", 2},
                                {"category_count", 2},
                                {"category_percent", 50},
                                {"response", 100},
                                {"index", 200}},
                               {{"percentile", 50},
                                {"percentile_count", 4},
                                {"category_count", 4},
                                {"category_percent", 100},
                                {"response", 100},
                                {"index", 200}},
                               {{"percentile", 75},
                                {"percentile_count", 6},
                                {"category_count", 4},
                                {"category_percent", 100},
                                {"response", 200.0 / 3},
                                {"index", 400.0 / 3}},
                               {{"percentile", 100},
                                {"percentile_count", 8},
                                {"category_count", 4},
                                {"category_percent", 100},
                                {"response", 50},
                                {"index", 100}}})},
        // Profit 3 for an a and -1 for a b; expense 0, so no return on it.
        GainsCase{"profits",
                  kTrain,
                  {"profits=3,-1"},
                  Json::array({{{"count", 4},
                                {"percent", 50},
                                {"response", 3},
                                {"index", 300},
                                {"expense", 0},
                                {"roi", nullptr}},
                               {{"count", 4},
                                {"percent", 50},
                                {"response", -1},
                                {"index", -100},
                                {"expense", 0},
                                {"roi", nullptr}}})},
        // The test sample under equal priors: node 2 holds one of the 3 a's
        // and one of the 2 b's, p(t) = (1/3 + 1/2) / 2 and p(b | t) =
        // (1/2) / (1/3 + 1/2); node 1 two a's and one b.
        GainsCase{"test_sample",
                  kTrain,
                  {"category=b", "sample=test"},
                  Json::array({{{"count", 2},
                                {"percent", 500.0 / 12},
                                {"category_count", 1},
                                {"category_percent", 50},
                                {"response", 60},
                                {"index", 120}},
                               {{"count", 3},
                                {"percent", 700.0 / 12},
                                {"category_count", 1},
                                {"category_percent", 50},
                                {"response", 300.0 / 7},
                                {"index", 600.0 / 7}}}),
                  kTest},
        // Leaf means 3 and 1 about a root mean of 2.
        GainsCase{"regression",
                  "x,y\n1,1\n2,1\n3,3\n4,3\n",
                  {},
                  Json::array({{{"count", 2}, {"percent", 50}, {"response", 3}, {"index", 150}},
                               {{"count", 2}, {"percent", 50}, {"response", 1}, {"index", 50}}})}),
    [](const ::testing::TestParamInfo<GainsCase>& info) { return std::string(info.param.name); });

// Class counts of a shipped file whose first column is the class 1, 2 or 3.
std::vector<double> ClassCounts(const std::string& file) {
  // Counts the labels straight from the file, independently of the command, so that the totals of
  // its tables can be checked against them.
  std::istringstream in(CommandDir::Read(file));
  std::string line;
  // Drops the header. In the lines after it the first character is turned into an index, '1' to 0
  // and '3' to 2, which requires single-digit labels from 1 to 3 in the first column.
  std::getline(in, line);
  std::vector<double> counts(3, 0.0);
  while (std::getline(in, line)) counts[static_cast<std::size_t>(line[0] - '1')] += 1;
  return counts;
}

// Hand-computed tables would be impractical for a file of this size, so the test checks relations
// that must hold for any tree: column totals, the risk implied by the table, and the last row of
// the cumulative gains.
TEST(CommandValidation, ValidatesTheShippedWaveformByItsSecondSample) {
  CommandDir dir;
  std::string examples = CARTREE_EXAMPLES_DIR;
  // The child runs inside the temporary directory, so the example files need absolute paths. For
  // the same reason "--temp-dir ." puts the command's temporary files where Leftovers can see
  // them. The class labels are digits, and --nominal has them treated as categories.
  CommandResult r =
      dir.Run({"grow", examples + "/waveform.csv", "--target", "class", "--nominal", "class",
               "--max-depth", "4", "--validate", "test:" + examples + "/waveform_test.csv",
               "--prune", "--gains", "category=1", "cumulative", "-f", "json", "--temp-dir", "."});
  ASSERT_EQ(r.status, 0) << r.err;
  Json j = Json::parse(r.out);
  Json e = j["evaluation"];
  // Pruning can only remove nodes. Equality is allowed, as the rule may keep the whole tree.
  EXPECT_LE(j["summary"]["nodes"].get<int>(), e["pruning"]["nodes_grown"].get<int>());
  // Each table's columns add up to the sample's classes, and with equal
  // priors the risk is the mean over the classes of the share misclassified.
  for (const char* sample : {"learning", "test"}) {
    SCOPED_TRACE(sample);
    std::vector<double> counts = ClassCounts(
        examples + (std::string(sample) == "test" ? "/waveform_test.csv" : "/waveform.csv"));
    const Json& table = e["misclassification"][sample];
    double risk = 0;
    // Fixes the actual class and runs over the predicted ones, that is, down a column. The sum is
    // the number of records of that class and can be compared exactly, since the counts are whole
    // numbers.
    for (std::size_t actual = 0; actual < 3; ++actual) {
      double sum = 0;
      for (std::size_t predicted = 0; predicted < 3; ++predicted) {
        sum += table[predicted][actual].get<double>();
      }
      EXPECT_EQ(sum, counts[actual]);
      // Adds a third of the share of this class found off the diagonal. With 60 of 200 records
      // misclassified, for instance, the class would contribute 0.3 / 3 = 0.1.
      risk += (sum - table[actual][actual].get<double>()) / sum / 3;
    }
    EXPECT_NEAR(e["risks"][sample]["risk"].get<double>(), risk, 1e-12);
  }
  // The last cumulative row is the whole sample: class 1's prior, index 100.
  const Json& last = e["gains"]["rows"].back();
  // The gains come from the learning sample, as no sample=test is given, so the final count is the
  // size of the training file.
  EXPECT_EQ(last["count"], 600.0);
  EXPECT_NEAR(last["response"].get<double>(), 100.0 / 3, 1e-9);
  EXPECT_NEAR(last["index"].get<double>(), 100.0, 1e-9);
  // A cumulative row names all the leaves gathered so far, so the last one must list every leaf of
  // the pruned tree.
  EXPECT_EQ(last["nodes"].size(), j["summary"]["leaves"].get<std::size_t>());
  EXPECT_EQ(dir.Leftovers({"stdout.txt"}), std::vector<std::string>{});
}

// Differs from BadRun in that the training data is the same for all cases; a row supplies only the
// options that go after a valid grow command.
struct BadEvaluation {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string message;  // part of standard error
};

void PrintTo(const BadEvaluation& run, std::ostream* os) {
  *os << run.name;
}

class CommandRefusesEvaluation : public ::testing::TestWithParam<BadEvaluation> {};

// All the input files are written for every case and a row picks the one it needs by name.
// none.csv is left out on purpose, for the case of an absent test file.
TEST_P(CommandRefusesEvaluation, WithOneClearMessageAndNoFilesLeft) {
  const BadEvaluation& run = GetParam();
  CommandDir dir;
  const std::vector<std::string> files = {"train.csv", "other.csv", "class.csv", "text.csv",
                                          "stdout.txt"};
  dir.Write("train.csv", kTrain);
  dir.Write("other.csv", "x,shade,y\n1,red,a\n");
  dir.Write("class.csv", "x,colour,y\n1,red,a\n2,red,c\n");
  dir.Write("text.csv", "x,colour,y\n1,red,a\nlots,red,b\n");
  std::vector<std::string> args = {"grow",         "train.csv", "--target",    "y",
                                   "--min-parent", "2",         "--min-child", "1"};
  // The options before the case's own would grow a tree without complaint, so the refusal is due
  // to what the case adds.
  CommandResult result = dir.Run(Args(args, run.args));
  EXPECT_EQ(result.status, run.status) << result.err;
  EXPECT_NE(result.err.find(run.message), std::string::npos) << result.err;
  EXPECT_TRUE(result.out.empty()) << result.out;
  EXPECT_EQ(dir.Leftovers(files), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    BadInput, CommandRefusesEvaluation,
    ::testing::Values(
        BadEvaluation{"other_columns",
                      {"--validate", "test:other.csv"},
                      1,
                      "cartree: other.csv: the columns differ from the training file's: lacks "
                      "'colour'; has 'shade' besides (or twice)\n"},
        BadEvaluation{"unknown_class",
                      {"--validate", "test:class.csv"},
                      1,
                      "cartree: class.csv:3:3: the target label 'c' does not occur in the "
                      "training data (its classes are: a, b)\n"},
        BadEvaluation{"text_in_number",
                      {"--validate", "test:text.csv"},
                      1,
                      "cartree: text.csv:3:1: non-numeric value 'lots' in the continuous "
                      "column 'x'"},
        BadEvaluation{"absent_test_file",
                      {"--validate", "test:none.csv"},
                      1,
                      "cartree: none.csv: cannot open the file for reading\n"},
        BadEvaluation{"more_folds_than_records",
                      {"--validate", "cv:10"},
                      1,
                      "cartree: the tree could not be cross-validated: status 10022"},
        BadEvaluation{"unknown_method",
                      {"--validate", "holdout"},
                      2,
                      "cartree: --validate: 'holdout' is neither test:FILE nor cv:V\n"},
        BadEvaluation{"one_fold",
                      {"--validate", "cv:1"},
                      2,
                      "--validate: the number of folds in 'cv:1' must be a whole number of at "
                      "least 2"},
        BadEvaluation{"seed_without_folds",
                      {"--seed", "3"},
                      2,
                      "cartree: --seed applies to --validate cv:V only\n"},
        BadEvaluation{"seed_zero",
                      {"--validate", "cv:2", "--seed", "0"},
                      2,
                      "cartree: --seed must be a positive whole number\n"},
        BadEvaluation{"multiplier_without_prune",
                      {"--se-multiplier", "1"},
                      2,
                      "cartree: --se-multiplier applies with --prune only\n"},
        BadEvaluation{"negative_multiplier",
                      {"--prune", "--se-multiplier", "-1"},
                      2,
                      "cartree: --se-multiplier must be a number of at least 0\n"},
        BadEvaluation{"min_risk_and_multiplier",
                      {"--prune", "--min-risk", "--se-multiplier", "1"},
                      2,
                      "excludes"},
        BadEvaluation{"complexity_and_leaves",
                      {"--prune-at-complexity", "0.1", "--prune-to-leaves", "2"},
                      2,
                      "cartree: --prune-at-complexity and --prune-to-leaves cannot be given "
                      "together\n"},
        BadEvaluation{"complexity_and_prune",
                      {"--prune", "--prune-at-complexity", "0.1"},
                      2,
                      "cartree: --prune-at-complexity chooses the subtree itself: it cannot be "
                      "given with --prune\n"},
        BadEvaluation{"leaves_and_prune",
                      {"--prune", "--prune-to-leaves", "3"},
                      2,
                      "cartree: --prune-to-leaves chooses the subtree itself: it cannot be "
                      "given with --prune\n"},
        BadEvaluation{"negative_complexity",
                      {"--prune-at-complexity", "-0.001"},
                      2,
                      "cartree: --prune-at-complexity must be a number of at least 0 (inf for "
                      "the root alone)\n"},
        BadEvaluation{"complexity_not_a_number",
                      {"--prune-at-complexity", "nan"},
                      2,
                      "cartree: --prune-at-complexity must be a number of at least 0"},
        BadEvaluation{"no_leaves",
                      {"--prune-to-leaves", "0"},
                      2,
                      "cartree: --prune-to-leaves must be a whole number of at least 1\n"},
        BadEvaluation{"multiplier_with_leaves",
                      {"--prune-to-leaves", "2", "--se-multiplier", "1"},
                      2,
                      "cartree: --se-multiplier applies with --prune only\n"},
        BadEvaluation{"gains_without_category",
                      {"--gains"},
                      2,
                      "--gains: a classification tree needs category=LABEL"},
        BadEvaluation{"gains_unknown_category",
                      {"--gains", "category=c"},
                      2,
                      "cartree: --gains: the target 'y' has no class 'c'; its classes are: a, b\n"},
        BadEvaluation{"gains_step",
                      {"--gains", "category=a", "percentiles=0"},
                      2,
                      "--gains: the percentile step '0' must be a whole number from 1 to 100"},
        BadEvaluation{"gains_test_without_test",
                      {"--gains", "category=a", "sample=test"},
                      2,
                      "cartree: --gains: sample=test needs --validate test:FILE\n"},
        BadEvaluation{"gains_profit_count",
                      {"--gains", "profits=1,2,3"},
                      2,
                      "--gains: 3 profits given where the target has 2 classes"},
        BadEvaluation{"gains_unknown_item",
                      {"--gains", "lift"},
                      2,
                      "cartree: --gains: 'lift' is none of category=LABEL"}),
    [](const ::testing::TestParamInfo<BadEvaluation>& info) {
      return std::string(info.param.name);
    });

// Three bands of x (a, b, a) with one label in six flipped, and a noise
// column: a tree of a few levels whose small splits cross-validation prunes.
std::string BandedRows(int count) {
  std::string csv = "x,z,y\n";
  for (int i = 0; i < count; ++i) {
    // Scatters x over the file. 37 and 240 share no factor, so with 240 rows each x from 0 to 239
    // occurs once; a count divisible by 37 would repeat values.
    const int x = (i * 37) % count;
    // Integer arithmetic marks the middle third as b, which is 80 to 159 for 240 rows, and the
    // inequality flips the label of every sixth row. Row 3 has x = 111 and is b; row 6 has x =
    // 222, outside the band, and is flipped from a to b.
    const bool b = (x * 3 >= count && x * 3 < 2 * count) != (i % 6 == 0);
    csv += std::to_string(x) + "," + std::to_string((i * 13) % 17) + "," + (b ? "b" : "a") + "\n";
  }
  return csv;
}

// The one-SE rule on the cross-validated column, written out.
int ChosenBySE(const Json& rows) {
  // Finds the lowest cross-validated risk. The <= lets a later row win a tie, and as the rows run
  // from the largest subtree to the root, that is the smaller tree. The rows must not be empty.
  std::size_t best = 0;
  for (std::size_t j = 1; j < rows.size(); ++j) {
    if (rows[j]["risk"]["cv"].get<double>() <= rows[best]["risk"]["cv"].get<double>()) best = j;
  }
  const double threshold =
      rows[best]["risk"]["cv"].get<double>() + rows[best]["risk"]["cv_se"].get<double>();
  std::size_t chosen = best;
  // Looks at all the remaining rows without stopping at the first one above the threshold, so the
  // last row within it wins. With risks 0.20, 0.18, 0.19, 0.25 and a standard error of 0.02 in the
  // second row, the threshold is 0.20 and the third row is chosen.
  for (std::size_t j = best + 1; j < rows.size(); ++j) {
    if (rows[j]["risk"]["cv"].get<double>() <= threshold) chosen = j;
  }
  return static_cast<int>(chosen);
}

// --validate cv:V shows the subtree table with its cross-validated column,
// and with --prune keeps the subtree the one-SE rule picks on it; without
// cross-validation the table has the learning column only.
TEST(CommandValidation, TheSubtreeTableAndPruningByCrossValidation) {
  // Four runs on the same data: cross-validated without pruning, the same with --prune, that one
  // again as text, and a plain grow. The table of the first is the reference for the others.
  CommandDir dir;
  dir.Write("train.csv", BandedRows(240));
  const std::vector<std::string> grow = {"grow",         "train.csv", "--target",    "y",
                                         "--min-parent", "10",        "--min-child", "4",
                                         "--max-depth",  "4",         "-f",          "json"};
  CommandResult grown = dir.Run(Args(grow, {"--validate", "cv:5"}));
  ASSERT_EQ(grown.status, 0) << grown.err;
  const Json full = Json::parse(grown.out);
  const Json rows = full["evaluation"]["subtrees"];
  // Three rows leave at least one subtree between the largest and the root, so that the choice is
  // not just between all and nothing.
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(rows[0]["complexity"], 0.0);
  EXPECT_EQ(rows.back()["leaves"], 1);
  int chosen = -1;
  for (std::size_t j = 0; j < rows.size(); ++j) {
    EXPECT_TRUE(rows[j]["risk"].contains("cv")) << j;
    EXPECT_FALSE(rows[j]["risk"].contains("test")) << j;
    // Along the sequence every step must remove leaves, while the complexity may stay level but
    // not fall. ChosenBySE relies on this order when it takes a later row to be a smaller tree.
    if (j > 0) {
      EXPECT_LT(rows[j]["leaves"], rows[j - 1]["leaves"]);
      EXPECT_GE(rows[j]["complexity"], rows[j - 1]["complexity"]);
    }
    // The value -1 stands for no chosen row so far, which catches a second mark. If no row is
    // marked, the comparison after the loop fails, because ChosenBySE returns an index of at least
    // 0.
    if (rows[j]["chosen"].get<bool>()) {
      EXPECT_EQ(chosen, -1) << "two chosen rows";
      chosen = static_cast<int>(j);
    }
  }
  EXPECT_EQ(chosen, ChosenBySE(rows));
  // Splits that lower no learning risk are not in the sequence.
  EXPECT_LE(rows[0]["leaves"], full["summary"]["leaves"]);

  // Neither run passes --seed, so the equal tables below also require the default folds to be the
  // same from run to run.
  CommandResult pruned = dir.Run(Args(grow, {"--validate", "cv:5", "--prune"}));
  ASSERT_EQ(pruned.status, 0) << pruned.err;
  const Json j = Json::parse(pruned.out);
  EXPECT_EQ(j["evaluation"]["pruning"]["sample"], "cross-validation");
  EXPECT_EQ(j["evaluation"]["subtrees"], rows);
  // The marked row of the unpruned run predicts the size of the tree that pruning leaves.
  EXPECT_EQ(j["summary"]["leaves"], rows[static_cast<std::size_t>(chosen)]["leaves"]);

  CommandResult text =
      dir.Run({"grow", "train.csv", "--target", "y", "--min-parent", "10", "--min-child", "4",
               "--max-depth", "4", "--validate", "cv:5", "--prune"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("the subtree chosen by the cross-validated risk is the smallest"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("Subtrees (cost-complexity sequence; * the one kept, by the "
                          "cross-validated risk):\n"
                          "     complexity  leaves  learning risk  CV risk"),
            std::string::npos)
      << text.out;

  // Without --validate the sequence must be the same length, as the subtrees come from the
  // training data alone.
  CommandResult plain = dir.Run(grow);
  ASSERT_EQ(plain.status, 0) << plain.err;
  const Json learning = Json::parse(plain.out)["evaluation"]["subtrees"];
  ASSERT_EQ(learning.size(), rows.size());
  for (std::size_t k = 0; k < rows.size(); ++k) {
    // Compares the whole risk object, so a stray cv, cv_se or test entry would fail as well as a
    // different learning risk.
    EXPECT_EQ(learning[k]["risk"], (Json{{"learning", rows[k]["risk"]["learning"]}}));
  }
}

// Runs of rows at one complexity value (within the pruning tolerance) become
// one row: the run's last subtree at the run's first value; a chosen row
// inside a run keeps a row of its own.
TEST(CommandValidation, TiedPruningStepsMergeIntoOneRow) {
  struct Step {
    double complexity;
    int leaves;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    int chosen;
    std::vector<Step> rows;  // the merged rows
    int rowChosen;
  };
  // Three collapses of one weakest-link value, as rounding leaves them.
  const double a = 0.0049999999999999975, b = 0.005000000000000001, c = 0.0050000000000000044;
  const Case cases[] = {
      {"distinct values stay", {{0, 4}, {0.1, 3}, {0.3, 1}}, 1, {{0, 4}, {0.1, 3}, {0.3, 1}}, 1},
      {"a run of three",
       {{0, 9}, {a, 8}, {b, 7}, {c, 6}, {0.02, 1}},
       0,
       {{0, 9}, {a, 6}, {0.02, 1}},
       0},
      {"the mark moves to the run's row", {{0, 9}, {a, 8}, {b, 7}, {c, 6}}, 3, {{0, 9}, {a, 6}}, 1},
      {"a chosen row inside a run stays",
       {{0, 9}, {a, 8}, {b, 7}, {c, 6}, {0.02, 1}},
       2,
       {{0, 9}, {a, 7}, {c, 6}, {0.02, 1}},
       1},
      {"a run from the first row keeps its value 0",
       {{0, 5}, {3e-17, 4}, {0.2, 1}},
       2,
       {{0, 4}, {0.2, 1}},
       1},
      // Below 1 the tolerance is absolute: 2e-10 apart are two values.
      {"just outside the tolerance",
       {{0, 3}, {0.01, 2}, {0.01 + 2e-10, 1}},
       0,
       {{0, 3}, {0.01, 2}, {0.01 + 2e-10, 1}},
       0},
      // Above 1 it is relative.
      {"relative for large values",
       {{0, 3}, {4e6, 2}, {4e6 * (1 + 5e-11), 1}},
       0,
       {{0, 3}, {4e6, 1}},
       0},
      // Each value is compared with the run's first, so a drift does not chain.
      {"no chaining",
       {{0, 4}, {0.5, 3}, {0.5 + 6e-11, 2}, {0.5 + 1.2e-10, 1}},
       0,
       {{0, 4}, {0.5, 2}, {0.5 + 1.2e-10, 1}},
       0},
  };
  for (const Case& k : cases) {
    SubtreeSequence s;
    s.chosen = k.chosen;
    for (std::size_t j = 0; j < k.steps.size(); ++j) {
      SubtreeRow row;
      row.complexity = k.steps[j].complexity;
      row.leaves = k.steps[j].leaves;
      // Risks that tell the rows apart.
      row.learning = 0.1 * static_cast<double>(j);
      row.cv = 1.0 + static_cast<double>(j);
      s.rows.push_back(row);
    }
    const std::vector<SubtreeRow> before = s.rows;
    MergeTiedSteps(s);
    ASSERT_EQ(s.rows.size(), k.rows.size()) << k.name;
    for (std::size_t j = 0; j < k.rows.size(); ++j) {
      EXPECT_EQ(s.rows[j].complexity, k.rows[j].complexity) << k.name << " row " << j;
      EXPECT_EQ(s.rows[j].leaves, k.rows[j].leaves) << k.name << " row " << j;
      // The figures are those of the subtree shown.
      for (const SubtreeRow& old : before) {
        if (old.leaves == s.rows[j].leaves) {
          EXPECT_EQ(s.rows[j].learning, old.learning) << k.name << " row " << j;
          EXPECT_EQ(s.rows[j].cv, old.cv) << k.name << " row " << j;
        }
      }
    }
    EXPECT_EQ(s.chosen, k.rowChosen) << k.name;
  }
}

// Two flipped records, one at each end, each cut off by a split of its own:
// with data priors both links are 1/40, collapsed one after the other, and
// the listing and the JSON show the one subtree left after both. A test
// sample whose SE rule keeps the tree between the two steps shows that tree
// as a row of its own.
TEST(CommandValidation, TheSubtreeTableShowsTiedStepsAsOneRow) {
  CommandDir dir;
  std::string train = "x,y\n";
  for (int x = 0; x < 40; ++x)
    train += std::to_string(x) + "," + ((x < 15) != (x == 0 || x == 39) ? "a" : "b") + "\n";
  dir.Write("train.csv", train);
  // Two records wrong under every subtree but the root; the records at 0 and
  // 39 agree with the leaves cut off for them. Test risks 2, 3, 4 and 13 of
  // 20; the SE of the first is sqrt(0.1 x 0.9 / 20) = 0.067, so the SE rule
  // keeps the subtree after one step (0.15) but not after both (0.2).
  dir.Write("test.csv",
            "x,y\n0,b\n39,a\n5,b\n6,b\n1,a\n2,a\n3,a\n4,a\n7,a\n8,a\n9,a\n10,a\n11,a\n12,a\n13,"
            "a\n14,a\n20,b\n21,b\n22,b\n23,b\n");
  const std::vector<std::string> grow = {"grow",        "train.csv", "--target",     "y",
                                         "--priors",    "data",      "--min-parent", "2",
                                         "--min-child", "1"};
  CommandResult r = dir.Run(Args(grow, {"-f", "json"}));
  ASSERT_EQ(r.status, 0) << r.err;
  const Json rows = Evaluation(r)["subtrees"];
  ASSERT_EQ(rows.size(), 3u) << rows.dump();
  const double complexities[] = {0.0, 1.0 / 40, 13.0 / 40};
  const int leaves[] = {4, 2, 1};
  const double risks[] = {0.0, 2.0 / 40, 15.0 / 40};
  for (std::size_t j = 0; j < 3; ++j) {
    EXPECT_NEAR(rows[j]["complexity"].get<double>(), complexities[j], 1e-12) << j;
    EXPECT_EQ(rows[j]["leaves"], leaves[j]) << j;
    EXPECT_NEAR(rows[j]["risk"]["learning"].get<double>(), risks[j], 1e-12) << j;
  }
  EXPECT_EQ(rows[0]["chosen"], true);
  CommandResult text = dir.Run(grow);
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("     complexity  leaves  learning risk\n"
                          "  *           0       4              0\n"
                          "          0.025       2           0.05\n"
                          "          0.325       1          0.375\n"),
            std::string::npos)
      << text.out;

  CommandResult tested =
      dir.Run(Args(grow, {"--validate", "test:test.csv", "--prune", "-f", "json"}));
  ASSERT_EQ(tested.status, 0) << tested.err;
  const Json j = Json::parse(tested.out);
  EXPECT_EQ(j["summary"]["leaves"], 3);
  const Json both = j["evaluation"]["subtrees"];
  ASSERT_EQ(both.size(), 4u) << both.dump();
  const int testLeaves[] = {4, 3, 2, 1};
  const double testRisks[] = {0.1, 0.15, 0.2, 0.65};
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(both[k]["leaves"], testLeaves[k]) << k;
    EXPECT_NEAR(both[k]["risk"]["test"].get<double>(), testRisks[k], 1e-12) << k;
    EXPECT_EQ(both[k]["chosen"], k == 1) << k;
  }
  EXPECT_NEAR(both[1]["complexity"].get<double>(), 1.0 / 40, 1e-12);
  EXPECT_NEAR(both[2]["complexity"].get<double>(), 1.0 / 40, 1e-12);
}

}  // namespace
}  // namespace cartree_cli
