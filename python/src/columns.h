// How the module reads numpy data without copying it: a column is a base
// pointer and a byte stride, so a column view of a C- or Fortran-ordered
// array (or of a memmap) is read in place. NaN becomes the library's
// missing-value code on the way in.
#ifndef CARTREE_PY_COLUMNS_H
#define CARTREE_PY_COLUMNS_H

#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

namespace cartree_py {

struct Column {
  const char* data = nullptr;
  std::ptrdiff_t stride = 0;  // bytes between consecutive rows

  double At(std::size_t row) const {
    double value;
    std::memcpy(&value, data + static_cast<std::ptrdiff_t>(row) * stride, sizeof value);
    return value;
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
