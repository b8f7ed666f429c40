// A text for a grown tree: per node in pre-order its learning weight and
// record count, its prediction, and for a split node the split variable with
// the improvement of its primary split and of every surrogate. Equal texts
// mean the same tree, so a test can compare a tree with the tree it expects.
#ifndef CARTREE_TESTS_STATCORE_TREE_TEXT_H
#define CARTREE_TESTS_STATCORE_TREE_TEXT_H

#include <cstdio>
#include <memory>
#include <string>

#include "cartree/node.h"
#include "cartree/split_rule.h"

namespace cartree_test {

inline std::string Exact(double x) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", x);
  return text;
}

inline std::string RuleText(const tree_800::SplitRule& rule) {
  double improvement = 0.0;
  rule.GetStatistic(tree_800::ImprovementStatistic, improvement);
  return "v" + std::to_string(rule.GetVariable()) + ":" + Exact(improvement);
}

inline std::string TreeText(const tree_800::Node& node) {
  std::string out = "(" + Exact(node.GetCount(0)) + "/" + Exact(node.GetRecordCount(0)) + " " +
                    Exact(node.GetPrediction());
  if (node.GetChildCount() > 0) {
    std::unique_ptr<tree_800::SplitRule> split(node.GetSplit(0));
    if (split != nullptr) out += " " + RuleText(*split);
    for (int i = 0; i < node.GetSurrogateCount(); ++i) {
      std::unique_ptr<tree_800::SplitRule> s(node.GetSurrogate(i));
      if (s != nullptr) out += " s" + RuleText(*s);
    }
    for (int c = 0; c < node.GetChildCount(); ++c) out += TreeText(*node.GetChild(c));
  }
  return out + ")";
}

}  // namespace cartree_test

#endif  // CARTREE_TESTS_STATCORE_TREE_TEXT_H
