#include "tree_writers.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "cartree/missing.h"
#include "cartree/split_rule.h"
#include "cartree/summaries.h"
#include "rule_format.h"

namespace cartree_cli {

namespace {

using Json = nlohmann::ordered_json;

// Text of the branch that leads from a node's parent to it.
std::string BranchText(const tree_800::Node& node, const TreeReport& report) {
  const tree_800::Node* parent = node.GetParent();
  if (parent == nullptr) return "root";
  int index = -1;
  for (int i = 0; i < parent->GetChildCount(); ++i) {
    if (parent->GetChild(i) == &node) index = i;
  }
  auto rule = SplitOf(*parent, 0);
  if (!rule) return "child " + std::to_string(index);
  std::string text = DescribeBranch(*rule, index, RuleColumn(*rule, report));
  return text.empty() ? "child " + std::to_string(index) : text;
}

std::string Percent(double share) {
  return FormatNumber(100.0 * share, 3) + "%";
}

// One rule in one line, as the condition for its first child.
std::string RuleLine(const tree_800::SplitRule& rule, const TreeReport& report) {
  std::string text = DescribeBranch(rule, 0, RuleColumn(rule, report));
  return text.empty() ? RuleColumn(rule, report).name : text;
}

// The library answers the system-missing value where it has no figure.
bool HasValue(double value) {
  return std::isfinite(value) && value != tree_800::SystemMissing();
}

std::string Figure(double value) {
  return HasValue(value) ? FormatNumber(value, 4) : "-";
}

Json Number(double value) {
  return HasValue(value) ? Json(value) : Json(nullptr);
}

Json ValueSetJson(const tree_800::ValueSet& set, const Column& column) {
  Json j = Json::object();
  if (set.IsNominal()) {
    const auto& nominal = static_cast<const tree_800::NValueSet&>(set);
    std::unique_ptr<tree_800::NValueSetIter> it(nominal.CreateIterator());
    Json codes = Json::array();
    Json labels = Json::array();
    std::vector<int> sorted;
    while (it && it->Next()) sorted.push_back(it->GetValue());
    std::sort(sorted.begin(), sorted.end());
    for (int code : sorted) {
      codes.push_back(code);
      labels.push_back(CategoryName(column, code));
    }
    j["codes"] = codes;
    j["labels"] = labels;
    return j;
  }
  const auto& ordered = static_cast<const tree_800::OValueSet&>(set);
  j["lower"] = ordered.HasLower() ? Json(ordered.GetLower()) : Json(nullptr);
  j["lower_included"] = ordered.HasLower() && !ordered.IsLowerExcluded();
  j["upper"] = ordered.HasUpper() ? Json(ordered.GetUpper()) : Json(nullptr);
  j["upper_included"] = ordered.HasUpper() && !ordered.IsUpperExcluded();
  return j;
}

Json RuleJson(const tree_800::SplitRule& rule, const TreeReport& report) {
  const Column& column = RuleColumn(rule, report);
  Json j = Json::object();
  j["variable"] = column.name;
  j["variable_index"] = rule.GetVariable();
  j["improvement"] = Number(RuleStatistic(rule, tree_800::ImprovementStatistic));
  if (rule.HasStatistic(tree_800::AssociationStatistic)) {
    j["association"] = Number(RuleStatistic(rule, tree_800::AssociationStatistic));
  }
  j["missing_child"] = rule.GetMissingChild();
  Json branches = Json::array();
  for (int child = 0; child < rule.GetChildCount(); ++child) {
    Json b = Json::object();
    b["child"] = child;
    b["condition"] = DescribeBranch(rule, child, column);
    std::unique_ptr<tree_800::ValueSet> set(rule.GetValueSet(child));
    b["values"] = set ? ValueSetJson(*set, column) : Json(nullptr);
    branches.push_back(b);
  }
  j["branches"] = branches;
  return j;
}

Json NodeJson(const tree_800::Node& node, const TreeReport& report, int depth) {
  Json j = Json::object();
  j["id"] = node.GetNodeNumber();
  j["depth"] = depth;
  j["condition"] = BranchText(node, report);
  j["count"] = node.GetCount(0);
  j["records"] = node.GetRecordCount(0);
  j["proportion"] = Number(node.GetProportion(0));
  if (report.classification) {
    int predicted = static_cast<int>(std::lround(node.GetPrediction()));
    j["prediction"] = CategoryName(report.target, predicted);
    j["prediction_code"] = predicted;
    Json classes = Json::array();
    if (const tree_800::ClsInfo* info = node.GetClsInfo(0)) {
      for (int c = 0; c < info->GetClassNumber(); ++c) {
        Json k = Json::object();
        k["label"] = CategoryName(report.target, c);
        k["count"] = info->GetClassCount(c);
        double p = info->GetClassProbability(c);
        k["probability"] = p >= 0 ? Json(p) : Json(nullptr);
        classes.push_back(k);
      }
    }
    j["classes"] = classes;
  } else {
    j["prediction"] = Number(node.GetPrediction());
    if (const tree_800::RegInfo* info = node.GetRegInfo(0)) {
      j["mean"] = Number(info->GetMean());
      j["sd"] = Number(info->GetSpread());
      j["min"] = Number(info->GetMin());
      j["max"] = Number(info->GetMax());
    }
  }
  if (node.GetChildCount() > 0) {
    auto split = SplitOf(node, 0);
    j["split"] = split ? RuleJson(*split, report) : Json(nullptr);
    j["majority_child"] = node.GetMajorityChild();
    Json competitors = Json::array();
    for (int i = 1; i < node.GetSplitCount(); ++i) {
      if (auto rule = SplitOf(node, i)) competitors.push_back(RuleJson(*rule, report));
    }
    j["competitors"] = competitors;
    Json surrogates = Json::array();
    for (int i = 0; i < node.GetSurrogateCount(); ++i) {
      if (auto rule = SurrogateOf(node, i)) surrogates.push_back(RuleJson(*rule, report));
    }
    j["surrogates"] = surrogates;
    Json children = Json::array();
    for (int i = 0; i < node.GetChildCount(); ++i) {
      if (const tree_800::Node* child = node.GetChild(i)) {
        children.push_back(NodeJson(*child, report, depth + 1));
      }
    }
    j["children"] = children;
  }
  return j;
}

Json ColumnJson(const Column& column) {
  Json j = Json::object();
  j["name"] = column.name;
  j["level"] = LevelName(column.level);
  if (column.coded) j["labels"] = column.labels;
  return j;
}

std::string DotEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace

void WriteText(std::ostream& out, const tree_800::Node& root, const TreeReport& report) {
  out << "Target: " << report.target.name << " ("
      << (report.classification ? "classification" : "regression") << ")\n";
  out << "Data: " << report.file << ", " << report.recordsUsed << " records used of "
      << report.rowsRead << " rows";
  if (report.skippedMissingTarget > 0) {
    out << "; " << report.skippedMissingTarget << " without a target value left out";
  }
  if (report.skippedWeight > 0) {
    out << "; " << report.skippedWeight << " with a missing or zero weight left out";
  }
  out << "\n\nTree:\n";
  auto order = PreOrder(root);
  for (const auto& entry : order) {
    const tree_800::Node& node = *entry.first;
    out << std::string(static_cast<std::size_t>(2 * entry.second), ' ') << "["
        << node.GetNodeNumber() << "] " << BranchText(node, report)
        << "  n=" << FormatNumber(node.GetCount(0));
    out << "  predict " << FormatLabel(PredictionText(node, report));
    if (report.classification) {
      if (const tree_800::ClsInfo* info = node.GetClsInfo(0)) {
        out << "  (";
        for (int c = 0; c < info->GetClassNumber(); ++c) {
          if (c > 0) out << ", ";
          double p = info->GetClassProbability(c);
          out << FormatLabel(CategoryName(report.target, c)) << " "
              << FormatNumber(info->GetClassCount(c)) << " "
              << Percent(p >= 0 ? p : info->GetClassShare(c));
        }
        out << ")";
      }
    } else if (const tree_800::RegInfo* info = node.GetRegInfo(0)) {
      out << "  sd " << Figure(info->GetSpread());
    }
    if (node.GetChildCount() == 0) out << "  *";
    out << "\n";
  }

  bool anySplit = false;
  for (const auto& entry : order) {
    const tree_800::Node& node = *entry.first;
    if (node.GetChildCount() == 0) continue;
    auto split = SplitOf(node, 0);
    if (!split) continue;
    if (!anySplit) out << "\nSplits:\n";
    anySplit = true;
    out << "[" << node.GetNodeNumber() << "] " << RuleLine(*split, report) << "  improvement "
        << Figure(RuleStatistic(*split, tree_800::ImprovementStatistic)) << "\n";
    if (node.GetSplitCount() > 1) {
      out << "    competitors:\n";
      for (int i = 1; i < node.GetSplitCount(); ++i) {
        auto rule = SplitOf(node, i);
        if (!rule) continue;
        out << "      " << RuleLine(*rule, report) << "  improvement "
            << Figure(RuleStatistic(*rule, tree_800::ImprovementStatistic)) << "\n";
      }
    }
    if (node.GetSurrogateCount() > 0) {
      out << "    surrogates:\n";
      for (int i = 0; i < node.GetSurrogateCount(); ++i) {
        auto rule = SurrogateOf(node, i);
        if (!rule) continue;
        out << "      " << RuleLine(*rule, report) << "  association "
            << Figure(RuleStatistic(*rule, tree_800::AssociationStatistic)) << "  improvement "
            << Figure(RuleStatistic(*rule, tree_800::ImprovementStatistic)) << "\n";
      }
    }
  }

  TreeShape shape = MeasureTree(root);
  out << "\nSummary: " << shape.nodes << (shape.nodes == 1 ? " node, " : " nodes, ") << shape.leaves
      << (shape.leaves == 1 ? " leaf, " : " leaves, ") << "depth " << shape.depth;
  if (report.hasRisk) {
    out << "; learning-sample risk " << Figure(report.risk) << " (SE " << Figure(report.riskSE)
        << ")";
  }
  out << "\n";
  if (!report.settings.empty()) {
    out << "Settings:";
    for (const auto& item : report.settings.items()) {
      const Json& v = item.value();
      out << " " << item.key() << "="
          << (v.is_string()         ? v.get<std::string>()
              : v.is_number_float() ? FormatNumber(v.get<double>())
                                    : v.dump());
    }
    out << "\n";
  }
  WriteEvaluationText(out, report);
}

nlohmann::ordered_json TreeJson(const tree_800::Node& root, const TreeReport& report) {
  Json j = Json::object();
  j["format"] = "cartree-tree";
  j["format_version"] = 1;
  j["kind"] = report.classification ? "classification" : "regression";
  Json data = Json::object();
  data["file"] = report.file;
  data["rows"] = report.rowsRead;
  data["records_used"] = report.recordsUsed;
  data["skipped_missing_target"] = report.skippedMissingTarget;
  data["skipped_weight"] = report.skippedWeight;
  j["data"] = data;
  j["target"] = ColumnJson(report.target);
  Json predictors = Json::array();
  for (const Column& column : report.predictors) predictors.push_back(ColumnJson(column));
  j["predictors"] = predictors;
  j["settings"] = report.settings;
  TreeShape shape = MeasureTree(root);
  Json summary = Json::object();
  summary["nodes"] = shape.nodes;
  summary["leaves"] = shape.leaves;
  summary["depth"] = shape.depth;
  summary["risk"] = report.hasRisk ? Number(report.risk) : Json(nullptr);
  summary["risk_se"] = report.hasRisk ? Number(report.riskSE) : Json(nullptr);
  if (report.warningCode != 0) summary["warning_code"] = report.warningCode;
  j["summary"] = summary;
  j["evaluation"] = EvaluationJson(report);
  j["tree"] = NodeJson(root, report, 0);
  return j;
}

void WriteDot(std::ostream& out, const tree_800::Node& root, const TreeReport& report) {
  out << "digraph cartree {\n"
      << "  node [shape=box, style=\"rounded,filled\", fillcolor=white, fontname=\"Helvetica\"];\n"
      << "  edge [fontname=\"Helvetica\", fontsize=10];\n";
  for (const auto& entry : PreOrder(root)) {
    const tree_800::Node& node = *entry.first;
    std::string label = "Node " + std::to_string(node.GetNodeNumber()) +
                        "\nn = " + FormatNumber(node.GetCount(0)) + "\n" +
                        (report.classification ? "class " : "mean ") + PredictionText(node, report);
    if (report.classification) {
      if (const tree_800::ClsInfo* info = node.GetClsInfo(0)) {
        int predicted = static_cast<int>(std::lround(node.GetPrediction()));
        double p = info->GetClassProbability(predicted);
        label += " (" + Percent(p >= 0 ? p : info->GetClassShare(predicted)) + ")";
      }
    }
    out << "  n" << node.GetNodeNumber() << " [label=\"" << DotEscape(label) << "\""
        << (node.GetChildCount() == 0 ? ", fillcolor=\"#e8f0fe\"" : "") << "];\n";
    if (node.GetParent() != nullptr) {
      out << "  n" << node.GetParent()->GetNodeNumber() << " -> n" << node.GetNodeNumber()
          << " [label=\"" << DotEscape(BranchText(node, report)) << "\"];\n";
    }
  }
  out << "}\n";
}

}  // namespace cartree_cli
