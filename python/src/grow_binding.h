// The module's `grow`: a fit's settings and numpy columns in, the library's
// growth run with the interpreter lock released, and what it grew handed
// back as plain Python values (the Model, the nodes, the tables).
#ifndef CARTREE_PY_GROW_BINDING_H
#define CARTREE_PY_GROW_BINDING_H

#include <pybind11/pybind11.h>

namespace cartree_py {

pybind11::dict GrowFromColumns(const pybind11::dict& specDict, const pybind11::list& columns,
                               const pybind11::handle& target,
                               const pybind11::handle& frequencyWeight,
                               const pybind11::handle& caseWeight,
                               const pybind11::object& progress);

}  // namespace cartree_py

#endif
