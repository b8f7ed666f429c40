// cartree: grows a CART decision tree from a CSV file and shows it.
#include <CLI/CLI.hpp>
#include <iostream>
#include <string>
#include <vector>

#include "csv_reader.h"
#include "grow_command.h"
#include "grow_settings.h"
#include "labels.h"
#include "memory_share.h"
#include "predict_command.h"

namespace {

// Cuts each item at its commas and joins the parts into one list, in the order given. Empty parts
// are dropped and nothing is trimmed or made unique: "a,,b" gives "a" and "b", while "a, b" gives
// "a" and " b". A name that itself holds a comma cannot be passed this way.
std::vector<std::string> SplitList(const std::vector<std::string>& items) {
  // "--nominal a,b --nominal c" and "--nominal a --nominal b,c" alike.
  std::vector<std::string> out;
  for (const std::string& item : items) {
    // For "a,,b" the start moves 0, 2, 3 and the parts are "a", "" and "b". The loop ends on a
    // missing comma, not on the end of the text, so the last part is taken too.
    std::size_t start = 0;
    for (;;) {
      std::size_t comma = item.find(',', start);
      // The third operand matters: npos asks for the rest of the text, and subtracting `start`
      // from it would only hide that. After a trailing comma `start` equals the item's length,
      // which substr accepts, giving an empty part.
      std::string part = item.substr(start, comma == std::string::npos ? comma : comma - start);
      if (!part.empty()) out.push_back(part);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  return out;
}

// The one-character delimiter in `text`, or an error on standard error and
// false.
bool ReadDelimiter(const std::string& text, char& delimiter) {
  // The length is in bytes: a character that takes several bytes in UTF-8 is refused, and so is a
  // backslash followed by t, which the shell passes as two characters.
  if (text.size() != 1) {
    std::cerr << "cartree: --delimiter must be one character\n";
    return false;
  }
  // The one-byte check above comes first because text[0] is the whole delimiter only then. An
  // empty answer means the character can be used.
  const std::string problem = cartree_cli::DelimiterProblem(text[0]);
  if (!problem.empty()) {
    std::cerr << "cartree: --delimiter: " << problem << "\n";
    return false;
  }
  delimiter = text[0];
  return true;
}

// The decimal mark in `text`, '.' or ',' and, when `given`, not the
// delimiter, or an error on standard error and false. The default point
// goes with a point as delimiter, as it did before the option: such a file
// has no point in its numbers.
bool ReadDecimal(const std::string& text, bool given, char delimiter, char& decimal) {
  if (text != "." && text != ",") {
    std::cerr << "cartree: --decimal must be . or , (got " << cartree_cli::Quote(text) << ")\n";
    return false;
  }
  // With the default comma as delimiter, `--decimal ,` alone ends here; `--decimal , --delimiter
  // ;` passes. Were `given` not tested, `--delimiter .` alone would be refused for a decimal mark
  // nobody typed.
  if (given && text[0] == delimiter) {
    std::cerr << "cartree: --decimal " << text
              << " is also the field delimiter; give another --delimiter (such as ';')\n";
    return false;
  }
  decimal = text[0];
  return true;
}

// Shared by grow and predict, as is the text below, so a change of wording shows in the help of
// both.
const char* const kDecimalHelp =
    "Decimal mark of the numbers read: . (default) or , (with another --delimiter, such as ;); "
    "with , a number holds no point (no thousands separators). Outputs keep the point";

// The byte count follows the constant, but "1 MiB" is plain text: change the two together.
const std::string kMaxFieldHelp =
    "Longest field read, in bytes; a longer one is an error (default " +
    std::to_string(cartree_cli::kDefaultMaxFieldBytes) + ", 1 MiB)";

// " (default X)" with the library's default of `key`.
std::string Default(const nlohmann::ordered_json& defaults, const char* key) {
  // Tested first because operator[] on a const JSON object must not be given a key that is absent.
  if (!defaults.contains(key)) return std::string();
  const auto& v = defaults[key];
  return " (default " + (v.is_string() ? v.get<std::string>() : v.dump()) + ")";
}

}  // namespace

// Declares the options of both subcommands, parses once, then turns the raw texts into the fields
// of one command and runs it. The options write into local variables by reference, so these must
// live until the parse is over, and nothing may be read from them before it.
int main(int argc, char** argv) {
  using cartree_cli::GrowCommand;
  CLI::App app{"cartree: grow CART decision trees from CSV data and score new data with them"};
  // The signal statuses agree with SignalStatus, 128 plus the number: SIGINT 2 gives 130, SIGTERM
  // 15 gives 143, SIGHUP 1 gives 129.
  app.footer(
      "Exit status: 0 success, 1 bad data, a failed growth or a file that cannot be written, 2 "
      "bad options, 128 + the signal when stopped by SIGINT (130), SIGTERM (143) or SIGHUP "
      "(129).");
  // Exactly one subcommand must be given. The end of main relies on this: when it is not predict,
  // it is grow.
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("cartree ") + CARTREE_CLI_VERSION);

  const nlohmann::ordered_json defaults = cartree_cli::DefaultSettings();
  GrowCommand command;
  // These hold the items as typed, commas included; SplitList makes the real lists after the
  // parse.
  std::vector<std::string> nominal, ordinal, continuous, ignore, missing;
  // Kept as text rather than a character so that ReadDelimiter can see and refuse a wrong length.
  // The default passes through the same check.
  std::string delimiter = ",";
  std::string decimal = ".";
  CLI::App* grow = app.add_subcommand("grow", "Grow a tree from a CSV file and write it out");
  grow->add_option("data", command.dataFile, "CSV file; the first row names the columns")
      ->required();
  grow->add_option("--target,-t", command.data.target, "The target column")->required();
  // A list of columns or texts, comma-separated and repeatable.
  const auto addList = [grow](const char* name, std::vector<std::string>& items,
                              const std::string& help) {
    // Without allow_extra_args(false) a vector option takes the arguments after it as well: in
    // `--nominal a data.csv` the file name would become a column. Each use now takes one value,
    // and repeated uses add up.
    return grow->add_option(name, items, help)->allow_extra_args(false)->group("Data");
  };
  addList("--nominal", nominal, "Nominal columns (comma-separated)");
  addList("--ordinal", ordinal, "Ordinal columns (comma-separated)");
  addList("--continuous", continuous,
          "Continuous columns (comma-separated; otherwise a column of numbers is "
          "continuous and one of labels nominal)");
  addList("--ignore", ignore, "Columns left out (comma-separated)");
  grow->add_option("--freq-weight", command.data.frequencyWeight,
                   "Column of frequency weights (whole numbers)")
      ->group("Data");
  grow->add_option("--case-weight", command.data.caseWeight, "Column of case weights")
      ->group("Data");
  addList("--na", missing,
          "Texts that stand for a missing value, besides an empty field "
          "(comma-separated; default NA)");
  grow->add_option("--delimiter", delimiter, "Field delimiter (one character, default ,)")
      ->group("Data");
  grow->add_option("--decimal", decimal, kDecimalHelp)->group("Data");
  grow->add_option("--max-field-bytes", command.data.maxFieldBytes, kMaxFieldHelp)
      ->check(CLI::PositiveNumber)
      ->group("Data");

  // A setting whose help shows the library's default.
  const auto addSetting = [grow, &defaults](const char* name, auto& value, const std::string& help,
                                            const char* key, const char* group) {
    // `defaults` serves the help alone. When the option is not given, `value` keeps what its
    // structure was initialized with, not what is printed here.
    return grow->add_option(name, value, help + Default(defaults, key))->group(group);
  };
  auto& g = command.grow;
  addSetting("--impurity", g.impurity, "gini, twoing or ordered", "impurity", "Tree");
  addSetting("--priors", g.priors, "equal, data or custom:p0,p1,...", "priors", "Tree");
  grow->add_option("--costs", g.costsFile,
                   "K x K CSV of misclassification costs, row = predicted class")
      ->group("Tree");
  grow->add_flag("--adjust-priors-by-costs", g.adjustPriorsByCosts, "Alter the priors by the costs")
      ->group("Tree");
  addSetting("--max-depth", g.maxDepth, "A node with this many ancestors is not split", "max_depth",
             "Tree");
  addSetting("--min-parent", g.minParent, "Fewest cases of a node to split", "min_parent", "Tree");
  addSetting("--min-child", g.minChild,
             "Fewest cases of a child. A node whose best split leaves a child below it stays a "
             "leaf, even when another split would pass (the listing names such leaves); see "
             "--min-child-rule",
             "min_child", "Tree");
  addSetting("--min-child-rule", g.minChildRule,
             "undo: a split leaving a child below --min-child or --min-child-pct is undone and "
             "the node stays a leaf; restrict: such splits are not considered, and the best of "
             "the others is taken",
             "min_child_rule", "Tree");
  addSetting("--min-parent-pct", g.minParentPercent,
             "Fewest cases of a node to split, in % of the root", "min_parent_pct", "Tree");
  addSetting("--min-child-pct", g.minChildPercent,
             "Fewest cases of a child, in % of the root; the same rule as --min-child",
             "min_child_pct", "Tree");
  addSetting("--min-improvement", g.minImprovement, "Smallest improvement of a split",
             "min_improvement", "Tree");
  addSetting("--surrogates", g.surrogates, "Surrogates per split, at most the predictors less one",
             "surrogates", "Tree");
  addSetting("--max-categories", g.maxCategories,
             "Most categories of a nominal predictor in a node for which it is searched there, "
             "or none; one with more is left out there, with a warning",
             "max_categories", "Tree");
  addSetting("--temp-dir", g.tempDir,
             "Directory for the temporary files, refused unless files can be made there",
             "temp_dir", "Storage");
  addSetting("--sort-memory", g.sortMemoryKB, "Memory of the external sort in KB", "sort_memory_kb",
             "Storage");
  addSetting("--merge-width", g.mergeWidth, "Runs merged at once by the sort", "merge_width",
             "Storage");
  addSetting("--threads", g.threads,
             "Threads of the growth and of the parse of the training and test files, 0 for every "
             "core",
             "threads", "Storage");
  // Both figures are computed from the constants so that the help follows them. The percentage is
  // an integer division, so a divisor of 3 would show 33%; the shift by 30 turns bytes into units
  // of 2^30, so 2^33 would show 8G.
  grow->add_option("--memory-budget", g.memoryBudget,
                   "Bytes the tree's data may hold in memory before they go to temporary "
                   "files, with K, M, G or T (512M, 2G); 0 for temporary files only (default: " +
                       std::to_string(100 / cartree_growth::kBudgetShareDivisor) +
                       "% of the memory available when the growth starts, at most " +
                       std::to_string(cartree_growth::kMostDefaultBudget >> 30) + "G)")
      ->group("Storage");

  auto& e = command.evaluation;
  grow->add_option("--validate", e.validate,
                   "test:FILE (a second CSV with the same columns) or cv:V (V folds)")
      ->group("Validation");
  grow->add_option("--seed", e.seed, "Seed of the fold assignment of --validate cv:V")
      ->group("Validation");
  grow->add_flag("--prune", e.prune,
                 "Prune by cost-complexity, choosing by the test sample when there is one")
      ->group("Validation");
  // The pointer is kept so that --min-risk can exclude this option: they are rival rules for
  // choosing the subtree, and giving both is a parse error.
  auto* se = grow->add_option("--se-multiplier", e.seMultiplier,
                              "Choose the smallest subtree within this many standard errors of "
                              "the minimum risk (default 1)")
                 ->group("Validation");
  grow->add_flag("--min-risk", e.minRisk, "Choose the subtree of minimum risk")
      ->excludes(se)
      ->group("Validation");
  grow->add_option("--prune-at-complexity", e.pruneAtComplexity,
                   "Prune to the subtree of least risk + X x leaves (X at least 0; inf for "
                   "the root alone)")
      ->group("Validation");
  grow->add_option("--prune-to-leaves", e.pruneToLeaves,
                   "Prune to the largest subtree of the sequence with at most N leaves")
      ->group("Validation");
  // May stand with no item at all, so an empty list does not mean the option is absent; its count,
  // read after the parse, tells that.
  grow->add_option("--gains", e.gainsItems,
                   "Gains table: [category=LABEL | profits=P0,P1,...] "
                   "[cumulative | percentiles=STEP] [sample=learning|test]")
      ->expected(0, 4)
      ->group("Validation");

  // An unknown format is refused during the parse, before any data are read.
  grow->add_option("--format,-f", command.format, "text (default), json or dot")
      ->check(CLI::IsMember({"text", "json", "dot"}))
      ->group("Output");
  grow->add_option("--output,-o", command.output,
                   "Write to this file instead of standard output; a file is replaced only when "
                   "the command succeeds, a device or pipe written in place")
      ->group("Output");
  grow->add_option("--svg", command.svg, "Also draw the tree into this SVG file (needs Graphviz)")
      ->group("Output");
  grow->add_option("--save", command.save,
                   "Also save the tree as a model file for cartree predict (JSON)")
      ->group("Output");
  auto* progress = grow->add_flag("--progress", command.progress,
                                  "Show progress even when standard error is "
                                  "no terminal")
                       ->group("Output");
  grow->add_flag("--quiet,-q", command.quiet, "Show no progress")
      ->excludes(progress)
      ->group("Output");

  // predict has variables of its own, even for options that grow also has, because both sets are
  // registered whichever subcommand is run.
  cartree_cli::PredictCommand predict;
  std::vector<std::string> keep, predictMissing;
  std::string predictDelimiter = ",";
  std::string predictDecimal = ".";
  CLI::App* score = app.add_subcommand(
      "predict",
      "Score the rows of a CSV file with a model saved by grow --save: one output row per "
      "input row, in order, with the leaf's node number, the prediction and, for "
      "classification, one probability column per class");
  // Positional arguments are filled in the order they are added: the model must stay before the
  // data.
  score->add_option("model", predict.modelFile, "Model file written by grow --save")->required();
  score
      ->add_option("data", predict.dataFile,
                   "CSV file; its columns are found by name (any order, others ignored, the "
                   "target not needed)")
      ->required();
  score->add_option("--output,-o", predict.output,
                    "Write to this file instead of standard output; a file is replaced only when "
                    "the command succeeds, never the data or model file");
  score->add_option("--keep", keep, "Input columns copied into the output (comma-separated)")
      ->allow_extra_args(false);
  score
      ->add_option("--na", predictMissing,
                   "Texts that stand for a missing value, besides an empty field "
                   "(comma-separated; default: those the model was grown with)")
      ->allow_extra_args(false);
  score->add_option("--delimiter", predictDelimiter,
                    "Field delimiter of the data and the output (one character, default ,)");
  score->add_option("--decimal", predictDecimal, kDecimalHelp);
  score->add_option("--max-field-bytes", predict.maxFieldBytes, kMaxFieldHelp)
      ->check(CLI::PositiveNumber);
  score->add_option("--threads", predict.threads,
                    "Threads that parse and score the rows, 0 for every core; any count writes "
                    "the same output (default 0)");
  auto* predictProgress = score->add_flag("--progress", predict.progress,
                                          "Show progress even when standard error is no terminal");
  score->add_flag("--quiet,-q", predict.quiet, "Show no progress")->excludes(predictProgress);

  try {
    // CLI11 throws for --help and --version too, not just for errors, so these requests also end
    // in the handler below.
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // exit() prints the help, the version or the error message and returns the library's code: 0
    // for help and version, otherwise one of its many error numbers. These are folded into the
    // single usage status that the footer promises.
    int status = app.exit(e);
    return status == 0 ? 0 : cartree_cli::kExitUsage;
  }
  if (app.got_subcommand(score)) {
    if (predict.threads < 0) {
      std::cerr << "cartree: --threads must be at least 0\n";
      return cartree_cli::kExitUsage;
    }
    // The delimiter is settled first because ReadDecimal compares the mark with it.
    if (!ReadDelimiter(predictDelimiter, predict.delimiter)) return cartree_cli::kExitUsage;
    if (!ReadDecimal(predictDecimal, score->count("--decimal") > 0, predict.delimiter,
                     predict.decimal)) {
      return cartree_cli::kExitUsage;
    }
    predict.keep = SplitList(keep);
    // The field is assigned only when --na was typed; otherwise it keeps its initial state, which
    // stands for the texts stored with the model. A list made empty on purpose, as by `--na ,`, is
    // thus still an assignment.
    if (score->count("--na") > 0) predict.missingTexts = SplitList(predictMissing);
    return cartree_cli::RunPredict(predict);
  }
  if (!ReadDelimiter(delimiter, command.data.delimiter)) return cartree_cli::kExitUsage;
  // The count tells a typed point from the default one, which the value of `decimal` alone cannot.
  if (!ReadDecimal(decimal, grow->count("--decimal") > 0, command.data.delimiter,
                   command.data.decimal)) {
    return cartree_cli::kExitUsage;
  }
  command.evaluation.gains = grow->count("--gains") > 0;
  command.data.nominal = SplitList(nominal);
  command.data.ordinal = SplitList(ordinal);
  command.data.continuous = SplitList(continuous);
  command.data.ignore = SplitList(ignore);
  // A given list replaces the default texts instead of adding to them: after `--na ?` the text NA
  // is no longer in the list unless it is named too.
  if (grow->count("--na") > 0) command.data.missingTexts = SplitList(missing);
  // The command's result becomes the exit status of the process unchanged, so it has to keep to
  // the statuses listed in the footer.
  return cartree_cli::RunGrow(command);
}
