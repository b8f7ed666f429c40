#include "csv_reader.h"

#include <algorithm>

namespace cartree_cli {

std::string DelimiterProblem(char delimiter) {
  if (delimiter == '"') return "the double quote encloses fields and cannot separate them";
  if (delimiter == '\n' || delimiter == '\r') return "a line end cannot separate fields";
  return std::string();
}

CsvReader::CsvReader(std::istream& in, char delimiter, std::size_t maxFieldBytes)
    : fBuffer(in.rdbuf()),
      fDelimiter(static_cast<unsigned char>(delimiter)),
      fMaxFieldBytes(maxFieldBytes),
      fLine(1),
      fRecordLine(0),
      fStarted(false) {}

void CsvReader::Append(std::string& field, const char* bytes, std::size_t count, long line,
                       int column) {
  if (count > fMaxFieldBytes - field.size()) {
    throw InputError("a field longer than " + std::to_string(fMaxFieldBytes) +
                         " bytes (give --max-field-bytes to read longer fields)",
                     line, column);
  }
  if (field.capacity() - field.size() < count) {
    // Grown by hand: the string's own growth may double past the limit, and
    // while it moves the bytes it holds the old buffer and the new one.
    std::string grown;
    grown.reserve(std::min(std::max<std::size_t>({2 * field.capacity(), field.size() + count, 32}),
                           fMaxFieldBytes));
    grown.append(field);
    field.swap(grown);
  }
  field.append(bytes, count);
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
  const int eof = std::char_traits<char>::eof();
  char chunk[256];
  std::size_t used = 0;
  fields.emplace_back();
  for (;;) {
    std::string& field = fields.back();
    const int column = static_cast<int>(fields.size());
    int c = Get();
    if (c == '"' && field.empty()) {
      const long quoteLine = fLine;
      for (;;) {
        c = Get();
        if (c == eof) {
          fEndedInQuote = true;
          throw InputError("a quoted field is not closed before the end of the file", quoteLine,
                           column);
        }
        if (c == '"') {
          if (Peek() != '"') break;
          Get();
        }
        if (c == '\n') ++fLine;
        chunk[used++] = static_cast<char>(c);
        if (used == sizeof chunk) {
          Append(field, chunk, used, quoteLine, column);
          used = 0;
        }
      }
      Append(field, chunk, used, quoteLine, column);
      used = 0;
      c = Get();
      if (c == '\r' && Peek() == '\n') c = Get();
      if (c != fDelimiter && c != '\n' && c != '\r' && c != eof) {
        throw InputError("unexpected text after a closing quote", fLine, column);
      }
      // An empty quoted field is a present empty text, which the caller
      // treats like an empty field.
      if (c == fDelimiter) {
        fields.emplace_back();
        continue;
      }
      if (c != eof) ++fLine;
      return true;
    }
    // An unquoted field: its bytes up to the delimiter or the line end, put
    // in the field a chunk at a time.
    while (c != fDelimiter && c != '\n' && c != '\r' && c != eof) {
      chunk[used++] = static_cast<char>(c);
      if (used == sizeof chunk) {
        Append(field, chunk, used, fLine, column);
        used = 0;
      }
      c = Get();
    }
    Append(field, chunk, used, fLine, column);
    used = 0;
    if (c == fDelimiter) {
      fields.emplace_back();
      continue;
    }
    if (c == '\r' && Peek() == '\n') Get();
    if (c != eof) ++fLine;
    return true;
  }
}

}  // namespace cartree_cli
