// The module's `grow`: a fit's settings and numpy columns in, the library's
// growth run with the interpreter lock released, and what it grew handed
// back as plain Python values (the Model, the nodes, the tables).
#ifndef CARTREE_PY_GROW_BINDING_H
#define CARTREE_PY_GROW_BINDING_H

#include <pybind11/pybind11.h>

#include <vector>

#include "growth.h"

namespace cartree_py {

// The settings of a fit as the estimators give them, and its numpy columns
// (weights may be None), as the growth takes them; the columns must outlive
// the data.
GrowSpec SpecFromDict(const pybind11::dict& spec);
GrowData DataFromColumns(const GrowSpec& spec, const pybind11::list& columns,
                         const pybind11::handle& target, const pybind11::handle& frequencyWeight,
                         const pybind11::handle& caseWeight);
// What a growth grew as the estimators take it, with `model` (the scoring
// snapshot as the module that made it shows it) under "model".
pybind11::dict OutcomeDict(const GrowOutcome& outcome, bool classification,
                           const pybind11::object& model);
// The OSError of a disk failure, raised.
[[noreturn]] void RaiseDiskFailure(const DiskFailure& e);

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
