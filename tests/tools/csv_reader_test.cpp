/*
 * Checks the CSV reader by feeding it texts through a string stream and comparing the records it
 * yields with expected ones. ReadAll drives one reader to the end of its input and serves the
 * tests of accepted texts. The tests of refused texts run the same loop themselves, because they
 * need the line and column carried by the thrown InputError. The last test writes random records
 * as CSV and expects to read the same fields back.
 */
#include "csv_reader.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace cartree_cli {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Reads until ReadRecord returns false; malformed text leaves through the reader's exception.
// RecordLine is asked right after each record, so that entry i of lines belongs to row i.
Rows ReadAll(const std::string& text, std::vector<long>* lines = nullptr, char delimiter = ',',
             std::size_t maxFieldBytes = kDefaultMaxFieldBytes) {
  std::istringstream in(text);
  CsvReader reader(in, delimiter, maxFieldBytes);
  Rows rows;
  std::vector<std::string> fields;
  while (reader.ReadRecord(fields)) {
    rows.push_back(fields);
    if (lines != nullptr) lines->push_back(reader.RecordLine());
  }
  return rows;
}

struct CsvCase {
  const char* name;
  std::string text;
  Rows rows;
};

// GoogleTest finds this by argument-dependent lookup and prints the name for a failing case,
// instead of the bytes of the struct.
void PrintTo(const CsvCase& c, std::ostream* os) {
  *os << c.name;
}

class CsvReaderCases : public ::testing::TestWithParam<CsvCase> {};

TEST_P(CsvReaderCases, ReadsTheFields) {
  EXPECT_EQ(ReadAll(GetParam().text), GetParam().rows);
}

// The lambda at the end turns each name into part of a test name, so names must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Shapes, CsvReaderCases,
    ::testing::Values(
        CsvCase{"plain", "a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
        CsvCase{"no_final_newline", "a,b\n1,2", {{"a", "b"}, {"1", "2"}}},
        CsvCase{"crlf", "a,b\r\n1,2\r\n", {{"a", "b"}, {"1", "2"}}},
        CsvCase{"empty_fields", ",\n,x,\n", {{"", ""}, {"", "x", ""}}},
        CsvCase{"quoted_delimiter", "\"a,b\",c\n", {{"a,b", "c"}}},
        CsvCase{"doubled_quote", "\"say \"\"hi\"\"\",x\n", {{"say \"hi\"", "x"}}},
        CsvCase{"newline_in_quotes", "\"two\nlines\",x\ny,z\n", {{"two\nlines", "x"}, {"y", "z"}}},
        CsvCase{"crlf_in_quotes_and_after", "\"a\r\nb\"\r\nc\r\n", {{"a\r\nb"}, {"c"}}},
        CsvCase{"empty_quoted_last", "a,\"\"\n", {{"a", ""}}},
        CsvCase{"quote_inside_unquoted", "5\"4,x\n", {{"5\"4", "x"}}},
        CsvCase{"blank_lines_skipped", "\n\na\n\r\n\nb\n", {{"a"}, {"b"}}},
        CsvCase{"byte_order_mark", "\xEF\xBB\xBFid,x\n", {{"id", "x"}}},
        CsvCase{"empty_input", "", {}}),
    [](const ::testing::TestParamInfo<CsvCase>& info) { return std::string(info.param.name); });

TEST(CsvReader, CountsPhysicalLinesAcrossQuotedBreaksAndBlankLines) {
  std::vector<long> lines;
  ReadAll("h\n\"a\nb\nc\"\n\nx\r\ny\n", &lines);
  EXPECT_EQ(lines, (std::vector<long>{1, 2, 6, 7}));
}

TEST(CsvReader, TakesAnotherDelimiter) {
  EXPECT_EQ(ReadAll("a;b,c\n\"x;y\";z\n", nullptr, ';'), (Rows{{"a", "b,c"}, {"x;y", "z"}}));
}

TEST(CsvReader, LocatesMalformedQuoting) {
  struct Bad {
    std::string text;
    long line;
    int column;
  };
  for (const Bad& bad : {Bad{"a,b\n1,\"open\n2,3\n", 2, 2}, Bad{"a,b\n1,\"x\"y\n", 2, 2},
                         Bad{"a\n\"x\"  \n", 2, 1}}) {
    std::istringstream in(bad.text);
    CsvReader reader(in);
    std::vector<std::string> fields;
    try {
      while (reader.ReadRecord(fields)) {
      }
      ADD_FAILURE() << "no error for " << bad.text;
    } catch (const InputError& e) {
      EXPECT_EQ(e.Line(), bad.line) << bad.text;
      EXPECT_EQ(e.Column(), bad.column) << bad.text;
    }
  }
}

TEST(CsvReader, TakesADelimiterByteAboveAscii) {
  // The literal is split after \xa7 because a hex escape takes every hex digit that follows, and
  // "b" is one.
  EXPECT_EQ(ReadAll("a\xa7"
                    "b\n1\xa7\"x\xa7y\"\n",
                    nullptr, '\xa7'),
            (Rows{{"a", "b"}, {"1", "x\xa7y"}}));
}

TEST(CsvReader, RefusesDelimitersThatCannotSeparateFields) {
  EXPECT_EQ(DelimiterProblem('"'), "the double quote encloses fields and cannot separate them");
  EXPECT_EQ(DelimiterProblem('\n'), "a line end cannot separate fields");
  EXPECT_EQ(DelimiterProblem('\r'), "a line end cannot separate fields");
  // An empty text means that the delimiter can be used.
  for (char fine : {',', ';', '\t', ' ', '|', '\xa7'}) EXPECT_EQ(DelimiterProblem(fine), "");
}

TEST(CsvReader, ReadsFieldsUpToTheLimitAndRefusesLongerOnesWithTheirPlace) {
  const std::size_t limit = 300;  // beyond the reader's chunk of 256 bytes
  const std::string atLimit(limit, 'a');
  // Quoted, with doubled quotes, a line break and the delimiter inside.
  const std::string quoted = std::string(limit - 5, 'q') + "\"\n,\"";
  // The field holds 295 + 4 = 299 bytes but takes 303 in the file with its doubled and enclosing
  // quotes, so a limit counted on the raw bytes would refuse it.
  std::string quotedText = "\"";
  for (char c : quoted) quotedText += c == '"' ? std::string("\"\"") : std::string(1, c);
  quotedText += "\"";
  EXPECT_EQ(ReadAll("h1,h2\n" + atLimit + "," + quotedText + "\n", nullptr, ',', limit),
            (Rows{{"h1", "h2"}, {atLimit, quoted}}));

  struct Bad {
    const char* name;
    std::string text;
    long line;
    int column;
  };
  // Each field is over the limit by its content: 300 + 1 bytes in the plain cases, 303 over the
  // line breaks, and 602 quotes that stand for 301.
  const std::vector<Bad> cases = {
      {"unquoted", "a,b\n1," + atLimit + "b\n", 2, 2},
      {"blanks count", "a,b\n " + atLimit + ",1\n", 2, 1},
      {"header", "a," + atLimit + "x\n", 1, 2},
      // Located where the field begins, not where it grew too long.
      {"quoted over lines", "a,b\n1,\"x\n\n" + atLimit + "\"\n", 2, 2},
      {"doubled quotes count once", "a\n\"" + std::string(2 * limit + 2, '"') + "\"\n", 2, 1},
  };
  for (const Bad& bad : cases) {
    std::istringstream in(bad.text);
    CsvReader reader(in, ',', limit);
    std::vector<std::string> fields;
    try {
      while (reader.ReadRecord(fields)) {
      }
      ADD_FAILURE() << bad.name << ": no error";
    } catch (const InputError& e) {
      EXPECT_EQ(std::string(e.what()),
                "a field longer than 300 bytes (give --max-field-bytes to read longer fields)")
          << bad.name;
      EXPECT_EQ(e.Line(), bad.line) << bad.name;
      EXPECT_EQ(e.Column(), bad.column) << bad.name;
    }
  }
  // Each doubled quote is one byte of the field: 300 of them fit.
  EXPECT_EQ(ReadAll("\"" + std::string(2 * limit, '"') + "\"\n", nullptr, ',', limit),
            (Rows{{std::string(limit, '"')}}));
}

// Random records of awkward fields (quotes, delimiters, line breaks, blanks,
// fields longer than the reader's chunk), written as a careful writer would,
// read back as they were.
TEST(CsvReader, ReadsBackWhatAWriterWrote) {
  // A fixed seed, with the draws reduced by % and not by a library distribution, repeats the same
  // trials everywhere.
  std::mt19937 random(7);
  // The last two bytes form one UTF-8 character but are drawn singly, so fields may hold halves of
  // it.
  const std::string alphabet = "ab ,\"\n\r\t;x\xc3\xa9";
  for (int trial = 0; trial < 200; ++trial) {
    Rows rows;
    std::string text;
    const int width = 1 + static_cast<int>(random() % 4);
    for (int r = 0, count = 1 + static_cast<int>(random() % 5); r < count; ++r) {
      std::vector<std::string> row;
      for (int f = 0; f < width; ++f) {
        std::string field;
        const std::size_t length = random() % 4 == 0 ? random() % 700 : random() % 6;
        for (std::size_t i = 0; i < length; ++i) field += alphabet[random() % alphabet.size()];
        row.push_back(field);
        // An empty field is quoted, so that a row of one is no blank line.
        const bool quote = field.find_first_of(",\"\n\r") != std::string::npos || field.empty() ||
                           random() % 3 == 0;
        if (f > 0) text += ',';
        // A field with a carriage return never gets here unquoted: at the end of a row it would
        // merge with the line end and be lost.
        if (!quote) {
          text += field;
          continue;
        }
        text += '"';
        for (char c : field) text += c == '"' ? std::string("\"\"") : std::string(1, c);
        text += '"';
      }
      // Line ends are drawn for each row, so both kinds can occur in one text.
      text += random() % 2 == 0 ? "\n" : "\r\n";
      rows.push_back(row);
    }
    EXPECT_EQ(ReadAll(text), rows) << "trial " << trial;
  }
}

}  // namespace
}  // namespace cartree_cli
