// The columns of a data file as the library sees them: name, measurement
// level and, for a coded column, its category labels by code; and the error
// that names a fault of a data file.
#ifndef CARTREE_TOOLS_COLUMNS_H
#define CARTREE_TOOLS_COLUMNS_H

#include <stdexcept>
#include <string>
#include <vector>

namespace cartree_cli {

enum class Level { Nominal = 0, Ordinal = 1, Continuous = 2 };

const char* LevelName(Level level);

struct Column {
  std::string name;
  int field = 0;  // 1-based position in the file
  Level level = Level::Continuous;
  // Labels by code for a coded column (nominal, or a classification target);
  // empty for a numeric column.
  std::vector<std::string> labels;
  bool coded = false;
};

// A fault of a data file, named with the file, line and field when known.
class DataError : public std::runtime_error {
 public:
  explicit DataError(const std::string& message) : std::runtime_error(message) {}
};

// "FILE", "FILE:LINE" or "FILE:LINE:FIELD", leaving out what is 0.
std::string Where(const std::string& file, long line, int field);

}  // namespace cartree_cli

#endif
