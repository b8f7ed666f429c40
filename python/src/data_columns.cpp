#include "data_columns.h"

#include <pybind11/numpy.h>

#include <stdexcept>
#include <string>

namespace py = pybind11;

namespace cartree_py {

Column ToColumn(const py::handle& object, std::size_t rows, const char* what) {
  // The dtype is compared by equivalence, not identity: an array that went
  // through pickle (joblib, multiprocessing) has a float64 dtype of its own.
  if (!py::array_t<double>::check_(object)) {
    throw std::invalid_argument(std::string(what) + " must be a 1-D float64 array of " +
                                std::to_string(rows) + " values");
  }
  py::array a = py::reinterpret_borrow<py::array>(object);
  if (a.ndim() != 1 || static_cast<std::size_t>(a.shape(0)) != rows) {
    throw std::invalid_argument(std::string(what) + " must be a 1-D float64 array of " +
                                std::to_string(rows) + " values");
  }
  return Column{static_cast<const char*>(a.data()), a.strides(0)};
}

std::vector<Column> ToColumns(const py::list& columns, std::size_t rows) {
  std::vector<Column> out;
  for (const py::handle& c : columns) out.push_back(ToColumn(c, rows, "a predictor column"));
  return out;
}

}  // namespace cartree_py
