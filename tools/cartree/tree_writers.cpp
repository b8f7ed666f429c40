/*
 * Turns a grown tree and its TreeReport into an indented listing, a JSON document or a Graphviz
 * graph. The listing and the graph walk the nodes in pre-order, while the JSON is built by
 * recursion so that children nest inside their parent. The writers share helpers that turn rules,
 * value sets, shares and class codes into text, so a condition reads alike in all three. They read
 * the tree and the report without changing them, and rules handed out by a node are held in owning
 * pointers for the time they are shown. Facts that may not have been worked out, such as the risk
 * or the missing-value counts, are guarded by flags in the report, which have to be set before
 * writing.
 */
#include "tree_writers.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "cartree/importance.h"
#include "cartree/missing.h"
#include "cartree/split_rule.h"
#include "cartree/summaries.h"
#include "evaluation_writers.h"
#include "figures.h"
#include "rule_format.h"

namespace cartree_cli {

namespace {

using Json = nlohmann::ordered_json;

// Text of the branch that leads from a node's parent to it.
std::string BranchText(const tree_800::Node& node, const TreeReport& report) {
  // The condition belongs to the parent's applied split, so the text is found by going up one
  // level and asking which child this node is. A node without a parent gives "root".
  const tree_800::Node* parent = node.GetParent();
  if (parent == nullptr) return "root";
  int index = -1;
  for (int i = 0; i < parent->GetChildCount(); ++i) {
    // The position is found by comparing addresses, so the node must be the very object held by
    // its parent, not a copy.
    if (parent->GetChild(i) == &node) index = i;
  }
  // Index 0 is the split in use; higher indexes are competitors, whose conditions did not decide
  // where this node's records went.
  auto rule = SplitOf(*parent, 0);
  if (!rule) return "child " + std::to_string(index);
  std::string text = DescribeBranch(*rule, index, RuleColumn(*rule, report));
  // An empty description falls back to the child's position, for example "child 1", so the listing
  // and the edge labels keep some text.
  return text.empty() ? "child " + std::to_string(index) : text;
}

std::string Percent(double share) {
  return FormatNumber(100.0 * share, 3) + "%";
}

// One rule in one line, as the condition for its first child.
std::string RuleLine(const tree_800::SplitRule& rule, const TreeReport& report) {
  // Child 0 stands for the whole rule here. When the rule describes nothing for that child, the
  // line still names the variable.
  std::string text = DescribeBranch(rule, 0, RuleColumn(rule, report));
  return text.empty() ? FormatName(RuleColumn(rule, report).name) : text;
}

// The keys depend on the kind of set: codes and labels for a nominal set, bounds for an ordered
// one. IsNominal decides which downcast is valid, so it must be asked before either static_cast.
Json ValueSetJson(const tree_800::ValueSet& set, const Column& column) {
  Json j = Json::object();
  if (set.IsNominal()) {
    const auto& nominal = static_cast<const tree_800::NValueSet&>(set);
    // The iterator is owned here and freed on leaving the branch. A null iterator leaves both
    // arrays empty.
    std::unique_ptr<tree_800::NValueSetIter> it(nominal.CreateIterator());
    Json codes = Json::array();
    Json labels = Json::array();
    std::vector<int> sorted;
    while (it && it->Next()) sorted.push_back(it->GetValue());
    // Sorting makes the output independent of the iterator's order. Codes and labels are then
    // filled in one loop, so position i in one array matches position i in the other.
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
  // An open end is written as null with its "included" flag false. For a set "up to and including
  // 42.5" this gives lower null, lower_included false, upper 42.5, upper_included true.
  j["lower"] = ordered.HasLower() ? Json(ordered.GetLower()) : Json(nullptr);
  j["lower_included"] = ordered.HasLower() && !ordered.IsLowerExcluded();
  j["upper"] = ordered.HasUpper() ? Json(ordered.GetUpper()) : Json(nullptr);
  j["upper_included"] = ordered.HasUpper() && !ordered.IsUpperExcluded();
  return j;
}

// Said of a split whose predictor had too many groupings to try: the best of
// those tried, not proven the best.
std::string Unproven(const tree_800::SplitRule& rule) {
  return rule.IsProvenBest() ? std::string() : std::string("  (not proven best)");
}

// Serves the applied split, competitors and surrogates alike; the keys that do not apply to a rule
// are left out, so a reader of the JSON must treat "association" and "proven_best" as optional.
Json RuleJson(const tree_800::SplitRule& rule, const TreeReport& report) {
  const Column& column = RuleColumn(rule, report);
  Json j = Json::object();
  j["variable"] = column.name;
  j["variable_index"] = rule.GetVariable();
  j["improvement"] = Number(RuleStatistic(rule, tree_800::ImprovementStatistic));
  if (rule.HasStatistic(tree_800::AssociationStatistic)) {
    j["association"] = Number(RuleStatistic(rule, tree_800::AssociationStatistic));
  }
  // Written just for the unproven case: a rule without this key counts as proven best.
  if (!rule.IsProvenBest()) j["proven_best"] = false;
  j["missing_child"] = rule.GetMissingChild();
  Json branches = Json::array();
  for (int child = 0; child < rule.GetChildCount(); ++child) {
    Json b = Json::object();
    b["child"] = child;
    b["condition"] = DescribeBranch(rule, child, column);
    // The rule hands over the set, so it is owned here. A child without a value set gets null for
    // "values", while its "condition" can still say something.
    std::unique_ptr<tree_800::ValueSet> set(rule.GetValueSet(child));
    b["values"] = set ? ValueSetJson(*set, column) : Json(nullptr);
    branches.push_back(b);
  }
  j["branches"] = branches;
  return j;
}

// Builds the object for one node and calls itself for the children, so the nesting of the JSON
// follows the tree. Depth is passed down and not read from the node.
Json NodeJson(const tree_800::Node& node, const TreeReport& report, int depth) {
  Json j = Json::object();
  j["id"] = node.GetNodeNumber();
  j["depth"] = depth;
  j["condition"] = BranchText(node, report);
  j["count"] = node.GetCount(0);
  j["records"] = node.GetRecordCount(0);
  j["proportion"] = Number(node.GetProportion(0));
  if (report.classification) {
    // The prediction is a double that holds a class code. Rounding guards against a value just
    // under the code: 1.9999999 becomes 2, where a plain cast would give 1.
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
        // A negative probability means there is none. Here it becomes null, while the listing and
        // the graph show the class share in its place.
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
  // The child count decides, not the presence of a split: a pruned node keeps its split although
  // it has become a leaf. Leaves therefore carry none of the keys below.
  if (node.GetChildCount() > 0) {
    auto split = SplitOf(node, 0);
    j["split"] = split ? RuleJson(*split, report) : Json(nullptr);
    j["majority_child"] = node.GetMajorityChild();
    // Without the facts the key is left out, so that "not counted" cannot be mistaken for zero.
    if (report.hasFacts) {
      Json missing = Json::object();
      // The map holds just the splits that met at least one record with the variable missing, so
      // no entry means zero records, and zero for each child.
      auto found = report.missingAtSplits.find(node.GetNodeNumber());
      missing["records"] = found == report.missingAtSplits.end() ? 0 : found->second.records;
      Json children = Json::array();
      for (int i = 0; i < node.GetChildCount(); ++i) {
        // The size check keeps the array as long as the node's child count even if fewer counts
        // were stored; the rest are written as 0.
        const bool known = found != report.missingAtSplits.end() &&
                           static_cast<std::size_t>(i) < found->second.toChild.size();
        children.push_back(known ? found->second.toChild[static_cast<std::size_t>(i)] : 0);
      }
      missing["to_children"] = children;
      j["missing_at_split"] = missing;
    }
    Json competitors = Json::array();
    // Starts at 1 because split 0 is the applied one, already written above. Surrogates have a
    // numbering of their own and start at 0.
    for (int i = 1; i < node.GetSplitCount(); ++i) {
      // An index without a rule is skipped, so the array can be shorter than GetSplitCount
      // suggests.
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
  // The position of a label in this array is what the category codes elsewhere in the document
  // refer to; a column that is not coded has no such key.
  if (column.coded) j["labels"] = column.labels;
  return j;
}

// "a 69.2%, b 30.8%": the plain shares of the learning records' weight by
// class, when any differs from the probability shown.
std::string PlainShares(const tree_800::ClsInfo& info, const TreeReport& report) {
  double total = 0;
  for (int c = 0; c < info.GetClassNumber(); ++c) total += info.GetClassCount(c);
  // Written as a negation so that a NaN total is caught along with zero, before it is used as a
  // divisor.
  if (!(total > 0)) return std::string();
  std::string text;
  bool differ = false;
  for (int c = 0; c < info.GetClassNumber(); ++c) {
    const double share = info.GetClassCount(c) / total;
    const double p = info.GetClassProbability(c);
    // The texts are compared, not the numbers, so a difference too small to show does not count:
    // 0.6923 and 0.6924 both read 69.2%. A class without a probability is not taken as differing.
    differ = differ || (p >= 0 && Percent(p) != Percent(share));
    text +=
        (c == 0 ? "" : ", ") + FormatLabel(CategoryName(report.target, c)) + " " + Percent(share);
  }
  // The text is built for all classes but given back just when one differs; the caller takes an
  // empty string as nothing to add.
  return differ ? text : std::string();
}

// The share of the learning sample (by weight) that the tree misclassifies,
// from the library's learning-sample table; NaN when there is none.
double LearningErrorRate(const TreeReport& report) {
  // Sums the cells off the diagonal and divides by the sum of all. A table {{50, 10}, {5, 35}}
  // gives 15 / 100 = 0.15. A learning table with no weight in it is passed over and the search
  // goes on.
  for (const MisclassificationTable& table : report.evaluation.tables) {
    if (table.sample != "learning") continue;
    double total = 0;
    double wrong = 0;
    for (std::size_t p = 0; p < table.cells.size(); ++p) {
      for (std::size_t a = 0; a < table.cells[p].size(); ++a) {
        total += table.cells[p][a];
        if (p != a) wrong += table.cells[p][a];
      }
    }
    if (total > 0) return wrong / total;
  }
  // NaN stands for "no rate" and not for zero errors; WriteText tests for it with HasValue before
  // printing.
  return std::nan("");
}

// Predictor indexes by falling importance (ties in predictor order).
std::vector<std::size_t> ByImportance(const std::vector<double>& importance) {
  // Indexes are sorted, not the values, because the caller also needs them to look up names and
  // scaled figures. Importances {2, 5, 5} give the order 1, 2, 0.
  std::vector<std::size_t> order(importance.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // The comparison must stay strict (>): with >= equal elements would each come before the other,
  // which the sort does not allow. The stable sort is what keeps ties in predictor order.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return importance[a] > importance[b]; });
  return order;
}

void WriteImportanceText(std::ostream& out, const TreeReport& report) {
  if (report.importance.empty()) return;
  // Indexed by predictor, as the importance itself is, and not by rank, so both can be read with
  // the same i below.
  const std::vector<double> scaled = tree_800::ScaleImportance(report.importance);
  out << "\nVariable importance (over the splits, the improvement of each primary split on\n"
         "the variable plus association x improvement of each surrogate split on it; scaled:\n"
         "100 for the largest):\n";
  std::vector<std::vector<std::string>> rows = {{"variable", "importance", "scaled"}};
  std::size_t zero = 0;
  for (std::size_t i : ByImportance(report.importance)) {
    // Predictors without a positive importance are counted for the closing line and get no row of
    // their own. The JSON document lists them all.
    if (!(report.importance[i] > 0)) {
      ++zero;
      continue;
    }
    rows.push_back({i < report.predictors.size() ? FormatName(report.predictors[i].name) : "?",
                    Figure(report.importance[i]), FormatNumber(scaled[i], 3)});
  }
  // Just the heading row is left, so no predictor had a positive importance.
  if (rows.size() == 1) {
    out << "  (no split: every predictor has importance 0)\n";
    return;
  }
  for (const auto& row : rows) {
    // Pads the columns to 20 and 12 bytes: "income" is followed by 14 blanks. A longer text still
    // gets one blank, so it cannot run into the next column.
    out << "  " << row[0] << std::string(row[0].size() < 20 ? 20 - row[0].size() : 1, ' ') << row[1]
        << std::string(row[1].size() < 12 ? 12 - row[1].size() : 1, ' ') << row[2] << "\n";
  }
  if (zero > 0) {
    out << "  (" << zero << (zero == 1 ? " other predictor has" : " other predictors have")
        << " importance 0)\n";
  }
}

// Graphviz refuses a quoted string longer than 16384 bytes: a label is cut
// to this many bytes, which escaped take at most five each. A longer label is
// no use in a picture anyway.
constexpr std::size_t kDotLabelBytes = 3000;

// A label for dot: cut to kDotLabelBytes, quotes and backslashes escaped, and
// any control byte left shown as \xNN, so that a NUL, which ends dot's input,
// or another control byte, which is no XML, cannot break the picture. The
// labels and names in it come escaped by FormatLabel and FormatName already.
std::string DotEscape(const std::string& text) {
  std::string out;
  std::size_t shown = std::min(text.size(), kDotLabelBytes);
  // Keeps the cut from splitting a UTF-8 character. While the first byte left out is a
  // continuation byte (10xxxxxx), the cut moves back: for a two-byte character at offsets 2999 and
  // 3000 it moves from 3000 to 2999, and the whole character goes. Testing shown against the size
  // first avoids reading past the end when nothing is cut.
  while (shown > 0 && shown < text.size() &&
         (static_cast<unsigned char>(text[shown]) & 0xC0) == 0x80) {
    --shown;
  }
  for (std::size_t i = 0; i < shown; ++i) {
    const char c = text[i];
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '\n') {
      // The two characters \n, which dot reads as a line break within the label.
      out += "\\n";
    } else if (u < 0x20 || u == 0x7f) {
      static const char kHex[] = "0123456789abcdef";
      // Puts out two backslashes, since dot reads them as one: byte 0x01 is written \\x01 and
      // appears as \x01. These five bytes are the longest escape, so 3000 bytes grow to at most
      // 15000.
      out += "\\\\x";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      // Bytes from 0x80 up also end here and pass unchanged, which keeps UTF-8 text whole. That
      // depends on the test above using the unsigned value.
      if (c == '"' || c == '\\') out.push_back('\\');
      out.push_back(c);
    }
  }
  if (shown < text.size()) out += "...";
  return out;
}

}  // namespace

// Writes the listing in sections: data, nodes, splits, summary, settings, importance and
// evaluation. The nodes and the splits come from two passes over the same pre-order list, so node
// numbers link a split's details to its line in the tree.
void WriteText(std::ostream& out, const tree_800::Node& root, const TreeReport& report) {
  out << "Target: " << FormatName(report.target.name) << " ("
      << (report.classification ? "classification" : "regression") << ")\n";
  out << "Data: " << report.file << ", " << report.recordsUsed << " records used of "
      << report.rowsRead << " rows";
  if (report.skippedMissingTarget > 0) {
    out << "; " << report.skippedMissingTarget << " without a target value left out";
  }
  if (report.skippedWeight > 0) {
    out << "; " << report.skippedWeight << " with a missing or zero weight left out";
  }
  // These were left out by the library when it grew the tree, and are counted apart from the rows
  // reported above.
  const tree_800::LeftOutRecords& left = report.leftOut;
  if (left.unusableTarget > 0) {
    out << "; " << left.unusableTarget;
    if (report.classification) {
      out << " with a class code that is no whole number 0, 1, 2, ...";
    } else {
      out << " with a target that is not a number from " << -tree_800::kMaxTargetMagnitude << " to "
          << tree_800::kMaxTargetMagnitude;
    }
    out << " left out";
  }
  // Both kinds of unusable weight are added up for the reader; the JSON document keeps them apart.
  if (left.frequencyWeight + left.caseWeight > 0) {
    out << "; " << left.frequencyWeight + left.caseWeight
        << " with a weight that is not a finite number from 0 to " << tree_800::kMaxRecordWeight
        << " left out";
  }
  if (left.missingTarget > 0) {
    out << "; " << left.missingTarget << " with the target's missing-value code left out";
  }
  out << "\n\nTree:\n";
  out << "  (nodes are numbered level by level: the root 0, its children 1 and 2, then their\n"
         "  children left to right; each node is listed under its parent; * marks a leaf)\n";
  if (report.classification) {
    out << "  (class percentages are the node's class probabilities, adjusted by the priors;\n"
           "  where the plain shares of its learning records differ, they follow as \"shares\")\n";
  }
  auto order = PreOrder(root);
  for (const auto& entry : order) {
    const tree_800::Node& node = *entry.first;
    // Two blanks for each level of depth, so the root starts at the margin.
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
          // The class count is shown as it is, but the percentage is the probability, with the
          // class share standing in when the probability is negative.
          out << FormatLabel(CategoryName(report.target, c)) << " "
              << FormatNumber(info->GetClassCount(c)) << " "
              << Percent(p >= 0 ? p : info->GetClassShare(c));
        }
        out << ")";
        // Comes back empty when the shares would read the same as the probabilities just printed,
        // so nothing is repeated.
        std::string shares = PlainShares(*info, report);
        if (!shares.empty()) out << "  shares " << shares;
      }
    } else if (const tree_800::RegInfo* info = node.GetRegInfo(0)) {
      out << "  sd " << Figure(info->GetSpread());
    }
    if (node.GetChildCount() == 0) out << "  *";
    out << "\n";
  }

  // The heading is held back until a split is really found, so a tree that is a single leaf shows
  // no empty section.
  bool anySplit = false;
  for (const auto& entry : order) {
    const tree_800::Node& node = *entry.first;
    if (node.GetChildCount() == 0) continue;
    auto split = SplitOf(node, 0);
    if (!split) continue;
    if (!anySplit) out << "\nSplits:\n";
    anySplit = true;
    out << "[" << node.GetNodeNumber() << "] " << RuleLine(*split, report) << "  improvement "
        << Figure(RuleStatistic(*split, tree_800::ImprovementStatistic)) << Unproven(*split)
        << "\n";
    if (report.hasFacts) {
      // As in the JSON, no entry in the map means that no learning record lacked the variable at
      // this split.
      auto missing = report.missingAtSplits.find(node.GetNodeNumber());
      out << "    " << FormatName(RuleColumn(*split, report).name) << " missing: ";
      if (missing == report.missingAtSplits.end()) {
        out << "no learning record\n";
      } else {
        const MissingAtSplit& m = missing->second;
        out << m.records << (m.records == 1 ? " learning record" : " learning records");
        // toChild and childNumbers are read side by side and must have the same length. Counts 2
        // and 1 for nodes 3 and 4 print as ", 2 to [3]; 1 to [4]".
        for (std::size_t c = 0; c < m.toChild.size(); ++c) {
          out << (c == 0 ? ", " : "; ") << m.toChild[c] << " to [" << m.childNumbers[c] << "]";
        }
        out << "\n";
      }
    }
    // More than one, because the count includes the applied split at index 0.
    if (node.GetSplitCount() > 1) {
      out << "    competitors:\n";
      for (int i = 1; i < node.GetSplitCount(); ++i) {
        auto rule = SplitOf(node, i);
        if (!rule) continue;
        out << "      " << RuleLine(*rule, report) << "  improvement "
            << Figure(RuleStatistic(*rule, tree_800::ImprovementStatistic)) << Unproven(*rule)
            << "\n";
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
  const double rate = LearningErrorRate(report);
  if (HasValue(rate)) {
    out << "; " << Percent(rate) << " of the learning sample misclassified"
        << (report.settings.value("priors", std::string("equal")) == "data" &&
                    report.settings.value("costs", std::string("unit")) == "unit"
                ? ""
                : " (the risk weighs the classes by priors and costs; this share does not)");
  }
  out << "\n";
  // An empty list prints nothing here, whereas the JSON shows it as an empty array once the facts
  // are worked out.
  if (report.hasFacts && !report.childSizeLeaves.empty()) {
    out << "Left unsplit by the minimum child size (a child of the best split would have been "
           "smaller than --min-child or --min-child-pct):";
    for (int number : report.childSizeLeaves) out << " [" << number << "]";
    out << "\n";
  }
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
  WriteImportanceText(out, report);
  WriteEvaluationText(out, report);
}

// Gathers the whole document in memory and returns it. The type keeps keys in the order they are
// inserted, so the order of the statements here is the order in the output.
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
  Json left = Json::object();
  left["missing_target"] = report.leftOut.missingTarget;
  left["unusable_target"] = report.leftOut.unusableTarget;
  left["frequency_weight"] = report.leftOut.frequencyWeight;
  left["case_weight"] = report.leftOut.caseWeight;
  data["left_out"] = left;
  // The assignment copies, so the object has to be complete by this point; later changes to it
  // would not reach the document.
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
  // Null tells "no risk computed" apart from a risk of 0, which is what the report's field holds
  // by default.
  summary["risk"] = report.hasRisk ? Number(report.risk) : Json(nullptr);
  summary["risk_se"] = report.hasRisk ? Number(report.riskSE) : Json(nullptr);
  if (report.warningCode != 0) summary["warning_code"] = report.warningCode;
  j["summary"] = summary;
  const double rate = LearningErrorRate(report);
  // Added through j because the summary was already copied into it above.
  j["summary"]["learning_misclassification_rate"] = Number(rate);
  // Present just when the facts were worked out; an empty array then means that no leaf was held
  // back by the child size.
  if (report.hasFacts) j["summary"]["left_unsplit_by_child_size"] = report.childSizeLeaves;
  Json importance = Json::array();
  const std::vector<double> scaled = tree_800::ScaleImportance(report.importance);
  for (std::size_t i : ByImportance(report.importance)) {
    Json v = Json::object();
    // An importance without a matching predictor still gets an entry, under the name "?", so the
    // index is not used beyond the list.
    v["variable"] = i < report.predictors.size() ? report.predictors[i].name : "?";
    v["importance"] = Number(report.importance[i]);
    v["scaled"] = Number(scaled[i]);
    importance.push_back(v);
  }
  j["importance"] = importance;
  j["evaluation"] = EvaluationJson(report);
  j["tree"] = NodeJson(root, report, 0);
  return j;
}

// Writes one box for each node and, for a node with a parent, the edge that leads to it, so an
// edge is written once, along with its child. Node numbers serve as the graph's identifiers and
// must be unique within the tree.
void WriteDot(std::ostream& out, const tree_800::Node& root, const TreeReport& report) {
  out << "digraph cartree {\n"
      << "  node [shape=box, style=\"rounded,filled\", fillcolor=white, fontname=\"Helvetica\"];\n"
      << "  edge [fontname=\"Helvetica\", fontsize=10];\n";
  for (const auto& entry : PreOrder(root)) {
    const tree_800::Node& node = *entry.first;
    // The lines of the label are joined with real newlines, which DotEscape later turns into dot's
    // own line breaks. Escaping here as well would double the backslashes.
    std::string label =
        "Node " + std::to_string(node.GetNodeNumber()) + "\nn = " + FormatNumber(node.GetCount(0)) +
        "\n" +
        (report.classification ? "class " + FormatLabel(PredictionText(node, report))
                               : "mean " + PredictionText(node, report));
    if (report.classification) {
      if (const tree_800::ClsInfo* info = node.GetClsInfo(0)) {
        // The class code is rounded as in NodeJson, since it is used as an index into the class
        // figures.
        int predicted = static_cast<int>(std::lround(node.GetPrediction()));
        double p = info->GetClassProbability(predicted);
        label += " (" + Percent(p >= 0 ? p : info->GetClassShare(predicted)) + ")";
      }
    }
    // Leaves override the white fill set for all nodes at the top of the graph.
    out << "  n" << node.GetNodeNumber() << " [label=\"" << DotEscape(label) << "\""
        << (node.GetChildCount() == 0 ? ", fillcolor=\"#e8f0fe\"" : "") << "];\n";
    if (node.GetParent() != nullptr) {
      // The edge carries the same condition text as the listing, escaped again for dot because a
      // quoted label in it holds quotes.
      out << "  n" << node.GetParent()->GetNodeNumber() << " -> n" << node.GetNodeNumber()
          << " [label=\"" << DotEscape(BranchText(node, report)) << "\"];\n";
    }
  }
  out << "}\n";
}

}  // namespace cartree_cli
