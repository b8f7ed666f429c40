// The module's `grow`: a fit's settings and numpy columns in, the library's
// growth run with the interpreter lock released, and what it grew handed
// back as plain Python values (the Model, the nodes, the tables).
#ifndef CARTREE_PY_GROW_BINDING_H
#define CARTREE_PY_GROW_BINDING_H

#include <pybind11/pybind11.h>

#include <vector>

namespace cartree_py {

pybind11::dict GrowFromColumns(const pybind11::dict& specDict, const pybind11::list& columns,
                               const pybind11::handle& target,
                               const pybind11::handle& frequencyWeight,
                               const pybind11::handle& caseWeight,
                               const pybind11::object& progress);

// The row of a subtree sequence (its complexity values and leaf counts) that
// pruning at `complexity`, or else to at most `leafLimit` leaves, keeps: the
// library's own rules; -1 for no row.
int SubtreeRowOf(const std::vector<double>& complexities, const std::vector<int>& leaves,
                 const pybind11::object& complexity, const pybind11::object& leafLimit);

}  // namespace cartree_py

#endif
