// The data file as the library sees it, learnt in one pass over the file
// without keeping its rows in memory: the columns' roles and measurement
// levels, the category labels of coded columns and the counts of rows read,
// used and left out. The same pass writes the records it uses, coded, to a
// binary file in the temporary directory (record_file.h), which the
// DatasetIterator (record_iterator.h) reads pass after pass in place of the
// text, so that memory does not grow with the file and the text is parsed
// once.
#ifndef CARTREE_TOOLS_DATASET_H
#define CARTREE_TOOLS_DATASET_H

#include <cstddef>
#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "columns.h"
#include "csv_reader.h"
#include "record_coder.h"
#include "record_file.h"

namespace cartree_cli {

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
  // The decimal mark of the numbers: '.' or ','.
  char decimal = '.';
  // The longest field read (bytes); a longer one is refused.
  std::size_t maxFieldBytes = kDefaultMaxFieldBytes;
  // Asked now and then while the file is read; true stops the reading with
  // LoadStopped.
  std::function<bool()> shouldStop;
  // Told the rows read so far every kProgressRows rows.
  std::function<void(std::size_t)> onRows;
  // Threads that parse the file (0: every core).
  int threads = 0;
  // Where the records' file goes (empty: TMPDIR, else the system's
  // temporary directory).
  std::string recordsDir;
};

// Rows between two progress reports of a pass over a file.
constexpr std::size_t kProgressRows = 1u << 16;

class LoadStopped : public std::runtime_error {
 public:
  LoadStopped() : std::runtime_error("the reading of the data was stopped") {}
};

// The rows of a CSV file: the reader's errors told by file, line and field,
// every data row checked against the header's width and counted.
class RowReader {
 public:
  RowReader(std::istream& in, const std::string& name, char delimiter,
            std::size_t maxFieldBytes = kDefaultMaxFieldBytes);
  void ReadHeader(std::vector<std::string>& fields);
  // The next data row of `width` fields into `fields`; false at the end.
  bool ReadRow(std::vector<std::string>& fields, std::size_t width);
  long Line() const { return fReader.RecordLine(); }
  // The line the next row begins on.
  long NextLine() const { return fReader.NextLine(); }
  // Reads a part of a file that starts at a row's beginning on `line`.
  void ResumeAt(long line) { fReader.ResumeAt(line); }
  // Whether the last error was a quoted field left open by the input's end.
  bool EndedInQuote() const { return fReader.EndedInQuote(); }
  std::size_t RowsRead() const { return fRows; }

 private:
  bool Read(std::vector<std::string>& out);

  CsvReader fReader;
  std::string fName;
  std::size_t fRows = 0;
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

  const Column& Target() const { return fSpec->target; }
  const std::vector<Column>& Predictors() const { return fSpec->predictors; }
  bool HasFrequencyWeight() const { return !fSpec->frequencyWeight.empty(); }
  bool HasCaseWeight() const { return !fSpec->caseWeight.empty(); }
  bool IsClassification() const { return fSpec->target.level != Level::Continuous; }
  // How the rows of the file become records.
  const RecordSpec& Spec() const { return *fSpec; }

  // Values per record: 1 + predictors + the weights present.
  int Width() const {
    return 1 + static_cast<int>(fSpec->predictors.size()) + (HasFrequencyWeight() ? 1 : 0) +
           (HasCaseWeight() ? 1 : 0);
  }
  // Rows that become records.
  std::size_t RecordCount() const { return fRecords; }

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
  // Columns taken as labels whose values all read as numbers with a decimal
  // comma, in file order: the name and the first value (quoted). Found only
  // when the file is read with the decimal point.
  const std::vector<std::pair<std::string, std::string>>& DecimalCommaColumns() const {
    return fDecimalCommaColumns;
  }
  // The names of all columns of the file, in file order.
  const std::vector<std::string>& Header() const { return fHeader; }

  // The records used, in file order, as the first pass wrote them: a label
  // of a file read on its own by its provisional id, which Recoding() turns
  // into its code (the codes follow the sorted labels, known only once the
  // whole file is read).
  const RecordFile& Records() const { return *fRecordFile; }
  // By place in the record, each provisional id's code; empty where the
  // values are final as written.
  const std::vector<std::vector<double>>& Recoding() const { return *fRecoding; }
  // The progress reports of the first pass: the rows read when each was
  // made, and the records used before that row, so that a pass over the
  // records can report the rows as the first pass did.
  const std::vector<std::pair<std::size_t, std::size_t>>& ProgressMarks() const { return *fMarks; }

 private:
  // Shared by a file read like this one: the labels are held once.
  std::shared_ptr<const RecordSpec> fSpec;
  std::size_t fRecords = 0;
  std::size_t fRowsRead = 0;
  std::size_t fSkippedMissingTarget = 0;
  std::size_t fSkippedWeight = 0;
  std::vector<std::pair<std::string, std::size_t>> fUnknownLabels;
  std::vector<std::pair<std::string, std::string>> fDecimalCommaColumns;
  std::vector<std::string> fHeader;
  // Shared by the copies of a Dataset: the file is made once.
  std::shared_ptr<RecordFile> fRecordFile;
  std::shared_ptr<std::vector<std::vector<double>>> fRecoding;
  std::shared_ptr<std::vector<std::pair<std::size_t, std::size_t>>> fMarks;
};

}  // namespace cartree_cli

#endif
