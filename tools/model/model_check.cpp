// The soundness check of a model: the tree itself, and its agreement with
// the variables and with what a JSON document can hold.
#include <cmath>
#include <set>
#include <string>

#include "model_file.h"
#include "model_json.h"

namespace cartree_model {

using namespace detail;

namespace {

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

}  // namespace cartree_model
