/*
 * Turns the evaluation options into a checked plan, the plan into library settings and a growth
 * plan, and the grown tree's answers into rows for the writers. PlanEvaluation comes first,
 * because the later steps trust its ranges and exclusions and do not repeat them. ApplyPlan and
 * GrowthPlanOf then split the plan between the library's settings and the growth. After growing,
 * ReadSubtrees and ReadResults copy the outcome into one Evaluation. Bad options surface as
 * OptionError, and library failures while reading results as EvaluationError with the status code.
 * Samples are numbered 0 learning, 1 test and 2 cross-validation throughout.
 */
#include "evaluation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "cartree/gains.h"
#include "cartree/missing.h"
#include "cartree/node.h"
#include "cartree/statistics.h"
#include "cartree/stop_rule.h"
#include "cartree/subtrees.h"
#include "grow_settings.h"
#include "labels.h"
#include "rule_format.h"
#include "tree_report.h"

namespace cartree_cli {

namespace {

using Json = nlohmann::ordered_json;

std::string StatusText(const VxTree_800::VxStatus& status) {
  return "status " + std::to_string(status.GetCode()) + " (" +
         VxTree_800::VxStatus::Describe(status.GetCode()) + ")";
}

// Throws for errors alone; a warning passes through, which lets ReadResults keep the gains table
// and record the warning's code beside it.
void Check(const VxTree_800::VxStatus& status, const std::string& what) {
  if (status.IsError()) {
    throw EvaluationError(what + ": " + StatusText(status), status.GetCode());
  }
}

// Accepts a number without a fraction whose size fits an int, and leaves `value` untouched
// otherwise. Parsing as a double first means that a huge number is refused instead of overflowing.
// NaN fails the floor comparison, since it is unequal to itself, and infinity fails the size test.
bool ParseWhole(const std::string& text, int& value) {
  double number = 0.0;
  if (!ParseNumber(text, number) || number != std::floor(number) ||
      std::fabs(number) > std::numeric_limits<int>::max()) {
    return false;
  }
  value = static_cast<int>(number);
  return true;
}

// The class code of a target label: the same text, else the same number.
int ClassOf(const Column& target, const std::string& label) {
  for (std::size_t c = 0; c < target.labels.size(); ++c) {
    if (target.labels[c] == label) return static_cast<int>(c);
  }
  double value = 0.0;
  if (!ParseNumber(label, value)) return -1;
  // A second pass, so that equal text wins over an equal number met earlier. With the labels 1.0
  // and 1, asking for 1 gives code 1 by its text, while 1.00 matches no text and gives code 0 by
  // its value.
  for (std::size_t c = 0; c < target.labels.size(); ++c) {
    double known = 0.0;
    if (ParseNumber(target.labels[c], known) && known == value) return static_cast<int>(c);
  }
  return -1;
}

std::string Labels(const Column& target) {
  std::string text;
  for (const std::string& label : target.labels) text += (text.empty() ? "" : ", ") + label;
  return text;
}

}  // namespace

// Numbers other than 1 and 2 come out as "learning".
const char* SampleName(int sample) {
  return sample == 2 ? "cross-validation" : sample == 1 ? "test" : "learning";
}

// The order of the entries is the order of display, not that of the library's numbers, and
// ReadResults builds its column list by walking them. The vector is static, so the references
// handed out here and by GainsColumnOf stay valid after the call.
const std::vector<GainsColumn>& GainsColumns() {
  // Columns 8 to 11 repeat cells of 2 to 4 and are left out.
  static const std::vector<GainsColumn> columns = {{6, "percentile", "percentile"},
                                                   {7, "n up to", "percentile_count"},
                                                   {0, "n", "count"},
                                                   {1, "n %", "percent"},
                                                   {2, "class n", "category_count"},
                                                   {3, "gain %", "category_percent"},
                                                   {4, "response", "response"},
                                                   {5, "index %", "index"},
                                                   {12, "expense", "expense"},
                                                   {13, "ROI %", "roi"}};
  return columns;
}

const GainsColumn& GainsColumnOf(int column) {
  for (const GainsColumn& c : GainsColumns()) {
    if (c.column == column) return c;
  }
  // An unlisted number falls back to the first entry, the percentile column, so the returned
  // reference is valid for whatever number is passed.
  return GainsColumns()[0];
}

// Checks run in the order validation, pruning, gains, and the first failure throws. Later checks
// lean on earlier ones: the seed needs the fold count, and sample=test needs the test file. The
// data set is needed for the kind of target and its class labels.
EvaluationPlan PlanEvaluation(const EvaluationOptions& options, const Dataset& data) {
  EvaluationPlan plan;
  const std::string& v = options.validate;
  if (!v.empty()) {
    // The size test sends a bare "test:" with no file name on to the last branch, where it is
    // refused. The two forms exclude each other, so a plan has a test file or folds, not both.
    if (v.rfind("test:", 0) == 0 && v.size() > 5) {
      plan.testFile = v.substr(5);
    } else if (v.rfind("cv:", 0) == 0) {
      if (!ParseWhole(v.substr(3), plan.folds) || plan.folds < 2) {
        throw OptionError("--validate: the number of folds in '" + v +
                          "' must be a whole number of at least 2");
      }
    } else {
      throw OptionError("--validate: '" + v + "' is neither test:FILE nor cv:V");
    }
  }
  if (options.seed) {
    // folds is still 0 unless cv:V was parsed above, so this refuses a seed both with test:FILE
    // and with no validation.
    if (plan.folds == 0) throw OptionError("--seed applies to --validate cv:V only");
    if (*options.seed < 1) throw OptionError("--seed must be a positive whole number");
    plan.seed = options.seed;
  }
  if (!options.prune && (options.seMultiplier || options.minRisk)) {
    throw OptionError(std::string(options.minRisk ? "--min-risk" : "--se-multiplier") +
                      " applies with --prune only");
  }
  plan.prune = options.prune;
  if (options.seMultiplier) {
    // Infinity is refused here, unlike for --prune-at-complexity below, where it has a meaning.
    if (!std::isfinite(*options.seMultiplier) || *options.seMultiplier < 0) {
      throw OptionError("--se-multiplier must be a number of at least 0");
    }
    plan.seMultiplier = options.seMultiplier;
  }
  plan.minRisk = options.minRisk;
  if (options.pruneAtComplexity && options.pruneToLeaves) {
    throw OptionError("--prune-at-complexity and --prune-to-leaves cannot be given together");
  }
  if (options.prune && (options.pruneAtComplexity || options.pruneToLeaves)) {
    throw OptionError(
        std::string(options.pruneAtComplexity ? "--prune-at-complexity" : "--prune-to-leaves") +
        " chooses the subtree itself: it cannot be given with --prune");
  }
  if (options.pruneAtComplexity) {
    // Written as a negated >= so that NaN, for which each comparison is false, is refused too.
    // Infinity passes and stands for the root alone.
    if (!(*options.pruneAtComplexity >= 0)) {
      throw OptionError(
          "--prune-at-complexity must be a number of at least 0 (inf for the root "
          "alone)");
    }
    plan.pruneAtComplexity = options.pruneAtComplexity;
  }
  if (options.pruneToLeaves) {
    if (*options.pruneToLeaves < 1) {
      throw OptionError("--prune-to-leaves must be a whole number of at least 1");
    }
    plan.pruneToLeaves = options.pruneToLeaves;
  }

  plan.gains = options.gains;
  bool kindGiven = false;
  bool sampleGiven = false;
  const Column& target = data.Target();
  // The items are checked even when plan.gains is false, so a malformed one is reported either
  // way. The checks on how they combine wait until after the loop, because the items may come in
  // any order.
  for (const std::string& item : options.gainsItems) {
    if (item.empty()) continue;  // a bare --gains
    std::size_t eq = item.find('=');
    std::string key = item.substr(0, eq);
    std::string value = eq == std::string::npos ? std::string() : item.substr(eq + 1);
    // Tells "cumulative" from "cumulative=": both give an empty value, but the second has an
    // equals sign and ends in the error at the bottom.
    bool hasValue = eq != std::string::npos;
    if (key == "cumulative" && !hasValue) {
      // One flag serves both kinds, so cumulative together with percentiles=STEP is refused just
      // like either one given twice.
      if (kindGiven) throw OptionError("--gains: give cumulative or percentiles=STEP once");
      kindGiven = true;
      plan.gainsKind = GainsKind::Cumulative;
    } else if (key == "percentiles" && hasValue) {
      if (kindGiven) throw OptionError("--gains: give cumulative or percentiles=STEP once");
      kindGiven = true;
      plan.gainsKind = GainsKind::Percentiles;
      if (!ParseWhole(value, plan.percentileStep) || plan.percentileStep < 1 ||
          plan.percentileStep > 100) {
        throw OptionError("--gains: the percentile step '" + value +
                          "' must be a whole number from 1 to 100");
      }
    } else if (key == "sample" && hasValue) {
      if (sampleGiven) throw OptionError("--gains: give sample= once");
      sampleGiven = true;
      if (value == "learning") {
        plan.gainsSample = 0;
      } else if (value == "test") {
        plan.gainsSample = 1;
      } else {
        throw OptionError("--gains: sample '" + value + "' is neither learning nor test");
      }
    } else if (key == "category" && hasValue) {
      if (!data.IsClassification()) {
        throw OptionError("--gains: category= applies to a classification tree only");
      }
      // -1 means that no category has been given yet. ClassOf also returns -1 for an unknown
      // label, which throws just below, so a category that gets past this block is a valid class
      // code.
      if (plan.gainsCategory >= 0) throw OptionError("--gains: give category= once");
      plan.gainsCategory = ClassOf(target, value);
      if (plan.gainsCategory < 0) {
        throw OptionError("--gains: the target '" + target.name + "' has no class '" + value +
                          "'; its classes are: " + Labels(target));
      }
    } else if (key == "profits" && hasValue) {
      if (!data.IsClassification()) {
        throw OptionError("--gains: profits= applies to a classification tree only");
      }
      plan.profits.clear();
      std::size_t start = 0;
      for (;;) {
        std::size_t comma = value.find(',', start);
        // Cuts out the text between two commas; for the last part the length is npos, which takes
        // the rest. For "5,0" the first turn takes one character from 0 and the second everything
        // from 2. The comma is always a separator here, so "1,5" is two profits, 1 and 5. An empty
        // part is passed to ParseNumber, not skipped.
        std::string part =
            Trim(value.substr(start, comma == std::string::npos ? comma : comma - start));
        double profit = 0.0;
        if (!ParseNumber(part, profit)) {
          throw OptionError("--gains: the profit '" + part + "' is no number");
        }
        plan.profits.push_back(profit);
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
      // The profits are matched to classes by position alone, so a list of another length could
      // not be assigned.
      if (plan.profits.size() != target.labels.size()) {
        throw OptionError("--gains: " + std::to_string(plan.profits.size()) +
                          " profits given where the target has " +
                          std::to_string(target.labels.size()) + " classes");
      }
    } else {
      throw OptionError("--gains: '" + item +
                        "' is none of category=LABEL, profits=P0,P1,..., cumulative, "
                        "percentiles=STEP, sample=learning|test");
    }
  }
  if (plan.gains) {
    if (plan.gainsCategory >= 0 && !plan.profits.empty()) {
      throw OptionError("--gains: category= and profits= exclude each other");
    }
    // A regression tree passes with neither, as both items were refused for it in the loop.
    if (data.IsClassification() && plan.gainsCategory < 0 && plan.profits.empty()) {
      throw OptionError(
          "--gains: a classification tree needs category=LABEL (the class whose gains are "
          "shown) or profits=P0,P1,... (one per class, in class-code order)");
    }
    if (plan.gainsSample == 1 && plan.testFile.empty()) {
      throw OptionError("--gains: sample=test needs --validate test:FILE");
    }
  }
  return plan;
}

// Writes the plan into the library's settings and reads values back for the echo, which thus shows
// what the library holds. It throws OptionError when the library offers no such setting or refuses
// a value; by then part of the settings may have been changed.
void ApplyPlan(const EvaluationPlan& plan, tree_800::AlgSettings& settings, Json& echo) {
  tree_800::ValidationSpec* validation = settings.GetValidationSpec();
  if (!plan.testFile.empty()) {
    if (validation == nullptr || !validation->SetMethod(tree_800::TestSample)) {
      throw OptionError("--validate: the library refuses test-sample validation");
    }
    echo["validation"] = "test";
    echo["test_file"] = plan.testFile;
  } else if (plan.folds > 0) {
    // The seed is set only when the user gave one. Otherwise the library's own stays in force, and
    // the echo below still shows it, since it is read back from the settings.
    if (validation == nullptr || !validation->SetMethod(tree_800::CrossValidation) ||
        !validation->SetFoldCount(plan.folds) || (plan.seed && !validation->SetSeed(*plan.seed))) {
      throw OptionError("--validate: the library refuses cross-validation with these values");
    }
    echo["validation"] = "cross-validation";
    echo["folds"] = validation->GetFoldCount();
    echo["seed"] = validation->GetSeed();
  } else {
    echo["validation"] = "none";
  }
  echo["prune"] = plan.prune;
  if (plan.prune) {
    // Pruning settings are reached through CartSettings; for another kind of settings the cast
    // gives null and --prune is refused.
    auto* cart = dynamic_cast<tree_800::CartSettings*>(&settings);
    tree_800::PruningSpec* pruning = cart != nullptr ? cart->GetPruningSpec() : nullptr;
    if (pruning == nullptr) throw OptionError("--prune: the library offers no pruning here");
    // Without the option the library's multiplier is left alone, and the echo reports that value.
    if (plan.seMultiplier) pruning->SetSEMultiplier(*plan.seMultiplier);
    pruning->SetMinimumRisk(plan.minRisk);
    echo["se_multiplier"] = pruning->GetSEMultiplier();
    echo["min_risk"] = pruning->GetMinimumRisk();
  }
  if (plan.pruneAtComplexity) {
    // (JSON has no infinity.)
    const double value = *plan.pruneAtComplexity;
    // The complexity and the leaf limit are only echoed here. They reach the growth through
    // GrowthPlanOf, not through the settings.
    echo["prune_at_complexity"] =
        std::isfinite(value) ? nlohmann::ordered_json(value) : nlohmann::ordered_json("inf");
  }
  if (plan.pruneToLeaves) echo["prune_to_leaves"] = *plan.pruneToLeaves;
}

// Only whether to validate is passed on, not the file name or the number of folds; the fold count
// and the seed went into the settings in ApplyPlan.
cartree_growth::GrowthPlan GrowthPlanOf(const EvaluationPlan& plan) {
  cartree_growth::GrowthPlan growth;
  growth.testSample = !plan.testFile.empty();
  growth.crossValidate = plan.folds > 0;
  growth.prune = plan.prune;
  growth.pruneAtComplexity = plan.pruneAtComplexity;
  growth.pruneToLeaves = plan.pruneToLeaves;
  return growth;
}

namespace {

// Spreads the arrays indexed by sample number over named fields. ToStep is the exact reverse, and
// the two must be changed together, or MergeTiedSteps would lose or swap values on its round trip.
SubtreeRow FromStep(const cartree_growth::SubtreeStep& step) {
  SubtreeRow row;
  row.complexity = step.complexity;
  row.leaves = step.leaves;
  row.learning = step.risk[0];
  row.learningSe = step.riskSE[0];
  row.test = step.risk[1];
  row.testSe = step.riskSE[1];
  row.cv = step.risk[2];
  row.cvSe = step.riskSE[2];
  return row;
}

cartree_growth::SubtreeStep ToStep(const SubtreeRow& row) {
  cartree_growth::SubtreeStep step;
  step.complexity = row.complexity;
  step.leaves = row.leaves;
  // The order in these two arrays is the sample numbering: learning, test, cross-validation.
  const double risks[3] = {row.learning, row.test, row.cv};
  const double errors[3] = {row.learningSe, row.testSe, row.cvSe};
  for (int sample = 0; sample < 3; ++sample) {
    step.risk[sample] = risks[sample];
    step.riskSE[sample] = errors[sample];
  }
  return step;
}

}  // namespace

void ReadSubtrees(const cartree_growth::GrowthResult& grown, Evaluation& out) {
  // The status is checked before `out` is touched, so a failed read leaves the Evaluation as it
  // was.
  Check(grown.subtreesStatus, "the tree's subtrees could not be read");
  const cartree_growth::SubtreeSteps& steps = grown.subtrees;
  SubtreeSequence& s = out.subtrees;
  s.hasTest = steps.hasRisk[tree_800::SubtreeTable::kTestSample];
  s.hasCv = steps.hasRisk[tree_800::SubtreeTable::kCrossValidation];
  s.chosen = steps.chosen;
  s.chosenBy = SampleName(steps.chosenBy);
  s.rows.clear();
  for (const cartree_growth::SubtreeStep& step : steps.rows) s.rows.push_back(FromStep(step));
}

void MergeTiedSteps(SubtreeSequence& s) {
  cartree_growth::SubtreeSteps steps;
  // The chosen subtree travels with the rows and is read back afterwards, because merging rows can
  // shift its place. The other members of `s` are not changed.
  steps.chosen = s.chosen;
  for (const SubtreeRow& row : s.rows) steps.rows.push_back(ToStep(row));
  cartree_growth::MergeTiedSteps(steps);
  s.rows.clear();
  for (const cartree_growth::SubtreeStep& step : steps.rows) s.rows.push_back(FromStep(step));
  s.chosen = steps.chosen;
}

void ReadResults(const tree_800::TreeAlgorithm& tree, const EvaluationPlan& plan,
                 const cartree_growth::GrowthResult& grown, Evaluation& out) {
  // The learning sample is read in each case, the others only when the plan asked for them, so a
  // status for a sample that was not planned cannot cause an error.
  std::vector<int> samples = {0};
  if (!plan.testFile.empty()) samples.push_back(1);
  if (plan.folds > 0) samples.push_back(2);
  for (int sample : samples) {
    const tree_800::TreeStatistics& statistics = grown.statistics[sample];
    Check(grown.statisticsStatus[sample], "the tree's statistics could not be read");
    // A sample without statistics is passed over without an error and gets no risk row, so readers
    // should go by a row's sample name, not by its index.
    if (!statistics.HasStatistics()) continue;
    RiskRow row;
    row.sample = sample == 0 ? "learning" : sample == 1 ? "test" : "cross-validation";
    row.risk = statistics.GetRisk();
    row.se = statistics.GetRiskSE();
    out.risks.push_back(row);
    const int k = statistics.GetCategoryCount();
    // Cross-validation gets a risk row but no table, and so does a regression tree, which has no
    // classes to count.
    if (sample == 2 || !statistics.IsClassification() || k <= 0) continue;
    MisclassificationTable table;
    table.sample = row.sample;
    table.cells.assign(static_cast<std::size_t>(k),
                       std::vector<double>(static_cast<std::size_t>(k)));
    for (int p = 0; p < k; ++p) {
      for (int a = 0; a < k; ++a) {
        table.cells[static_cast<std::size_t>(p)][static_cast<std::size_t>(a)] =
            statistics.GetCell(p, a);
      }
    }
    out.tables.push_back(table);
  }

  if (!plan.gains) return;
  tree_800::GainsSpec spec;
  spec.SetTargetCategory(plan.gainsCategory);
  // The category's own profit is 1 and the others' 0: the target mode.
  if (plan.gainsCategory >= 0) spec.SetProfit(plan.gainsCategory, 1.0);
  // The loop runs only in profits mode: PlanEvaluation refuses profits together with a category,
  // so it cannot overwrite the 1.0 set above.
  for (std::size_t i = 0; i < plan.profits.size(); ++i) {
    spec.SetProfit(static_cast<int>(i), plan.profits[i]);
  }
  if (plan.gainsKind == GainsKind::Cumulative) spec.SetCumulative(true);
  if (plan.gainsKind == GainsKind::Percentiles) {
    spec.SetPercentiles(true);
    spec.SetPercentileStep(plan.percentileStep);
  }
  spec.SetSample(plan.gainsSample);
  tree_800::Gains gains;
  VxTree_800::VxStatus status = tree.ComputeGains(spec, gains);
  Check(status, "the gains table could not be made");
  GainsTable& table = out.gains;
  table.kind = plan.gainsKind;
  table.sample = plan.gainsSample;
  table.category = plan.gainsCategory;
  table.percentileStep = plan.percentileStep;
  // An error has already thrown, so what is left is a warning or success, and 0 stands for no
  // warning.
  table.warningCode = status.IsWarning() ? status.GetCode() : 0;
  for (const GainsColumn& c : GainsColumns()) {
    // Columns the library did not fill are dropped here once for the whole table. Each row's
    // values are then read in this same order, so values[i] belongs to columns[i].
    if (gains.IsColumnPresent(c.column)) table.columns.push_back(c.column);
  }
  for (int r = 0; r < gains.GetRowCount(); ++r) {
    GainsRow row;
    for (int i = 0; i < gains.GetNodeCount(r); ++i) {
      if (const tree_800::Node* node = gains.GetNode(r, i))
        row.nodes.push_back(node->GetNodeNumber());
    }
    // A cumulative row stands for its leaf and every leaf above it.
    if (plan.gainsKind == GainsKind::Cumulative && !table.rows.empty()) {
      // Copying the row before is enough, because it already holds the leaves above it. Rows for
      // leaves 5, 3 and 7 become {5}, {5, 3} and {5, 3, 7}.
      row.nodes.insert(row.nodes.begin(), table.rows.back().nodes.begin(),
                       table.rows.back().nodes.end());
    }
    for (int column : table.columns) row.values.push_back(gains.GetValue(r, column));
    table.rows.push_back(row);
  }
  // Set last, so that a gains table that failed on the way is not taken for a finished one.
  out.hasGains = true;
}

}  // namespace cartree_cli
