// The rows `predict` writes: CSV with the kept input columns, the leaf's node
// number, the prediction and, for classification, one probability column per
// class; numbers written so that they read back exactly.
#ifndef CARTREE_TOOLS_PREDICTION_WRITER_H
#define CARTREE_TOOLS_PREDICTION_WRITER_H

#include <ostream>
#include <string>
#include <vector>

#include "cartree/scorer.h"
#include "columns.h"

namespace cartree_cli {

// A field for a CSV file: in double quotes (doubled inside) when it holds
// the delimiter, a quote, a line break or blanks at its ends.
std::string CsvField(const std::string& text, char delimiter);

// The shortest decimal text that reads back as `value`.
std::string ExactNumber(double value);

class PredictionWriter {
 public:
  // `keep`: names of input columns copied in front. `target`: the model's
  // target (its labels name the classes).
  PredictionWriter(std::ostream& out, char delimiter, const std::vector<std::string>& keep,
                   const Column& target, bool classification, int classCount);
  void WriteHeader();
  // `kept`: the kept fields of the row, in the order of `keep`.
  void WriteRow(const std::vector<std::string>& kept, const tree_800::ScoreResult& result);
  // The row's line, appended to `line`: safe to call on several threads at
  // once, each with a line of its own.
  void AppendRow(std::string& line, const std::vector<std::string>& kept,
                 const tree_800::ScoreResult& result) const;

 private:
  std::ostream& fOut;
  char fDelimiter;
  std::vector<std::string> fKeep;
  Column fTarget;
  bool fClassification;
  int fClassCount;
  std::string fLine;
};

}  // namespace cartree_cli

#endif
