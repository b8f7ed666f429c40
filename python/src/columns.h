// How the module reads numpy data without copying it: a column is a base
// pointer, a byte stride and the type of its numbers, so a column view of a
// C- or Fortran-ordered array (or of a memmap, or a pandas column) is read
// in place whatever its number type. Each value is read as a double, as
// numpy's astype(float64) would give it, and NaN becomes the library's
// missing-value code on the way in.
#ifndef CARTREE_PY_COLUMNS_H
#define CARTREE_PY_COLUMNS_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace cartree_py {

// The number types read in place, in the machine's byte order (a truth value
// is a byte of 0 or 1, read as UInt8).
enum class ColumnType : std::uint8_t {
  Float64,
  Float32,
  Int8,
  Int16,
  Int32,
  Int64,
  UInt8,
  UInt16,
  UInt32,
  UInt64
};

struct Column {
  const char* data = nullptr;
  std::ptrdiff_t stride = 0;  // bytes between consecutive rows
  ColumnType type = ColumnType::Float64;

  double At(std::size_t row) const {
    const char* at = data + static_cast<std::ptrdiff_t>(row) * stride;
    switch (type) {
      case ColumnType::Float64:
        return Read<double>(at);
      case ColumnType::Float32:
        return Read<float>(at);
      case ColumnType::Int8:
        return Read<std::int8_t>(at);
      case ColumnType::Int16:
        return Read<std::int16_t>(at);
      case ColumnType::Int32:
        return Read<std::int32_t>(at);
      case ColumnType::Int64:
        return static_cast<double>(Read<std::int64_t>(at));
      case ColumnType::UInt8:
        return Read<std::uint8_t>(at);
      case ColumnType::UInt16:
        return Read<std::uint16_t>(at);
      case ColumnType::UInt32:
        return Read<std::uint32_t>(at);
      case ColumnType::UInt64:
        return static_cast<double>(Read<std::uint64_t>(at));
    }
    return 0;
  }

  // Only floating-point columns can hold NaN, infinities or the missing-value code.
  bool Floating() const { return type == ColumnType::Float64 || type == ColumnType::Float32; }

 private:
  template <typename T>
  static double Read(const char* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return static_cast<double>(value);
  }
};

// Writes the predictors of one row to out[0 .. columns.size()-1], NaN as `missing`.
inline void FillRow(const std::vector<Column>& columns, std::size_t row, double missing,
                    double* out) {
  for (std::size_t j = 0; j < columns.size(); ++j) {
    const double v = columns[j].At(row);
    out[j] = std::isnan(v) ? missing : v;
  }
}

}  // namespace cartree_py

#endif
