// A grown tree as text, every number in hexadecimal floating point, so that
// two trees are equal in every bit the host can read exactly when their
// texts are equal: node numbers, counts, record counts, proportions,
// predictions, class counts and probabilities, regression summaries, every
// split, competitor and surrogate with its cut or grouping, majority and
// statistics; and the tree's statistics and gains table.
#ifndef CARTREE_TESTS_CART_TREE_TEXT_H
#define CARTREE_TESTS_CART_TREE_TEXT_H

#include <cstdio>
#include <memory>
#include <string>

#include "cartree/gains.h"
#include "cartree/node.h"
#include "cartree/split_rule.h"
#include "cartree/statistics.h"
#include "cartree/summaries.h"
#include "cartree/tree_algorithm.h"
#include "model/n_split_rule.h"
#include "model/o_split_rule.h"
#include "model/split_rule_imp.h"

namespace cartree_test {

inline std::string Hex(double x) {
  char text[64];
  std::snprintf(text, sizeof text, "%a", x);
  return text;
}

inline std::string RuleText(const tree_800::SplitRule& rule) {
  const tree_800::SplitRuleImp* imp = rule.GetImp();
  std::string out = "v" + std::to_string(rule.GetVariable()) + " m" +
                    std::to_string(rule.GetMissingChild()) + " o" +
                    std::to_string(imp->GetOrigin()) + " maj" +
                    std::to_string(imp->GetMajorityChild()) + ":" + Hex(imp->GetMajorityShare());
  if (const auto* o = dynamic_cast<const tree_800::OSplitRule*>(imp)) {
    out += " <=" + Hex(o->GetFirstBound()) + " r" + std::to_string(o->GetRightChild());
  } else if (const auto* n = dynamic_cast<const tree_800::NSplitRule*>(imp)) {
    out += " {";
    for (int c = 0; c < n->GetCategoryCount(); ++c) out += std::to_string(n->GetCategoryChild(c));
    out += "}";
  }
  for (int kind : {tree_800::ImprovementStatistic, tree_800::AssociationStatistic}) {
    double value = 0.0;
    if (rule.GetStatistic(kind, value)) out += " s" + std::to_string(kind) + ":" + Hex(value);
  }
  return out;
}

// Everything the host can read of a node and its subtree.
inline void NodeText(const tree_800::Node& node, std::string& out) {
  out += "(#" + std::to_string(node.GetNodeNumber()) + " n" + Hex(node.GetCount(0)) + " r" +
         Hex(node.GetRecordCount(0)) + " p" + Hex(node.GetProportion(0)) + " y" +
         Hex(node.GetPrediction());
  if (const tree_800::ClsInfo* info = node.GetClsInfo(0)) {
    for (int j = 0; j < info->GetClassNumber(); ++j) {
      out += " c" + Hex(info->GetClassCount(j)) + "/" + Hex(info->GetClassProbability(j));
    }
  }
  if (const tree_800::RegInfo* info = node.GetRegInfo(0)) {
    out += " mean" + Hex(info->GetMean()) + " spread" + Hex(info->GetSpread()) + " range" +
           Hex(info->GetMin()) + ":" + Hex(info->GetMax());
  }
  for (int i = 0; i < node.GetSplitCount(); ++i) {
    std::unique_ptr<tree_800::SplitRule> rule(node.GetSplit(i));
    out += " [" + RuleText(*rule) + "]";
  }
  for (int i = 0; i < node.GetSurrogateCount(); ++i) {
    std::unique_ptr<tree_800::SplitRule> rule(node.GetSurrogate(i));
    out += " {" + RuleText(*rule) + "}";
  }
  for (int c = 0; c < node.GetChildCount(); ++c) NodeText(*node.GetChild(c), out);
  out += ")";
}

inline std::string StatisticsText(const tree_800::TreeAlgorithm& tree, int sample) {
  tree_800::TreeStatistics statistics;
  if (!tree.ComputeStatistics(sample, statistics).IsOK()) return " nostat";
  std::string out = " risk" + Hex(statistics.GetRisk()) + "+-" + Hex(statistics.GetRiskSE());
  for (int r = 0; r < statistics.GetCategoryCount(); ++r) {
    for (int c = 0; c < statistics.GetCategoryCount(); ++c)
      out += " " + Hex(statistics.GetCell(r, c));
  }
  return out;
}

inline std::string GainsText(const tree_800::TreeAlgorithm& tree) {
  tree_800::GainsSpec spec;
  spec.SetTargetCategory(tree.IsClassification() ? 1 : -1);
  tree_800::Gains gains;
  if (!tree.ComputeGains(spec, gains).IsOK()) return " nogains";
  std::string out;
  for (int row = 0; row < gains.GetRowCount(); ++row) {
    out += " |";
    for (int column = 0; column < 14; ++column) {
      if (gains.IsColumnPresent(column)) out += " " + Hex(gains.GetValue(row, column));
    }
  }
  return out;
}

}  // namespace cartree_test

#endif
