/*
 * Runs CSV text held in strings through CsvReader and compares the records, line numbers and error
 * places with expected ones. ReadAll drains a reader into rows and serves the tests of well-formed
 * text, including the table of named cases. The test of malformed quoting loops over the reader
 * itself, because there the loop has to end in an InputError.
 */
#include "csv_reader.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace cartree_cli {
namespace {

using Rows = std::vector<std::vector<std::string>>;

Rows ReadAll(const std::string& text, std::vector<long>* lines = nullptr, char delimiter = ',') {
  std::istringstream in(text);
  CsvReader reader(in, delimiter);
  Rows rows;
  std::vector<std::string> fields;
  // One vector serves all the records, so ReadRecord must replace its contents; leftovers from an
  // earlier record would show up as extra fields.
  while (reader.ReadRecord(fields)) {
    rows.push_back(fields);
    if (lines != nullptr) lines->push_back(reader.RecordLine());
  }
  return rows;
}

struct CsvCase {
  // Becomes part of the generated test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  std::string text;
  Rows rows;
};

// GoogleTest finds this overload by argument-dependent lookup and then prints the case's name when
// a test fails.
void PrintTo(const CsvCase& c, std::ostream* os) {
  *os << c.name;
}

class CsvReaderCases : public ::testing::TestWithParam<CsvCase> {};

TEST_P(CsvReaderCases, ReadsTheFields) {
  EXPECT_EQ(ReadAll(GetParam().text), GetParam().rows);
}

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

}  // namespace
}  // namespace cartree_cli
