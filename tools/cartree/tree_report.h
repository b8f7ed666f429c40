// What the writers show besides the nodes: the variables with their labels,
// where the data came from, the settings used and the learning-sample risk;
// and the walks over a grown tree that every writer shares.
#ifndef CARTREE_TOOLS_TREE_REPORT_H
#define CARTREE_TOOLS_TREE_REPORT_H

#include <cstddef>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cartree/left_out.h"
#include "cartree/node.h"
#include "cartree/split_rule.h"
#include "dataset.h"
#include "evaluation.h"
#include "tree_facts.h"

namespace cartree_cli {

struct TreeReport {
  Column target;
  std::vector<Column> predictors;
  bool classification = true;
  std::string file;
  std::size_t rowsRead = 0;
  std::size_t recordsUsed = 0;
  std::size_t skippedMissingTarget = 0;
  std::size_t skippedWeight = 0;
  // Records the library left out when it grew the tree.
  tree_800::LeftOutRecords leftOut;
  // The settings the tree was grown with, by option name.
  nlohmann::ordered_json settings = nlohmann::ordered_json::object();
  bool hasRisk = false;
  double risk = 0.0;
  double riskSE = 0.0;
  // Status of the growth when it ended with a warning (0 otherwise).
  int warningCode = 0;
  // Validation, pruning, the risks, the misclassification tables and gains.
  Evaluation evaluation;
  // Variable importance by predictor index (empty when not computed).
  std::vector<double> importance;
  // The learning records with a split's variable missing, by node number.
  std::map<int, MissingAtSplit> missingAtSplits;
  // Leaves left unsplit by the minimum child size (node numbers).
  std::vector<int> childSizeLeaves;
  // Whether the two above were worked out.
  bool hasFacts = false;
};

struct TreeShape {
  int nodes = 0;
  int leaves = 0;
  int depth = 0;  // edges on the longest path from the root
};

TreeShape MeasureTree(const tree_800::Node& root);

// The nodes in pre-order (a parent before its children, children in order),
// each with its depth.
std::vector<std::pair<const tree_800::Node*, int>> PreOrder(const tree_800::Node& root);

// The rule a node hands out for its split i (0 the applied one) or its
// surrogate i, owned by the caller; null when there is none.
std::unique_ptr<tree_800::SplitRule> SplitOf(const tree_800::Node& node, int i);
std::unique_ptr<tree_800::SplitRule> SurrogateOf(const tree_800::Node& node, int i);

// The predicted class's label or the predicted value, as text.
std::string PredictionText(const tree_800::Node& node, const TreeReport& report);

// The predictor a rule splits on; a placeholder column when the index is
// out of range.
const Column& RuleColumn(const tree_800::SplitRule& rule, const TreeReport& report);

// A statistic of the rule, or NaN when it has none.
double RuleStatistic(const tree_800::SplitRule& rule, int kind);

}  // namespace cartree_cli

#endif
