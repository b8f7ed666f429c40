// growth_records: writes the records of the whole-tree growth benchmark as a
// CSV file, so that a peer tool can grow a tree from the very same values.
// Numbers are written with 17 significant digits (read back, they are the
// same doubles), missing values as empty fields, the class and the two
// nominal predictors as labels ("c0".."c2", "k0".."k5").
//   growth_records RECORDS [FILE]   (standard output without FILE)
#include "growth_records.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "cartree/missing.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: growth_records RECORDS [FILE]\n");
  return 2;
}

// Appends a label: the prefix and the integer code.
void AppendLabel(std::string& line, char prefix, double code) {
  line += prefix;
  line += std::to_string(static_cast<int>(code));
}

void AppendNumber(std::string& line, double value) {
  char text[32];
  // Like printf's %.17g, without its cost per call.
  const std::to_chars_result end =
      std::to_chars(text, text + sizeof text, value, std::chars_format::general, 17);
  line.append(text, end.ptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) return Usage();
  char* rest = nullptr;
  const long n = std::strtol(argv[1], &rest, 10);
  if (rest == argv[1] || *rest != '\0' || n < 0) {
    std::fprintf(stderr, "growth_records: the records count %s is not a whole number >= 0\n",
                 argv[1]);
    return 2;
  }
  std::FILE* out = stdout;
  if (argc == 3) {
    out = std::fopen(argv[2], "w");
    if (out == nullptr) {
      std::fprintf(stderr, "growth_records: cannot write %s: %s\n", argv[2], std::strerror(errno));
      return 1;
    }
  }
  const double missing = tree_800::SystemMissing();
  std::string line = "y";
  for (int v = 1; v < cartree_bench::kGrowthRecordWidth; ++v) line += ",x" + std::to_string(v);
  line += '\n';
  auto records = cartree_bench::MakeRecords(n, cartree_bench::kGrowthRecordWidth,
                                            cartree_bench::FillGrowthRecord);
  while (records.Next() == 0) {
    const double* r = records.Current()->fpData;
    AppendLabel(line, 'c', r[0]);
    for (int v = 1; v < cartree_bench::kGrowthRecordWidth; ++v) {
      line += ',';
      if (r[v] == missing) continue;
      if (v <= 10) {
        AppendNumber(line, r[v]);
      } else {
        AppendLabel(line, 'k', r[v]);
      }
    }
    line += '\n';
    if (line.size() > (1 << 16)) {
      std::fwrite(line.data(), 1, line.size(), out);
      line.clear();
    }
  }
  std::fwrite(line.data(), 1, line.size(), out);
  const bool failed = std::ferror(out) != 0;
  if ((out != stdout ? std::fclose(out) : std::fflush(out)) != 0 || failed) {
    std::fprintf(stderr, "growth_records: writing failed: %s\n", std::strerror(errno));
    return 1;
  }
  return 0;
}
