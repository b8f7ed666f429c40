// The numpy arrays a call hands the module, checked and taken as columns
// read in place (columns.h), and the one scan of their values that a fit and
// a prediction ask for before they read them.
#ifndef CARTREE_PY_DATA_COLUMNS_H
#define CARTREE_PY_DATA_COLUMNS_H

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "columns.h"

namespace cartree_py {

// A 1-D array of `rows` numbers of a type columns.h reads; else
// std::invalid_argument naming `what`.
Column ToColumn(const pybind11::handle& object, std::size_t rows, const char* what);
// Each item of `columns` as a predictor column of `rows` values.
std::vector<Column> ToColumns(const pybind11::list& columns, std::size_t rows);

// What a scan of the values finds in a column, as bits.
constexpr int kHoldsInfinity = 1;
constexpr int kHoldsMissingCode = 2;  // the library's missing-value code itself

// The bits of each column, found in one pass over the rows (a block of rows
// at a time, so that the columns of a row-ordered array are read together),
// shared out over up to `threads` threads. Touches no Python object.
std::vector<int> ScanColumns(const std::vector<Column>& columns, std::size_t rows, int threads);

// The classes of a target of whole numbers that lie close together, found
// without sorting: their values in increasing order, and each row's class
// code written to codes[0 .. rows-1]. False, with nothing written to
// `classes`, when the column is not such a target (it holds NaN, an
// infinity, a fraction, a negative zero, a magnitude above 2^52 or values
// spread over more than kMostWholeClassSpan): the caller then sorts.
constexpr std::int64_t kMostWholeClassSpan = std::int64_t{1} << 20;
bool WholeClassCodes(const Column& y, std::size_t rows, std::vector<double>& classes,
                     double* codes);

// The module's `scan_values` and `whole_class_codes`: the two above over
// numpy arrays, without the interpreter lock while they read them.
pybind11::list ScanValues(const pybind11::list& columns, std::size_t rows, int threads);
pybind11::object WholeClassCodesOf(const pybind11::handle& y);

}  // namespace cartree_py

#endif
