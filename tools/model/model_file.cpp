/*
 * Turns a model into a JSON document and back. Writing goes from ModelToText through ModelToJson
 * to a helper each for variables, nodes and rules; reading mirrors it, from LoadModel through
 * ModelFromText and ModelFromJson. Writing begins with CheckModel and reading ends with it, so a
 * model it finds unsound is neither written nor returned. The helpers come in pairs that must
 * agree on the keys and on which may be left out, and the readers pass down the path of each value
 * so that an error can name its place.
 */
#include "model_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "cartree/missing.h"
#include "model_json.h"

namespace cartree_model {

using namespace detail;

namespace {

OJson VariableJson(const Variable& variable) {
  OJson j = OJson::object();
  j["name"] = variable.name;
  // The name above may hold bytes that are no UTF-8 and are replaced when ModelToText dumps it, so
  // the hex form carries them exactly.
  if (!IsUtf8(variable.name)) j["name_hex"] = Hex(variable.name);
  j["level"] = LevelName(variable.level);
  if (variable.coded) WriteTexts(j, "labels", variable.labels);
  return j;
}

Variable ReadVariable(const Json& value, const std::string& where) {
  Variable variable;
  variable.name = ReadString(Member(value, "name", where), Path(where, "name"));
  // When present, the hex form wins over the plain name, which may have lost bytes to replacement.
  if (value.contains("name_hex")) {
    variable.name =
        FromHex(ReadString(value["name_hex"], Path(where, "name_hex")), Path(where, "name_hex"));
  }
  const std::string level = ReadString(Member(value, "level", where), Path(where, "level"));
  if (level == "nominal") {
    variable.level = kNominal;
  } else if (level == "ordinal") {
    variable.level = kOrdinal;
  } else if (level == "continuous") {
    variable.level = kContinuous;
  } else {
    Fail(Path(where, "level"), "is none of nominal, ordinal, continuous");
  }
  // Having the key is what makes a variable coded, so an empty list of labels still counts as
  // coded.
  if (value.contains("labels") || value.contains("labels_hex")) {
    variable.coded = true;
    variable.labels = ReadTexts(value, "labels", where);
  }
  return variable;
}

OJson RuleJson(const tree_800::ScoringRule& rule) {
  OJson j = OJson::object();
  j["variable"] = rule.variable;
  j["kind"] = rule.nominal ? "nominal" : "ordered";
  // A nominal rule carries only its category routing and an ordered one only its cuts and their
  // children, so the reader has to know the kind before it looks for either.
  if (rule.nominal) {
    j["categories"] = rule.categoryChild;
  } else {
    j["cuts"] = rule.cuts;
    j["cut_children"] = rule.cutChildren;
    j["right_child"] = rule.rightChild;
  }
  j["missing_child"] = rule.missingChild;
  // Left out when it is the system-missing value; ReadRule puts that value back when the key is
  // absent.
  if (rule.missingCode != tree_800::SystemMissing()) j["missing_code"] = rule.missingCode;
  j["improvement"] = rule.improvement;
  j["association"] = rule.association;
  // Written only when false, so that readers that know nothing of it lose
  // nothing they need.
  if (!rule.provenBest) j["proven_best"] = false;
  return j;
}

tree_800::ScoringRule ReadRule(const Json& value, const std::string& where) {
  tree_800::ScoringRule rule;
  rule.variable = ReadInt(Member(value, "variable", where), Path(where, "variable"));
  const std::string kind = ReadString(Member(value, "kind", where), Path(where, "kind"));
  if (kind != "nominal" && kind != "ordered")
    Fail(Path(where, "kind"), "is neither nominal nor ordered");
  rule.nominal = kind == "nominal";
  if (rule.nominal) {
    rule.categoryChild = ReadInts(Member(value, "categories", where), Path(where, "categories"));
  } else {
    rule.cuts = ReadNumbers(Member(value, "cuts", where), Path(where, "cuts"));
    rule.cutChildren = ReadInts(Member(value, "cut_children", where), Path(where, "cut_children"));
    rule.rightChild = ReadInt(Member(value, "right_child", where), Path(where, "right_child"));
  }
  rule.missingChild = ReadInt(Member(value, "missing_child", where), Path(where, "missing_child"));
  rule.missingCode = value.contains("missing_code")
                         ? ReadNumber(value["missing_code"], Path(where, "missing_code"))
                         : tree_800::SystemMissing();
  rule.improvement = ReadNumber(Member(value, "improvement", where), Path(where, "improvement"));
  rule.association = ReadNumber(Member(value, "association", where), Path(where, "association"));
  // An absent key leaves the default of ScoringRule in place; false is the one value the writer
  // gives.
  if (value.contains("proven_best")) {
    const Json& proven = value["proven_best"];
    if (!proven.is_boolean()) Fail(Path(where, "proven_best"), "is neither true nor false");
    rule.provenBest = proven.get<bool>();
  }
  return rule;
}

OJson NodeJson(const tree_800::ScoringNode& node, bool classification) {
  OJson j = OJson::object();
  j["number"] = node.number;
  j["parent"] = node.parent;
  j["children"] = node.children;
  j["prediction"] = node.prediction;
  if (classification) j["probabilities"] = node.probabilities;
  j["count"] = node.count;
  j["records"] = node.recordCount;
  // A leaf is written without majority_child and rules, and ReadNode asks for them only when
  // children is not empty.
  if (!node.children.empty()) {
    j["majority_child"] = node.majorityChild;
    OJson rules = OJson::array();
    for (const tree_800::ScoringRule& rule : node.rules) rules.push_back(RuleJson(rule));
    j["rules"] = rules;
  }
  return j;
}

tree_800::ScoringNode ReadNode(const Json& value, const std::string& where, bool classification) {
  tree_800::ScoringNode node;
  node.number = ReadInt(Member(value, "number", where), Path(where, "number"));
  node.parent = ReadInt(Member(value, "parent", where), Path(where, "parent"));
  node.children = ReadInts(Member(value, "children", where), Path(where, "children"));
  node.prediction = ReadNumber(Member(value, "prediction", where), Path(where, "prediction"));
  // Probabilities are required in a classification model and refused in a regression one, while a
  // key this reader does not know passes unnoticed.
  if (classification) {
    node.probabilities =
        ReadNumbers(Member(value, "probabilities", where), Path(where, "probabilities"));
  } else if (value.contains("probabilities")) {
    Fail(Path(where, "probabilities"), "are given in a regression model");
  }
  node.count = ReadNumber(Member(value, "count", where), Path(where, "count"));
  node.recordCount = ReadNumber(Member(value, "records", where), Path(where, "records"));
  if (!node.children.empty()) {
    node.majorityChild =
        ReadInt(Member(value, "majority_child", where), Path(where, "majority_child"));
    const std::string rulesAt = Path(where, "rules");
    const Json& rules = ReadArray(Member(value, "rules", where), rulesAt);
    for (std::size_t r = 0; r < rules.size(); ++r) {
      node.rules.push_back(ReadRule(rules[r], Path(rulesAt, r)));
    }
  }
  return node;
}

}  // namespace

// The names in the returned document are the raw bytes, so dumping it with the library's strict
// default throws on one that is no UTF-8; ModelToText picks replacement instead.
nlohmann::ordered_json ModelToJson(const Model& model) {
  std::string problem = CheckModel(model);
  if (!problem.empty()) throw ModelError("the model is not sound: " + problem);
  // The ordered type keeps keys as inserted, so the format name and version stay at the head of
  // the document.
  OJson j = OJson::object();
  j["format"] = kFormatName;
  j["format_version"] = kFormatVersion;
  j["kind"] = model.tree.classification ? "classification" : "regression";
  j["target"] = VariableJson(model.target);
  OJson predictors = OJson::array();
  for (const Variable& p : model.predictors) predictors.push_back(VariableJson(p));
  j["predictors"] = predictors;
  WriteTexts(j, "missing_values", model.missingTexts);
  j["settings"] = model.settings;
  OJson nodes = OJson::array();
  for (const tree_800::ScoringNode& node : model.tree.nodes) {
    nodes.push_back(NodeJson(node, model.tree.classification));
  }
  j["nodes"] = nodes;
  return j;
}

// Builds the model in an order that later steps rely on: the kind decides which keys a node must
// have, and the target's labels and the predictors give the counts, which are not read from keys
// of their own. Whether the nodes, rules and variables fit together is left to CheckModel at the
// end.
Model ModelFromJson(const nlohmann::ordered_json& document) {
  if (!document.is_object()) throw ModelError("the document is not a JSON object");
  if (!document.contains("format") || !document["format"].is_string() ||
      document["format"].get<std::string>() != kFormatName) {
    throw ModelError(std::string("the document is not a cartree model (no \"format\": \"") +
                     kFormatName + "\")");
  }
  const int version = ReadInt(Member(document, "format_version", ""), "format_version");
  // Older versions are refused as well as newer ones, so a change of kFormatVersion shuts out the
  // files written before it.
  if (version != kFormatVersion) {
    throw ModelError("the model file is of format version " + std::to_string(version) +
                     "; this cartree reads version " + std::to_string(kFormatVersion));
  }
  Model model;
  const std::string kind = ReadString(Member(document, "kind", ""), "kind");
  if (kind != "classification" && kind != "regression") {
    Fail("kind", "is neither classification nor regression");
  }
  tree_800::TreeModel& tree = model.tree;
  tree.classification = kind == "classification";
  model.target = ReadVariable(Member(document, "target", ""), "target");
  const Json& predictors = ReadArray(Member(document, "predictors", ""), "predictors");
  for (std::size_t i = 0; i < predictors.size(); ++i) {
    model.predictors.push_back(ReadVariable(predictors[i], Path("predictors", i)));
  }
  model.missingTexts = ReadTexts(document, "missing_values", "");
  const Json& settings = Member(document, "settings", "");
  if (!settings.is_object()) Fail("settings", "is not an object");
  // Checked before the copy, which recurses.
  if (NestsDeeperThan(settings, kMaxNesting - 1)) {
    // The limit is one less than kMaxNesting because the settings sit one level inside the
    // document.
    Fail("settings", "nest" + TooDeep(kMaxNesting - 1));
  }
  model.settings = settings;
  tree.predictorCount = static_cast<int>(model.predictors.size());
  // Three target labels give classCount 3; a regression tree has 0 classes, whatever labels its
  // target carries.
  tree.classCount = tree.classification ? static_cast<int>(model.target.labels.size()) : 0;
  const Json& nodes = ReadArray(Member(document, "nodes", ""), "nodes");
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    tree.nodes.push_back(ReadNode(nodes[i], Path("nodes", i), tree.classification));
  }
  // CheckModel compares the label count only for a coded target, so a classification target
  // without labels has to be refused here; its classCount would be 0.
  if (tree.classification && !model.target.coded) {
    throw ModelError("the target of a classification model has no labels");
  }
  std::string problem = CheckModel(model);
  if (!problem.empty()) throw ModelError("the model is not sound: " + problem);
  return model;
}

std::string ModelToText(const Model& model) {
  // Labels are the data's bytes: what is no UTF-8 is replaced, not refused.
  return ModelToJson(model).dump(1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

Model ModelFromText(const std::string& text) {
  // A first pass without a document refuses what is too deep to build and
  // walk safely, and says where a number is out of range.
  const std::string problem = ScreenDocument(text);
  if (!problem.empty()) throw ModelError(problem);
  Json document;
  try {
    document = Json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    throw ModelError("the file is no JSON document (" + WithoutPrefix(e.what()) + ")");
  }
  // This call is outside the try, so a JSON library exception raised while the model is read goes
  // on to the caller; LoadModel catches it.
  return ModelFromJson(document);
}

Model LoadModel(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ModelError(path + ": cannot open the model file for reading");
  std::ostringstream text;
  text << in.rdbuf();
  // An empty file is no read error: it goes on as an empty text, which is refused as JSON.
  if (in.bad()) throw ModelError(path + ": the model file cannot be read");
  try {
    // Errors from here know only the place in the document, so both handlers put the file's path
    // in front.
    return ModelFromText(text.str());
  } catch (const ModelError& e) {
    throw ModelError(path + ": " + e.what());
  } catch (const nlohmann::json::exception& e) {
    throw ModelError(path + ": the model file cannot be read (" + std::string(e.what()) + ")");
  }
}

}  // namespace cartree_model
