// The numpy arrays a call hands the module, checked and taken as columns
// read in place (columns.h).
#ifndef CARTREE_PY_DATA_COLUMNS_H
#define CARTREE_PY_DATA_COLUMNS_H

#include <pybind11/pybind11.h>

#include <cstddef>
#include <vector>

#include "columns.h"

namespace cartree_py {

// A 1-D float64 array of `rows` values; else std::invalid_argument naming `what`.
Column ToColumn(const pybind11::handle& object, std::size_t rows, const char* what);
// Each item of `columns` as a predictor column of `rows` values.
std::vector<Column> ToColumns(const pybind11::list& columns, std::size_t rows);

}  // namespace cartree_py

#endif
