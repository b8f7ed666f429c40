// Validation, pruning, statistics and gains of the grow command: the options,
// their checks against the data, the settings they make, and what the tree
// answers, ready for the writers.
#ifndef CARTREE_TOOLS_EVALUATION_H
#define CARTREE_TOOLS_EVALUATION_H

#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cartree/alg_settings.h"
#include "cartree/status.h"
#include "cartree/tree_algorithm.h"
#include "dataset.h"
#include "growth_sequence.h"

namespace cartree_cli {

// As given on the command line.
struct EvaluationOptions {
  std::string validate;  // empty, "test:FILE" or "cv:V"
  std::optional<int> seed;
  bool prune = false;
  std::optional<double> seMultiplier;
  bool minRisk = false;
  std::optional<double> pruneAtComplexity;
  std::optional<int> pruneToLeaves;
  bool gains = false;
  std::vector<std::string> gainsItems;  // category=LABEL, cumulative, percentiles=STEP, ...
};

enum class GainsKind { Nodes, Cumulative, Percentiles };

// The options checked against the data.
struct EvaluationPlan {
  std::string testFile;  // set for test-sample validation
  int folds = 0;         // set for cross-validation
  std::optional<int> seed;
  bool prune = false;
  std::optional<double> seMultiplier;
  bool minRisk = false;
  // Pruning where the user points, in place of --prune's rule.
  std::optional<double> pruneAtComplexity;
  std::optional<int> pruneToLeaves;
  bool gains = false;
  GainsKind gainsKind = GainsKind::Nodes;
  int percentileStep = 10;
  int gainsCategory = -1;       // class code, -1 for none
  std::vector<double> profits;  // per class code, when given
  int gainsSample = 0;          // 0 learning, 1 test
};

// Throws OptionError naming the option.
EvaluationPlan PlanEvaluation(const EvaluationOptions& options, const Dataset& data);

// Sets the validation method and the pruning settings and adds them to the echo
// of the settings.
void ApplyPlan(const EvaluationPlan& plan, tree_800::AlgSettings& settings,
               nlohmann::ordered_json& echo);

struct RiskRow {
  std::string sample;  // "learning", "test", "cross-validation"
  double risk = 0.0;   // the system-missing value when the library has none
  double se = 0.0;
};

struct MisclassificationTable {
  std::string sample;
  std::vector<std::vector<double>> cells;  // row = predicted class, column = actual
};

struct GainsRow {
  std::vector<int> nodes;      // leaf numbers
  std::vector<double> values;  // by GainsTable::columns
};

struct GainsTable {
  GainsKind kind = GainsKind::Nodes;
  int sample = 0;
  int category = -1;
  int percentileStep = 10;
  std::vector<int> columns;  // library column numbers shown, in order
  std::vector<GainsRow> rows;
  int warningCode = 0;
};

struct TestSampleReport {
  std::string file;
  std::size_t rowsRead = 0;
  std::size_t recordsUsed = 0;
  std::size_t skippedMissingTarget = 0;
  std::size_t skippedWeight = 0;
  std::vector<std::pair<std::string, std::size_t>> unknownLabels;
};

// One subtree of the cost-complexity sequence; the system-missing value
// where a sample has no risk.
struct SubtreeRow {
  double complexity = 0.0;
  int leaves = 0;
  double learning = 0.0;
  double learningSe = 0.0;
  double test = 0.0;
  double testSe = 0.0;
  double cv = 0.0;
  double cvSe = 0.0;
};

struct SubtreeSequence {
  bool hasTest = false;
  bool hasCv = false;
  int chosen = -1;
  std::string chosenBy;  // "learning", "test", "cross-validation"
  std::vector<SubtreeRow> rows;
};

struct Evaluation {
  std::string validation = "none";  // "none", "test", "cross-validation"
  int folds = 0;
  int seed = 0;
  bool hasTest = false;
  TestSampleReport test;
  bool pruned = false;
  // Pruned where the user pointed: "pruned at complexity X" or "pruned to
  // at most N leaves"; empty when pruned by the rule or not at all.
  std::string prunedWhere;
  int nodesBeforePruning = 0;
  int leavesBeforePruning = 0;
  std::vector<RiskRow> risks;
  std::vector<MisclassificationTable> tables;
  SubtreeSequence subtrees;
  bool hasGains = false;
  GainsTable gains;
};

// An error of the library while validating, pruning or reading results.
class EvaluationError : public std::runtime_error {
 public:
  EvaluationError(const std::string& message, int code)
      : std::runtime_error(message), fCode(code) {}
  int Code() const { return fCode; }

 private:
  int fCode;
};

// What the growth sequence plans for these options.
cartree_growth::GrowthPlan GrowthPlanOf(const EvaluationPlan& plan);
// The grown tree's cost-complexity sequence, before any pruning, with the
// subtree the pruning rule chooses, its tied steps merged. Throws
// EvaluationError when the library could not read it.
void ReadSubtrees(const cartree_growth::GrowthResult& grown, Evaluation& out);
// The shared merge of tied steps (cartree_growth::MergeTiedSteps) on the
// command's rows.
void MergeTiedSteps(SubtreeSequence& s);
// After the renumbering: the risks and the tables of the samples the plan
// asks for, from the growth's statistics, and the gains, from the tree.
// Throws EvaluationError.
void ReadResults(const tree_800::TreeAlgorithm& tree, const EvaluationPlan& plan,
                 const cartree_growth::GrowthResult& grown, Evaluation& out);

// "learning", "test" or "cross-validation" for the library's sample 0, 1, 2.
const char* SampleName(int sample);

// The gains columns shown, in order, with their headings and JSON names.
struct GainsColumn {
  int column;  // the library's column number
  const char* heading;
  const char* key;
};
const std::vector<GainsColumn>& GainsColumns();
const GainsColumn& GainsColumnOf(int column);

}  // namespace cartree_cli

#endif
