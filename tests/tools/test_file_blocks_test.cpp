// A test file read like the training file, in blocks on several threads,
// against a serial reading written here: the rows one at a time through the
// CSV reader and the record coder. Random files with the quoting, line ends,
// blanks, labels the training file lacks and faults that can fool a block's
// start or its line count, read with many block sizes and thread counts,
// must give the same records bit for bit, the same counts and unknown labels
// and, on a faulty file, the same first error.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cartree/missing.h"
#include "dataset.h"
#include "random_csv.h"
#include "record_coder.h"
#include "record_iterator.h"

namespace cartree_cli {
namespace {

std::string Bits(double value) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  std::ostringstream out;
  out << std::hex << bits << " ";
  return out.str();
}

std::string Counts(std::size_t rows, std::size_t used, std::size_t missingTarget,
                   std::size_t noWeight,
                   const std::vector<std::pair<std::string, std::size_t>>& unknown) {
  std::string text = "rows " + std::to_string(rows) + " used " + std::to_string(used) +
                     " skipped " + std::to_string(missingTarget) + "/" + std::to_string(noWeight) +
                     "\nunknown:";
  for (const auto& u : unknown) text += " " + u.first + "=" + std::to_string(u.second);
  return text + "\n";
}

// What the command's reading tells of `text` read like `training`.
std::string ReadInBlocks(const std::string& text, const Dataset& training,
                         const DataOptions& options) {
  std::string out;
  try {
    std::istringstream in(text);
    Dataset data = Dataset::ReadLike(in, "t.csv", training, options);
    out = Counts(data.RowsRead(), data.RecordCount(), data.SkippedMissingTarget(),
                 data.SkippedWeight(), data.UnknownLabels());
    for (const auto& mark : data.ProgressMarks()) {
      out += "mark " + std::to_string(mark.first) + " " + std::to_string(mark.second) + "\n";
    }
    DatasetIterator it(data, "t.csv");
    while (it.Next() == 0) {
      const VxTree_800::TRecord<double>* record = it.Current();
      for (int i = 0; i < record->fSize; ++i) out += Bits(record->fpData[i]);
      out += "\n";
    }
    out += "iterator error: " + it.Error() + "\n";
  } catch (const std::exception& e) {
    out += "error: " + std::string(e.what()) + "\n";
  }
  return out;
}

// The same, read one row at a time. The header's checks are the command's
// own: the files here have the training file's columns.
std::string ReadSerially(const std::string& text, const Dataset& training,
                         const DataOptions& options) {
  std::string records;
  try {
    std::istringstream in(text);
    RowReader reader(in, "t.csv", options.delimiter, options.maxFieldBytes);
    std::vector<std::string> fields;
    reader.ReadHeader(fields);
    const RecordCoder coder(training.Spec(), fields, "t.csv");
    RecordCoder::UnknownCounts unknown = coder.NoUnknownLabels();
    std::vector<double> record(static_cast<std::size_t>(coder.Width()));
    const std::size_t width = fields.size();
    std::size_t used = 0, missingTarget = 0, noWeight = 0;
    while (reader.ReadRow(fields, width)) {
      switch (coder.Code(fields, reader.Line(), record.data(), unknown)) {
        case RowFate::Used:
          ++used;
          for (double v : record) records += Bits(v);
          records += "\n";
          break;
        case RowFate::MissingTarget:
          ++missingTarget;
          break;
        case RowFate::NoWeight:
          ++noWeight;
          break;
      }
    }
    if (reader.RowsRead() == 0) throw DataError("t.csv: the file has a header but no data rows");
    if (used == 0) {
      throw DataError("t.csv: no row has both a target value and a positive weight");
    }
    return Counts(reader.RowsRead(), used, missingTarget, noWeight, coder.UnknownLabels(unknown)) +
           records + "iterator error: \n";
  } catch (const std::exception& e) {
    return "error: " + std::string(e.what()) + "\n";
  }
}

TEST(TestFileBlocks, ReadsRandomFilesAsASerialReadDoes) {
  const std::size_t sizes[] = {1, 2, 5, 64, 333, 0};
  const int threadCounts[] = {1, 3};
  int errors = 0, unknownSeen = 0, rowsSkipped = 0;
  const int seeds = 24;
  for (unsigned seed = 1; seed <= seeds; ++seed) {
    std::mt19937 random(seed);
    const bool textTarget = seed % 2 == 0;
    const int openMode = static_cast<int>(seed / 2 % 2);
    DataOptions options;
    options.target = "y";
    options.frequencyWeight = "w";
    options.continuous = {"x"};
    options.nominal = {"c", "t"};
    options.threads = 1;
    const std::string trainingText = RandomFile(random, textTarget, openMode, 0, 60);
    std::istringstream trainingIn(trainingText);
    const Dataset training = Dataset::Read(trainingIn, "d.csv", options);

    // A test file whose open column may mix numbers and labels, unlike the
    // training file's.
    const int faults = seed % 3 == 0 ? 1 + static_cast<int>(seed % 4) : 0;
    const std::string text = RandomFile(random, textTarget, seed % 5 == 0 ? 2 : openMode, faults,
                                        30 + static_cast<int>(seed * 11), true);
    if (seed % 4 == 1) options.maxFieldBytes = 30;  // long fields refused, at their place
    const std::string serial = ReadSerially(text, training, options);
    if (serial.rfind("error: ", 0) == 0) ++errors;
    if (serial.find("unknown: c=") != std::string::npos) ++unknownSeen;
    if (serial.find("skipped 0/0") == std::string::npos) ++rowsSkipped;
    for (std::size_t size : sizes) {
      for (int threads : threadCounts) {
        BlockBytes blocks(size);
        options.threads = threads;
        ASSERT_EQ(ReadInBlocks(text, training, options), serial)
            << "seed " << seed << ", block bytes " << size << ", threads " << threads << ", file:\n"
            << text;
      }
    }
  }
  // The seeds give sound files and faulty ones, unknown labels and rows left
  // out.
  EXPECT_GT(errors, 0);
  EXPECT_LT(errors, seeds);
  EXPECT_GT(unknownSeen, 0);
  EXPECT_GT(rowsSkipped, 0);
}

// The faults one at a time, each after rows that span many small blocks,
// give the first error of a serial read with its line and field.
TEST(TestFileBlocks, TellsEachFaultAsASerialReadDoes) {
  DataOptions options;
  options.target = "y";
  options.nominal = {"c"};
  options.maxFieldBytes = 24;
  std::istringstream trainingIn("x,c,y\n1,red,a\n2,blue,b\n3,red,a\n");
  const Dataset training = Dataset::Read(trainingIn, "d.csv", options);
  std::string good = "y,c,x\r\n";
  for (int i = 0; i < 40; ++i) {
    good += i % 3 == 0 ? "a,\"r\ne,d\",1\n" : " b ,  blue\t, 2.5 \r\n";
    if (i % 7 == 0) good += "\n";
  }
  struct Case {
    const char* row;
    const char* message;
  };
  const Case cases[] = {
      {"a,red,seven\n", "t.csv:62:3: non-numeric value 'seven' in the continuous column 'x'"},
      {"a,red,-1.7976931348623157e308\n",
       "t.csv:62:3: the value '-1.7976931348623157e308' in the column 'x' is the most negative "
       "finite double, which stands for a missing value; write a missing value as an empty field "
       "or a missing-value text (--na)"},
      {"c,red,1\n",
       "t.csv:62:1: the target label 'c' does not occur in the training data (its classes are: a, "
       "b)"},
      {"a,\"twenty-five bytes, quoted\",1\n",
       "t.csv:62:2: a field longer than 24 bytes (give --max-field-bytes to read longer fields)"},
      {"a,red\n", "t.csv:62: the row has 2 fields where the header has 3"},
      {"a,\"red\"x,1\n", "t.csv:62:2: unexpected text after a closing quote"},
      {"a,\"red\n,1\n", "t.csv:62:2: a quoted field is not closed before the end of the file"},
  };
  for (const Case& c : cases) {
    const std::string text = good + c.row + "b,blue,2\n";
    for (std::size_t size : {std::size_t{1}, std::size_t{9}, std::size_t{0}}) {
      for (int threads : {1, 4}) {
        BlockBytes blocks(size);
        options.threads = threads;
        EXPECT_EQ(ReadInBlocks(text, training, options), std::string("error: ") + c.message + "\n")
            << c.row << " block bytes " << size << ", threads " << threads;
      }
    }
    EXPECT_EQ(ReadSerially(text, training, options), std::string("error: ") + c.message + "\n");
  }
}

}  // namespace
}  // namespace cartree_cli
