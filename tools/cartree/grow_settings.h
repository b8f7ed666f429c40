// The growing options of the command and the library settings made from them.
// Options left unset keep the library's defaults.
#ifndef CARTREE_TOOLS_GROW_SETTINGS_H
#define CARTREE_TOOLS_GROW_SETTINGS_H

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cartree/alg_settings.h"
#include "cartree/environment.h"
#include "dataset.h"

namespace cartree_cli {

struct GrowOptions {
  std::string impurity;  // gini, twoing, ordered; empty: the default
  std::string priors;    // equal, data, custom:p0,p1,...; empty: the default
  std::string costsFile;
  bool adjustPriorsByCosts = false;
  std::optional<int> maxDepth;
  std::optional<int> minParent;
  std::optional<int> minChild;
  std::optional<double> minParentPercent;
  std::optional<double> minChildPercent;
  std::optional<double> minImprovement;
  std::optional<int> surrogates;
  std::optional<std::string> maxCategories;  // a number, or none; unset: none
  std::string minChildRule;                  // restrict or undo; empty: the default
  std::string tempDir;
  std::optional<int> sortMemoryKB;
  std::optional<int> mergeWidth;
  std::optional<int> threads;
  // Bytes, with an optional K, M, G or T; unset: the default share of the
  // memory available (DefaultMemoryBudget), read when the settings are built.
  std::optional<std::string> memoryBudget;
};

// The sort memory (KB) the command gives each sort when --sort-memory is not
// given: the sorts in flight, one per thread, share a budget that keeps a
// 1e7-record growth well inside 200 MB, and each sort gets at least the
// library's default (fewer runs and merge passes, so fewer bytes written, as
// measured by the growth benchmark).
constexpr int kSortMemoryBudgetKB = 128 * 1024;
constexpr int kLeastSortMemoryKB = 4000;
constexpr int kMostSortMemoryKB = 32000;
// The command's merge width: with its sort memory a view of 1e7 records
// sorts into some ten to twenty runs, which 21 files merge in one or two
// phases where the library's 5 take three; a 1e7-record growth on 15 cores
// wrote 28.3 GB instead of 30.7 GB.
constexpr int kCommandMergeWidth = 21;
int SortMemoryForThreads(int threads);

// The bytes of a --memory-budget value: a whole number of at least 0 with an
// optional K, M, G or T (powers of 1024; "KB", "KiB" and lower case taken
// too). Throws OptionError naming the option.
std::int64_t ParseMemoryBudget(const std::string& text);

// An option value that does not fit the data or the library; the message
// names the option (and the file, line and field for a costs file).
class OptionError : public std::runtime_error {
 public:
  explicit OptionError(const std::string& message) : std::runtime_error(message) {}
};

struct GrowSettings {
  std::unique_ptr<tree_800::AlgSettings> algorithm;
  VxTree_800::EnvironmentSettings environment;
  // The settings in force, read back from the library's objects.
  nlohmann::ordered_json echo;
};

// Describes the data set's variables to the library and applies the options.
// Throws OptionError.
GrowSettings BuildGrowSettings(const Dataset& data, const GrowOptions& options);

// The library's defaults, under the names of BuildGrowSettings' echo.
nlohmann::ordered_json DefaultSettings();

// Reads a K x K matrix of costs, row = predicted class, column = actual class,
// in class-code order; a first row of class labels (and a first column of
// them) may name the classes instead. Throws OptionError.
std::vector<std::vector<double>> ReadCosts(std::istream& in, const std::string& name,
                                           const std::vector<std::string>& classes,
                                           std::size_t maxFieldBytes = kDefaultMaxFieldBytes);

}  // namespace cartree_cli

#endif
