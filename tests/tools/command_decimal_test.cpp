// Files written with a decimal comma and ';' between fields, read with
// --decimal ',': the same trees, models and predictions as their point forms,
// and a warning when such a file is read without the option.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "command_runner.h"

namespace cartree_cli {
namespace {

// A data file in two forms: with ',' between fields and decimal points, and
// with ';' between fields and decimal commas, the same texts otherwise.
struct TwoForms {
  std::string point;
  std::string comma;
};

void AddRow(TwoForms& forms, const std::vector<std::string>& fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    std::string comma = fields[i];
    for (char& c : comma) {
      if (c == '.') c = ',';
    }
    forms.point += (i > 0 ? "," : "") + fields[i];
    forms.comma += (i > 0 ? ";" : "") + comma;
  }
  forms.point += "\n";
  forms.comma += "\n";
}

// Numbers of 17 significant digits, some in exponent form, missing values,
// a text column and a numeric and a class target; `seed` makes another
// sample of the same kind.
TwoForms MakeData(unsigned seed, int rows) {
  TwoForms forms;
  AddRow(forms, {"a", "b", "colour", "n", "y", "r"});
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> uniform(0.0, 10.0);
  const char* colours[] = {"red", "green", "blue"};
  char buffer[64];
  for (int i = 0; i < rows; ++i) {
    const double a = uniform(random);
    const double b = uniform(random) * 1e-5;
    const int colour = static_cast<int>(random() % 3);
    std::vector<std::string> fields;
    std::snprintf(buffer, sizeof buffer, "%.17g", a);
    fields.push_back(random() % 17 == 0 ? "NA" : buffer);
    std::snprintf(buffer, sizeof buffer, "%.17g", b);
    fields.push_back(random() % 13 == 0 ? "" : buffer);
    fields.push_back(colours[colour]);
    fields.push_back(std::to_string(random() % 7));
    const bool high = a + b * 2e5 + colour > 9.5 + static_cast<double>(random() % 3);
    fields.push_back(high ? "high" : "low");
    std::snprintf(buffer, sizeof buffer, "%.6f", a * 3.25 + colour - b * 1e4);
    fields.push_back(buffer);
    AddRow(forms, fields);
  }
  return forms;
}

// Runs `args` in a directory holding data.csv and test.csv in the given
// forms; returns the result and the files named in `outputs`.
struct Outcome {
  CommandResult result;
  std::vector<std::string> outputs;
};

Outcome RunIn(const std::string& data, const std::string& test,
              const std::vector<std::string>& args, const std::vector<std::string>& outputs) {
  CommandDir dir;
  dir.Write("data.csv", data);
  dir.Write("test.csv", test);
  Outcome run;
  run.result = dir.Run(args);
  for (const std::string& name : outputs)
    run.outputs.push_back(CommandDir::Read(dir.Path() / name));
  return run;
}

TEST(CommandDecimal, AFileWithDecimalCommasGrowsTheTreeOfItsPointForm) {
  const TwoForms data = MakeData(11, 600);
  const TwoForms test = MakeData(12, 300);
  for (const std::vector<std::string>& target :
       {std::vector<std::string>{"--target", "y", "--ignore", "r"},
        std::vector<std::string>{"--target", "r", "--ignore", "y", "--ordinal", "n"}}) {
    std::vector<std::string> grow = {"grow",       "data.csv",     "--validate", "test:test.csv",
                                     "--prune",    "--min-parent", "20",         "--min-child",
                                     "5",          "--format",     "json",       "--save",
                                     "model.json", "-o",           "tree.json"};
    grow.insert(grow.end(), target.begin(), target.end());
    std::vector<std::string> commaGrow = grow;
    commaGrow.insert(commaGrow.end(), {"--delimiter", ";", "--decimal", ","});
    const std::vector<std::string> outputs = {"tree.json", "model.json"};
    const Outcome point = RunIn(data.point, test.point, grow, outputs);
    const Outcome comma = RunIn(data.comma, test.comma, commaGrow, outputs);
    ASSERT_EQ(point.result.status, 0) << point.result.err;
    ASSERT_EQ(comma.result.status, 0) << comma.result.err;
    EXPECT_EQ(comma.result.err, point.result.err);
    // A tree that splits, so that the cuts are compared.
    EXPECT_NE(point.outputs[0].find("\"split\""), std::string::npos) << point.outputs[0];
    EXPECT_EQ(comma.outputs[0], point.outputs[0]);
    EXPECT_EQ(comma.outputs[1], point.outputs[1]);

    // The model scores the comma form as it scores the point form; the
    // output keeps its own delimiter and the decimal point.
    CommandDir dir;
    dir.Write("model.json", point.outputs[1]);
    dir.Write("point.csv", test.point);
    dir.Write("comma.csv", test.comma);
    const CommandResult scored = dir.Run({"predict", "model.json", "point.csv", "-q"});
    const CommandResult commaScored =
        dir.Run({"predict", "model.json", "comma.csv", "-q", "--delimiter", ";", "--decimal", ","});
    ASSERT_EQ(scored.status, 0) << scored.err;
    ASSERT_EQ(commaScored.status, 0) << commaScored.err;
    std::string expected = scored.out;
    for (char& c : expected) {
      if (c == ',') c = ';';
    }
    EXPECT_EQ(commaScored.out, expected);
    EXPECT_NE(commaScored.out.find('.'), std::string::npos);
  }
}

TEST(CommandDecimal, NumericLabelsWithADecimalCommaKeepTheirNumericOrder) {
  // 9,5 < 10,5 as numbers, though not as texts; 9,50 is the category 9,5.
  CommandDir dir;
  dir.Write("data.csv", "g;x;y\n10,5;1;a\n9,5;2;b\n9,50;3;b\n10,5;4;a\n");
  const CommandResult r = dir.Run({"grow", "data.csv", "-t", "y", "--nominal", "g", "--delimiter",
                                   ";", "--decimal", ",", "--save", "m.json", "-q"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string model = CommandDir::Read(dir.Path() / "m.json");
  const std::size_t low = model.find("\"9,5\""), high = model.find("\"10,5\"");
  ASSERT_NE(low, std::string::npos) << model;
  ASSERT_NE(high, std::string::npos) << model;
  EXPECT_LT(low, high) << model;
  EXPECT_EQ(model.find("\"9,50\""), std::string::npos) << model;
}

TEST(CommandDecimal, WarnsOfColumnsOfDecimalCommasReadAsLabels) {
  const TwoForms data = MakeData(13, 200);
  CommandDir dir;
  dir.Write("data.csv", data.comma);
  const CommandResult r = dir.Run({"grow", "data.csv", "-t", "y", "--ignore", "r", "--delimiter",
                                   ";", "-q", "--format", "json"});
  // The growth goes on (the columns are valid labels), with the warning.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("warning: data.csv: every value of the columns 'a' and 'b' fails to parse "
                       "as a number"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("(such as '"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("give --decimal ','"), std::string::npos) << r.err;
  // Only the columns of numbers: not the text column nor the whole numbers.
  EXPECT_EQ(r.err.find("'colour'"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("'n'"), std::string::npos) << r.err;

  // With the option, or for texts that only hold commas, no warning.
  const CommandResult given = dir.Run(
      {"grow", "data.csv", "-t", "y", "--ignore", "r", "--delimiter", ";", "--decimal", ",", "-q"});
  EXPECT_EQ(given.status, 0) << given.err;
  EXPECT_EQ(given.err.find("decimal"), std::string::npos) << given.err;
  dir.Write(
      "names.csv",
      "who;part;y\n"
      "\"Smith, J\";1,5;a\n\"Jones, K\";\"1,2,3\";b\n\"Smith, J\";a,b;a\n\"Brown, L\";2,5;b\n");
  const CommandResult names = dir.Run({"grow", "names.csv", "-t", "y", "--delimiter", ";", "-q"});
  EXPECT_EQ(names.status, 0) << names.err;
  EXPECT_EQ(names.err.find("decimal"), std::string::npos) << names.err;
}

struct Refusal {
  const char* name;
  std::string csv;
  std::vector<std::string> args;
  int status;
  std::string message;
};

void PrintTo(const Refusal& refusal, std::ostream* os) {
  *os << refusal.name;
}

class CommandDecimalRefuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(CommandDecimalRefuses, WithAClearMessage) {
  const Refusal& refusal = GetParam();
  CommandDir dir;
  dir.Write("data.csv", refusal.csv);
  dir.Write("model.json", "");
  const CommandResult r = dir.Run(refusal.args);
  EXPECT_EQ(r.status, refusal.status) << r.err;
  EXPECT_NE(r.err.find(refusal.message), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.empty()) << r.out;
  EXPECT_EQ(dir.Leftovers({"data.csv", "model.json", "stdout.txt"}), std::vector<std::string>{});
}

const std::string kComma = "x;y\n1,5;a\n2,5;b\n3,5;a\n";
const std::string kHint = "give --decimal ',' for such a file";

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandDecimalRefuses,
    ::testing::Values(
        Refusal{"OtherMark",
                kComma,
                {"grow", "data.csv", "-t", "y", "--delimiter", ";", "--decimal", "x"},
                2,
                "--decimal must be . or , (got 'x')"},
        Refusal{"TwoMarks",
                kComma,
                {"grow", "data.csv", "-t", "y", "--delimiter", ";", "--decimal", ",,"},
                2,
                "--decimal must be . or ,"},
        Refusal{"EmptyMark",
                kComma,
                {"grow", "data.csv", "-t", "y", "--delimiter", ";", "--decimal", ""},
                2,
                "--decimal must be . or ,"},
        Refusal{"CommaWithTheDefaultDelimiter",
                kComma,
                {"grow", "data.csv", "-t", "y", "--decimal", ","},
                2,
                "--decimal , is also the field delimiter"},
        Refusal{"PointAsDelimiter",
                kComma,
                {"grow", "data.csv", "-t", "y", "--delimiter", ".", "--decimal", "."},
                2,
                "--decimal . is also the field delimiter"},
        Refusal{"PredictOtherMark",
                kComma,
                {"predict", "model.json", "data.csv", "--delimiter", ";", "--decimal", ";"},
                2,
                "--decimal must be . or , (got ';')"},
        Refusal{"PredictCommaWithTheDefaultDelimiter",
                kComma,
                {"predict", "model.json", "data.csv", "--decimal", ","},
                2,
                "--decimal , is also the field delimiter"},
        // No thousands separators: a point in a file of decimal commas is
        // no number.
        Refusal{"PointWithDecimalComma",
                "x;y\n1,5;a\n1.234,5;b\n3,5;a\n",
                {"grow", "data.csv", "-t", "y", "--delimiter", ";", "--decimal", ",",
                 "--continuous", "x"},
                1,
                "data.csv:3:1: non-numeric value '1.234,5' in the continuous column 'x'"},
        // Values that are numbers with a decimal comma, read with the point:
        // the errors say what to give.
        Refusal{"DeclaredContinuous",
                kComma,
                {"grow", "data.csv", "-t", "y", "--delimiter", ";", "--continuous", "x"},
                1,
                "non-numeric value '1,5' in the continuous column 'x'" + std::string(" (") +
                    "a number with a decimal comma? " + kHint + ")"},
        Refusal{"MixedWithWholeNumbers",
                "x;y\n1,5;a\n2;b\n3;a\n4;b\n",
                {"grow", "data.csv", "-t", "y", "--delimiter", ";"},
                1,
                "its labels are numbers with a decimal comma: for such a file give --decimal "
                "','"}));

// A model grown on a file with the point scores a file with decimal commas
// only with the option; without it the error says so.
TEST(CommandDecimal, PredictHintsAtTheOptionForDecimalCommas) {
  CommandDir dir;
  dir.Write("data.csv", "x,y\n1.5,a\n2.5,b\n3.5,a\n4.5,b\n5.5,b\n");
  ASSERT_EQ(dir.Run({"grow", "data.csv", "-t", "y", "--min-parent", "2", "--min-child", "1",
                     "--save", "m.json", "-q"})
                .status,
            0);
  dir.Write("new.csv", "x\n1,5\n5,5\n");
  const CommandResult without = dir.Run({"predict", "m.json", "new.csv", "--delimiter", ";", "-q"});
  EXPECT_EQ(without.status, 1);
  EXPECT_NE(without.err.find("new.csv:2:1: non-numeric value '1,5' in the continuous column 'x' "
                             "(a number with a decimal comma? " +
                             kHint + ")"),
            std::string::npos)
      << without.err;
  const CommandResult with =
      dir.Run({"predict", "m.json", "new.csv", "--delimiter", ";", "--decimal", ",", "-q"});
  EXPECT_EQ(with.status, 0) << with.err;
  dir.Write("same.csv", "x\n1.5\n5.5\n");
  const CommandResult same = dir.Run({"predict", "m.json", "same.csv", "-q"});
  std::string expected = same.out;
  for (char& c : expected) {
    if (c == ',') c = ';';
  }
  EXPECT_EQ(with.out, expected);
}

}  // namespace
}  // namespace cartree_cli
