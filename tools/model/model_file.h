// The model file: a grown tree with everything needed to score records
// again, as one JSON document ("cartree-model", version 1). It holds the
// variables (names, measurement levels, category labels), the texts that
// stood for a missing value, every split with its surrogates and majority
// child, the node summaries and class probabilities, and the settings the
// tree was grown with. The command's --save and predict, and the Python
// module, read and write it here.
//
// Reading refuses, with a one-line message saying where, a file that is no
// JSON, of another format or version, or that describes no sound tree (a
// hand edit that breaks the links between the nodes, a rule on a variable of
// the wrong kind, probabilities that are none, ...).
#ifndef CARTREE_TOOLS_MODEL_FILE_H
#define CARTREE_TOOLS_MODEL_FILE_H

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "cartree/scorer.h"

namespace cartree_model {

constexpr const char* kFormatName = "cartree-model";
constexpr int kFormatVersion = 1;

// Measurement levels, as the library numbers them.
enum Level : int { kNominal = 0, kOrdinal = 1, kContinuous = 2 };

struct Variable {
  std::string name;
  int level = kContinuous;
  // A coded variable's values are category codes 0 .. K-1 whose labels are
  // `labels` (by code); the values of a variable that is not coded are the
  // numbers themselves (for a nominal one, the codes).
  bool coded = false;
  std::vector<std::string> labels;
};

struct Model {
  tree_800::TreeModel tree;
  Variable target;
  std::vector<Variable> predictors;  // in the tree's predictor order
  // Texts of the data that stood for a missing value (besides an empty field).
  std::vector<std::string> missingTexts;
  // The settings the tree was grown with, by name; an object.
  nlohmann::ordered_json settings = nlohmann::ordered_json::object();
};

class ModelError : public std::runtime_error {
 public:
  explicit ModelError(const std::string& message) : std::runtime_error(message) {}
};

// Empty when `model` is sound: the tree passes TreeModel::Check and agrees
// with the variables (kind and class count of the target, one variable per
// predictor, nominal rules on nominal predictors only, predictions that are
// class codes, class probabilities from 0 to 1 that sum to 1), no continuous
// variable has labels and no label list names a label twice, the settings
// are an object that nests no deeper than a model does, and every number is
// finite (JSON has no others); else a one-line message saying what is wrong.
std::string CheckModel(const Model& model);

// The document of a sound model; throws ModelError when CheckModel fails.
nlohmann::ordered_json ModelToJson(const Model& model);
// Throws ModelError (no file name in the message).
Model ModelFromJson(const nlohmann::ordered_json& document);

// As text; ModelFromText also refuses what is no JSON document, a number
// beyond the range of a double (saying where), and arrays and objects nested
// deeper than any model nests them, before anything walks them.
std::string ModelToText(const Model& model);
Model ModelFromText(const std::string& text);

// Files. Messages begin with the file's name. The command writes model files
// through its own output files, which never replace a file on failure.
Model LoadModel(const std::string& path);

}  // namespace cartree_model

#endif
