// Routing host records through a model. The model's rules are flattened into
// contiguous arrays once, so that scoring a record reads a few cache lines
// per node and allocates nothing. The routing decisions are the library's:
// the primary rule, then the surrogates in rank order, then the majority
// child; a value equal to the missing code is missing; an ordered rule sends a
// NaN right (it is not below any cut), and a value in an interval without a
// child of its own right too; a nominal rule treats a value that is no
// category code of its table, or one without a child, as missing.
#include <cmath>
#include <stdexcept>
#include <vector>

#include "cartree/scorer.h"
#include "cartree/tree_algorithm.h"

namespace tree_800 {

class TreeScorer::Tables {
 public:
  struct Rule {
    int column;  // predictor index
    bool nominal;
    double missingCode;
    int missingChild;
    int rightChild;
    int first;  // into cuts/cutChildren (ordered) or categoryChild (nominal)
    int size;
  };
  struct Flat {
    int firstRule;
    int ruleCount;
    int firstChild;  // into children
    int childCount;
    int majorityChild;
    int number;
    double prediction;
    int firstProbability;  // into probabilities, -1 without
  };

  explicit Tables(const TreeModel& m) : model(m) {
    for (const ScoringNode& n : model.nodes) {
      Flat f;
      f.firstRule = static_cast<int>(rules.size());
      f.ruleCount = static_cast<int>(n.rules.size());
      f.firstChild = static_cast<int>(children.size());
      f.childCount = static_cast<int>(n.children.size());
      f.majorityChild = n.majorityChild;
      f.number = n.number;
      f.prediction = n.prediction;
      f.firstProbability = n.probabilities.empty() ? -1 : static_cast<int>(probabilities.size());
      probabilities.insert(probabilities.end(), n.probabilities.begin(), n.probabilities.end());
      children.insert(children.end(), n.children.begin(), n.children.end());
      for (const ScoringRule& r : n.rules) {
        Rule flat;
        flat.column = r.variable;
        flat.nominal = r.nominal;
        flat.missingCode = r.missingCode;
        flat.missingChild = r.missingChild;
        flat.rightChild = r.rightChild;
        if (r.nominal) {
          flat.first = static_cast<int>(categoryChild.size());
          flat.size = static_cast<int>(r.categoryChild.size());
          categoryChild.insert(categoryChild.end(), r.categoryChild.begin(), r.categoryChild.end());
        } else {
          flat.first = static_cast<int>(cuts.size());
          flat.size = static_cast<int>(r.cuts.size());
          cuts.insert(cuts.end(), r.cuts.begin(), r.cuts.end());
          // As OSplitRule::Route: an interval without a child goes right.
          for (int child : r.cutChildren) cutChildren.push_back(child != -1 ? child : r.rightChild);
        }
        rules.push_back(flat);
      }
      nodes.push_back(f);
    }
  }

  // The child position a rule gives the value, or -1.
  int Route(const Rule& rule, double x) const {
    if (x == rule.missingCode) return rule.missingChild;
    if (rule.nominal) {
      // Compared as doubles first: NaN, infinities and codes beyond the
      // table never reach the conversion.
      if (x == std::floor(x) && x >= 0.0 && x < static_cast<double>(rule.size)) {
        const int child =
            categoryChild[static_cast<std::size_t>(rule.first) + static_cast<std::size_t>(x)];
        if (child >= 0) return child;
      }
      return rule.missingChild;
    }
    const double* cut = cuts.data() + rule.first;
    for (int i = 0; i < rule.size; ++i) {
      if (x <= cut[i]) return cutChildren[static_cast<std::size_t>(rule.first + i)];
    }
    return rule.rightChild;
  }

  ScoreResult Score(const double* predictors) const {
    int at = 0;
    bool stopped = false;
    for (;;) {
      const Flat& node = nodes[static_cast<std::size_t>(at)];
      if (node.childCount == 0) break;
      int branch = -1;
      for (int r = 0; r < node.ruleCount && branch < 0; ++r) {
        const Rule& rule = rules[static_cast<std::size_t>(node.firstRule + r)];
        branch = Route(rule, predictors[rule.column]);
      }
      if (branch < 0) branch = node.majorityChild;
      if (branch < 0 || branch >= node.childCount) {
        stopped = true;
        break;
      }
      at = children[static_cast<std::size_t>(node.firstChild + branch)];
    }
    const Flat& leaf = nodes[static_cast<std::size_t>(at)];
    ScoreResult result;
    result.leaf = at;
    result.nodeNumber = leaf.number;
    result.prediction = leaf.prediction;
    if (leaf.firstProbability >= 0) {
      result.probabilities = probabilities.data() + leaf.firstProbability;
      result.classCount = model.classCount;
    }
    result.stoppedEarly = stopped;
    return result;
  }

  TreeModel model;
  std::vector<Flat> nodes;
  std::vector<Rule> rules;
  std::vector<double> cuts;
  std::vector<int> cutChildren;
  std::vector<int> categoryChild;
  std::vector<int> children;
  std::vector<double> probabilities;
};

namespace {

TreeModel Checked(const TreeModel& model) {
  std::string problem = model.Check();
  if (!problem.empty()) throw std::invalid_argument("unsound tree model: " + problem);
  return model;
}

TreeModel SnapshotOf(const TreeAlgorithm& tree) {
  TreeModel model;
  VxTree_800::VxStatus status = TreeModel::FromTree(tree, model);
  if (!status.IsOK()) throw std::invalid_argument("no tree to score with: grow one first");
  return Checked(model);
}

}  // namespace

TreeScorer::TreeScorer(const TreeModel& model)
    : fpTables(std::make_shared<const Tables>(Checked(model))) {}

TreeScorer::TreeScorer(const TreeAlgorithm& tree)
    : fpTables(std::make_shared<const Tables>(SnapshotOf(tree))) {}

TreeScorer::TreeScorer(const TreeScorer& other) = default;

TreeScorer& TreeScorer::operator=(const TreeScorer& other) = default;

TreeScorer::~TreeScorer() = default;

ScoreResult TreeScorer::Score(const double* values, int count, bool hasTarget) const {
  const int offset = hasTarget ? 1 : 0;
  if (values == nullptr || count - offset < fpTables->model.predictorCount) return ScoreResult();
  return fpTables->Score(values + offset);
}

ScoreResult TreeScorer::Score(const VxTree_800::TRecord<double>& record, bool hasTarget) const {
  return Score(record.fpData, record.fSize, hasTarget);
}

const TreeModel& TreeScorer::GetModel() const {
  return fpTables->model;
}

}  // namespace tree_800
