/*
 * Turns the grow options and the columns of a data set into the library's algorithm and
 * environment settings, refusing a value that does not fit with an OptionError that names the
 * option. BuildGrowSettings drives the work: it describes target and predictors in a CoreSettings,
 * has the factory make matching algorithm settings, and applies the options on top. ReadCosts,
 * ParseMemoryBudget, SortMemoryForThreads and SetCategorySearch do the parts that need parsing or
 * arithmetic. Echo runs last, because it reads the values back from the library's objects;
 * DefaultSettings feeds it from an invented set of variables, so both reports come from one
 * routine.
 */
#include "grow_settings.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

#include "cartree/category_search.h"
#include "cartree/core_settings.h"
#include "cartree/factory.h"
#include "cartree/min_child_rule.h"
#include "cartree/priors.h"
#include "cartree/stop_rule.h"
#include "cartree/variable_settings.h"
#include "csv_reader.h"
#include "labels.h"
#include "memory_share.h"

namespace cartree_cli {

namespace {

using Json = nlohmann::ordered_json;

// Finds the code of a class from its label, or -1 when none matches. Exact text is tried over the
// whole list first, so with the classes "1.0" and "1" the label "1" gives 1; matching by value in
// the same pass would have stopped at 0.
int ClassIndex(const std::string& label, const std::vector<std::string>& classes) {
  for (std::size_t i = 0; i < classes.size(); ++i) {
    if (classes[i] == label) return static_cast<int>(i);
  }
  // Numeric labels match by value ("1" names the class "1.0").
  double a = 0.0;
  if (ParseNumber(label, a)) {
    for (std::size_t i = 0; i < classes.size(); ++i) {
      double b = 0.0;
      if (ParseNumber(classes[i], b) && a == b) return static_cast<int>(i);
    }
  }
  return -1;
}

const char* PriorsName(int type) {
  switch (type) {
    case tree_800::EqualPriors:
      return "equal";
    case tree_800::DataPriors:
      return "data";
    default:
      return "custom";
  }
}

const char* ImpurityName(int measure) {
  switch (measure) {
    case tree_800::TwoingImpurity:
      return "twoing";
    case tree_800::OrderedTwoingImpurity:
      return "ordered";
    default:
      return "gini";
  }
}

// Reads the settings back from the library instead of repeating the options, so a value left at
// its default shows too. `costs` and `tempDir` are texts from the caller and are copied as given.
// The JSON type keeps insertion order, so the order of these statements is the order of the keys
// in the output.
Json Echo(const tree_800::AlgSettings& settings, const VxTree_800::EnvironmentSettings& env,
          const std::string& costs, const std::string& tempDir) {
  // Either cast gives null when the settings are not of that kind. The keys that depend on it are
  // then left out, so a reader of the JSON must expect them to be missing.
  const auto* cart = dynamic_cast<const tree_800::CartSettings*>(&settings);
  const auto* cls = dynamic_cast<const tree_800::CCartSettings*>(&settings);
  const tree_800::StopRule* stop = settings.GetStopRule();
  Json echo = Json::object();
  if (cls != nullptr) {
    echo["impurity"] = ImpurityName(cls->GetImpurityMeasure());
    const tree_800::Priors* priors = cls->GetPriors();
    echo["priors"] = PriorsName(priors->GetType());
    if (priors->GetType() == tree_800::CustomPriors) {
      Json values = Json::array();
      for (int j = 0; j < priors->GetCount(); ++j) values.push_back(priors->GetPrior(j));
      echo["prior_values"] = values;
    }
    echo["adjust_priors_by_costs"] = priors->GetAdjustByCost();
    echo["costs"] = costs;
  }
  echo["max_depth"] = stop->GetMaxDepth();
  echo["min_parent"] = stop->GetMinParentCases();
  echo["min_child"] = stop->GetMinChildCases();
  echo["min_parent_pct"] = stop->GetMinParentPercent();
  echo["min_child_pct"] = stop->GetMinChildPercent();
  // Settings without a rule object are reported as undo.
  const tree_800::MinChildRule* minChild = tree_800::GetMinChildRule(settings);
  echo["min_child_rule"] =
      minChild != nullptr && minChild->GetMode() == tree_800::RestrictSmallChild ? "restrict"
                                                                                 : "undo";
  echo["min_improvement"] = stop->GetMinImpurityChange();
  if (cart != nullptr) echo["surrogates"] = cart->GetMaxSurrogates();
  echo["max_competitors"] = settings.GetMaxCompetitors();
  const tree_800::CategorySearch* search = tree_800::GetCategorySearch(settings);
  // GetMaxCategories counts only when the exact search is not in use; under the exact search the
  // limit sits in the CategorySearch object, and no limit is written as the text "none". The key
  // can therefore hold a number or a string.
  if (search == nullptr || search->GetMethod() != tree_800::ExactCategorySearch) {
    echo["max_categories"] = settings.GetMaxCategories();
  } else if (search->GetCategoryLimit() == tree_800::NoCategoryLimit) {
    echo["max_categories"] = "none";
  } else {
    echo["max_categories"] = search->GetCategoryLimit();
  }
  echo["temp_dir"] = tempDir;
  // The library gives the size in bytes, while this key counts in KB: 32768000 becomes 32000.
  echo["sort_memory_kb"] = env.GetSortMemory() / 1024;
  echo["merge_width"] = env.GetMergeWidth();
  echo["threads"] = env.GetThreadCount();
  echo["memory_budget"] = env.GetMemoryBudget();
  return echo;
}

// The command searches nominal predictors by the library's exact search,
// with no limit on their categories unless `limit` (--max-categories) sets
// one.
void SetCategorySearch(tree_800::AlgSettings& settings, const std::optional<std::string>& limit) {
  tree_800::CategorySearch* search = tree_800::GetCategorySearch(settings);
  if (search == nullptr) return;
  int most = tree_800::NoCategoryLimit;
  if (limit && *limit != "none") {
    double v = 0.0;
    // The range is tested in the positive and then negated, so a NaN is refused too. The upper
    // bound is the largest int, which keeps the cast below well defined; floor turns away
    // fractions such as 2.5.
    if (!ParseNumber(*limit, v) || !(v >= 2 && v <= 2147483647.0) || v != std::floor(v)) {
      throw OptionError("--max-categories: '" + *limit +
                        "' is neither a whole number of at least 2 nor none");
    }
    most = static_cast<int>(v);
  }
  search->SetMethod(tree_800::ExactCategorySearch);
  search->SetCategoryLimit(most);
}

}  // namespace

// A count of 0 or less means one sort per hardware thread; hardware_concurrency may return 0 when
// it does not know, so max keeps the divisor at 1 or more. Of the 131072 KB, 8 threads get 16384
// each; 2 would get 65536 and are held to 32000; 64 would get 2048 and are raised to 4000. From 33
// threads on, that floor takes the total over the budget.
int SortMemoryForThreads(int threads) {
  const unsigned hardware = std::thread::hardware_concurrency();
  const int sorts = threads > 0 ? threads : std::max(1, static_cast<int>(hardware));
  return std::clamp(kSortMemoryBudgetKB / sorts, kLeastSortMemoryKB, kMostSortMemoryKB);
}

// Splits the text into leading digits and a unit, looks up the unit's power of two and shifts by
// it: "512M" gives 512 and a shift of 20, hence 536870912. Blanks are not skipped, so "2 G" fails
// on the unit " G".
std::int64_t ParseMemoryBudget(const std::string& text) {
  const auto refuse = [&text](const std::string& why) {
    return OptionError("--memory-budget: " + Quote(text) + " " + why +
                       "; give a whole number of bytes, optionally with K, M, G or T (512M, "
                       "2G), or 0 for temporary files only");
  };
  std::size_t end = 0;
  while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])) != 0) ++end;
  if (end == 0) throw refuse(text.empty() || text[0] != '-' ? "is no size" : "is negative");
  std::string unit = text.substr(end);
  for (char& c : unit) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static const std::pair<const char*, int> kUnits[] = {{"", 0},   {"B", 0},  {"K", 10},
                                                       {"M", 20}, {"G", 30}, {"T", 40}};
  int shift = -1;
  for (const auto& u : kUnits) {
    const std::string name = u.first;
    // A unit letter also matches with B or IB behind it, so after the upper-casing "k", "KB" and
    // "KiB" all give 10. The empty unit and B are kept out of this, otherwise "IB" or "BB" would
    // pass as bytes.
    if (unit == name ||
        (!name.empty() && name != "B" && (unit == name + "B" || unit == name + "IB"))) {
      shift = u.second;
    }
  }
  // The unit is not empty here, since an empty one matches the first table entry, so unit[0]
  // exists. "1.5G" arrives with the unit ".5G" and is told that it is no whole number.
  if (shift < 0) {
    throw refuse(unit[0] == '.' || unit[0] == ',' ? "is no whole number" : "has an unknown unit");
  }
  constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
  std::int64_t value = 0;
  for (std::size_t i = 0; i < end; ++i) {
    const int digit = text[i] - '0';
    // Tested before the multiplication, because signed overflow is undefined: value * 10 + digit
    // fits exactly when value is at most (kMost - digit) / 10.
    if (value > (kMost - digit) / 10) throw refuse("is too large");
    value = value * 10 + digit;
  }
  // The same test for the shift. With T the limit is 8388607, so 8388607T passes, while 8388608T
  // would be 2 to the 63rd and is refused.
  if (value > (kMost >> shift)) throw refuse("is too large");
  return value << shift;
}

// Describes an invented problem, a nominal target with two classes and 100 predictors, because the
// factory makes settings only from a description of variables. Sort memory, merge width and
// category search are then set the way the command sets them, so those values are the command's
// defaults. The result is an empty object if the factory makes no settings.
nlohmann::ordered_json DefaultSettings() {
  // Enough predictors that no limit is clamped by their number.
  std::unique_ptr<tree_800::CoreSettings> core(cart_800::AlgorithmFactory::CreateCoreSettings());
  core->GetTarget()->SetMeasurementLevel(tree_800::Nominal);
  core->GetTarget()->SetCategoryCount(2);
  for (int i = 0; i < 100; ++i) core->AddPredictor();
  std::unique_ptr<tree_800::AlgSettings> settings(
      cart_800::AlgorithmFactory::CreateAlgSettings(*core));
  VxTree_800::EnvironmentSettings env;
  env.SetSortMemoryKB(SortMemoryForThreads(env.GetThreadCount()));
  env.SetMergeWidth(kCommandMergeWidth);
  if (!settings) return Json::object();
  SetCategorySearch(*settings, std::nullopt);
  return Echo(*settings, env, "unit", "$TMPDIR, else " P_tmpdir);
}

// Reads all records first, then works out the layout, then fills the matrix; each record's line
// number is kept beside it so that later errors can still name the line. The result is indexed
// [predicted][actual] by class code whatever order the file uses. For the classes a and b, the
// rows ",b,a", "a,5,0" and "b,0,2" give costs[0][1] = 5 and costs[1][0] = 2.
std::vector<std::vector<double>> ReadCosts(std::istream& in, const std::string& name,
                                           const std::vector<std::string>& classes,
                                           std::size_t maxFieldBytes) {
  const std::size_t k = classes.size();
  CsvReader reader(in, ',', maxFieldBytes);
  std::vector<std::vector<std::string>> rows;
  std::vector<long> lines;
  std::vector<std::string> fields;
  try {
    while (reader.ReadRecord(fields)) {
      for (std::string& f : fields) f = Trim(f);
      rows.push_back(fields);
      lines.push_back(reader.RecordLine());
    }
  } catch (const InputError& e) {
    throw OptionError("--costs: " + Where(name, e.Line(), e.Column()) + ": " + e.what());
  }
  if (rows.empty()) throw OptionError("--costs: " + name + ": the file is empty");

  // A header row holds at least one text that is not a number.
  bool labelled = false;
  // An empty cell does not count as text, so a blank corner alone makes no header. With the
  // classes 1 and 2 the row "1,2" is read as costs, while "class,1,2" is a header because of its
  // corner text.
  for (const std::string& f : rows[0]) {
    double v = 0.0;
    if (!f.empty() && !ParseNumber(f, v)) labelled = true;
  }
  std::vector<int> columnClass(k);
  std::size_t first = 0;
  std::size_t offset = 0;
  if (labelled) {
    first = 1;
    // One field more than there are classes means that the first column holds row labels. Its
    // header cell is skipped without a check, and the costs of each row start one field later.
    offset = rows[0].size() == k + 1 ? 1 : 0;
    if (rows[0].size() != k + offset) {
      throw OptionError("--costs: " + Where(name, lines[0], 0) + ": the header names " +
                        std::to_string(rows[0].size()) + " classes where the target has " +
                        std::to_string(k));
    }
    std::vector<int> seen(k, 0);
    for (std::size_t c = 0; c < k; ++c) {
      int j = ClassIndex(rows[0][c + offset], classes);
      // Refusing unknown and repeated names makes columnClass a permutation of the class codes,
      // since k columns then carry k different codes. Without that, a class could silently keep
      // the zeros the matrix starts with.
      if (j < 0 || seen[static_cast<std::size_t>(j)] != 0) {
        throw OptionError("--costs: " + Where(name, lines[0], static_cast<int>(c + offset + 1)) +
                          ": " + Quote(rows[0][c + offset]) +
                          " is not a class of the target, or is named twice");
      }
      seen[static_cast<std::size_t>(j)] = 1;
      columnClass[c] = j;
    }
  } else {
    for (std::size_t c = 0; c < k; ++c) columnClass[c] = static_cast<int>(c);
  }
  // `first` leaves the header out of the count. An exact count, together with the check for
  // repeated labels below, gives each class one row.
  if (rows.size() - first != k) {
    throw OptionError("--costs: " + name + ": " + std::to_string(rows.size() - first) +
                      " rows of costs where the target has " + std::to_string(k) + " classes");
  }
  std::vector<std::vector<double>> costs(k, std::vector<double>(k, 0.0));
  std::vector<int> rowSeen(k, 0);
  for (std::size_t r = first; r < rows.size(); ++r) {
    const std::vector<std::string>& row = rows[r];
    if (row.size() != k + offset) {
      throw OptionError("--costs: " + Where(name, lines[r], 0) + ": the row has " +
                        std::to_string(row.size()) + " fields where " + std::to_string(k + offset) +
                        " are needed");
    }
    // Without row labels the position decides: the first row of costs belongs to class code 0,
    // even when the header lists the columns in another order.
    int predicted = static_cast<int>(r - first);
    if (offset == 1) {
      predicted = ClassIndex(row[0], classes);
      if (predicted < 0 || rowSeen[static_cast<std::size_t>(predicted)] != 0) {
        throw OptionError("--costs: " + Where(name, lines[r], 1) + ": " + Quote(row[0]) +
                          " is not a class of the target, or is named twice");
      }
    }
    rowSeen[static_cast<std::size_t>(predicted)] = 1;
    for (std::size_t c = 0; c < k; ++c) {
      double v = 0.0;
      int field = static_cast<int>(c + offset + 1);
      if (!ParseNumber(row[c + offset], v) || v < 0) {
        throw OptionError("--costs: " + Where(name, lines[r], field) + ": " +
                          Quote(row[c + offset]) + " is not a cost (a number of at least 0)");
      }
      int actual = columnClass[c];
      // The diagonal is found by class code and not by position, so the test also holds for a file
      // that lists its classes in another order.
      if (actual == predicted && v != 0) {
        throw OptionError("--costs: " + Where(name, lines[r], field) +
                          ": the cost of a right prediction must be 0");
      }
      costs[static_cast<std::size_t>(predicted)][static_cast<std::size_t>(actual)] = v;
    }
  }
  return costs;
}

// The order matters: the variables go into `core` before the factory is called, because it makes
// the settings from them; the options follow, and the echo comes last. An error leaves by
// exception, so the caller never receives settings with only some of the options applied.
GrowSettings BuildGrowSettings(const Dataset& data, const GrowOptions& options) {
  std::unique_ptr<tree_800::CoreSettings> core(cart_800::AlgorithmFactory::CreateCoreSettings());
  tree_800::VariableSettings* target = core->GetTarget();
  // The cast passes the number on unchanged, so the values of Level must agree with the library's
  // measurement levels.
  target->SetMeasurementLevel(static_cast<int>(data.Target().level));
  if (data.IsClassification()) {
    target->SetCategoryCount(static_cast<int>(data.Target().labels.size()));
  }
  for (const Column& column : data.Predictors()) {
    tree_800::VariableSettings* predictor = core->AddPredictor();
    predictor->SetMeasurementLevel(static_cast<int>(column.level));
    if (column.coded) predictor->SetCategoryCount(static_cast<int>(column.labels.size()));
  }
  core->SetHasFrequencyWeight(data.HasFrequencyWeight());
  core->SetHasCaseWeight(data.HasCaseWeight());

  GrowSettings built;
  built.algorithm.reset(cart_800::AlgorithmFactory::CreateAlgSettings(*core));
  if (!built.algorithm) throw OptionError("the library made no settings for these variables");
  tree_800::AlgSettings& settings = *built.algorithm;
  auto* cart = dynamic_cast<tree_800::CartSettings*>(&settings);
  auto* cls = dynamic_cast<tree_800::CCartSettings*>(&settings);

  // The kind of settings the factory made decides whether these options mean anything. They are
  // refused here because the block below is skipped for other trees, and they would otherwise be
  // ignored without a word.
  auto classificationOnly = [&](bool given, const char* option) {
    if (given && cls == nullptr) {
      throw OptionError(
          std::string(option) + " applies to a classification tree only; the target '" +
          data.Target().name + "' is continuous (name it with --nominal to classify)");
    }
  };
  classificationOnly(!options.impurity.empty(), "--impurity");
  classificationOnly(!options.priors.empty(), "--priors");
  classificationOnly(!options.costsFile.empty(), "--costs");
  classificationOnly(options.adjustPriorsByCosts, "--adjust-priors-by-costs");

  if (cls != nullptr) {
    const std::vector<std::string>& classes = data.Target().labels;
    if (!options.impurity.empty()) {
      if (options.impurity == "gini") {
        cls->SetImpurityMeasure(tree_800::GiniImpurity);
      } else if (options.impurity == "twoing") {
        cls->SetImpurityMeasure(tree_800::TwoingImpurity);
      } else if (options.impurity == "ordered") {
        if (data.Target().level != Level::Ordinal) {
          throw OptionError("--impurity ordered needs an ordinal target (name it with --ordinal)");
        }
        cls->SetImpurityMeasure(tree_800::OrderedTwoingImpurity);
      } else {
        throw OptionError("--impurity: '" + options.impurity +
                          "' is none of gini, twoing, ordered");
      }
    }
    tree_800::Priors* priors = cls->GetPriors();
    if (!options.priors.empty()) {
      const std::string& p = options.priors;
      if (p == "equal") {
        priors->SetType(tree_800::EqualPriors);
      } else if (p == "data") {
        priors->SetType(tree_800::DataPriors);
      } else if (p.rfind("custom:", 0) == 0) {
        // substr(7) drops "custom:". For two classes "custom:1,3" sets prior 0 to 1 and prior 1 to
        // 3: values go to the classes in code order and are passed on without scaling them to a
        // sum of 1. An empty list yields no values and fails on the count.
        std::vector<double> values;
        std::stringstream list(p.substr(7));
        std::string item;
        while (std::getline(list, item, ',')) {
          double v = 0.0;
          if (!ParseNumber(item, v) || v < 0) {
            throw OptionError("--priors: '" + item + "' is not a prior (a number of at least 0)");
          }
          values.push_back(v);
        }
        if (values.size() != classes.size()) {
          throw OptionError("--priors: " + std::to_string(values.size()) +
                            " priors given where the target has " + std::to_string(classes.size()) +
                            " classes");
        }
        double sum = 0.0;
        for (double v : values) sum += v;
        if (!(sum > 0)) throw OptionError("--priors: the priors add up to 0");
        for (std::size_t j = 0; j < values.size(); ++j) {
          priors->SetPrior(static_cast<int>(j), values[j]);
        }
      } else {
        throw OptionError("--priors: '" + p + "' is none of equal, data, custom:p0,p1,...");
      }
    }
    priors->SetAdjustByCost(options.adjustPriorsByCosts);
    if (!options.costsFile.empty()) {
      std::ifstream in(options.costsFile, std::ios::binary);
      if (!in) throw OptionError("--costs: " + options.costsFile + ": cannot open the file");
      auto costs = ReadCosts(in, options.costsFile, classes, data.Spec().maxFieldBytes);
      // ReadCosts has already refused a diagonal other than 0, so leaving out i == j loses
      // nothing.
      for (std::size_t i = 0; i < costs.size(); ++i) {
        for (std::size_t j = 0; j < costs.size(); ++j) {
          if (i != j) {
            cls->GetCost()->SetCost(static_cast<int>(i), static_cast<int>(j), costs[i][j]);
          }
        }
      }
    }
  }

  tree_800::StopRule* stop = settings.GetStopRule();
  if (options.maxDepth) {
    if (*options.maxDepth < 0) throw OptionError("--max-depth must be at least 0");
    stop->SetMaxDepth(*options.maxDepth);
  }
  if (options.minParent) {
    if (*options.minParent < 0) throw OptionError("--min-parent must be at least 0");
    stop->SetMinParentCases(*options.minParent);
  }
  if (options.minChild) {
    if (*options.minChild < 0) throw OptionError("--min-child must be at least 0");
    stop->SetMinChildCases(*options.minChild);
  }
  auto percent = [](const std::optional<double>& value, const char* option) {
    // Both comparisons are false for a NaN, so the negated range refuses it as well; an unset
    // option passes.
    if (value && !(*value >= 0 && *value <= 100)) {
      throw OptionError(std::string(option) + " must lie between 0 and 100");
    }
  };
  percent(options.minParentPercent, "--min-parent-pct");
  percent(options.minChildPercent, "--min-child-pct");
  if (options.minParentPercent) stop->SetMinParentPercent(*options.minParentPercent);
  if (options.minChildPercent) stop->SetMinChildPercent(*options.minChildPercent);
  if (options.minImprovement) {
    // There is no upper bound here as there is for the percentages, so infinity needs a test of
    // its own.
    if (!(*options.minImprovement >= 0) || !std::isfinite(*options.minImprovement)) {
      throw OptionError("--min-improvement must be a number of at least 0");
    }
    stop->SetMinImpurityChange(*options.minImprovement);
  }
  if (options.surrogates) {
    if (*options.surrogates < 0) throw OptionError("--surrogates must be at least 0");
    if (cart != nullptr) cart->SetMaxSurrogates(*options.surrogates);
  }
  SetCategorySearch(settings, options.maxCategories);
  if (!options.minChildRule.empty()) {
    // The word is checked even when the settings have no rule object, so a misspelt value fails in
    // either case.
    tree_800::MinChildRule* rule = tree_800::GetMinChildRule(settings);
    if (options.minChildRule == "restrict") {
      if (rule != nullptr) rule->SetMode(tree_800::RestrictSmallChild);
    } else if (options.minChildRule == "undo") {
      if (rule != nullptr) rule->SetMode(tree_800::UndoSmallChild);
    } else {
      throw OptionError("--min-child-rule: '" + options.minChildRule +
                        "' is neither restrict nor undo");
    }
  }

  VxTree_800::EnvironmentSettings& env = built.environment;
  if (!options.tempDir.empty()) {
    struct stat info {};
    if (::stat(options.tempDir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      throw OptionError("--temp-dir: " + options.tempDir + " is not a directory");
    }
    env.SetTempDirectory(options.tempDir.c_str());
  }
  // 2097151 KB are 2147482624 bytes; one KB more would be 2 to the 31st, one past the largest
  // signed 32-bit number.
  if (options.sortMemoryKB) {
    // The library keeps the size in bytes as a 32-bit number.
    if (*options.sortMemoryKB < 1 || *options.sortMemoryKB > 2097151) {
      throw OptionError("--sort-memory must lie between 1 and 2097151 (KB)");
    }
    env.SetSortMemoryKB(*options.sortMemoryKB);
  }
  if (options.mergeWidth) {
    // The external sort merges at least three runs at a time.
    if (*options.mergeWidth < 3) throw OptionError("--merge-width must be at least 3");
    env.SetMergeWidth(*options.mergeWidth);
  } else {
    env.SetMergeWidth(kCommandMergeWidth);
  }
  if (options.threads) {
    if (*options.threads < 0) throw OptionError("--threads must be at least 0");
    env.SetThreadCount(*options.threads);
  }
  // Has to follow SetThreadCount, because the share of each sort depends on the thread count now
  // in force. With --threads 4 the share of 32768 KB is held to 32000.
  if (!options.sortMemoryKB) env.SetSortMemoryKB(SortMemoryForThreads(env.GetThreadCount()));
  env.SetMemoryBudget(options.memoryBudget ? ParseMemoryBudget(*options.memoryBudget)
                                           : cartree_growth::DefaultMemoryBudget());

  // Taken after the last setter, since Echo reports what the objects hold at that moment.
  // Replacing memory_budget afterwards leaves the key where it is, because ordered_json keeps the
  // position of an existing key.
  built.echo =
      Echo(settings, env, options.costsFile.empty() ? std::string("unit") : options.costsFile,
           options.tempDir.empty() ? std::string(".") : options.tempDir);
  // The measured default differs from run to run; the outputs of one command
  // on one file should not.
  if (!options.memoryBudget) built.echo["memory_budget"] = "auto";
  return built;
}

}  // namespace cartree_cli
