/*
 * Gives the writers a common way to walk a tree and read its nodes and rules. PreOrder flattens
 * the tree with an explicit stack, and MeasureTree takes its counts and depth from that list.
 */
#include "tree_report.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "rule_format.h"

namespace cartree_cli {

TreeShape MeasureTree(const tree_800::Node& root) {
  TreeShape shape;
  for (const auto& entry : PreOrder(root)) {
    ++shape.nodes;
    if (entry.first->GetChildCount() == 0) ++shape.leaves;
    shape.depth = std::max(shape.depth, entry.second);
  }
  return shape;
}

std::vector<std::pair<const tree_800::Node*, int>> PreOrder(const tree_800::Node& root) {
  std::vector<std::pair<const tree_800::Node*, int>> order;
  std::vector<std::pair<const tree_800::Node*, int>> stack{{&root, 0}};
  while (!stack.empty()) {
    auto entry = stack.back();
    stack.pop_back();
    order.push_back(entry);
    // Pushed last to first, because the stack hands back the latest entry: with children A and B,
    // B goes in first and A comes out next.
    for (int i = entry.first->GetChildCount() - 1; i >= 0; --i) {
      const tree_800::Node* child = entry.first->GetChild(i);
      if (child != nullptr) stack.emplace_back(child, entry.second + 1);
    }
  }
  return order;
}

std::unique_ptr<tree_800::SplitRule> SplitOf(const tree_800::Node& node, int i) {
  return std::unique_ptr<tree_800::SplitRule>(node.GetSplit(i));
}

std::unique_ptr<tree_800::SplitRule> SurrogateOf(const tree_800::Node& node, int i) {
  return std::unique_ptr<tree_800::SplitRule>(node.GetSurrogate(i));
}

std::string PredictionText(const tree_800::Node& node, const TreeReport& report) {
  double prediction = node.GetPrediction();
  if (report.classification) {
    // The class code arrives as a double; rounding turns 1.9999999 into 2, where a plain cast
    // would give 1.
    return CategoryName(report.target, static_cast<int>(std::lround(prediction)));
  }
  return FormatNumber(prediction);
}

const Column& RuleColumn(const tree_800::SplitRule& rule, const TreeReport& report) {
  // Static, so that the returned reference stays valid after the call.
  static const Column unknown{"?", 0, Level::Continuous, {}, false};
  int variable = rule.GetVariable();
  if (variable < 0 || static_cast<std::size_t>(variable) >= report.predictors.size()) {
    return unknown;
  }
  return report.predictors[static_cast<std::size_t>(variable)];
}

double RuleStatistic(const tree_800::SplitRule& rule, int kind) {
  double value = 0.0;
  if (rule.GetStatistic(kind, value)) return value;
  // NaN keeps an absent statistic apart from a real 0.
  return std::numeric_limits<double>::quiet_NaN();
}

}  // namespace cartree_cli
