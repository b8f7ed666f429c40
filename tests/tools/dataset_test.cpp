/*
 * Checks how a CSV text becomes a Dataset and how its records are then streamed. ReadText parses a
 * text for columns, levels, labels and counts and keeps it in gLastText; Records then runs a
 * DatasetIterator twice over that text, since the iterator takes the values from the stream and
 * their coding from the Dataset. A call of Records without a text must therefore come before
 * another ReadText replaces the one its Dataset was made from. Further tests cover refused input,
 * reading that is stopped, files that change between passes and files read with the codes of an
 * earlier one.
 */
#include "dataset.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cartree/missing.h"
#include "record_iterator.h"

namespace cartree_cli {
namespace {

// The text of the last file read, for Records(): the records are read again
// from the file, as the library's passes do.
std::string gLastText;

// The name "d.csv" opens no file; it is what the messages begin with. The text is stored before it
// is parsed, so a refused text replaces the previous one too.
Dataset ReadText(const std::string& text, const DataOptions& options) {
  gLastText = text;
  std::istringstream in(text);
  return Dataset::Read(in, "d.csv", options);
}

DataOptions Target(const std::string& target) {
  DataOptions options;
  options.target = target;
  return options;
}

// The records of two passes over the last file read, which must agree.
std::vector<std::vector<double>> Records(const Dataset& data, const std::string& text = gLastText) {
  // The default argument is evaluated at each call, so it is the text gLastText holds at that
  // moment, not the one it held at the start.
  std::istringstream in(text);
  DatasetIterator it(in, "d.csv", data);
  std::vector<std::vector<double>> passes[2];
  for (auto& pass : passes) {
    while (it.Next() == 0) {
      const VxTree_800::TRecord<double>* record = it.Current();
      // Copied out at once, so that comparing the passes does not depend on how long the memory of
      // a record lasts.
      pass.emplace_back(record->fpData, record->fpData + record->fSize);
    }
    // Next stops returning 0 at an error as well as at the end of the file; only the empty error
    // text shows that the pass was complete.
    EXPECT_EQ(it.Error(), "");
    // Goes back to the first record for the second pass, and must also succeed after that one.
    EXPECT_TRUE(it.Reset());
  }
  EXPECT_EQ(passes[0], passes[1]);
  EXPECT_EQ(passes[0].size(), data.RecordCount());
  return passes[0];
}

// The code for a missing value is a finite double and not a NaN, so it equals itself and can stand
// in the expected records.
const double M = tree_800::SystemMissing();

TEST(Dataset, LaysOutRecordsAndInfersLevels) {
  DataOptions options = Target("class");
  options.frequencyWeight = "w";
  options.ignore = {"id"};
  options.ordinal = {"grade"};
  Dataset data = ReadText(
      "id,w,colour,grade,size,class\n"
      "7,2,red,3,1.5,yes\n"
      "8,1,blue,1,NA,no\n"
      "9,3,,2,-2,yes\n",
      options);
  ASSERT_TRUE(data.IsClassification());
  EXPECT_EQ(data.Target().labels, (std::vector<std::string>{"no", "yes"}));
  // Of six columns, the target, the weight and the ignored "id" are no predictors. The other three
  // keep the order of the file.
  ASSERT_EQ(data.Predictors().size(), 3u);
  EXPECT_EQ(data.Predictors()[0].name, "colour");
  // No option names "colour": its texts alone make it nominal. "size" below stays continuous
  // although it holds "NA", which counts as missing and not as text.
  EXPECT_EQ(data.Predictors()[0].level, Level::Nominal);
  EXPECT_EQ(data.Predictors()[0].labels, (std::vector<std::string>{"blue", "red"}));
  EXPECT_EQ(data.Predictors()[1].level, Level::Ordinal);
  EXPECT_EQ(data.Predictors()[2].level, Level::Continuous);
  EXPECT_TRUE(data.HasFrequencyWeight());
  EXPECT_FALSE(data.HasCaseWeight());
  // target, colour, grade, size, frequency weight
  EXPECT_EQ(Records(data), (std::vector<std::vector<double>>{
                               {1, 1, 3, 1.5, 2}, {0, 0, 1, M, 1}, {1, M, 2, -2, 3}}));
}

TEST(Dataset, NumericTargetIsRegressionUnlessNamedNominal) {
  const std::string text = "x,y\n1,10\n2,20\n3,10\n";
  Dataset regression = ReadText(text, Target("y"));
  EXPECT_FALSE(regression.IsClassification());
  EXPECT_EQ(Records(regression), (std::vector<std::vector<double>>{{10, 1}, {20, 2}, {10, 3}}));

  DataOptions options = Target("y");
  // Named nominal, the numbers become labels: "10" has code 0 and "20" code 1, so the targets 10,
  // 20, 10 turn into 0, 1, 0.
  options.nominal = {"y"};
  Dataset classes = ReadText(text, options);
  EXPECT_TRUE(classes.IsClassification());
  EXPECT_EQ(classes.Target().labels, (std::vector<std::string>{"10", "20"}));
  EXPECT_EQ(Records(classes), (std::vector<std::vector<double>>{{0, 1}, {1, 2}, {0, 3}}));
}

TEST(Dataset, LeavesOutRowsWithoutTargetOrWeightAndTheirClasses) {
  DataOptions options = Target("y");
  options.caseWeight = "cw";
  options.missingTexts = {"?", "-"};
  Dataset data = ReadText(
      "x,cw,y\n"
      "1,1,a\n"
      "2,0.5,?\n"
      "3,0,c\n"
      "?,-,b\n"
      "6,2,b\n"
      "5,1.5,a\n",
      options);
  // Row 2 has no target, row 3 has weight zero and row 4 a missing weight: of 6 rows read, 1 + 2
  // are left out and 3 remain as records.
  EXPECT_EQ(data.RowsRead(), 6u);
  EXPECT_EQ(data.SkippedMissingTarget(), 1u);
  EXPECT_EQ(data.SkippedWeight(), 2u);
  // The class "c" was only in a row left out.
  EXPECT_EQ(data.Target().labels, (std::vector<std::string>{"a", "b"}));
  // The case weight stands last in a record. With "c" gone, "a" has code 0 and "b" code 1.
  EXPECT_EQ(Records(data), (std::vector<std::vector<double>>{{0, 1, 1}, {1, 6, 2}, {0, 5, 1.5}}));
}

TEST(Dataset, RefusesBadInputWithItsPlace) {
  struct Bad {
    const char* name;
    std::string text;
    DataOptions options;
    std::string message;
  };
  DataOptions nominalX = Target("y");
  nominalX.nominal = {"x"};
  DataOptions twice = Target("y");
  twice.frequencyWeight = "y";
  DataOptions fw = Target("y");
  fw.frequencyWeight = "w";
  DataOptions ordinalX = Target("y");
  ordinalX.ordinal = {"x"};
  DataOptions both = Target("y");
  both.nominal = {"x"};
  both.ordinal = {"x"};
  DataOptions shortFields = Target("y");
  shortFields.maxFieldBytes = 10;
  const std::vector<Bad> cases = {
      {"empty file", "", Target("y"), "d.csv: the file is empty"},
      {"header only", "x,y\n", Target("y"), "d.csv: the file has a header but no data rows"},
      {"unknown target", "x,y\n1,2\n", Target("z"),
       "d.csv: unknown target column 'z'; the columns are: x, y"},
      {"ragged row", "x,y\n1,a\n2,b,3\n", Target("y"),
       "d.csv:3: the row has 3 fields where the header has 2"},
      {"short row", "x,y\n1,a\n2\n", Target("y"), "d.csv:3: the row has 1 fields"},
      {"text among numbers", "x,y\n1,a\n2,b\nabc,a\n4,b\n", Target("y"),
       "d.csv:4:1: non-numeric value 'abc' in the continuous column 'x'"},
      {"numbers after text", "y,x\na,low\nb,7\n", Target("y"),
       "d.csv:2:2: non-numeric value 'low' in the continuous column 'x'"},
      {"text in ordinal", "x,y\n1,a\nhigh,b\n", ordinalX,
       "d.csv:3:1: non-numeric value 'high' in the ordinal column 'x'"},
      {"one class", "x,y\n1,a\n2,a\n", Target("y"), "the target column 'y' has one class ('a')"},
      {"constant regression target", "x,y\n1,4\n2,4\n", Target("y"),
       "the target column 'y' is constant"},
      {"no predictor", "y\na\nb\n", Target("y"), "d.csv: there is no predictor column"},
      {"target also weight", "x,y\n1,2\n", twice,
       "is named both as target and as frequency-weight"},
      {"negative weight", "x,w,y\n1,1,a\n2,-1,b\n", fw,
       "d.csv:3:2: negative weight '-1' in the frequency-weight column 'w'"},
      {"fractional frequency weight", "x,w,y\n1,1.5,a\n", fw,
       "d.csv:2:2: frequency weight '1.5' is not a whole number"},
      {"duplicate column", "x,y,x\n1,a,2\n", Target("y"),
       "d.csv:1:3: the column name 'x' is used twice (fields 1 and 3)"},
      {"unnamed column", "x,,y\n1,2,a\n", Target("y"), "d.csv:1:2: column 2 has no name"},
      {"two levels", "x,y\n1,a\n", both, "column 'x' is given two measurement levels"},
      {"open quote", "x,y\n1,\"a\n2,b\n", Target("y"),
       "d.csv:2:2: a quoted field is not closed before the end of the file"},
      {"no target value anywhere", "x,y\n1,\n2,NA\n", Target("y"),
       "no row has both a target value and a positive weight"},
      {"mostly labels", "y,x\na,low\nb,high\na,7\nb,mid\n", Target("y"),
       "d.csv:4:2: the column 'x' holds 3 labels (the first 'low') and 1 number ('7'); name it "
       "with --nominal to take all its values as categories"},
      {"semicolon header", "x;y\n1;a\n", Target("y"),
       "d.csv: unknown target column 'y'; the columns are: x;y (the header holds a ';' and no "
       "','; for such a file give --delimiter ';')"},
      {"tab header", "x\ty\tz\n1\ta\t2\n", Target("x\ty\tz"),
       "d.csv: there is no predictor column (the header holds a tab and no ','"},
      {"control bytes", "x,y\n1,a\nab\x01\x1b[31m',b\n", Target("y"),
       "d.csv:3:1: non-numeric value 'ab\\x01\\x1b[31m\\'' in the continuous column 'x'"},
      {"huge field", "x,y\n1,a\n" + std::string(1000000, 'z') + ",b\n", Target("y"),
       "d.csv:3:1: non-numeric value '" + std::string(60, 'z') +
           "'... (1000000 bytes) in the continuous column 'x'"},
      {"field over the limit", "x,y\n1,a\n2,\"" + std::string(11, 'b') + "\"\n", shortFields,
       "d.csv:3:2: a field longer than 10 bytes (give --max-field-bytes to read longer fields)"},
      // The most negative finite double is the library's missing-value code.
      {"missing code in a continuous column", "x,y\n1,a\n-1.7976931348623157e308,b\n", Target("y"),
       "d.csv:3:1: the value '-1.7976931348623157e308' in the column 'x' is the most negative "
       "finite double, which stands for a missing value; write a missing value as an empty "
       "field or a missing-value text (--na)"},
      {"missing code rounded to", "x,y\n1,a\n -1.7976931348623158e+308 ,b\n", ordinalX,
       "d.csv:3:1: the value '-1.7976931348623158e+308' in the column 'x' is the most negative"},
      {"missing code as a regression target", "x,y\n1,2\n2,-1.7976931348623157E+308\n", Target("y"),
       "d.csv:3:2: the value '-1.7976931348623157E+308' in the column 'y' is the"},
      {"missing code as a weight", "x,w,y\n1,1,a\n2,-1.7976931348623157e308,b\n", fw,
       "d.csv:3:2: the value '-1.7976931348623157e308' in the column 'w' is the most negative"},
  };
  for (const Bad& bad : cases) {
    try {
      // The result is dropped, as only the exception counts. An open quote or an overlong field,
      // found while splitting the text, must also arrive as a DataError with the file name in
      // front.
      ReadText(bad.text, bad.options);
      ADD_FAILURE() << bad.name << ": no error";
    } catch (const DataError& e) {
      // Searches anywhere in the text, so an expected message may be just the telling part of the
      // full one.
      EXPECT_NE(std::string(e.what()).find(bad.message), std::string::npos)
          << bad.name << ": " << e.what();
    }
  }
  (void)nominalX;
}

TEST(Dataset, TakesNumbersNextToTheMissingCodeAndTheCodeAsALabel) {
  // The double next to the most negative one is a number like any other.
  Dataset numbers = ReadText("x,y\n-1.7976931348623155e308,a\n1,b\n", Target("y"));
  // nextafter gives the double one step nearer zero than the missing code, which shows that a
  // single value is refused and not a range around it.
  EXPECT_EQ(Records(numbers),
            (std::vector<std::vector<double>>{{0, std::nextafter(M, 0.0)}, {1, 1}}));
  // As a label of a nominal column, the code's text is a category.
  DataOptions nominal = Target("y");
  nominal.nominal = {"x"};
  Dataset labels = ReadText("x,y\n-1.7976931348623157e308,a\n1,b\n", nominal);
  EXPECT_EQ(labels.Predictors()[0].labels,
            (std::vector<std::string>{"-1.7976931348623157e308", "1"}));
  // The label gets code 0, being the smaller number of the two, so the record holds 0 and not the
  // missing code.
  EXPECT_EQ(Records(labels), (std::vector<std::vector<double>>{{0, 0}, {1, 1}}));
  // A file read like another refuses the code as the first file does.
  Dataset training = ReadText("x,y\n1,a\n2,b\n", Target("y"));
  // The columns are swapped against the training file, so the value of "x" is refused in field 2,
  // its place in this file.
  std::istringstream in("y,x\na,3\nb,-1.7976931348623157e308\n");
  try {
    Dataset::ReadLike(in, "t.csv", training, Target("y"));
    ADD_FAILURE() << "no error";
  } catch (const DataError& e) {
    // rfind from position 0 finds the text only at the very start, so the result 0 means "begins
    // with".
    EXPECT_EQ(std::string(e.what()).rfind("t.csv:3:2: the value '-1.7976931348623157e308' in the "
                                          "column 'x' is the most negative finite double",
                                          0),
              0u)
        << e.what();
  }
}

TEST(Dataset, StopsReadingWhenAsked) {
  std::string text = "x,y\n";
  // Enough rows for the reader to ask at least twice whether it should stop.
  for (int i = 0; i < 10000; ++i) text += std::to_string(i) + (i % 2 ? ",a\n" : ",b\n");
  DataOptions options = Target("y");
  int asked = 0;
  // Answers yes to the second question. The count of exactly 2 afterwards shows that reading went
  // on after a no and that nothing was asked after the yes.
  options.shouldStop = [&asked] { return ++asked == 2; };
  EXPECT_THROW(ReadText(text, options), LoadStopped);
  EXPECT_EQ(asked, 2);
  options.shouldStop = [] { return false; };
  EXPECT_EQ(ReadText(text, options).RecordCount(), 10000u);
}

TEST(Dataset, NamesAFileThatCannotBeOpened) {
  try {
    // Load opens the path itself; as nothing was read, the message names no line.
    Dataset::Load("/nonexistent/dir/data.csv", Target("y"));
    FAIL() << "no error";
  } catch (const DataError& e) {
    EXPECT_EQ(std::string(e.what()), "/nonexistent/dir/data.csv: cannot open the file for reading");
  }
}

TEST(Dataset, APassOverAFileThatChangedEndsWithAnError) {
  const std::string text = "x,y\n1,a\n2,b\n3,a\n";
  Dataset data = ReadText(text, Target("y"));
  struct Changed {
    const char* name;
    std::string text;
    std::string message;
  };
  // The three changes show at different points: lost rows at the end, when the count falls short,
  // the new label at its own row, and the missing column from the header.
  const std::vector<Changed> cases = {
      {"rows lost", "x,y\n1,a\n",
       "d.csv: the file changed since it was first read (1 records where there were 3)"},
      {"new label", "x,y\n1,a\n2,c\n3,a\n", "d.csv:3:2: the target label 'c' does not occur"},
      {"column gone", "y\na\nb\na\n", "d.csv: the file has no column 'x'"},
  };
  for (const Changed& c : cases) {
    std::istringstream in(c.text);
    // Building the iterator throws nothing here, not even for the missing column: the error comes
    // through Error() once Next stops returning 0.
    DatasetIterator it(in, "d.csv", data);
    int records = 0;
    while (it.Next() == 0) ++records;
    // With any of the changes, the pass must end before it has given as many records as the first
    // reading.
    EXPECT_LT(records, 3) << c.name;
    EXPECT_EQ(it.Error().rfind(c.message, 0), 0u) << c.name << ": " << it.Error();
    // After an error no further pass can begin, so a caller that checks only Reset still learns
    // that the data is not usable.
    EXPECT_FALSE(it.Reset()) << c.name;
  }
}

TEST(Dataset, ReadsASecondFileWithTheFirstFilesCodes) {
  DataOptions options = Target("class");
  options.frequencyWeight = "w";
  options.ignore = {"id"};
  // The labels of "grade" are sorted as numbers, 1, 2, 10, so "10" has code 2, which the "10.0" of
  // the second file must find again.
  options.nominal = {"grade"};
  Dataset training = ReadText(
      "id,w,colour,grade,class\n"
      "1,2,red,1,yes\n"
      "2,1,blue,10,no\n"
      "3,1,red,2,yes\n",
      options);
  // Columns in another order; "10.0" is the category "10", "green" and "3"
  // are unknown and missing; a zero weight and a missing target leave rows
  // out.
  const std::string testText =
      "class,grade,colour,id,w\n"
      "no,10.0,green,4,3\n"
      "yes,3,blue,5,1\n"
      "yes,1,red,6,0\n"
      ",1,red,7,1\n";
  std::istringstream in(testText);
  // The records keep the column order of the training file: the first row gives "no" = 0, "green"
  // missing, "10.0" = 2 and weight 3. The text is passed to Records because gLastText still holds
  // the training text.
  Dataset test = Dataset::ReadLike(in, "t.csv", training, options);
  // target, colour, grade, frequency weight
  EXPECT_EQ(Records(test, testText),
            (std::vector<std::vector<double>>{{0, M, 2, 3}, {1, 0, M, 1}}));
  // Unknown labels are counted for each column, here in the column order of the second file, where
  // "grade" comes before "colour".
  EXPECT_EQ(test.UnknownLabels(),
            (std::vector<std::pair<std::string, std::size_t>>{{"grade", 1}, {"colour", 1}}));
  EXPECT_EQ(test.SkippedWeight(), 1u);
  EXPECT_EQ(test.SkippedMissingTarget(), 1u);
  EXPECT_EQ(test.Target().labels, training.Target().labels);
}

}  // namespace
}  // namespace cartree_cli
