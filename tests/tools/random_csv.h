// Random CSV files full of what can fool a reader that parses blocks of a
// file apart (quoted fields holding delimiters, quotes and line ends, CRLF,
// blank lines, blanks around fields, faulty rows), and the block size of the
// reading set for a test.
#ifndef CARTREE_TESTS_TOOLS_RANDOM_CSV_H
#define CARTREE_TESTS_TOOLS_RANDOM_CSV_H

#include <stdlib.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace cartree_cli {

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

// A random file of columns x (numbers), c (labels), t (free text, quoted in
// every way), o (numbers, labels or both by `openMode` 0, 1, 2), w (a
// frequency weight) and y (the target: numbers or labels), with `faults`
// malformed rows here and there. With `unseen`, as a second file read like
// one without it: c has labels that file lacks, and the faults include the
// missing-value code and a target label that file lacks.
inline std::string RandomFile(std::mt19937& random, bool textTarget, int openMode, int faults,
                              int rows, bool unseen = false) {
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
    if (unseen && pick(6) == 0) return pick(2) == 0 ? std::string("new") : std::string(" other ");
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
      switch (pick(unseen ? 7 : 5)) {
        case 5:
          fields[0] = "-1.7976931348623157e308";  // the missing-value code
          break;
        case 6:
          fields[5] = textTarget ? "never" : "seven";  // a class the first file lacks
          break;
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

}  // namespace cartree_cli

#endif
