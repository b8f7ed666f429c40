// The built command, run as a user runs it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_runner.h"

namespace cartree_cli {
namespace {

// Runs the built command in a fresh CommandDir for each test and checks its exit status, standard
// error and standard output. Most refusals are rows of one table: a parameterized test writes the
// row's data, runs grow with the row's options and looks for the expected message. The tests after
// the table cover what a row cannot express, such as a missing data file, several runs in one
// directory, or success. The table expects status 1 for faults in the data or in growing the tree,
// an unknown target column among them, and 2 for missing or unusable options.
struct BadRun {
  // Also becomes the suffix of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  std::string csv;  // written as data.csv
  // Appended after "grow data.csv"; an empty list runs just those two words, as in
  // no_target_option.
  std::vector<std::string> args;
  int status;
  // Matched as a substring, so a row may give only the decisive words. A row that ends in a
  // newline also pins where the message's line ends.
  std::string message;  // part of standard error
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// BadRun. Without it a failure would print the struct's raw bytes instead of the row's name.
void PrintTo(const BadRun& run, std::ostream* os) {
  *os << run.name;
}

class CommandRefuses : public ::testing::TestWithParam<BadRun> {};

TEST_P(CommandRefuses, WithOneClearMessageAndNoFilesLeft) {
  const BadRun& run = GetParam();
  CommandDir dir;
  dir.Write("data.csv", run.csv);
  // Written for every row, though only costs_size names it: three rows of costs against the two
  // classes of kGood.
  dir.Write("costs.csv", "0,1,1\n1,0,1\n1,1,0\n");
  std::vector<std::string> args = {"grow", "data.csv"};
  args.insert(args.end(), run.args.begin(), run.args.end());
  // The file names in args are relative because the child process changes into the directory
  // first; this also keeps the temporary path out of the expected messages.
  CommandResult result = dir.Run(args);
  EXPECT_EQ(result.status, run.status) << result.err;
  EXPECT_NE(result.err.find(run.message), std::string::npos) << result.err;
  EXPECT_TRUE(result.out.empty()) << result.out;
  // stdout.txt is expected because Start sends standard output there. Anything else left in the
  // working directory fails the test; files left elsewhere are not seen.
  EXPECT_EQ(dir.Leftovers({"data.csv", "costs.csv", "stdout.txt"}), std::vector<std::string>{});
}

// Valid data, so a row that uses it is refused for its options. Other rows depend on its shape:
// unknown_target lists the columns in this order, and costs_size and priors_count expect exactly
// two classes.
const std::string kGood = "x,c,y\n1,red,a\n2,blue,b\n3,red,a\n";

// One record of each of 1001 classes: more than the library grows a tree for.
std::string ManyClasses() {
  std::string csv = "x,y\n";
  // i runs from 0 to 1000, giving "0,c0" to "1000,c1000", one label over the 1000 named in the
  // library_status message. The letter keeps the target from being numeric, which would call for a
  // regression tree as in impurity_on_regression.
  for (int i = 0; i < 1001; ++i) csv += std::to_string(i) + ",c" + std::to_string(i) + "\n";
  return csv;
}

INSTANTIATE_TEST_SUITE_P(
    BadInput, CommandRefuses,
    ::testing::Values(
        BadRun{"unknown_target",
               kGood,
               {"--target", "z"},
               1,
               "cartree: data.csv: unknown target column 'z'; the columns are: x, c, y\n"},
        BadRun{"non_numeric",
               "x,y\n1,a\n2,b\n3x,a\n",
               {"--target", "y"},
               1,
               "cartree: data.csv:4:1: non-numeric value '3x' in the continuous column 'x'"},
        BadRun{"ragged_row",
               "x,y\n1,a\n2,b,7\n",
               {"--target", "y"},
               1,
               "cartree: data.csv:3: the row has 3 fields where the header has 2\n"},
        BadRun{"empty_file", "", {"--target", "y"}, 1, "cartree: data.csv: the file is empty"},
        // Read twice, a data file cannot be a pipe or a device.
        BadRun{"test_file_no_file",
               kGood,
               {"--target", "y", "--validate", "test:/dev/null"},
               1,
               "cartree: /dev/null: not a regular file; the command reads its data twice"},
        BadRun{"one_class",
               "x,y\n1,a\n2,a\n",
               {"--target", "y"},
               1,
               "the target column 'y' has one class ('a')"},
        BadRun{"library_status",
               ManyClasses(),
               {"--target", "y"},
               1,
               "cartree: the tree could not be grown: status 10007 (more than 1000 target "
               "categories)\n"},
        BadRun{"missing_file",
               kGood,
               {"--target", "y", "--costs", "nope.csv"},
               2,
               "cartree: --costs: nope.csv: cannot open the file\n"},
        BadRun{"costs_size",
               kGood,
               {"--target", "y", "--costs", "costs.csv"},
               2,
               "cartree: --costs: costs.csv: 3 rows of costs where the target has 2 classes\n"},
        BadRun{"impurity_on_regression",
               "x,y\n1,2\n2,3\n",
               {"--target", "y", "--impurity", "twoing"},
               2,
               "--impurity applies to a classification tree only"},
        BadRun{"unknown_impurity",
               kGood,
               {"--target", "y", "--impurity", "entropy"},
               2,
               "--impurity: 'entropy' is none of gini, twoing, ordered"},
        BadRun{"priors_count",
               kGood,
               {"--target", "y", "--priors", "custom:1,2,3"},
               2,
               "--priors: 3 priors given where the target has 2 classes"},
        BadRun{"no_target_option", kGood, {}, 2, "--target is required"},
        BadRun{"unknown_format", kGood, {"--target", "y", "--format", "xml"}, 2, "--format"},
        BadRun{"bad_percent",
               kGood,
               {"--target", "y", "--min-child-pct", "120"},
               2,
               "--min-child-pct must lie between 0 and 100"},
        BadRun{"merge_width_two",
               kGood,
               {"--target", "y", "--merge-width", "2"},
               2,
               "cartree: --merge-width must be at least 3\n"},
        BadRun{"negative_threads",
               kGood,
               {"--target", "y", "--threads", "-1"},
               2,
               "cartree: --threads must be at least 0\n"},
        BadRun{"negative_memory_budget",
               kGood,
               {"--target", "y", "--memory-budget", "-1G"},
               2,
               "cartree: --memory-budget: '-1G' is negative; give a whole number of bytes"},
        BadRun{"memory_budget_no_size",
               kGood,
               {"--target", "y", "--memory-budget", "lots"},
               2,
               "cartree: --memory-budget: 'lots' is no size"},
        BadRun{"memory_budget_unit",
               kGood,
               {"--target", "y", "--memory-budget", "2P"},
               2,
               "cartree: --memory-budget: '2P' has an unknown unit"},
        BadRun{"memory_budget_fraction",
               kGood,
               {"--target", "y", "--memory-budget", "1.5G"},
               2,
               "cartree: --memory-budget: '1.5G' is no whole number"},
        BadRun{"memory_budget_overflow",
               kGood,
               {"--target", "y", "--memory-budget", "8388608T"},
               2,
               "cartree: --memory-budget: '8388608T' is too large"},
        // Refused before the data are read, which would fail here.
        BadRun{"memory_budget_before_the_data",
               "x,y\n1,a\n2,b,7\n",
               {"--target", "y", "--memory-budget", "99999999999999999999"},
               2,
               "cartree: --memory-budget: '99999999999999999999' is too large"},
        BadRun{"quote_as_delimiter",
               kGood,
               {"--target", "y", "--delimiter", "\""},
               2,
               "cartree: --delimiter: the double quote encloses fields and cannot separate them\n"},
        BadRun{"line_end_as_delimiter",
               kGood,
               {"--target", "y", "--delimiter", "\n"},
               2,
               "cartree: --delimiter: a line end cannot separate fields\n"},
        BadRun{"field_over_the_limit",
               "x,c,y\n1,red,a\n2," + std::string(21, 'b') + ",b\n",
               {"--target", "y", "--max-field-bytes", "20"},
               1,
               "cartree: data.csv:3:2: a field longer than 20 bytes (give --max-field-bytes to "
               "read longer fields)\n"},
        BadRun{"no_field_limit",
               kGood,
               {"--target", "y", "--max-field-bytes", "0"},
               2,
               "--max-field-bytes"},
        BadRun{"missing_code_as_value",
               "x,y\n1,a\n-1.7976931348623157e308,b\n",
               {"--target", "y"},
               1,
               "cartree: data.csv:3:1: the value '-1.7976931348623157e308' in the column 'x' is "
               "the most negative finite double, which stands for a missing value"},
        BadRun{"bad_temp_dir",
               kGood,
               {"--target", "y", "--temp-dir", "no/such/dir"},
               2,
               "--temp-dir: no/such/dir is not a directory"}),
    [](const ::testing::TestParamInfo<BadRun>& info) { return std::string(info.param.name); });

// The table's test always writes data.csv, so a missing data file needs a test of its own. Here
// standard error is compared whole, so an additional line would fail too.
TEST(Command, RefusesAFileThatIsNotThere) {
  CommandDir dir;
  CommandResult result = dir.Run({"grow", "absent.csv", "--target", "y"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "cartree: absent.csv: cannot open the file for reading\n");
}

TEST(Command, AsksForASubcommand) {
  CommandDir dir;
  CommandResult result = dir.Run({});
  EXPECT_EQ(result.status, 2);
  // A run without a subcommand is not refused when it asks for the version. Reusing the directory
  // is fine: each run truncates stdout.txt and waits for the process to end.
  EXPECT_EQ(dir.Run({"--version"}).status, 0);
}

// A field beyond the default limit of 1 MiB is read once the option allows it.
TEST(Command, ReadsALongerFieldWhenTheLimitIsRaised) {
  CommandDir dir;
  // 1,572,864 bytes, between the default limit of 1,048,576 and the 2,000,000 given to the second
  // run.
  const std::string note(1536 * 1024, 'n');
  dir.Write("data.csv", "x,note,y\n1,a,a\n2," + note + ",b\n3,c,a\n4,d,b\n");
  CommandResult refused = dir.Run({"grow", "data.csv", "--target", "y", "--ignore", "note"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "cartree: data.csv:3:2: a field longer than 1048576 bytes (give --max-field-bytes to "
            "read longer fields)\n");
  CommandResult read = dir.Run({"grow", "data.csv", "--target", "y", "--ignore", "note",
                                "--max-field-bytes", "2000000", "-q"});
  EXPECT_EQ(read.status, 0) << read.err;
  // All four rows must be counted, which shows that the long record was neither dropped nor split.
  EXPECT_NE(read.out.find("4 records used of 4 rows"), std::string::npos) << read.out;
  // The refusal tells the user to give this option, so the help has to list it.
  CommandResult help = dir.Run({"grow", "--help"});
  EXPECT_NE(help.out.find("--max-field-bytes"), std::string::npos) << help.out;
}

}  // namespace
}  // namespace cartree_cli
