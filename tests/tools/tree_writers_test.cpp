/*
 * Checks the text, JSON and DOT writers against one small hand-built classification tree. The
 * fixture fills a report and links fake nodes into a tree of five; GoogleTest constructs it anew
 * for each test, so a test may change the report before it calls a writer. The split rules carry
 * predictor indexes and category codes, which come out as names and labels from the report's
 * columns, so both sides must list predictors and categories in the same order.
 */
#include "tree_writers.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "cartree/core_settings.h"
#include "cartree/factory.h"
#include "cartree/variable_settings.h"
#include "fake_tree.h"

namespace cartree_cli {
namespace {

// Root: 20 "no", 20 "yes". colour sends blue left (15 no, 3 yes) and green or
// "light red" right (5 no, 17 yes), which size <= 2.5 splits again.
class TreeWriters : public ::testing::Test {
 protected:
  // The predictors are added before the tree is built, because BySize() and ByColour() fetch them
  // from the core by index: 0 is size, 1 is colour. The levels 2 and 0 are the values of
  // Level::Continuous and Level::Nominal.
  TreeWriters() : core(cart_800::AlgorithmFactory::CreateCoreSettings()) {
    core->AddPredictor()->SetMeasurementLevel(2);
    core->AddPredictor()->SetMeasurementLevel(0);
    report.target.name = "buys";
    report.target.level = Level::Nominal;
    report.target.coded = true;
    report.target.labels = {"no", "yes"};
    Column size{"size", 1, Level::Continuous, {}, false};
    Column colour{"colour", 2, Level::Nominal, {"blue", "green", "light red"}, true};
    report.predictors = {size, colour};
    report.file = "shop.csv";
    // The counts must agree: 41 rows read are 40 records used and 1 skipped, and 40 is also the
    // root's n.
    report.rowsRead = 41;
    report.recordsUsed = 40;
    report.skippedMissingTarget = 1;
    report.settings["impurity"] = "gini";
    report.settings["max_depth"] = 5;
    report.settings["min_improvement"] = 0.0001;
    report.hasRisk = true;
    // Set by hand, not taken from the tree, whose leaves get 3 + 2 + 1 of 40 records wrong, or
    // 0.15; a writer must print the report's figure. The standard error is sqrt(0.2 * 0.8 / 40).
    report.risk = 0.2;
    report.riskSE = 0.0632455532;

    // A fake node takes its id, its records per class code and its predicted code. Children's
    // counts add up to their parent's: 15 + 5 "no" and 3 + 17 "yes" make the root's 20 and 20.
    root = std::make_unique<FakeNode>(0, std::vector<double>{20, 20}, 0);
    root->Split(ByColour(), std::make_unique<FakeNode>(1, std::vector<double>{15, 3}, 0),
                std::make_unique<FakeNode>(2, std::vector<double>{5, 17}, 1));
    // The cuts 4 and 1.5 differ from the real split's 2.5, so an expected line shows which rule it
    // came from.
    root->AddCompetitor(BySize(4));
    root->AddSurrogate(BySize(1.5));
    // Child() takes a position, not an id: position 1 is the right child, node 2.
    root->Child(1)->Split(BySize(2.5), std::make_unique<FakeNode>(3, std::vector<double>{4, 2}, 0),
                          std::make_unique<FakeNode>(4, std::vector<double>{1, 15}, 1));
  }

  // Two branches that meet at the cut without overlap: a size equal to the cut goes left, since
  // only the low set includes it. The order of the SetFromValueSet() calls is the order of the
  // branches.
  tree_800::SplitRule BySize(double cut) {
    tree_800::SplitRule rule(*core->GetPredictor(0), 0);
    tree_800::OValueSet low;
    low.SetUpper(cut);
    low.SetUpperExcluded(false);
    tree_800::OValueSet high;
    high.SetLower(cut);
    rule.SetFromValueSet(low);
    rule.SetFromValueSet(high);
    return rule;
  }

  tree_800::SplitRule ByColour() {
    tree_800::SplitRule rule(*core->GetPredictor(1), 1);
    tree_800::NValueSet left;
    left.Add(0);
    tree_800::NValueSet right;
    // Codes go in as 2, then 1, but the tests expect green (1) before "light red" (2), so the
    // output must follow the codes and not the order of insertion.
    right.Add(2);
    right.Add(1);
    rule.SetFromValueSet(left);
    rule.SetFromValueSet(right);
    return rule;
  }

  // Members are destroyed in reverse order, so the tree goes before the core whose predictors its
  // rules were made from.
  std::unique_ptr<tree_800::CoreSettings> core;
  TreeReport report;
  std::unique_ptr<FakeNode> root;
};

// Compares the whole listing, so a change of spacing or wording fails here too. Shares show three
// significant digits: 15 of 16 is 93.75%, printed as 93.8%. The fixture sets no improvement or
// association, which print as "-".
TEST_F(TreeWriters, TextListsNodesSplitsAndSummary) {
  std::ostringstream out;
  WriteText(out, *root, report);
  EXPECT_EQ(
      out.str(),
      "Target: buys (classification)\n"
      "Data: shop.csv, 40 records used of 41 rows; 1 without a target value left out\n"
      "\n"
      "Tree:\n"
      "  (nodes are numbered level by level: the root 0, its children 1 and 2, then their\n"
      "  children left to right; each node is listed under its parent; * marks a leaf)\n"
      "  (class percentages are the node's class probabilities, adjusted by the priors;\n"
      "  where the plain shares of its learning records differ, they follow as \"shares\")\n"
      "[0] root  n=40  predict no  (no 20 50%, yes 20 50%)\n"
      "  [1] colour in {blue}  n=18  predict no  (no 15 83.3%, yes 3 16.7%)  *\n"
      "  [2] colour in {green, \"light red\"}  n=22  predict yes  (no 5 22.7%, yes 17 77.3%)\n"
      "    [3] size <= 2.5  n=6  predict no  (no 4 66.7%, yes 2 33.3%)  *\n"
      "    [4] size > 2.5  n=16  predict yes  (no 1 6.25%, yes 15 93.8%)  *\n"
      "\n"
      "Splits:\n"
      "[0] colour in {blue}  improvement -\n"
      "    competitors:\n"
      "      size <= 4  improvement -\n"
      "    surrogates:\n"
      "      size <= 1.5  association -  improvement -\n"
      "[2] size <= 2.5  improvement -\n"
      "\n"
      "Summary: 5 nodes, 3 leaves, depth 2; learning-sample risk 0.2 (SE 0.06325)\n"
      "Settings: impurity=gini max_depth=5 min_improvement=0.0001\n");
}

TEST_F(TreeWriters, TextTellsMissingValuesUnsplitLeavesErrorRateAndImportance) {
  report.hasFacts = true;
  // Of the 3 records without a colour at node 0, 1 goes to the first child and 2 to the second.
  // Node 2 gets no entry and must then be reported as having none.
  report.missingAtSplits[0] = MissingAtSplit{3, {1, 2}, {1, 2}};
  report.childSizeLeaves = {1, 4};
  // Listed in predictor order, size first; the writers sort by importance and scale the largest to
  // 100, so colour leads and size gets 0.05 / 0.2 = 25.
  report.importance = {0.05, 0.2};
  // Leaves 1 and 3 predict no, leaf 4 yes: 5 + 1 of the 40 are wrong.
  report.evaluation.tables.push_back({"learning", {{19, 5}, {1, 15}}});
  std::ostringstream out;
  WriteText(out, *root, report);
  const std::string text = out.str();
  for (const std::string& line : {
           std::string("[0] colour in {blue}  improvement -\n"
                       "    colour missing: 3 learning records, 1 to [1]; 2 to [2]\n"),
           std::string("[2] size <= 2.5  improvement -\n"
                       "    size missing: no learning record\n"),
           std::string("learning-sample risk 0.2 (SE 0.06325); 15% of the learning sample "
                       "misclassified"),
           std::string("Left unsplit by the minimum child size (a child of the best split "
                       "would have been smaller than --min-child or --min-child-pct): [1] [4]\n"),
           std::string("  variable            importance  scaled\n"
                       "  colour              0.2         100\n"
                       "  size                0.05        25\n"),
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;
  }
  nlohmann::ordered_json j = TreeJson(*root, report);
  EXPECT_EQ(j["importance"][0]["variable"], "colour");
  EXPECT_EQ(j["importance"][1]["scaled"], 25.0);
  EXPECT_EQ(j["tree"]["missing_at_split"]["to_children"], (nlohmann::ordered_json{1, 2}));
  EXPECT_EQ(j["summary"]["left_unsplit_by_child_size"], (nlohmann::ordered_json{1, 4}));
  EXPECT_DOUBLE_EQ(j["summary"]["learning_misclassification_rate"].get<double>(), 0.15);
}

TEST_F(TreeWriters, JsonCarriesTheTreeWithLabelsAndValueSets) {
  nlohmann::ordered_json j = TreeJson(*root, report);
  EXPECT_EQ(j["kind"], "classification");
  EXPECT_EQ(j["target"]["labels"], (nlohmann::ordered_json{"no", "yes"}));
  EXPECT_EQ(j["predictors"][1]["level"], "nominal");
  EXPECT_EQ(j["summary"]["nodes"], 5);
  EXPECT_EQ(j["summary"]["leaves"], 3);
  EXPECT_EQ(j["summary"]["depth"], 2);
  EXPECT_DOUBLE_EQ(j["summary"]["risk"].get<double>(), 0.2);
  // This refers into j, whose members ordered_json keeps in a vector: adding a key to j from here
  // on could leave the reference dangling.
  const auto& tree = j["tree"];
  EXPECT_EQ(tree["id"], 0);
  EXPECT_EQ(tree["split"]["variable"], "colour");
  EXPECT_EQ(tree["split"]["branches"][1]["values"]["labels"],
            (nlohmann::ordered_json{"green", "light red"}));
  EXPECT_EQ(tree["split"]["branches"][1]["values"]["codes"], (nlohmann::ordered_json{1, 2}));
  // An improvement that is not known is null here, where the text listing prints "-".
  EXPECT_TRUE(tree["split"]["improvement"].is_null());
  EXPECT_EQ(tree["competitors"][0]["branches"][0]["condition"], "size <= 4");
  EXPECT_EQ(tree["surrogates"][0]["variable"], "size");
  const auto& right = tree["children"][1];
  EXPECT_EQ(right["prediction"], "yes");
  EXPECT_EQ(right["prediction_code"], 1);
  EXPECT_EQ(right["classes"][1]["count"], 17.0);
  const auto& cut = right["split"]["branches"][0]["values"];
  EXPECT_TRUE(cut["lower"].is_null());
  EXPECT_EQ(cut["upper"], 2.5);
  EXPECT_EQ(cut["upper_included"], true);
  EXPECT_EQ(right["children"][1]["condition"], "size > 2.5");
  // A leaf has no "children" key at all, rather than an empty array.
  EXPECT_FALSE(right["children"][1].contains("children"));
  // Survives a round trip through its text.
  EXPECT_EQ(nlohmann::ordered_json::parse(j.dump()), j);
}

TEST_F(TreeWriters, DotDrawsEveryNodeAndLabelledEdge) {
  std::ostringstream out;
  WriteDot(out, *root, report);
  const std::string dot = out.str();
  EXPECT_EQ(dot.rfind("digraph cartree {\n", 0), 0u);
  // The doubled backslash puts a backslash and an n in the file, which Graphviz reads as a line
  // break inside the label; a raw line feed would not match.
  EXPECT_NE(dot.find("n0 [label=\"Node 0\\nn = 40\\nclass no (50%)\"];"), std::string::npos) << dot;
  EXPECT_NE(dot.find("n0 -> n2 [label=\"colour in {green, \\\"light red\\\"}\"];"),
            std::string::npos)
      << dot;
  EXPECT_NE(dot.find("n2 -> n4 [label=\"size > 2.5\"];"), std::string::npos) << dot;
  EXPECT_EQ(dot.substr(dot.size() - 2), "}\n");
}

// Names and labels with control bytes: the text listing shows every one
// escaped, wherever it appears (the target line, conditions, predictions,
// class counts, the missing-value lines, importance, the tables).
TEST_F(TreeWriters, TextEscapesControlBytesOfNamesAndLabels) {
  report.target.name = "bu\x1bys";
  // The length is given because a string built from a plain literal would stop at the zero byte.
  report.target.labels = {std::string("n\0o", 3), "ye\ts"};
  report.predictors[0].name = "si\nze";
  report.predictors[1].name = "col\x7four";
  report.predictors[1].labels = {"bl\rue", "green", "light red"};
  report.hasFacts = true;
  report.importance = {0.05, 0.2};
  // Rows are predicted classes, columns actual ones: leaves 1 and 3 predict "no" for 15 + 4 "no"
  // and 3 + 2 "yes" records.
  report.evaluation.tables.push_back({"learning", {{19, 5}, {1, 15}}});
  std::ostringstream out;
  WriteText(out, *root, report);
  const std::string text = out.str();
  for (char c : text) {
    // Where char is signed, a byte from 0x80 up would be negative and pass for a control byte
    // without this cast.
    const unsigned char u = static_cast<unsigned char>(c);
    EXPECT_FALSE((u < 0x20 && c != '\n') || u == 0x7f) << static_cast<int>(u) << " in\n" << text;
  }
  // Line feeds are let through above because they end lines, so the one inside "si\nze" is caught
  // only by its expected part here. The padding counts the escaped form: 12 characters and 8
  // spaces fill the same 20 columns as a plain name.
  for (const std::string& part : {
           std::string("Target: \"bu\\x1bys\" (classification)\n"),
           std::string("[0] root  n=40  predict \"n\\x00o\"  (\"n\\x00o\" 20 50%, \"ye\\ts\" 20 "
                       "50%)\n"),
           std::string("  [1] \"col\\x7four\" in {\"bl\\rue\"}  n=18"),
           std::string("    [3] \"si\\nze\" <= 2.5  n=6"),
           std::string("    \"col\\x7four\" missing: no learning record\n"),
           std::string("  \"col\\x7four\"        0.2         100\n"),
           std::string("  predicted \\ actual  \"n\\x00o\"  \"ye\\ts\"\n"),
       }) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\nin:\n" << text;
  }
}

TEST_F(TreeWriters, DotCutsALabelGraphvizWouldRefuse) {
  report.predictors[1].labels = {std::string(20000, 'b'), "green", "light red"};
  std::ostringstream out;
  WriteDot(out, *root, report);
  const std::string dot = out.str();
  // The text before the labels, "colour in {", takes 11 bytes, so 2989 of the b's fit in the 3000
  // kept; the closing brace is cut off and three dots are added.
  const std::string edge =
      "n0 -> n1 [label=\"colour in {" + std::string(3000 - 11, 'b') + "...\"];";
  EXPECT_NE(dot.find(edge), std::string::npos) << dot.substr(0, 400);
  // Every quoted string stays well below Graphviz's 16384 bytes.
  std::size_t longest = 0;
  // Zero means outside a quoted string; a start inside one is at least 1, being one past its
  // opening quote.
  std::size_t start = 0;
  for (std::size_t i = 0; i < dot.size(); ++i) {
    // The byte after a backslash is skipped, so an escaped quote does not end the string.
    if (dot[i] == '\\') {
      ++i;
    } else if (dot[i] == '"') {
      if (start == 0) {
        start = i + 1;
      } else {
        longest = std::max(longest, i - start);
        start = 0;
      }
    }
  }
  EXPECT_LE(longest, 3003u);
}

}  // namespace
}  // namespace cartree_cli
