// A streaming reader of comma-separated values: one record at a time from any
// input stream, with quoted fields (doubled quotes inside, delimiters and line
// breaks allowed), LF or CRLF line ends and an optional UTF-8 byte-order mark.
// Malformed quoting is reported with the line and field where it happens.
#ifndef CARTREE_TOOLS_CSV_READER_H
#define CARTREE_TOOLS_CSV_READER_H

#include <istream>
#include <stdexcept>
#include <string>
#include <vector>

namespace cartree_cli {

// A fault in the input, located by 1-based line and field number (0: the
// whole line or file).
class InputError : public std::runtime_error {
 public:
  InputError(const std::string& message, long line, int column)
      : std::runtime_error(message), fLine(line), fColumn(column) {}
  long Line() const { return fLine; }
  int Column() const { return fColumn; }

 private:
  long fLine;
  int fColumn;
};

class CsvReader {
 public:
  explicit CsvReader(std::istream& in, char delimiter = ',');

  // Reads the next record into `fields`; false at the end of the input. A
  // blank line is skipped. Throws InputError on an unterminated quoted field
  // or on text between a closing quote and the next delimiter.
  bool ReadRecord(std::vector<std::string>& fields);

  // Physical line on which the last record read began.
  long RecordLine() const { return fRecordLine; }

 private:
  int Get();
  int Peek();

  std::istream& fIn;
  char fDelimiter;
  long fLine;
  long fRecordLine;
  bool fStarted;
};

}  // namespace cartree_cli

#endif
