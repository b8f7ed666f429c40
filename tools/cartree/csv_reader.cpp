/*
 * Splits a character stream into records of fields, one record per call, by scanning the stream's
 * buffer character by character. Get consumes a character, Peek looks at the next one, and
 * ReadRecord builds plain and quoted fields from the two. The line count runs on from call to
 * call, so error positions refer to the whole input.
 */
#include "csv_reader.h"

namespace cartree_cli {

CsvReader::CsvReader(std::istream& in, char delimiter)
    : fIn(in), fDelimiter(delimiter), fLine(1), fRecordLine(0), fStarted(false) {}

int CsvReader::Get() {
  // Working on the buffer leaves the stream's eof and fail flags untouched; the end shows as the
  // returned eof value.
  return fIn.rdbuf()->sbumpc();
}

int CsvReader::Peek() {
  return fIn.rdbuf()->sgetc();
}

bool CsvReader::ReadRecord(std::vector<std::string>& fields) {
  fields.clear();
  if (!fStarted) {
    fStarted = true;
    // A byte-order mark is not part of the first column's name.
    if (Peek() == 0xEF) {
      Get();
      int second = Get();
      int third = Get();
      if (second != 0xBB || third != 0xBF) {
        throw InputError("the file starts with an invalid UTF-8 sequence", 1, 1);
      }
    }
  }
  for (;;) {
    int c = Peek();
    if (c == std::char_traits<char>::eof()) return false;
    if (c == '\n') {
      Get();
      ++fLine;
      continue;
    }
    if (c == '\r') {
      Get();
      if (Peek() == '\n') Get();
      ++fLine;
      continue;
    }
    break;
  }
  fRecordLine = fLine;
  std::string field;
  for (;;) {
    int c = Get();
    // A quote opens a quoted field only at its start; in ab"c it is an ordinary character.
    if (c == '"' && field.empty()) {
      long quoteLine = fLine;
      int quoteColumn = static_cast<int>(fields.size()) + 1;
      for (;;) {
        c = Get();
        if (c == std::char_traits<char>::eof()) {
          throw InputError("a quoted field is not closed before the end of the file", quoteLine,
                           quoteColumn);
        }
        if (c == '"') {
          if (Peek() == '"') {
            Get();
            field.push_back('"');
            continue;
          }
          break;
        }
        if (c == '\n') ++fLine;
        field.push_back(static_cast<char>(c));
      }
      c = Get();
      // For CRLF, c moves on to the LF, so the pair ends one line.
      if (c == '\r' && Peek() == '\n') c = Get();
      if (c != fDelimiter && c != '\n' && c != '\r' && c != std::char_traits<char>::eof()) {
        throw InputError("unexpected text after a closing quote", fLine,
                         static_cast<int>(fields.size()) + 1);
      }
      // An empty quoted field is a present empty text, which the caller
      // treats like an empty field.
      fields.push_back(field);
      field.clear();
      if (c == fDelimiter) continue;
      if (c != std::char_traits<char>::eof()) ++fLine;
      return true;
    }
    if (c == fDelimiter) {
      fields.push_back(field);
      field.clear();
      continue;
    }
    // The end of input also closes a record, so a last line without a line break is kept. The line
    // a,b, gives a third, empty field.
    if (c == '\n' || c == '\r' || c == std::char_traits<char>::eof()) {
      if (c == '\r' && Peek() == '\n') Get();
      if (c != std::char_traits<char>::eof()) ++fLine;
      fields.push_back(field);
      return true;
    }
    field.push_back(static_cast<char>(c));
  }
}

}  // namespace cartree_cli
