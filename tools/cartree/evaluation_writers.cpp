/*
 * Renders the evaluation part of a TreeReport twice, as text for a reader and as ordered JSON for
 * a program. Both writers read the same Evaluation and keep no state between calls, so either can
 * be used alone. The text drops a section that has nothing to show, while the JSON keeps a stable
 * set of keys and sets pruning and gains to null when absent; only test_data is left out
 * altogether. Risks and cell values go through Figure in text and Number in JSON. Text tables are
 * built as rows of strings, the header first, and handed to WriteTable for alignment.
 */
#include "evaluation_writers.h"

#include <string>
#include <vector>

#include "figures.h"
#include "labels.h"
#include "rule_format.h"
#include "tree_report.h"

namespace cartree_cli {

namespace {

using Json = nlohmann::ordered_json;

// A kind other than the two named falls to "nodes", so a new enumerator would be reported as node
// by node until it gets a case here. The text writer's chain of conditions falls back the same
// way.
const char* KindName(GainsKind kind) {
  switch (kind) {
    case GainsKind::Cumulative:
      return "cumulative";
    case GainsKind::Percentiles:
      return "percentiles";
    default:
      return "nodes";
  }
}

// One row per subtree of the sequence, largest first; the mark is on the
// subtree pruning keeps (or would keep, without --prune).
void WriteSubtreesText(std::ostream& out, const Evaluation& e) {
  const SubtreeSequence& s = e.subtrees;
  // Without a sequence not even the heading is printed; the JSON gives an empty array instead.
  if (s.rows.empty()) return;
  out << "\nSubtrees (cost-complexity sequence; * the one "
      << (e.pruned ? "kept" : "pruning keeps");
  // A filled prunedWhere means the place of the cut was given as a complexity or a number of
  // leaves, so that wording replaces the one about a risk choosing the subtree.
  if (!e.prunedWhere.empty()) {
    out << ", " << e.prunedWhere << "):\n";
  } else {
    // Only "cross-validation" is reworded to read well before "risk"; another value is printed as
    // it stands.
    out << ", by the " << (s.chosenBy == "cross-validation" ? "cross-validated" : s.chosenBy)
        << " risk):\n";
  }
  std::vector<std::string> head = {"", "complexity", "leaves", "learning risk"};
  // The header and the lines below are extended under the same two flags and in the same order;
  // changing one without the other shifts figures under the wrong heading.
  if (s.hasTest) head.insert(head.end(), {"test risk", "test SE"});
  if (s.hasCv) head.insert(head.end(), {"CV risk", "CV SE"});
  std::vector<std::vector<std::string>> rows = {head};
  for (std::size_t j = 0; j < s.rows.size(); ++j) {
    const SubtreeRow& r = s.rows[j];
    // The cast makes this a signed comparison, so a negative chosen marks no row at all.
    std::vector<std::string> line = {static_cast<int>(j) == s.chosen ? "*" : "",
                                     Figure(r.complexity), std::to_string(r.leaves),
                                     Figure(r.learning)};
    if (s.hasTest) line.insert(line.end(), {Figure(r.test), Figure(r.testSe)});
    if (s.hasCv) line.insert(line.end(), {Figure(r.cv), Figure(r.cvSe)});
    rows.push_back(line);
  }
  WriteTable(out, rows);
}

Json SubtreesJson(const SubtreeSequence& s) {
  Json rows = Json::array();
  for (std::size_t j = 0; j < s.rows.size(); ++j) {
    const SubtreeRow& r = s.rows[j];
    Json risk = Json::object();
    risk["learning"] = Number(r.learning);
    // The test and CV keys are left out, not set to null, when the sequence has no such risks. A
    // null under one of these keys therefore means that this one figure is missing.
    if (s.hasTest) {
      risk["test"] = Number(r.test);
      risk["test_se"] = Number(r.testSe);
    }
    if (s.hasCv) {
      risk["cv"] = Number(r.cv);
      risk["cv_se"] = Number(r.cvSe);
    }
    Json row = Json::object();
    row["complexity"] = Number(r.complexity);
    row["leaves"] = r.leaves;
    row["risk"] = risk;
    row["chosen"] = static_cast<int>(j) == s.chosen;
    rows.push_back(row);
  }
  return rows;
}

}  // namespace

// Each section starts with its own blank line, so a skipped section leaves no gap. The order goes
// from the data to the pruning, the risks, the subtrees, the misclassification tables and the
// gains.
void WriteEvaluationText(std::ostream& out, const TreeReport& report) {
  const Evaluation& e = report.evaluation;
  if (e.hasTest) {
    out << "\nTest sample: " << e.test.file << ", " << e.test.recordsUsed << " records used of "
        << e.test.rowsRead << " rows";
    // Counts of left-out rows are mentioned only when above zero; the JSON gives them even when
    // they are zero.
    if (e.test.skippedMissingTarget > 0) {
      out << "; " << e.test.skippedMissingTarget << " without a target value left out";
    }
    if (e.test.skippedWeight > 0) {
      out << "; " << e.test.skippedWeight << " with a missing or zero weight left out";
    }
    // Each pair holds a column name and how many of its values had an unknown label, so a count of
    // 1 gives "1 value of" and 3 gives "3 values of".
    for (const auto& unknown : e.test.unknownLabels) {
      out << "; " << unknown.second << (unknown.second == 1 ? " value" : " values") << " of "
          << Quote(unknown.first) << " with labels the training data lacks taken as missing";
    }
    out << "\n";
  }
  // Two wordings for a pruned tree: a cut at a given place needs no account of the risk, while a
  // cut chosen by risk must also tell which rule chose it.
  if (e.pruned && !e.prunedWhere.empty()) {
    out << "\nPruning: " << e.nodesBeforePruning << " nodes and " << e.leavesBeforePruning
        << " leaves grown; " << e.prunedWhere << " (the learning sample's sequence)\n";
  } else if (e.pruned) {
    out << "\nPruning: " << e.nodesBeforePruning << " nodes and " << e.leavesBeforePruning
        << " leaves grown; the subtree chosen by the "
        << (e.subtrees.chosenBy == "cross-validation" ? "cross-validated risk "
                                                      : e.subtrees.chosenBy + " sample ");
    // The defaults, false and 1.0, apply when the settings lack the key. EvaluationJson uses the
    // same two, and they must stay alike for the outputs to agree.
    if (report.settings.value("min_risk", false)) {
      out << "has the minimum risk\n";
    } else {
      out << "is the smallest within " << FormatNumber(report.settings.value("se_multiplier", 1.0))
          << " SE of the minimum risk\n";
    }
  }
  if (!e.risks.empty()) {
    out << "\nRisk:\n";
    std::vector<std::vector<std::string>> rows = {{"sample", "risk", "SE"}};
    for (const RiskRow& row : e.risks)
      rows.push_back({row.sample, Figure(row.risk), Figure(row.se)});
    WriteTable(out, rows);
    if (e.pruned && e.validation == "cross-validation") {
      out << "  (the cross-validated risk is that of the tree as grown, before pruning)\n";
    }
  }
  WriteSubtreesText(out, e);
  for (const MisclassificationTable& table : e.tables) {
    out << "\nMisclassification, " << table.sample
        << " sample (rows: predicted class, columns: actual class):\n";
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> head = {"predicted \\ actual"};
    // The number of rows also sets the number of class headings, so the cells must form a square,
    // indexed by the target's categories both ways, for the columns to line up.
    for (std::size_t c = 0; c < table.cells.size(); ++c) {
      head.push_back(FormatLabel(CategoryName(report.target, static_cast<int>(c))));
    }
    rows.push_back(head);
    for (std::size_t p = 0; p < table.cells.size(); ++p) {
      std::vector<std::string> row = {
          FormatLabel(CategoryName(report.target, static_cast<int>(p)))};
      for (double cell : table.cells[p]) row.push_back(Figure(cell));
      rows.push_back(row);
    }
    WriteTable(out, rows);
  }
  if (e.hasGains) {
    const GainsTable& g = e.gains;
    out << "\nGains, " << SampleName(g.sample) << " sample";
    // A negative category means the gains are for no particular class; the JSON gives null then.
    if (g.category >= 0) out << ", class " << FormatLabel(CategoryName(report.target, g.category));
    out << (g.kind == GainsKind::Cumulative ? ", cumulative"
            : g.kind == GainsKind::Percentiles
                ? ", by percentiles of " + std::to_string(g.percentileStep) + "%"
                : ", node by node")
        << ":\n";
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> head = {"nodes"};
    // Column 4 is the one whose heading depends on the tree: "response %" with a class chosen,
    // "profit" for a classification without one and "mean" otherwise. The tests run in turn, so
    // "mean" replaces an earlier choice when the tree is no classification.
    for (int column : g.columns) {
      std::string heading = GainsColumnOf(column).heading;
      if (column == 4 && g.category >= 0) heading = "response %";
      if (column == 4 && g.category < 0 && report.classification) heading = "profit";
      if (column == 4 && !report.classification) heading = "mean";
      head.push_back(heading);
    }
    rows.push_back(head);
    for (const GainsRow& row : g.rows) {
      std::string nodes;
      // The nodes of a row are joined without spaces, so 3, 7 and 8 give "3,7,8" in a single cell.
      for (int node : row.nodes) nodes += (nodes.empty() ? "" : ",") + std::to_string(node);
      std::vector<std::string> line = {nodes};
      for (double value : row.values) line.push_back(Figure(value));
      rows.push_back(line);
    }
    WriteTable(out, rows);
  }
}

// Builds the same content as the text with fixed keys, in the order they are added, since Json is
// the ordered variant.
Json EvaluationJson(const TreeReport& report) {
  const Evaluation& e = report.evaluation;
  Json j = Json::object();
  j["validation"] = e.validation;
  if (e.hasTest) {
    Json test = Json::object();
    test["file"] = e.test.file;
    test["rows"] = e.test.rowsRead;
    test["records_used"] = e.test.recordsUsed;
    test["skipped_missing_target"] = e.test.skippedMissingTarget;
    test["skipped_weight"] = e.test.skippedWeight;
    Json unknown = Json::object();
    for (const auto& u : e.test.unknownLabels) unknown[u.first] = u.second;
    test["unknown_labels"] = unknown;
    j["test_data"] = test;
  }
  if (e.pruned) {
    Json pruning = Json::object();
    pruning["nodes_grown"] = e.nodesBeforePruning;
    pruning["leaves_grown"] = e.leavesBeforePruning;
    // An empty chosenBy means no test or cross-validated risk made the choice, so the learning
    // sample is named.
    pruning["sample"] = e.subtrees.chosenBy.empty() ? "learning" : e.subtrees.chosenBy;
    pruning["min_risk"] = report.settings.value("min_risk", false);
    pruning["se_multiplier"] = report.settings.value("se_multiplier", 1.0);
    // Json() is null, so an option that was not given shows as null and differs from a given zero.
    pruning["at_complexity"] = report.settings.value("prune_at_complexity", Json());
    pruning["to_leaves"] = report.settings.value("prune_to_leaves", Json());
    j["pruning"] = pruning;
  } else {
    j["pruning"] = nullptr;
  }
  Json risks = Json::object();
  // Keyed by sample name: two rows of the same name would leave only the later one here, though
  // the text prints both. The misclassification tables are keyed likewise.
  for (const RiskRow& row : e.risks) {
    Json r = Json::object();
    r["risk"] = Number(row.risk);
    r["se"] = Number(row.se);
    risks[row.sample] = r;
  }
  j["risks"] = risks;
  j["subtrees"] = SubtreesJson(e.subtrees);
  Json tables = Json::object();
  for (const MisclassificationTable& table : e.tables) {
    Json cells = Json::array();
    for (const auto& row : table.cells) {
      Json r = Json::array();
      for (double cell : row) r.push_back(Number(cell));
      cells.push_back(r);
    }
    tables[table.sample] = cells;
  }
  j["misclassification"] = tables;
  if (e.hasGains) {
    const GainsTable& g = e.gains;
    Json gains = Json::object();
    gains["sample"] = SampleName(g.sample);
    gains["kind"] = KindName(g.kind);
    if (g.kind == GainsKind::Percentiles) gains["percentile_step"] = g.percentileStep;
    gains["category"] =
        g.category >= 0 ? Json(CategoryName(report.target, g.category)) : Json(nullptr);
    // The key appears only for a nonzero code; the text output does not show this warning.
    if (g.warningCode != 0) gains["warning_code"] = g.warningCode;
    Json rows = Json::array();
    for (const GainsRow& row : g.rows) {
      Json r = Json::object();
      r["nodes"] = row.nodes;
      // Values are matched to columns by position, so each row must hold at least as many values
      // as there are columns.
      for (std::size_t i = 0; i < g.columns.size(); ++i) {
        r[GainsColumnOf(g.columns[i]).key] = Number(row.values[i]);
      }
      rows.push_back(r);
    }
    gains["rows"] = rows;
    j["gains"] = gains;
  } else {
    j["gains"] = nullptr;
  }
  return j;
}

}  // namespace cartree_cli
