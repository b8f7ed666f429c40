// A streaming reader of comma-separated values: one record at a time from any
// input stream, with quoted fields (doubled quotes inside, delimiters and line
// breaks allowed), LF or CRLF line ends and an optional UTF-8 byte-order mark.
// Malformed quoting, and a field longer than the reader's limit, are reported
// with the line and field where they happen.
#ifndef CARTREE_TOOLS_CSV_READER_H
#define CARTREE_TOOLS_CSV_READER_H

#include <cstddef>
#include <istream>
#include <stdexcept>
#include <string>
#include <vector>

namespace cartree_cli {

// The longest field the command reads unless told otherwise: far beyond any
// number or label, and small enough that a runaway field (a missing closing
// quote, a binary file) is refused before it costs much memory.
constexpr std::size_t kDefaultMaxFieldBytes = std::size_t{1} << 20;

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

// Why `delimiter` cannot separate fields (the quote, a line end), or empty
// when it can.
std::string DelimiterProblem(char delimiter);

class CsvReader {
 public:
  // `maxFieldBytes`: the most bytes a field may hold (after unquoting).
  explicit CsvReader(std::istream& in, char delimiter = ',',
                     std::size_t maxFieldBytes = kDefaultMaxFieldBytes);

  // Reads the next record into `fields`; false at the end of the input. A
  // blank line is skipped. Throws InputError on an unterminated quoted field,
  // on text between a closing quote and the next delimiter and on a field
  // longer than the limit. Each field is built where it ends up, and never
  // holds more than the limit, so that a record costs at most twice the
  // limit beyond its fields' bytes.
  bool ReadRecord(std::vector<std::string>& fields);

  // Physical line on which the last record read began.
  long RecordLine() const { return fRecordLine; }
  // The line the next record begins on (or a blank line before it).
  long NextLine() const { return fLine; }
  // Reads a part of a file that starts at a record's beginning on `line`:
  // no byte-order mark is looked for.
  void ResumeAt(long line) {
    fStarted = true;
    fLine = line;
  }
  // Whether the last error was a quoted field left open by the input's end.
  bool EndedInQuote() const { return fEndedInQuote; }

 private:
  // Inline: a record costs a call of one of them per byte.
  int Get() { return fBuffer->sbumpc(); }
  int Peek() { return fBuffer->sgetc(); }
  // Appends `count` bytes to the field that began on `line` as field
  // `column`.
  void Append(std::string& field, const char* bytes, std::size_t count, long line, int column);

  std::streambuf* fBuffer;  // the stream's, read in place
  int fDelimiter;           // as the stream buffer hands out bytes: 0 to 255
  std::size_t fMaxFieldBytes;
  long fLine;
  long fRecordLine;
  bool fStarted;
  bool fEndedInQuote = false;
};

}  // namespace cartree_cli

#endif
