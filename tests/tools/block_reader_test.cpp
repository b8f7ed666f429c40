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
#include "record_iterator.h"

namespace cartree_cli {
namespace {

// The block size, set for one read and restored after it.
class BlockBytes {
 public:
  explicit BlockBytes(std::size_t bytes) {
    const char* had = std::getenv("CARTREE_CSV_BLOCK_BYTES");
    if (had != nullptr) fHad = had;
    fSet = had != nullptr;
    if (bytes == 0) {
      unsetenv("CARTREE_CSV_BLOCK_BYTES");
    } else {
      setenv("CARTREE_CSV_BLOCK_BYTES", std::to_string(bytes).c_str(), 1);
    }
  }
  ~BlockBytes() {
    if (fSet) {
      setenv("CARTREE_CSV_BLOCK_BYTES", fHad.c_str(), 1);
    } else {
      unsetenv("CARTREE_CSV_BLOCK_BYTES");
    }
  }

 private:
  std::string fHad;
  bool fSet = false;
};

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

// A random file of columns x (numbers), c (labels), t (free text, quoted in
// every way), o (numbers, labels or both by `openMode` 0, 1, 2), w (a frequency weight) and y (the
// target: numbers or labels), with `faults` malformed rows here and there.
std::string RandomFile(std::mt19937& random, bool textTarget, int openMode, int faults, int rows) {
  auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  auto lineEnd = [&]() { return pick(2) == 0 ? std::string("\r\n") : std::string("\n"); };
  auto number = [&]() {
    switch (pick(5)) {
      case 0:
        return std::to_string(pick(100));
      case 1:
        return std::to_string(pick(2000) - 1000) + "." + std::to_string(pick(1000));
      case 2:
        return std::string("1e") + std::to_string(pick(20) - 10);
      case 3:
        return std::string(" ") + std::to_string(pick(9)) + " ";
      default:
        return std::string("0.1");
    }
  };
  const std::vector<std::string> words = {"red", "blue", "a b", "x,y", "q\"r", "NA", "", "z"};
  auto quoted = [&](const std::string& inner) {
    std::string q = "\"";
    for (char ch : inner) {
      q += ch;
      if (ch == '"') q += '"';
    }
    return q + "\"";
  };
  auto freeText = [&]() {
    std::string inner;
    const int parts = pick(4);
    for (int i = 0; i < parts; ++i) {
      switch (pick(8)) {
        case 0:
          inner += ",";
          break;
        case 1:
          inner += "\"";
          break;
        case 2:
          inner += "\n";
          break;
        case 3:
          inner += "\r\n";
          break;
        case 4:
          inner += "\n\n";
          break;
        case 5:
          inner += "longer than twelve bytes";
          break;
        default:
          inner += words[static_cast<std::size_t>(pick(4))];
      }
    }
    if (pick(4) == 0) {
      // Unquoted: only what needs no quotes, a quote inside included.
      return pick(2) == 0 ? std::string("q\"r") : std::string("plain");
    }
    return quoted(inner);
  };
  auto label = [&]() {
    const std::string& w = words[static_cast<std::size_t>(pick(static_cast<int>(words.size())))];
    if (w == "x,y" || pick(5) == 0) return quoted(w);
    if (w == "q\"r" && pick(2) == 0) return std::string("q\"r");
    return w.find('"') != std::string::npos ? quoted(w) : w;
  };
  std::vector<int> faultRows;
  for (int i = 0; i < faults; ++i) faultRows.push_back(pick(rows));
  std::string text = "x,c,t,o,w,y" + lineEnd();
  for (int r = 0; r < rows; ++r) {
    if (pick(15) == 0) text += lineEnd();  // a blank line
    bool fault = false;
    for (int f : faultRows) fault = fault || f == r;
    std::vector<std::string> fields = {
        pick(8) == 0   ? std::string("NA")
        : pick(8) == 0 ? std::string()
                       : number(),
        label(),
        freeText(),
        openMode == 0 || (openMode == 2 && pick(3) != 0) ? number() : label(),
        pick(10) == 0 ? std::string("0") : std::to_string(1 + pick(3)),
        pick(12) == 0 ? std::string("NA")
        : textTarget  ? (pick(2) == 0   ? "yes"
                         : pick(2) == 0 ? "\"n,o\""
                                        : "\"may\nbe\"")
                      : number()};
    if (fault) {
      switch (pick(5)) {
        case 0:
          fields.pop_back();  // a field short
          break;
        case 1:
          fields.push_back("extra");
          break;
        case 2:
          fields[2] = "\"closed\"then";  // text after a closing quote
          break;
        case 3:
          fields[0] = "seven";  // a label in a column of numbers
          break;
        default:
          fields[4] = "-2";  // a negative weight
      }
    }
    for (std::size_t i = 0; i < fields.size(); ++i) text += (i ? "," : "") + fields[i];
    text += lineEnd();
  }
  if (faults > 0 && pick(3) == 0) text += "1,red,\"never closed\n,2,1,3\n";
  if (pick(3) == 0) {
    // No line end after the last row.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  }
  return text;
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
