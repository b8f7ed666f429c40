/*
 * Reads numpy arrays where they lie and makes two kinds of pass over their values: a search for
 * infinities and the missing code, and a coding of whole-number targets without sorting. Both
 * Python entry points, ScanValues and WholeClassCodesOf, check their arrays through ToColumn with
 * the interpreter lock held and release it for the plain C++ loops. A Column gets an address and a
 * stride but no reference, so the arrays must outlive the columns made from them.
 */
#include "data_columns.h"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "cartree/missing.h"

namespace py = pybind11;

namespace cartree_py {

namespace {

// '=' is numpy's mark for native order, '|' the one for types without an order, such as single
// bytes. For '<' and '>' the first byte of a 16-bit 1 decides: it is 1 on a little-endian machine,
// where '<' passes and '>' does not.
bool NativeOrder(char order) {
  if (order == '=' || order == '|') return true;
  const std::uint16_t probe = 1;
  unsigned char first;
  std::memcpy(&first, &probe, 1);
  return order == (first == 1 ? '<' : '>');
}

// The type columns.h reads an array of this dtype as; false for any other.
bool TypeOf(const py::dtype& dtype, ColumnType& type) {
  struct Known {
    char kind;
    py::ssize_t size;
    ColumnType type;
  };
  // Kind and size must both match, so a half-precision float ('f', 2) finds no entry. Truth values
  // are read as UInt8, since numpy stores them as one byte, 0 or 1.
  static const Known kKnown[] = {
      {'f', 8, ColumnType::Float64}, {'f', 4, ColumnType::Float32}, {'i', 1, ColumnType::Int8},
      {'i', 2, ColumnType::Int16},   {'i', 4, ColumnType::Int32},   {'i', 8, ColumnType::Int64},
      {'u', 1, ColumnType::UInt8},   {'u', 2, ColumnType::UInt16},  {'u', 4, ColumnType::UInt32},
      {'u', 8, ColumnType::UInt64},  {'b', 1, ColumnType::UInt8},
  };
  if (!NativeOrder(dtype.byteorder())) return false;
  for (const Known& k : kKnown) {
    if (k.kind == dtype.kind() && k.size == dtype.itemsize()) {
      type = k.type;
      return true;
    }
  }
  return false;
}

// The bits of rows [begin, end) of every column, or-ed into `bits`.
void ScanRows(const std::vector<Column>& columns, std::size_t begin, std::size_t end,
              std::vector<int>& bits) {
  const double missing = tree_800::SystemMissing();
  // Rows in blocks small enough that a block of a row-ordered array stays
  // in the cache while each of its columns is read.
  constexpr std::size_t kBlock = 1024;
  for (std::size_t start = begin; start < end; start += kBlock) {
    const std::size_t stop = std::min(end, start + kBlock);
    for (std::size_t j = 0; j < columns.size(); ++j) {
      const Column& c = columns[j];
      if (!c.Floating()) continue;
      // NaN sets neither flag: it is not infinite and equals nothing.
      bool infinite = false, code = false;
      for (std::size_t i = start; i < stop; ++i) {
        const double v = c.At(i);
        infinite |= std::isinf(v);
        code |= v == missing;
      }
      if (infinite) bits[j] |= kHoldsInfinity;
      if (code) bits[j] |= kHoldsMissingCode;
    }
  }
}

}  // namespace

Column ToColumn(const py::handle& object, std::size_t rows, const char* what) {
  // The dtype is compared by its kind and size, not by identity: an array
  // that went through pickle (joblib, multiprocessing) has a dtype of its own.
  Column column;
  // The isinstance test must come first: reinterpret_borrow checks nothing, and TypeOf needs the
  // dtype of a real array.
  if (!py::isinstance<py::array>(object) ||
      !TypeOf(py::reinterpret_borrow<py::array>(object).dtype(), column.type)) {
    throw std::invalid_argument(std::string(what) + " must be a 1-D array of " +
                                std::to_string(rows) +
                                " numbers (floating point, whole numbers or truth values)");
  }
  py::array a = py::reinterpret_borrow<py::array>(object);
  if (a.ndim() != 1 || static_cast<std::size_t>(a.shape(0)) != rows) {
    throw std::invalid_argument(std::string(what) + " must be a 1-D array of " +
                                std::to_string(rows) + " values");
  }
  column.data = static_cast<const char*>(a.data());
  // In bytes, and not always the item size: a float64 column of a row-ordered matrix with 10
  // columns has stride 80, a reversed view a negative one.
  column.stride = a.strides(0);
  return column;
}

std::vector<Column> ToColumns(const py::list& columns, std::size_t rows) {
  std::vector<Column> out;
  out.reserve(columns.size());
  for (const py::handle& c : columns) out.push_back(ToColumn(c, rows, "a predictor column"));
  return out;
}

std::vector<int> ScanColumns(const std::vector<Column>& columns, std::size_t rows, int threads) {
  // Enough rows a thread that starting it costs little beside its share.
  constexpr std::size_t kRowsPerThread = 1 << 16;
  // With 200000 rows and 8 threads, 200000 / 65536 gives 3 parts; step is then 66667, and the last
  // part is cut at 200000 instead of 200001. Below 131072 rows the scan stays on the calling
  // thread.
  const std::size_t parts = std::max<std::size_t>(
      1,
      std::min<std::size_t>(static_cast<std::size_t>(std::max(1, threads)), rows / kRowsPerThread));
  std::vector<std::vector<int>> bits(parts, std::vector<int>(columns.size(), 0));
  if (parts == 1) {
    ScanRows(columns, 0, rows, bits[0]);
  } else {
    std::vector<std::thread> pool;
    const std::size_t step = (rows + parts - 1) / parts;
    for (std::size_t p = 0; p < parts; ++p) {
      const std::size_t begin = std::min(rows, p * step);
      const std::size_t end = std::min(rows, begin + step);
      pool.emplace_back(
          [&columns, &bits, p, begin, end] { ScanRows(columns, begin, end, bits[p]); });
    }
    for (std::thread& t : pool) t.join();
  }
  for (std::size_t p = 1; p < parts; ++p) {
    for (std::size_t j = 0; j < columns.size(); ++j) bits[0][j] |= bits[p][j];
  }
  return bits[0];
}

// Works by offset from the lowest value. For y = {5, 3, 5, 8} low is 3 and the table has 6
// entries; the offsets 2, 0, 2, 5 become the codes 1, 0, 1, 2, and classes gets 3, 5, 8. Classes
// are appended, so the vector must come in empty for code k to mean classes[k].
bool WholeClassCodes(const Column& y, std::size_t rows, std::vector<double>& classes,
                     double* codes) {
  constexpr double kLargest =
      4503599627370496.0;  // 2^52: whole numbers and their differences exact
  if (rows == 0) return false;
  double low = y.At(0), high = low;
  bool sound = true;
  for (std::size_t i = 0; i < rows; ++i) {
    const double v = y.At(i);
    // (NaN fails every comparison, an infinity the magnitude.)
    sound &= std::fabs(v) <= kLargest && v == std::floor(v) && !(v == 0 && std::signbit(v));
    low = std::min(low, v);
    high = std::max(high, v);
  }
  // Must come before the table: it limits it to 2^20 + 1 entries and keeps the casts to
  // std::size_t in range.
  if (!sound || !(high - low <= static_cast<double>(kMostWholeClassSpan))) return false;
  std::vector<std::int32_t> code(static_cast<std::size_t>(high - low) + 1, 0);
  for (std::size_t i = 0; i < rows; ++i) {
    const std::size_t at = static_cast<std::size_t>(y.At(i) - low);
    codes[i] = static_cast<double>(at);
    code[at] = 1;
  }
  // The marks become codes in increasing order of value; codes[] still holds offsets until the
  // last loop maps them.
  std::int32_t next = 0;
  for (std::size_t at = 0; at < code.size(); ++at) {
    if (code[at] == 0) continue;
    code[at] = next++;
    classes.push_back(low + static_cast<double>(at));
  }
  for (std::size_t i = 0; i < rows; ++i)
    codes[i] = static_cast<double>(code[static_cast<std::size_t>(codes[i])]);
  return true;
}

py::list ScanValues(const py::list& columns, std::size_t rows, int threads) {
  const std::vector<Column> in = ToColumns(columns, rows);
  std::vector<int> bits;
  {
    py::gil_scoped_release release;
    bits = ScanColumns(in, rows, threads);
  }
  py::list out;
  for (int b : bits) out.append(b);
  return out;
}

py::object WholeClassCodesOf(const py::handle& y) {
  std::size_t rows = 0;
  // Any other object leaves rows at 0 and is refused by ToColumn below.
  if (py::isinstance<py::array>(y) && py::reinterpret_borrow<py::array>(y).ndim() == 1)
    rows = static_cast<std::size_t>(py::reinterpret_borrow<py::array>(y).shape(0));
  const Column column = ToColumn(y, rows, "the target");
  // Made before the lock is released, since creating a numpy array needs it; the loops then write
  // through the plain pointer.
  py::array_t<double> codes(static_cast<py::ssize_t>(rows));
  double* out = codes.mutable_data();
  std::vector<double> classes;
  bool found;
  {
    py::gil_scoped_release release;
    found = WholeClassCodes(column, rows, classes, out);
  }
  if (!found) return py::none();
  return py::make_tuple(
      py::array_t<double>(static_cast<py::ssize_t>(classes.size()), classes.data()), codes);
}

}  // namespace cartree_py
