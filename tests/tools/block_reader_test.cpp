// The data file read in blocks on several threads against the same file read
// as one block on one thread: random files full of the quoting and line ends
// that can fool a block's start, read with many block sizes and thread
// counts, must give the same records bit for bit, the same columns and
// labels, and on a faulty file the same first error.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "dataset.h"
#include "random_csv.h"
#include "record_iterator.h"

namespace cartree_cli {
namespace {

// Everything a read tells, as text: the records by their bits, so that two
// reads agree only when every double is the same.
std::string Outcome(const std::string& text, const DataOptions& options) {
  std::ostringstream out;
  try {
    std::istringstream in(text);
    Dataset data = Dataset::Read(in, "d.csv", options);
    out << "rows " << data.RowsRead() << " used " << data.RecordCount() << " skipped "
        << data.SkippedMissingTarget() << "/" << data.SkippedWeight() << "\n";
    auto column = [&out](const Column& c) {
      out << c.name << " level " << static_cast<int>(c.level) << " coded " << c.coded << ":";
      for (const std::string& label : c.labels) out << " [" << label << "]";
      out << "\n";
    };
    column(data.Target());
    for (const Column& c : data.Predictors()) column(c);
    for (const auto& mark : data.ProgressMarks())
      out << "mark " << mark.first << " " << mark.second << "\n";
    DatasetIterator it(data, "d.csv");
    while (it.Next() == 0) {
      const VxTree_800::TRecord<double>* record = it.Current();
      for (std::size_t i = 0; i < static_cast<std::size_t>(record->fSize); ++i) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &record->fpData[i], sizeof bits);
        out << std::hex << bits << std::dec << " ";
      }
      out << "\n";
    }
    out << "iterator error: " << it.Error() << "\n";
  } catch (const std::exception& e) {
    out << "error: " << e.what() << "\n";
  }
  return out.str();
}

TEST(BlockReader, ReadsRandomFilesAsOneSerialReadDoes) {
  const std::size_t sizes[] = {1, 2, 3, 7, 64, 301, 4096, 0};
  const int threadCounts[] = {1, 2, 4};
  int errors = 0;
  for (unsigned seed = 1; seed <= 24; ++seed) {
    std::mt19937 random(seed);
    const bool textTarget = seed % 2 == 0;
    const int faults = seed % 3 == 0 ? 1 + static_cast<int>(seed % 4) : 0;
    const std::string text =
        RandomFile(random, textTarget, static_cast<int>(seed % 5 == 0 ? 2 : seed % 2), faults,
                   40 + static_cast<int>(seed * 13));
    DataOptions options;
    options.target = "y";
    options.frequencyWeight = "w";
    options.continuous = {"x"};
    options.nominal = {"c", "t"};
    if (seed % 4 == 1) options.maxFieldBytes = 30;  // long fields refused, at their place
    std::string serial;
    {
      BlockBytes whole(text.size() + 1);
      options.threads = 1;
      serial = Outcome(text, options);
    }
    if (serial.rfind("error: ", 0) == 0) ++errors;
    for (std::size_t size : sizes) {
      for (int threads : threadCounts) {
        BlockBytes blocks(size);
        options.threads = threads;
        ASSERT_EQ(Outcome(text, options), serial)
            << "seed " << seed << ", block bytes " << size << ", threads " << threads << ", file:\n"
            << text;
      }
    }
  }
  // The seeds give both sound files and faulty ones.
  EXPECT_GT(errors, 0);
  EXPECT_LT(errors, 24);
}

}  // namespace
}  // namespace cartree_cli
