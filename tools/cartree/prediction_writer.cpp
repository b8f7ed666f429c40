/*
 * Turns scores into delimited text: a header line, then one line a row, with the kept input
 * columns first, then the node, the prediction and, for classification, one probability for each
 * class. WriteHeader and AppendRow must agree on that order and on the number of columns. WriteRow
 * passes through a line buffer held by the writer, while AppendRow changes nothing but the
 * caller's string, so several threads can share one writer through it.
 */
#include "prediction_writer.h"

#include <charconv>
#include <cmath>

#include "rule_format.h"

namespace cartree_cli {

// Outer blanks are quoted too, so that a reader that trims bare fields keeps them. A quote inside
// is doubled: a"b becomes "a""b". Empty text stays bare.
std::string CsvField(const std::string& text, char delimiter) {
  bool quote = text.find_first_of(std::string("\"\r\n") + delimiter) != std::string::npos ||
               (!text.empty() && (text.front() == ' ' || text.back() == ' ' ||
                                  text.front() == '\t' || text.back() == '\t'));
  if (!quote) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string ExactNumber(double value) {
  if (std::isnan(value)) return "NA";
  // The fewest digits from 15 on that read back as the value, written as
  // printf's %.*g writes them in the C locale, which std::to_chars with a
  // precision does several times faster: the output of every row is made
  // of these.
  char buffer[40];
  char* end = buffer;
  // 0.1 reads back at 15 digits and is written as 0.1; the sum 0.1 + 0.2 reads back only at 17, as
  // 0.30000000000000004. Seventeen digits are enough for any finite double.
  for (int digits = 15; digits <= 17; ++digits) {
    end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, digits)
              .ptr;
    double back = 0.0;
    std::from_chars(buffer, end, back);
    if (back == value) break;
  }
  return std::string(buffer, end);
}

PredictionWriter::PredictionWriter(std::ostream& out, char delimiter,
                                   const std::vector<std::string>& keep, const Column& target,
                                   bool classification, int classCount)
    : fOut(out),
      fDelimiter(delimiter),
      fKeep(keep),
      fTarget(target),
      fClassification(classification),
      fClassCount(classCount) {}

void PredictionWriter::WriteHeader() {
  fLine.clear();
  for (const std::string& name : fKeep) fLine += CsvField(name, fDelimiter) + fDelimiter;
  fLine += "node";
  fLine += fDelimiter;
  fLine += CsvField("predicted_" + fTarget.name, fDelimiter);
  if (fClassification) {
    for (int c = 0; c < fClassCount; ++c) {
      fLine += fDelimiter;
      fLine += CsvField("prob_" + CategoryName(fTarget, c), fDelimiter);
    }
  }
  fLine += '\n';
  fOut << fLine;
}

void PredictionWriter::WriteRow(const std::vector<std::string>& kept,
                                const tree_800::ScoreResult& result) {
  fLine.clear();
  AppendRow(fLine, kept, result);
  fOut << fLine;
}

void PredictionWriter::AppendRow(std::string& line, const std::vector<std::string>& kept,
                                 const tree_800::ScoreResult& result) const {
  for (const std::string& field : kept) {
    line += CsvField(field, fDelimiter);
    line += fDelimiter;
  }
  line += std::to_string(result.nodeNumber);
  line += fDelimiter;
  if (fClassification) {
    // For classification the prediction is a class index held as a double, so 2.0 is rounded to 2
    // and written as that category's name.
    line += CsvField(CategoryName(fTarget, static_cast<int>(std::lround(result.prediction))),
                     fDelimiter);
    for (int c = 0; c < fClassCount; ++c) {
      line += fDelimiter;
      // A class without a probability still gets its field: with three classes in the header and
      // two in the result, the third reads NA and the columns stay aligned.
      line += result.probabilities != nullptr && c < result.classCount
                  ? ExactNumber(result.probabilities[c])
                  : std::string("NA");
    }
  } else {
    line += ExactNumber(result.prediction);
  }
  line += '\n';
}

}  // namespace cartree_cli
