// The command's model file read and written for the module, through the
// model file library: the tree with its variables (names, levels, category
// labels) and the settings it was grown with.
#ifndef CARTREE_PY_MODEL_TEXT_H
#define CARTREE_PY_MODEL_TEXT_H

#include <pybind11/pybind11.h>

#include <string>

#include "model_object.h"

namespace cartree_py {

std::string ModelToText(const Model& model, const pybind11::dict& target,
                        const pybind11::list& predictors, const std::string& settings);
// (Model, target, predictors, settings as JSON text); ModelProblem when the
// document is no sound model.
pybind11::tuple ModelFromText(const std::string& text);

}  // namespace cartree_py

#endif
