// How the fields of one CSV row become one record in the library's layout
// (target, predictors in the tree's order, frequency weight, case weight).
// The columns are found in the file's header by name, in any order; a coded
// column's labels get the codes of its own label list, so that a label means
// the same code in the training file, a test file and the data `predict`
// scores.
#ifndef CARTREE_TOOLS_RECORD_CODER_H
#define CARTREE_TOOLS_RECORD_CODER_H

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "columns.h"
#include "csv_reader.h"

namespace cartree_cli {

// What the columns of a file must give.
struct RecordSpec {
  Column target;
  std::vector<Column> predictors;
  std::string frequencyWeight;  // column names; empty when there is none
  std::string caseWeight;
  std::vector<std::string> missingTexts{"NA"};
  char delimiter = ',';
  char decimal = '.';  // the decimal mark of the numbers, '.' or ','
  std::size_t maxFieldBytes = kDefaultMaxFieldBytes;
  // Scoring: the target column is not read (the record's target is missing),
  // nor are the weights, and no row is left out.
  bool scoring = false;
};

enum class RowFate { Used, MissingTarget, NoWeight };

// A weight read from `text` (the value `number`): never negative; a
// frequency weight also whole, with `hint` after the message when it is not.
// Throws DataError.
void CheckWeight(const std::string& where, const std::string& column, const std::string& text,
                 double number, bool frequency, const char* hint);

// Whether a missing-value text or an empty field.
bool IsMissingText(std::string_view text, const std::vector<std::string>& missingTexts);

// The refusal of a number of the data (`text`) that equals the library's
// missing-value code, the most negative finite double, which the library
// would take for a missing value without a word.
DataError MissingCodeError(const std::string& where, const std::string& column,
                           std::string_view text);

class RecordCoder {
 public:
  // Finds the columns in `header`; throws DataError naming every column the
  // file lacks. `spec` must outlive the coder, which looks up its labels in
  // place rather than copy them.
  RecordCoder(const RecordSpec& spec, const std::vector<std::string>& header,
              const std::string& file);
  RecordCoder(const RecordCoder&) = delete;
  RecordCoder& operator=(const RecordCoder&) = delete;

  // Values per record: 1 + predictors (+ the weights of a growth).
  int Width() const { return fWidth; }

  // Values taken as missing because their label is not in the column's
  // list, by the coder's columns: counted apart by each thread that codes
  // rows, and added up in the end.
  using UnknownCounts = std::vector<std::size_t>;
  UnknownCounts NoUnknownLabels() const { return UnknownCounts(fSlots.size(), 0); }

  // Codes `fields` (one data row, `line` its line for messages) into
  // `record` (Width() values), counting unknown labels in `unknown`. Throws
  // DataError for a value that does not fit its column, and for a target
  // label the target lacks. Safe to call on several threads at once with
  // counts of their own.
  RowFate Code(const std::vector<std::string>& fields, long line, double* record,
               UnknownCounts& unknown) const;

  // `unknown` by column name in file order (names with at least one).
  std::vector<std::pair<std::string, std::size_t>> UnknownLabels(
      const UnknownCounts& unknown) const;

 private:
  enum class Kind { Number, Label, FrequencyWeight, CaseWeight };
  struct Slot {
    std::string name;
    int field = 0;  // 1-based
    int position = 0;
    Kind kind = Kind::Number;
    bool target = false;
    Level level = Level::Continuous;
    const std::vector<std::string>* labels = nullptr;
    // A label's code by its text (views into `labels`), and a
    // numeric label's by its value ("1.0" is the category "1").
    std::unordered_map<std::string_view, int> byText;
    std::unordered_map<double, int> byValue;
  };

  int LabelCode(const Slot& slot, const std::string& raw, std::string_view text) const;

  const RecordSpec& fSpec;
  std::string fFile;
  std::vector<Slot> fSlots;
  std::vector<int> fWeightPositions;
  int fWidth = 0;
};

}  // namespace cartree_cli

#endif
