// The model file: a tree saved and read again scores every record as the
// live tree does, and damaged or inconsistent files are refused with a
// message that says where, never a crash.
#include "model_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cartree/factory.h"
#include "cartree/missing.h"
#include "cartree/scorer.h"
#include "cartree/tree_algorithm.h"
#include "dataset.h"
#include "grow_settings.h"
#include "record_iterator.h"
#include "saved_model.h"

namespace cartree_cli {
namespace {

using cartree_model::Model;
using cartree_model::ModelError;

// Random data with missing values, a nominal predictor and a target that
// depends on both: "x,colour,z,y".
std::string RandomData(unsigned seed, bool regression, int rows) {
  // The seed and the order of the draws fix the data, so adding, dropping or moving a call to unit
  // changes the rows after it and with them the tree that is grown.
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> unit(0, 1);
  const char* colours[] = {"red", "green", "blue", "grey"};
  std::ostringstream out;
  out << "x,colour,z,y\n";
  for (int i = 0; i < rows; ++i) {
    double x = 10 * unit(random);
    // The product lies in 0 to 4 and the cast cuts it to a code, 2.4 to 2 for blue; the remainder
    // keeps the index inside colours should the product round up to 4.
    int colour = static_cast<int>(4 * unit(random)) % 4;
    // z follows x with up to 3 of noise, so it runs from 0 to 13 and can stand in for x as a
    // surrogate where x is missing.
    double z = x + 3 * unit(random);
    // Either condition alone makes the row high, both together do not: x 7 with green is high, x 7
    // with red is low, x 3 with red is high again. A tree has to split on both predictors to tell
    // the rows apart.
    bool high = (x > 5) != (colour == 0);
    if (unit(random) < 0.15) high = !high;
    // The two predictors go missing in different ways, x as the text NA and colour as an empty
    // field.
    out << (unit(random) < 0.15 ? std::string("NA") : std::to_string(x)) << ","
        << (unit(random) < 0.1 ? "" : colours[colour]) << "," << z << ",";
    if (regression) {
      // The two levels give targets from 10 to 11 and from 2 to 3, which do not overlap, so the
      // same splits pay in both kinds of tree.
      out << (high ? 10.0 : 2.0) + unit(random) << "\n";
    } else {
      out << (high ? "hi" : "lo") << "\n";
    }
  }
  return out.str();
}

// Keeps together what a grown tree was built from. Members are destroyed in reverse order, so the
// tree goes first, then the iterator, the settings, the data and last the stream; keep the tree at
// the end and the stream at the start when adding members.
struct Grown {
  std::unique_ptr<std::istringstream> text;
  Dataset data;
  GrowSettings settings;
  std::unique_ptr<DatasetIterator> records;
  std::unique_ptr<tree_800::TreeAlgorithm> tree;
};

// Runs the whole path from CSV text to a finished tree. The result lives on the heap because the
// iterator and the tree are built from its members, whose addresses must stay put when the owning
// pointer is handed to the caller. On failure to create a tree the result comes back with a null
// tree, which callers have to test.
std::unique_ptr<Grown> Grow(const std::string& csv, const GrowOptions& options) {
  std::unique_ptr<Grown> g(new Grown);
  g->text.reset(new std::istringstream(csv));
  DataOptions dataOptions;
  dataOptions.target = "y";
  g->data = Dataset::Read(*g->text, "d.csv", dataOptions);
  g->settings = BuildGrowSettings(g->data, options);
  // The iterator is built on the stream and the data inside g, not on locals, since it outlives
  // this function.
  g->records.reset(new DatasetIterator(*g->text, "d.csv", g->data));
  // The factory hands back a bare pointer, which g->tree owns from here on; the environment is
  // passed by address and so has to live in g as well.
  g->tree.reset(cart_800::AlgorithmFactory::CreateTree(*g->settings.algorithm, *g->records, nullptr,
                                                       &g->settings.environment));
  // A fatal assertion returns no value and cannot stand in a function that returns one, so the
  // failure is recorded here and the next line leaves before the null tree is used.
  EXPECT_TRUE(g->tree != nullptr);
  if (!g->tree) return g;
  EXPECT_TRUE(g->tree->Grow().IsOK());
  // The order matters: the root's growth is set up first, then the branches are grown, and the
  // nodes are numbered last, when no more of them will be added.
  g->tree->GrowBranch(nullptr);
  g->tree->RenumberNodes();
  return g;
}

// With 600 rows these limits leave room for a tree of several levels, and the two surrogates asked
// for give the saved rules something beyond the primary splits to carry.
GrowOptions SmallTree() {
  GrowOptions options;
  options.minParent = 10;
  options.minChild = 4;
  options.maxDepth = 6;
  options.surrogates = 2;
  return options;
}

// Records to score: the learning records' values and odd ones (NaN, codes
// outside the table, the missing code).
std::vector<std::vector<double>> Probes(int width, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> unit(0, 1);
  // For colour, whose codes are 0 to 3, -1 and 7 lie outside the table and 2.5 falls between two
  // codes; for x and z the same three are plain numbers.
  const double odd[] = {tree_800::SystemMissing(), std::nan(""), -1, 7, 2.5};
  std::vector<std::vector<double>> probes;
  for (int i = 0; i < 500; ++i) {
    // Slot 0 stays missing and x, colour and z follow in slots 1 to 3, so width must be at least
    // 4.
    std::vector<double> record(static_cast<std::size_t>(width), tree_800::SystemMissing());
    // The shifted indexes give different odd values to the predictors of one record: for i = 3
    // they are 7 for x, 2.5 for colour and the missing code for z.
    record[1] = unit(random) < 0.2 ? odd[i % 5] : 10 * unit(random);
    record[2] = unit(random) < 0.2 ? odd[(i + 1) % 5] : static_cast<int>(4 * unit(random));
    record[3] = unit(random) < 0.2 ? odd[(i + 2) % 5] : 13 * unit(random);
    probes.push_back(record);
  }
  return probes;
}

// The parameter is true for a regression tree and false for a classification tree.
class ModelRoundTrip : public ::testing::TestWithParam<bool> {};

// Takes the tree through a model, its text and a second model, then scores the same probes with
// the live tree and with the one read back. The comparisons are exact, with no tolerance, so a
// number that lost its last bit in the text would show.
TEST_P(ModelRoundTrip, ALoadedModelScoresExactlyAsTheLiveTree) {
  const bool regression = GetParam();
  auto grown = Grow(RandomData(11, regression, 600), SmallTree());
  ASSERT_TRUE(grown->tree);
  Model saved = MakeModel(*grown->tree, grown->data.Spec(), grown->settings.echo);
  // A tree that hardly split would send most probes to the same node and make the comparison below
  // prove little.
  ASSERT_GT(saved.tree.nodes.size(), 4u);
  const std::string text = cartree_model::ModelToText(saved);
  Model loaded = cartree_model::ModelFromText(text);
  // Writing the loaded model gives the same bytes: nothing is lost or rounded.
  EXPECT_TRUE(cartree_model::ModelToText(loaded) == text);
  EXPECT_EQ(loaded.predictors[1].labels, grown->data.Predictors()[1].labels);
  EXPECT_EQ(loaded.settings, saved.settings);

  const tree_800::TreeScorer live(*grown->tree);
  const tree_800::TreeScorer reloaded(loaded.tree);
  for (const auto& record : Probes(4, 5)) {
    tree_800::ScoreResult a = live.Score(record.data(), 4, true);
    tree_800::ScoreResult b = reloaded.Score(record.data(), 4, true);
    // Each probe has to end in a leaf, even one whose predictors are missing or odd.
    ASSERT_GE(a.leaf, 0);
    EXPECT_EQ(a.nodeNumber, b.nodeNumber);
    EXPECT_EQ(a.prediction, b.prediction);
    // This one is fatal because the loop below indexes both results by the count of the first.
    ASSERT_EQ(a.classCount, b.classCount);
    for (int c = 0; c < a.classCount; ++c) EXPECT_EQ(a.probabilities[c], b.probabilities[c]);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ModelRoundTrip, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           // Without this the two runs would be named by their index, 0 and 1; the
                           // names may hold only letters, digits and underscores.
                           return info.param ? std::string("regression")
                                             : std::string("classification");
                         });

// A small sound model as JSON, to damage.
nlohmann::ordered_json SmallModel() {
  // Each call parses a new document, so an edit in one case cannot reach the next. The child
  // numbers in the rules are positions in the node's children, not node indexes: right_child 1 of
  // the root means children[1], which is node 2. The root splits on x at 2.5, has c as its
  // surrogate and falls back on majority_child 0, node 1.
  return nlohmann::ordered_json::parse(R"({
    "format": "cartree-model", "format_version": 1, "kind": "classification",
    "target": {"name": "y", "level": "nominal", "labels": ["a", "b"]},
    "predictors": [{"name": "x", "level": "continuous"},
                   {"name": "c", "level": "nominal", "labels": ["r", "g"]}],
    "missing_values": ["NA"], "settings": {"min_child": 1},
    "nodes": [
      {"number": 0, "parent": -1, "children": [1, 2], "prediction": 0,
       "probabilities": [0.5, 0.5], "count": 4, "records": 4, "majority_child": 0,
       "rules": [{"variable": 0, "kind": "ordered", "cuts": [2.5], "cut_children": [0],
                  "right_child": 1, "missing_child": -1, "improvement": 0.5, "association": 0},
                 {"variable": 1, "kind": "nominal", "categories": [0, 1], "missing_child": -1,
                  "improvement": 0.1, "association": 0.5}]},
      {"number": 1, "parent": 0, "children": [], "prediction": 0,
       "probabilities": [1, 0], "count": 2, "records": 2},
      {"number": 2, "parent": 0, "children": [], "prediction": 1,
       "probabilities": [0, 1], "count": 2, "records": 2}]})");
}

TEST(ModelFile, ReadsTheSmallModelAndRoutesByItsRules) {
  Model model = cartree_model::ModelFromJson(SmallModel());
  tree_800::TreeScorer scorer(model.tree);
  const double m = tree_800::SystemMissing();
  // Slot 0 is unused and the predictors start at slot 1, so variable 0 is read from slot 1. In the
  // second record 3 is above the cut 2.5 and takes right_child 1, node 2; in the third x is
  // missing and code 1 of c maps to child 1, again node 2; in the last nothing is known and
  // majority_child 0 gives node 1.
  const double records[][3] = {{m, 1, m}, {m, 3, m}, {m, m, 1}, {m, m, m}};
  const int nodes[] = {1, 2, 2, 1};  // by x, by x, by the surrogate c, majority child
  for (int i = 0; i < 4; ++i) EXPECT_EQ(scorer.Score(records[i], 3, true).nodeNumber, nodes[i]);
}

TEST(ModelFile, TakesProbabilitiesOffFromADistributionByRoundingsOnly) {
  // Sums within 1e-9 of 1 are read, sums further off are not.
  for (const std::vector<double>& p :
       std::vector<std::vector<double>>{{0.5 + 4e-10, 0.5}, {0.5, 0.5 - 9e-10}, {1, 0}}) {
    nlohmann::ordered_json document = SmallModel();
    document["nodes"][0]["probabilities"] = p;
    Model model = cartree_model::ModelFromText(document.dump());
    // The values come back as they were written, not rescaled to a sum of exactly 1.
    EXPECT_EQ(model.tree.nodes[0].probabilities, p);
  }
  for (const std::vector<double>& p :
       std::vector<std::vector<double>>{{0.5 + 2e-9, 0.5}, {0.5, 0.5 - 2e-9}}) {
    nlohmann::ordered_json document = SmallModel();
    document["nodes"][0]["probabilities"] = p;
    EXPECT_THROW(cartree_model::ModelFromText(document.dump()), ModelError);
  }
  // Three classes whose sum in doubles is not exactly 1, as the library's
  // quotients can be.
  nlohmann::ordered_json three = SmallModel();
  three["target"]["labels"] = {"a", "b", "c"};
  const std::vector<double> thirds = {0.7, 0.2, 0.1};
  // In doubles 0.7 + 0.2 + 0.1 comes to just under 1. The assertion holds the premise: if the sum
  // were exact, the rest would not test the tolerance.
  ASSERT_NE(thirds[0] + thirds[1] + thirds[2], 1.0);
  // With three target labels each node needs three probabilities; one left with two would be
  // refused for its count instead.
  for (auto& node : three["nodes"]) node["probabilities"] = thirds;
  Model model = cartree_model::ModelFromText(three.dump());
  EXPECT_EQ(model.tree.classCount, 3);
}

// Each case damages a new copy of the small model in one respect and names a piece of the message
// it must bring, so that a refusal for some other reason does not pass.
TEST(ModelFile, RefusesDamagedAndInconsistentDocuments) {
  using Edit = std::function<void(nlohmann::ordered_json&)>;
  struct Bad {
    const char* name;
    Edit edit;
    std::string message;
  };
  const std::vector<Bad> cases = {
      {"other format", [](nlohmann::ordered_json& j) { j["format"] = "cartree-tree"; },
       "the document is not a cartree model"},
      {"other version", [](nlohmann::ordered_json& j) { j["format_version"] = 2; },
       "the model file is of format version 2; this cartree reads version 1"},
      {"no nodes", [](nlohmann::ordered_json& j) { j.erase("nodes"); },
       "the document lacks \"nodes\""},
      {"empty tree",
       [](nlohmann::ordered_json& j) { j["nodes"] = nlohmann::ordered_json::array(); },
       "the model has no nodes"},
      {"text for a number",
       [](nlohmann::ordered_json& j) { j["nodes"][0]["rules"][0]["cuts"][0] = "2.5"; },
       "nodes[0].rules[0].cuts[0] is not a number"},
      {"child out of range", [](nlohmann::ordered_json& j) { j["nodes"][0]["children"][1] = 9; },
       "child index 9 is out of range"},
      {"cycle",
       [](nlohmann::ordered_json& j) {
         // A braced list makes a JSON array even with one element. Node 2 now leads back to the
         // root, and what gives the loop away is the order: a child's index must be greater than
         // its parent's, and 0 does not come after 2.
         j["nodes"][2]["children"] = {0};
         j["nodes"][2]["majority_child"] = 0;
         j["nodes"][2]["rules"] = j["nodes"][0]["rules"];
       },
       "does not come after its parent"},
      {"wrong parent", [](nlohmann::ordered_json& j) { j["nodes"][2]["parent"] = 1; },
       "as its parent"},
      {"rule child out of range",
       [](nlohmann::ordered_json& j) { j["nodes"][0]["rules"][0]["right_child"] = 5; }, "rule 0"},
      {"rule variable out of range",
       [](nlohmann::ordered_json& j) { j["nodes"][0]["rules"][0]["variable"] = 2; }, "rule 0"},
      {"nominal rule on a continuous predictor",
       [](nlohmann::ordered_json& j) { j["nodes"][0]["rules"][1]["variable"] = 0; },
       "rule 1 is nominal on the continuous predictor \"x\""},
      {"more categories than labels",
       [](nlohmann::ordered_json& j) {
         // The rule has one entry per category code, and c has the labels r and g alone, so a
         // third entry has no label to belong to.
         j["nodes"][0]["rules"][1]["categories"] = {0, 1, 1};
       },
       "routes 3 categories of \"c\", which has 2"},
      {"class probabilities of another count",
       [](nlohmann::ordered_json& j) { j["nodes"][1]["probabilities"] = {1}; },
       "1 class probabilities for 2 classes"},
      {"prediction no class", [](nlohmann::ordered_json& j) { j["nodes"][2]["prediction"] = 2; },
       "the prediction is no class code"},
      {"negative probability",
       [](nlohmann::ordered_json& j) { j["nodes"][2]["probabilities"][0] = -0.5; },
       "a probability outside 0..1"},
      {"target labels of another count",
       [](nlohmann::ordered_json& j) {
         // The labels set the number of classes, while the nodes keep their two probabilities.
         j["target"]["labels"] = {"a", "b", "c"};
       },
       "2 class probabilities for 3 classes"},
      {"a name twice", [](nlohmann::ordered_json& j) { j["predictors"][1]["name"] = "x"; },
       "the name \"x\" is used twice"},
      {"unknown level", [](nlohmann::ordered_json& j) { j["predictors"][0]["level"] = "scale"; },
       "predictors[0].level is none of nominal, ordinal, continuous"},
      {"regression with a nominal target",
       [](nlohmann::ordered_json& j) { j["kind"] = "regression"; },
       "probabilities are given in a regression model"},
      {"huge index", [](nlohmann::ordered_json& j) { j["nodes"][0]["majority_child"] = 1e30; },
       "nodes[0].majority_child is not a whole number"},
      {"no object",
       [](nlohmann::ordered_json& j) {
         j = nlohmann::ordered_json::array({1, 2});
       },
       "the document is not a JSON object"},
      {"equal cuts",
       [](nlohmann::ordered_json& j) {
         // Equal cuts leave an empty interval between them, so the order must be strict. The
         // message counts from 0: cut 1 is the second one, the first that fails to rise.
         j["nodes"][0]["rules"][0]["cuts"] = {1, 1};
         // The children grow along with the cuts, so that the two lists still agree in length.
         j["nodes"][0]["rules"][0]["cut_children"] = {0, 0};
       },
       "rule 0 has cuts that are not ascending numbers (cut 1)"},
      // Probabilities that are no distribution would print as a class's chance.
      {"probabilities that are all 0",
       [](nlohmann::ordered_json& j) {
         // Each 0 is a valid probability by itself, so it takes the check of the sum to refuse
         // them.
         j["nodes"][1]["probabilities"] = {0, 0};
       },
       "nodes[1] (node 1): the class probabilities sum to 0.0, not 1"},
      {"probabilities that sum to more than 1",
       [](nlohmann::ordered_json& j) {
         j["nodes"][0]["probabilities"] = {0.9, 0.9};
       },
       "nodes[0] (node 0): the class probabilities sum to 1.8, not 1"},
      {"probabilities short of 1 by more than roundings",
       [](nlohmann::ordered_json& j) {
         // The sum is 0.999999, short by 1e-6, a thousand times the 1e-9 that is let pass. The
         // expected text stops early so as not to depend on the last digits printed.
         j["nodes"][2]["probabilities"] = {0.5, 0.499999};
       },
       "nodes[2] (node 2): the class probabilities sum to 0.99999"},
      {"a probability above 1 that others offset",
       [](nlohmann::ordered_json& j) {
         // These sum to exactly 1, so the sum cannot give them away; the range of each value has
         // to be checked as well.
         j["nodes"][2]["probabilities"] = {1.25, -0.25};
       },
       "nodes[2] (node 2): a probability outside 0..1"},
      {"labels on a continuous predictor",
       [](nlohmann::ordered_json& j) {
         j["predictors"][0]["labels"] = {"low", "high"};
       },
       "the model is not sound: the continuous predictor \"x\" has category labels"},
      {"labels on a regression target",
       [](nlohmann::ordered_json& j) {
         j["kind"] = "regression";
         j["target"]["level"] = "continuous";
         // A regression model may carry no probabilities, so they are taken out to let the check
         // of the target's labels be the one that answers.
         for (auto& node : j["nodes"]) node.erase("probabilities");
       },
       "the model is not sound: the continuous target \"y\" has category labels"},
      {"a predictor label twice",
       [](nlohmann::ordered_json& j) {
         j["predictors"][1]["labels"] = {"r", "r"};
       },
       "the model is not sound: the predictor \"c\" has the label \"r\" twice"},
      {"a predictor label twice in hexadecimal",
       [](nlohmann::ordered_json& j) {
         // Both spellings stand for the byte 0xE9. The plain labels r and g still differ, so the
         // duplicate shows only if the hexadecimal copies are decoded first and then compared.
         j["predictors"][1]["labels_hex"] = {"e9", "E9"};
       },
       "the predictor \"c\" has the label \"\xe9\" twice"},
      {"a target label twice",
       [](nlohmann::ordered_json& j) {
         j["target"]["labels"] = {"b", "b"};
       },
       "the model is not sound: the target \"y\" has the label \"b\" twice"},
  };
  for (const Bad& bad : cases) {
    nlohmann::ordered_json document = SmallModel();
    bad.edit(document);
    try {
      cartree_model::ModelFromText(document.dump());
      ADD_FAILURE() << bad.name << ": no error";
    } catch (const ModelError& e) {
      // The message is searched for and not compared whole, because many cases give just the part
      // that identifies them.
      EXPECT_NE(std::string(e.what()).find(bad.message), std::string::npos)
          << bad.name << ": " << e.what();
    }
  }
}

TEST(ModelFile, RefusesWhatIsNoJsonAndNamesTheFile) {
  const std::string whole = SmallModel().dump();
  // A string that never closes makes the parser's last token 100,000 characters long, which an
  // error message that quotes the token would repeat in full.
  const std::string unclosed = "{\"format\": \"" + std::string(100000, 'x');
  // In turn: an empty file, a document cut in half, the opening bytes of a PNG image, a whole
  // document with text after its end, and the unclosed string.
  for (const std::string& text : {std::string(), whole.substr(0, whole.size() / 2),
                                  std::string("\x89PNG\r\n\x1a\n", 8), whole + "}", unclosed}) {
    try {
      cartree_model::ModelFromText(text);
      ADD_FAILURE() << "no error for " << text.size() << " bytes";
    } catch (const ModelError& e) {
      // A find from the end that may start no later than position 0 succeeds at 0 alone, so this
      // tests how the message begins.
      EXPECT_EQ(std::string(e.what()).rfind("the file is no JSON document (", 0), 0u) << e.what();
      EXPECT_LT(std::string(e.what()).size(), 400u);
    }
  }
  try {
    cartree_model::LoadModel("/nonexistent/m.json");
    FAIL() << "no error";
  } catch (const ModelError& e) {
    EXPECT_EQ(std::string(e.what()), "/nonexistent/m.json: cannot open the model file for reading");
  }
}

// SmallModel's text with arrays nested `depth` deep in its settings, which
// nest at level 2 of the document.
std::string WithNestedSettings(std::size_t depth) {
  // Dumped without indentation the text has no blanks between tokens, which the search for the
  // settings below relies on.
  std::string text = SmallModel().dump();
  const std::string settings = "\"settings\":{\"min_child\":1}";
  const std::size_t at = text.find(settings);
  EXPECT_NE(at, std::string::npos);
  // A depth of 2 writes "deep":[[]]; the brackets balance, so the result is valid JSON at any
  // depth.
  text.replace(at, settings.size(),
               "\"settings\":{\"min_child\":1,\"deep\":" + std::string(depth, '[') +
                   std::string(depth, ']') + "}");
  return text;
}

TEST(ModelFile, RefusesDocumentsNestedDeeperThanAModelBeforeWalkingThem) {
  // 64 levels are read, and written again as they were.
  Model model = cartree_model::ModelFromText(WithNestedSettings(62));
  std::size_t depth = 0;
  // The loop steps inwards through the first element and stops at the innermost array, which is
  // empty and so not counted: 61 steps for 62 arrays. With the document and the settings object
  // around them that makes the 64 levels allowed.
  for (const auto* at = &model.settings["deep"]; at->is_array() && !at->empty(); at = &(*at)[0]) {
    ++depth;
  }
  EXPECT_EQ(depth + 1, 62u);  // the innermost array is empty
  EXPECT_EQ(cartree_model::ModelFromText(cartree_model::ModelToText(model)).settings,
            model.settings);
  // One more, or 80,000 more (which overflowed the stack of every recursive
  // walk), and the document is refused before anything walks it.
  const std::string message =
      "the document nests arrays and objects more than 64 levels deep, which no model does";
  // 63 arrays and the two levels around them make 65, the first depth to be refused.
  for (std::size_t deep : {63, 80000}) {
    try {
      cartree_model::ModelFromText(WithNestedSettings(deep));
      ADD_FAILURE() << deep << ": no error";
    } catch (const ModelError& e) {
      EXPECT_EQ(std::string(e.what()), message) << deep;
    }
  }
  std::string elsewhere = SmallModel().dump();
  // The arrays go in just before the closing brace, under a key beside the settings, so the limit
  // has to hold for the whole document and not for the settings alone.
  elsewhere.insert(elsewhere.size() - 1,
                   ",\"note\":" + std::string(80000, '[') + std::string(80000, ']'));
  try {
    cartree_model::ModelFromText(elsewhere);
    ADD_FAILURE() << "no error";
  } catch (const ModelError& e) {
    EXPECT_EQ(std::string(e.what()), message);
  }

  // A document built by the host: its settings are measured, without
  // recursion, before they are copied.
  nlohmann::ordered_json deep =
      nlohmann::ordered_json::parse(std::string(100000, '[') + std::string(100000, ']'));
  nlohmann::ordered_json document = SmallModel();
  // Moved and not copied, since copying a JSON value recurses as deep as it nests.
  document["settings"]["deep"] = std::move(deep);
  try {
    cartree_model::ModelFromJson(document);
    ADD_FAILURE() << "no error";
  } catch (const ModelError& e) {
    // Counted from the settings object the limit is 63, one less than for a document, because the
    // document around it takes a level of its own.
    EXPECT_EQ(std::string(e.what()),
              "settings nest arrays and objects more than 63 levels deep, which no model does");
  }
  // And the writer measures them before it copies them into the document.
  model = cartree_model::ModelFromJson(SmallModel());
  model.settings = std::move(document["settings"]);
  try {
    cartree_model::ModelToText(model);
    ADD_FAILURE() << "no error";
  } catch (const ModelError& e) {
    EXPECT_EQ(std::string(e.what()),
              "the model is not sound: the settings nest arrays and objects more than 63 levels "
              "deep, which no model does");
  }
}

// Puts a number too large for a double in place of a sound one and works out by itself the line
// and column the message must give. The text is indented so that lines and columns differ from
// case to case.
TEST(ModelFile, RefusesANumberBeyondTheRangeOfADoubleAndSaysWhere) {
  const std::string text = SmallModel().dump(1);
  struct Case {
    std::string sound;
    std::string number;
  };
  // Counts, a cut and an improvement: each a number the reader reads as a double.
  const Case cases[] = {{"\"count\": 4", "1e400"},
                        {"\"cuts\": [\n      2.5", "-1e400"},
                        {"\"improvement\": 0.1", "1.5E+309"}};
  for (const Case& c : cases) {
    std::string bad = text;
    const std::size_t at = bad.find(c.sound);
    ASSERT_NE(at, std::string::npos) << c.sound;
    // The number replaces the last token of the sound text.
    const std::size_t token = bad.find_last_of(" ", at + c.sound.size()) + 1;
    // For "count": 4 the token is the 4 after the last blank, so the result is "count": 1e400.
    // Nothing before the token moves, and its position stays valid for the lines below.
    bad.replace(token, at + c.sound.size() - token, c.number);
    const std::size_t line = 1 + std::count(bad.begin(), bad.begin() + token, '\n');
    // Both positions count from 1: a token right after a line break would be in column 1, and the
    // cut, behind six blanks, is in column 7.
    const std::size_t column = token - bad.rfind('\n', token);
    try {
      cartree_model::ModelFromText(bad);
      ADD_FAILURE() << c.number << ": no error";
    } catch (const ModelError& e) {
      EXPECT_EQ(std::string(e.what()), "the document holds a number out of range (" + c.number +
                                           " at line " + std::to_string(line) + ", column " +
                                           std::to_string(column) + ")");
    }
  }
  // A number that underflows is a number (0), not an error.
  std::string tiny = text;
  // The 15 characters skipped are the quoted key, the colon and the blank; the 3 replaced are 0.5.
  tiny.replace(tiny.find("\"improvement\": 0.5") + 15, 3, "1e-400");
  EXPECT_EQ(cartree_model::ModelFromText(tiny).tree.nodes[0].rules[0].improvement, 0.0);
}

TEST(ModelFile, KeepsTextsThatAreNoUtf8Exactly) {
  Model model = cartree_model::ModelFromJson(SmallModel());
  // Latin-1 bytes, a lone continuation byte, an overlong form, a surrogate.
  model.predictors[1].name = "c\xf4t\xe9";
  // The literal is split after the escape because d is a hexadecimal digit and would otherwise be
  // read as part of it; the texts below are split for the same reason.
  model.predictors[1].labels = {
      "r\xe9"
      "d",
      "\x80\xc0\xaf\xed\xa0\x80"};
  model.missingTexts = {"NA",
                        "n\xe9"
                        "ant"};
  model.target.labels = {"a\xff", "b"};
  const std::string text = cartree_model::ModelToText(model);
  // The document is valid JSON (UTF-8) and reads back byte for byte.
  Model loaded = cartree_model::ModelFromText(text);
  EXPECT_EQ(loaded.predictors[1].name, model.predictors[1].name);
  EXPECT_EQ(loaded.predictors[1].labels, model.predictors[1].labels);
  EXPECT_EQ(loaded.missingTexts, model.missingTexts);
  EXPECT_EQ(loaded.target.labels, model.target.labels);
  EXPECT_EQ(loaded.predictors[0].name, "x");
  const nlohmann::json strict = nlohmann::json::parse(text);  // throws on bytes that are no UTF-8
  // The hexadecimal copy is written for the texts that need it: predictor 1 has one, while x,
  // plain ASCII, is stored as its name alone.
  EXPECT_FALSE(strict["predictors"][0].contains("name_hex"));
  EXPECT_TRUE(strict["predictors"][1].contains("labels_hex"));
  // UTF-8 texts are written as they are, without a hexadecimal copy.
  model = cartree_model::ModelFromJson(SmallModel());
  model.predictors[1].labels = {
      "r\xc3\xa9"
      "d",
      "\xe2\x82\xac"};
  // No key of the document may end in _hex here, which covers the names, the labels and the
  // missing texts at once.
  EXPECT_EQ(cartree_model::ModelToText(model).find("_hex"), std::string::npos);
}

// The edits are made on the model in memory, since JSON text has no way to bring in an infinity or
// a NaN. Writing must then throw rather than return a text.
TEST(ModelFile, WritesNoModelOfAnUnsoundTree) {
  // Nor one whose file the reader would refuse: JSON holds no NaN or infinity.
  const double inf = std::numeric_limits<double>::infinity();
  struct Bad {
    const char* name;
    std::function<void(Model&)> edit;
    std::string message;
  };
  const std::vector<Bad> cases = {
      {"a wrong parent", [](Model& m) { m.tree.nodes[1].parent = 2; }, "as its parent"},
      {"an infinite cut", [&](Model& m) { m.tree.nodes[0].rules[0].cuts[0] = inf; },
       "nodes[0] (node 0): rule 0 has a number that is not finite"},
      {"a NaN improvement", [](Model& m) { m.tree.nodes[0].rules[1].improvement = std::nan(""); },
       "nodes[0] (node 0): rule 1 has a number that is not finite"},
      {"an infinite missing code", [&](Model& m) { m.tree.nodes[0].rules[1].missingCode = -inf; },
       "rule 1 has a number"},
      {"an infinite count", [&](Model& m) { m.tree.nodes[2].count = inf; },
       "nodes[2] (node 2): a count is not a finite number"},
      {"probabilities that are no distribution",
       [](Model& m) {
         m.tree.nodes[2].probabilities = {0.9, 0.9};
       },
       "sum to 1.8, not 1"},
      {"a NaN probability",
       [](Model& m) {
         m.tree.nodes[2].probabilities = {std::nan(""), 1};
       },
       "a probability outside 0..1"},
      {"labels on a continuous predictor",
       [](Model& m) {
         // The level of x decides here: it is continuous, and setting coded does not entitle it to
         // labels.
         m.predictors[0].coded = true;
         m.predictors[0].labels = {"1"};
       },
       "the continuous predictor \"x\" has category labels"},
      {"a label twice",
       [](Model& m) {
         m.predictors[1].labels = {"1", "1"};
       },
       "the predictor \"c\" has the label \"1\" twice"},
      {"settings that are no object", [](Model& m) { m.settings = nlohmann::ordered_json(); },
       "the settings are not an object"},
  };
  // The model is built anew for each case, and it is sound until its edit, so the refusal comes
  // from that edit.
  for (const Bad& bad : cases) {
    Model model = cartree_model::ModelFromJson(SmallModel());
    bad.edit(model);
    try {
      cartree_model::ModelToText(model);
      ADD_FAILURE() << bad.name << ": written";
    } catch (const ModelError& e) {
      // Two checks, because the start shows that the writer's own test of the model refused it and
      // the rest shows which rule was broken.
      EXPECT_EQ(std::string(e.what()).rfind("the model is not sound: ", 0), 0u) << e.what();
      EXPECT_NE(std::string(e.what()).find(bad.message), std::string::npos)
          << bad.name << ": " << e.what();
    }
  }
}

}  // namespace
}  // namespace cartree_cli
