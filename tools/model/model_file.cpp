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

namespace cartree_model {

namespace {

// Ordered, so that the settings keep their order through a round trip.
using Json = nlohmann::ordered_json;
using OJson = nlohmann::ordered_json;

const char* LevelName(int level) {
  switch (level) {
    case kNominal:
      return "nominal";
    case kOrdinal:
      return "ordinal";
    default:
      return "continuous";
  }
}

[[noreturn]] void Fail(const std::string& where, const std::string& what) {
  throw ModelError((where.empty() ? std::string("the document") : where) + " " + what);
}

// The readers of one JSON value each: `where` is its path in the document.
const Json& Member(const Json& object, const char* key, const std::string& where) {
  if (!object.is_object()) Fail(where, "is not an object");
  auto found = object.find(key);
  if (found == object.end()) Fail(where, std::string("lacks \"") + key + "\"");
  return *found;
}

std::string Path(const std::string& where, const char* key) {
  return where.empty() ? std::string(key) : where + "." + key;
}

std::string Path(const std::string& where, std::size_t index) {
  return where + "[" + std::to_string(index) + "]";
}

// How deep arrays and objects may nest. A model nests six levels (a rule's
// cuts) and its settings are flat, so this leaves room to spare; without a
// limit a document nested tens of thousands deep overflows the stack in
// every recursive walk of it (a copy, dump()).
constexpr int kMaxNesting = 64;

// Whether arrays and objects nest more than `limit` levels deep in `value`
// (the value itself is level 1), found without recursion.
bool NestsDeeperThan(const Json& value, int limit) {
  std::vector<std::pair<const Json*, int>> open{{&value, 1}};
  while (!open.empty()) {
    const Json* at = open.back().first;
    const int level = open.back().second;
    open.pop_back();
    if (!at->is_structured()) continue;
    if (level > limit) return true;
    for (const Json& inner : *at) open.emplace_back(&inner, level + 1);
  }
  return false;
}

// What follows "nest" in the message about a document that nests too deep.
std::string TooDeep(int limit) {
  return " arrays and objects more than " + std::to_string(limit) +
         " levels deep, which no model does";
}

double ReadNumber(const Json& value, const std::string& where) {
  if (!value.is_number()) Fail(where, "is not a number");
  double number = value.get<double>();
  if (!std::isfinite(number)) Fail(where, "is not a finite number");
  return number;
}

int ReadInt(const Json& value, const std::string& where) {
  if (!value.is_number_integer()) Fail(where, "is not a whole number");
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
      Fail(where, "is out of range");
    }
    return static_cast<int>(value.get<std::uint64_t>());
  }
  std::int64_t number = value.get<std::int64_t>();
  if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max()) {
    Fail(where, "is out of range");
  }
  return static_cast<int>(number);
}

const Json& ReadArray(const Json& value, const std::string& where) {
  if (!value.is_array()) Fail(where, "is not an array");
  return value;
}

std::string ReadString(const Json& value, const std::string& where) {
  if (!value.is_string()) Fail(where, "is not a string");
  return value.get<std::string>();
}

std::vector<double> ReadNumbers(const Json& value, const std::string& where) {
  std::vector<double> out;
  for (std::size_t i = 0; i < ReadArray(value, where).size(); ++i) {
    out.push_back(ReadNumber(value[i], Path(where, i)));
  }
  return out;
}

std::vector<int> ReadInts(const Json& value, const std::string& where) {
  std::vector<int> out;
  for (std::size_t i = 0; i < ReadArray(value, where).size(); ++i) {
    out.push_back(ReadInt(value[i], Path(where, i)));
  }
  return out;
}

std::vector<std::string> ReadStrings(const Json& value, const std::string& where) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < ReadArray(value, where).size(); ++i) {
    out.push_back(ReadString(value[i], Path(where, i)));
  }
  return out;
}

// Texts are the data's bytes, which need not be UTF-8 (a Latin-1 file). JSON
// holds UTF-8 only, so such a text is written as "TEXT" with its bad bytes
// shown as U+FFFD, for people, and again, exactly, in hexadecimal under
// "KEY_hex", which the reader takes instead.
bool IsUtf8(const std::string& text) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    // The second byte's range, narrower after some leads (no overlong forms,
    // no surrogates, nothing above U+10FFFF).
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (c < 0x80) {
      extra = 0;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (n - i <= extra) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      if (k == 1 ? (next < low || next > high) : (next & 0xC0) != 0x80) return false;
    }
    i += extra + 1;
  }
  return true;
}

std::string Hex(const std::string& text) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string FromHex(const std::string& hex, const std::string& where) {
  auto digit = [&](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    Fail(where, "is not hexadecimal");
  };
  if (hex.size() % 2 != 0) Fail(where, "is not hexadecimal");
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    out += static_cast<char>(digit(hex[i]) * 16 + digit(hex[i + 1]));
  }
  return out;
}

void WriteTexts(OJson& j, const char* key, const std::vector<std::string>& texts) {
  j[key] = texts;
  if (std::all_of(texts.begin(), texts.end(), IsUtf8)) return;
  OJson hex = OJson::array();
  for (const std::string& text : texts) hex.push_back(Hex(text));
  j[std::string(key) + "_hex"] = hex;
}

std::vector<std::string> ReadTexts(const Json& object, const char* key, const std::string& where) {
  const std::string hexKey = std::string(key) + "_hex";
  if (!object.contains(hexKey)) return ReadStrings(Member(object, key, where), Path(where, key));
  std::vector<std::string> texts = ReadStrings(object[hexKey], Path(where, hexKey.c_str()));
  for (std::size_t i = 0; i < texts.size(); ++i) {
    texts[i] = FromHex(texts[i], Path(Path(where, hexKey.c_str()), i));
  }
  return texts;
}

OJson VariableJson(const Variable& variable) {
  OJson j = OJson::object();
  j["name"] = variable.name;
  if (!IsUtf8(variable.name)) j["name_hex"] = Hex(variable.name);
  j["level"] = LevelName(variable.level);
  if (variable.coded) WriteTexts(j, "labels", variable.labels);
  return j;
}

Variable ReadVariable(const Json& value, const std::string& where) {
  Variable variable;
  variable.name = ReadString(Member(value, "name", where), Path(where, "name"));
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
  if (rule.nominal) {
    j["categories"] = rule.categoryChild;
  } else {
    j["cuts"] = rule.cuts;
    j["cut_children"] = rule.cutChildren;
    j["right_child"] = rule.rightChild;
  }
  j["missing_child"] = rule.missingChild;
  if (rule.missingCode != tree_800::SystemMissing()) j["missing_code"] = rule.missingCode;
  j["improvement"] = rule.improvement;
  j["association"] = rule.association;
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

std::string NodeAt(const tree_800::TreeModel& tree, std::size_t i) {
  return "nodes[" + std::to_string(i) + "] (node " + std::to_string(tree.nodes[i].number) + ")";
}

// The library's class probabilities are quotients of one sum, off from 1 by a
// few roundings; a hand edit that breaks the distribution is off by far more.
constexpr double kProbabilitySumTolerance = 1e-9;

// A number as the file writes it (the shortest text that reads back).
std::string NumberText(double value) {
  return Json(value).dump();
}

// Labels are codes' names: a continuous variable has none, and a label given
// twice leaves one code that no text reaches.
std::string LabelProblem(const Variable& variable, const char* role) {
  if (!variable.coded) return std::string();
  if (variable.level == kContinuous) {
    return std::string("the continuous ") + role + " \"" + variable.name + "\" has category labels";
  }
  std::set<std::string> seen;
  for (const std::string& label : variable.labels) {
    if (!seen.insert(label).second) {
      return std::string("the ") + role + " \"" + variable.name + "\" has the label \"" + label +
             "\" twice";
    }
  }
  return std::string();
}

// The numbers the file holds must read back: JSON has no NaN or infinity.
std::string UnwritableNumber(const tree_800::TreeModel& tree, std::size_t i) {
  const tree_800::ScoringNode& node = tree.nodes[i];
  if (!std::isfinite(node.prediction))
    return NodeAt(tree, i) + ": the prediction is not a finite number";
  if (!std::isfinite(node.count) || !std::isfinite(node.recordCount)) {
    return NodeAt(tree, i) + ": a count is not a finite number";
  }
  for (std::size_t r = 0; r < node.rules.size(); ++r) {
    const tree_800::ScoringRule& rule = node.rules[r];
    bool finite = std::isfinite(rule.missingCode) && std::isfinite(rule.improvement) &&
                  std::isfinite(rule.association);
    for (double cut : rule.cuts) finite = finite && std::isfinite(cut);
    if (!finite) {
      return NodeAt(tree, i) + ": rule " + std::to_string(r) + " has a number that is not finite";
    }
  }
  return std::string();
}

// The library's message without its "[json.exception.parse_error.101] "
// prefix, cut short: the parser quotes what it read last, which may be a
// whole huge token.
std::string WithoutPrefix(std::string what) {
  std::size_t end = what.find("] ");
  if (end != std::string::npos) what = what.substr(end + 2);
  if (what.size() > 300) what = what.substr(0, 300) + "...";
  return what;
}

// Reads a document's events without building it: stops at a nesting deeper
// than kMaxNesting and at the first error, and says which.
class Screen : public Json::json_sax_t {
 public:
  explicit Screen(const std::string& text) : fText(text) {}

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool key(string_t&) override { return true; }
  bool start_object(std::size_t) override { return Open(); }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(); }
  bool end_array() override { return Close(); }
  bool parse_error(std::size_t position, const std::string& token,
                   const nlohmann::json::exception& e) override {
    // 406: a number beyond the largest double; `position` is just past it.
    if (e.id == 406) {
      const std::size_t start = position - std::min(position, token.size());
      fProblem = "the document holds a number out of range (" +
                 (token.size() > 40 ? token.substr(0, 40) + "..." : token) + " " + At(start) + ")";
    } else {
      fProblem = "the file is no JSON document (" + WithoutPrefix(e.what()) + ")";
    }
    return false;
  }

  const std::string& Problem() const { return fProblem; }

 private:
  bool Open() {
    if (++fDepth <= kMaxNesting) return true;
    fProblem = "the document nests" + TooDeep(kMaxNesting);
    return false;
  }
  bool Close() {
    --fDepth;
    return true;
  }
  // "at line L, column C" of the byte at `offset` (both from 1).
  std::string At(std::size_t offset) const {
    offset = std::min(offset, fText.size());
    std::size_t line = 1;
    std::size_t start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
      if (fText[i] == '\n') {
        ++line;
        start = i + 1;
      }
    }
    return "at line " + std::to_string(line) + ", column " + std::to_string(offset - start + 1);
  }

  const std::string& fText;
  int fDepth = 0;
  std::string fProblem = "the file is no JSON document";
};

}  // namespace

std::string CheckModel(const Model& model) {
  const tree_800::TreeModel& tree = model.tree;
  std::string problem = tree.Check();
  if (!problem.empty()) return problem;
  const Variable& target = model.target;
  if (target.name.empty()) return "the target has no name";
  if (tree.classification != (target.level != kContinuous)) {
    return std::string("a ") + (tree.classification ? "classification" : "regression") +
           " tree with a " + LevelName(target.level) + " target";
  }
  if (tree.classification && target.coded &&
      target.labels.size() != static_cast<std::size_t>(tree.classCount)) {
    return "the target has " + std::to_string(target.labels.size()) + " labels for " +
           std::to_string(tree.classCount) + " classes";
  }
  problem = LabelProblem(target, "target");
  if (!problem.empty()) return problem;
  if (static_cast<std::size_t>(tree.predictorCount) != model.predictors.size()) {
    return "the tree has " + std::to_string(tree.predictorCount) + " predictors where " +
           std::to_string(model.predictors.size()) + " are described";
  }
  // The data are found by column name, so names must be told apart.
  std::set<std::string> names{target.name};
  for (const Variable& p : model.predictors) {
    if (p.name.empty()) return "a predictor has no name";
    if (!names.insert(p.name).second) return "the name \"" + p.name + "\" is used twice";
    problem = LabelProblem(p, "predictor");
    if (!problem.empty()) return problem;
  }
  if (!model.settings.is_object()) return "the settings are not an object";
  if (NestsDeeperThan(model.settings, kMaxNesting - 1)) {
    return "the settings nest" + TooDeep(kMaxNesting - 1);
  }
  for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
    const tree_800::ScoringNode& node = tree.nodes[i];
    problem = UnwritableNumber(tree, i);
    if (!problem.empty()) return problem;
    if (!(node.count >= 0) || !(node.recordCount >= 0)) {
      return NodeAt(tree, i) + ": a negative count";
    }
    if (tree.classification) {
      const double code = node.prediction;
      if (code != std::floor(code) || code < 0 || code >= tree.classCount) {
        return NodeAt(tree, i) + ": the prediction is no class code";
      }
      double sum = 0;
      for (double p : node.probabilities) {
        if (!(p >= 0 && p <= 1)) return NodeAt(tree, i) + ": a probability outside 0..1";
        sum += p;
      }
      if (!(std::fabs(sum - 1) <= kProbabilitySumTolerance)) {
        return NodeAt(tree, i) + ": the class probabilities sum to " + NumberText(sum) + ", not 1";
      }
    }
    for (std::size_t r = 0; r < node.rules.size(); ++r) {
      const tree_800::ScoringRule& rule = node.rules[r];
      const Variable& variable = model.predictors[static_cast<std::size_t>(rule.variable)];
      if (rule.nominal != (variable.level == kNominal)) {
        return NodeAt(tree, i) + ": rule " + std::to_string(r) + " is " +
               (rule.nominal ? "nominal" : "ordered") + " on the " + LevelName(variable.level) +
               " predictor \"" + variable.name + "\"";
      }
      if (rule.nominal && variable.coded && rule.categoryChild.size() > variable.labels.size()) {
        return NodeAt(tree, i) + ": rule " + std::to_string(r) + " routes " +
               std::to_string(rule.categoryChild.size()) + " categories of \"" + variable.name +
               "\", which has " + std::to_string(variable.labels.size());
      }
    }
  }
  return std::string();
}

nlohmann::ordered_json ModelToJson(const Model& model) {
  std::string problem = CheckModel(model);
  if (!problem.empty()) throw ModelError("the model is not sound: " + problem);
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

Model ModelFromJson(const nlohmann::ordered_json& document) {
  if (!document.is_object()) throw ModelError("the document is not a JSON object");
  if (!document.contains("format") || !document["format"].is_string() ||
      document["format"].get<std::string>() != kFormatName) {
    throw ModelError(std::string("the document is not a cartree model (no \"format\": \"") +
                     kFormatName + "\")");
  }
  const int version = ReadInt(Member(document, "format_version", ""), "format_version");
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
    Fail("settings", "nest" + TooDeep(kMaxNesting - 1));
  }
  model.settings = settings;
  tree.predictorCount = static_cast<int>(model.predictors.size());
  tree.classCount = tree.classification ? static_cast<int>(model.target.labels.size()) : 0;
  const Json& nodes = ReadArray(Member(document, "nodes", ""), "nodes");
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    tree.nodes.push_back(ReadNode(nodes[i], Path("nodes", i), tree.classification));
  }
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
  Screen screen(text);
  if (!Json::sax_parse(text, &screen)) throw ModelError(screen.Problem());
  Json document;
  try {
    document = Json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    throw ModelError("the file is no JSON document (" + WithoutPrefix(e.what()) + ")");
  }
  return ModelFromJson(document);
}

Model LoadModel(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ModelError(path + ": cannot open the model file for reading");
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw ModelError(path + ": the model file cannot be read");
  try {
    return ModelFromText(text.str());
  } catch (const ModelError& e) {
    throw ModelError(path + ": " + e.what());
  } catch (const nlohmann::json::exception& e) {
    throw ModelError(path + ": the model file cannot be read (" + std::string(e.what()) + ")");
  }
}

}  // namespace cartree_model
