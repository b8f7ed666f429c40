// The data file as the library sees it: the columns' roles and measurement
// levels, the category labels of coded columns, and the records in the
// library's layout (target, predictors in file order, frequency weight, case
// weight), held in memory for the multi-pass record iterator.
#ifndef CARTREE_TOOLS_DATASET_H
#define CARTREE_TOOLS_DATASET_H

#include <cstddef>
#include <functional>
#include <istream>
#include <string>
#include <utility>
#include <vector>

#include "csv_reader.h"

namespace cartree_cli {

enum class Level { Nominal = 0, Ordinal = 1, Continuous = 2 };

const char* LevelName(Level level);

struct Column {
  std::string name;
  int field = 0;  // 1-based position in the file
  Level level = Level::Continuous;
  // Labels by code for a coded column (nominal, or a classification target);
  // empty for a numeric column.
  std::vector<std::string> labels;
  bool coded = false;
};

struct DataOptions {
  std::string target;
  std::string frequencyWeight;
  std::string caseWeight;
  std::vector<std::string> ignore;
  std::vector<std::string> nominal;
  std::vector<std::string> ordinal;
  std::vector<std::string> continuous;
  std::vector<std::string> missingTexts{"NA"};
  char delimiter = ',';
  // Asked now and then while the file is read; true stops the reading with
  // LoadStopped.
  std::function<bool()> shouldStop;
};

class LoadStopped : public std::runtime_error {
 public:
  LoadStopped() : std::runtime_error("the reading of the data was stopped") {}
};

// A fault of the data file, named with the file, line and field when known.
class DataError : public std::runtime_error {
 public:
  explicit DataError(const std::string& message) : std::runtime_error(message) {}
};

class Dataset {
 public:
  // Reads and checks the whole file. Throws DataError with a message of the
  // form "FILE:LINE:FIELD: what" (LINE and FIELD left out where they do not
  // apply).
  static Dataset Load(const std::string& path, const DataOptions& options);
  // As Load, from a stream; `name` stands for the file in messages.
  static Dataset Read(std::istream& in, const std::string& name, const DataOptions& options);

  // A second file with the columns of `training` (in any order), coded as
  // the training data: a predictor label the training data lacks becomes a
  // missing value (counted in UnknownLabels()); a target label it lacks is
  // refused, since the tree has no class for it.
  static Dataset LoadLike(const std::string& path, const Dataset& training,
                          const DataOptions& options);
  static Dataset ReadLike(std::istream& in, const std::string& name, const Dataset& training,
                          const DataOptions& options);

  const Column& Target() const { return fTarget; }
  const std::vector<Column>& Predictors() const { return fPredictors; }
  bool HasFrequencyWeight() const { return fHasFrequencyWeight; }
  bool HasCaseWeight() const { return fHasCaseWeight; }
  bool IsClassification() const { return fTarget.level != Level::Continuous; }

  // Values per record: 1 + predictors + the weights present.
  int Width() const { return fWidth; }
  std::size_t RecordCount() const { return fWidth == 0 ? 0 : fValues.size() / fWidth; }
  const double* Record(std::size_t i) const { return fValues.data() + i * fWidth; }
  double* Record(std::size_t i) { return fValues.data() + i * fWidth; }

  // Data rows read, and rows left out for a missing target or a missing or
  // zero weight.
  std::size_t RowsRead() const { return fRowsRead; }
  std::size_t SkippedMissingTarget() const { return fSkippedMissingTarget; }
  std::size_t SkippedWeight() const { return fSkippedWeight; }
  // Predictor values of a file read like another whose labels that one
  // lacks, by predictor name (only names with at least one).
  const std::vector<std::pair<std::string, std::size_t>>& UnknownLabels() const {
    return fUnknownLabels;
  }
  // The names of all columns of the file, in file order.
  const std::vector<std::string>& Header() const { return fHeader; }

 private:
  Column fTarget;
  std::vector<Column> fPredictors;
  bool fHasFrequencyWeight = false;
  bool fHasCaseWeight = false;
  int fWidth = 0;
  std::vector<double> fValues;
  std::size_t fRowsRead = 0;
  std::size_t fSkippedMissingTarget = 0;
  std::size_t fSkippedWeight = 0;
  std::vector<std::pair<std::string, std::size_t>> fUnknownLabels;
  std::vector<std::string> fHeader;
};

}  // namespace cartree_cli

#endif
