/*
 * Derives facts about a grown tree from its nodes and a further pass over the records.
 * CountMissingAtSplits scores each record and climbs from where it stopped to the root, counting
 * missing split variables on the way. LeavesStoppedByChildSize picks candidate leaves, and
 * NumbersOfLeaves later matches such pointers against the tree as it then stands.
 */
#include "tree_facts.h"

#include <cmath>
#include <memory>
#include <set>

#include "cartree/split_rule.h"
#include "tree_report.h"

namespace cartree_cli {

namespace {

// As the library routes: the missing code, a NaN, and for a nominal rule a
// value that is no category code of its table, are missing.
bool IsMissing(const tree_800::ScoringRule& rule, double value) {
  if (value == rule.missingCode || std::isnan(value)) return true;
  if (!rule.nominal) return false;
  // With a table of 3 entries only 0, 1 and 2 pass; -1, 1.5 and 3 are missing. The test must
  // precede the cast to an index below.
  if (value < 0 || value != std::floor(value) ||
      value >= static_cast<double>(rule.categoryChild.size())) {
    return true;
  }
  return rule.categoryChild[static_cast<std::size_t>(value)] < 0;
}

}  // namespace

std::map<int, MissingAtSplit> CountMissingAtSplits(
    const tree_800::TreeModel& model,
    VxTree_800::AMultiPassIterator<VxTree_800::TRecord<double>>& records) {
  // Indexed by position in model.nodes; node numbers come in only when the result is built.
  std::vector<MissingAtSplit> counts(model.nodes.size());
  const tree_800::TreeScorer scorer(model);
  if (!records.Reset()) return {};
  while (records.Next() == 0) {
    const VxTree_800::TRecord<double>* record = records.Current();
    if (record == nullptr) continue;
    tree_800::ScoreResult result = scorer.Score(*record, true);
    // Up from the node the record stopped at: each parent's split saw it.
    for (int child = result.leaf; child > 0;) {
      const int parent = model.nodes[static_cast<std::size_t>(child)].parent;
      const tree_800::ScoringNode& node = model.nodes[static_cast<std::size_t>(parent)];
      const tree_800::ScoringRule& primary = node.rules[0];
      // Column 0 holds the target, so variable 0 is read from column 1.
      const int column = primary.variable + 1;
      if (column < record->fSize && IsMissing(primary, record->fpData[column])) {
        MissingAtSplit& at = counts[static_cast<std::size_t>(parent)];
        if (at.toChild.empty()) at.toChild.assign(node.children.size(), 0);
        ++at.records;
        for (std::size_t c = 0; c < node.children.size(); ++c) {
          if (node.children[c] == child) ++at.toChild[c];
        }
      }
      // A record that stopped at position 4, under 1, under 0, is checked at 1 and then at 0.
      // Position 0 has no split above it and ends the loop.
      child = parent;
    }
  }
  std::map<int, MissingAtSplit> out;
  for (std::size_t i = 0; i < model.nodes.size(); ++i) {
    if (counts[i].records == 0) continue;
    MissingAtSplit& at = counts[i];
    // Follows the same child order as toChild, so one index serves both lists.
    for (int c : model.nodes[i].children) {
      at.childNumbers.push_back(model.nodes[static_cast<std::size_t>(c)].number);
    }
    out.emplace(model.nodes[i].number, at);
  }
  return out;
}

std::vector<const tree_800::Node*> LeavesStoppedByChildSize(
    const tree_800::Node& root, const nlohmann::ordered_json& settings) {
  // Without this setting the default 0 rules out every leaf, as depths start at 0.
  const int maxDepth = settings.value("max_depth", 0);
  const double minParent = settings.value("min_parent", 0.0);
  const double minParentPct = settings.value("min_parent_pct", 0.0);
  const double minImprovement = settings.value("min_improvement", 0.0);
  const double rootCount = root.GetCount(0);
  std::vector<const tree_800::Node*> leaves;
  for (const auto& entry : PreOrder(root)) {
    const tree_800::Node& node = *entry.first;
    if (node.GetChildCount() > 0 || node.GetSplitCount() == 0) continue;
    // With 200 cases at the root, a node of 8 holds 4 percent, so a min_parent_pct of 5 explains
    // why it was not split.
    if (entry.second >= maxDepth || node.GetCount(0) < minParent ||
        (rootCount > 0 && 100 * node.GetCount(0) / rootCount < minParentPct)) {
      continue;
    }
    std::unique_ptr<tree_800::SplitRule> best(node.GetSplit(0));
    if (!best) continue;
    const double improvement = RuleStatistic(*best, tree_800::ImprovementStatistic);
    // Written as a negation so that a NaN, which RuleStatistic returns for an absent statistic, is
    // left out too.
    if (!(improvement >= minImprovement)) continue;
    leaves.push_back(&node);
  }
  return leaves;
}

std::vector<int> NumbersOfLeaves(const tree_800::Node& root,
                                 const std::vector<const tree_800::Node*>& nodes) {
  const std::set<const tree_800::Node*> wanted(nodes.begin(), nodes.end());
  std::vector<int> numbers;
  for (const auto& entry : PreOrder(root)) {
    if (entry.first->GetChildCount() == 0 && wanted.count(entry.first) > 0) {
      numbers.push_back(entry.first->GetNodeNumber());
    }
  }
  return numbers;
}

}  // namespace cartree_cli
