// The extension module `cartree._cartree`: growth and scoring over numpy
// columns, for the estimators of the pure-Python package around it. The
// interpreter lock is released for the library's work; the interrupt poller
// and the progress listener take it back to call Python. This file binds
// the types, functions and errors; the columns, the Model, the growth and
// the model file each have a file of their own.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstring>
#include <exception>

#include "cartree/cartree.h"
#include "data_columns.h"
#include "grow_binding.h"
#include "growth.h"
#include "memory_share.h"
#include "model_object.h"
#ifdef CARTREE_PY_MODEL_FILE
#include "model_file.h"
#include "model_text.h"
#endif

namespace py = pybind11;

PYBIND11_MODULE(_cartree, m) {
  using cartree_py::Model;
  m.doc() = "The cartree library's growth and scoring over numpy columns.";
  py::register_exception<cartree_py::ConstantTarget>(m, "ConstantTargetError", PyExc_ValueError);
  // One error for every model that is not sound: a model file's, a pickled one's.
  static py::exception<cartree_py::ModelProblem> modelError(m, "ModelError", PyExc_ValueError);
  py::register_exception_translator([](std::exception_ptr p) {
    // A message may quote the document's bytes, which need not be UTF-8.
    auto raise = [](const char* what) {
      py::object text = py::reinterpret_steal<py::object>(
          PyUnicode_DecodeUTF8(what, static_cast<Py_ssize_t>(std::strlen(what)), "replace"));
      PyErr_SetObject(modelError.ptr(), text.ptr());
    };
    try {
      if (p) std::rethrow_exception(p);
    } catch (const cartree_py::ModelProblem& e) {
      raise(e.what());
#ifdef CARTREE_PY_MODEL_FILE
    } catch (const cartree_model::ModelError& e) {
      raise(e.what());
#endif
    }
  });
  py::class_<Model>(m, "Model")
      .def_static("from_state", &Model::FromState, py::arg("state"))
      .def("state", &Model::State)
      .def("score", &Model::Score, py::arg("columns"), py::arg("rows"),
           py::arg("probabilities") = false, py::arg("threads") = 1)
      .def_property_readonly("classification",
                             [](const Model& self) { return self.Get().classification; })
      .def_property_readonly("predictor_count",
                             [](const Model& self) { return self.Get().predictorCount; })
      .def_property_readonly("class_count", [](const Model& self) { return self.Get().classCount; })
      .def_property_readonly("node_count",
                             [](const Model& self) { return self.Get().nodes.size(); })
      .def("predictor_problem", &Model::PredictorProblem, py::arg("levels"), py::arg("categories"))
      .def(py::pickle([](const Model& self) { return py::object(self.State()); },
                      [](const py::object& state) { return Model::FromState(state); }));
  m.def("grow", &cartree_py::GrowFromColumns, py::arg("spec"), py::arg("columns"),
        py::arg("target"), py::arg("freq_weight"), py::arg("case_weight"), py::arg("progress"));
  m.def("subtree_row", &cartree_py::SubtreeRowOf, py::arg("complexities"), py::arg("leaves"),
        py::arg("complexity"), py::arg("leaf_limit"));
  m.attr("missing_value") = tree_800::SystemMissing();
  m.def("scan_values", &cartree_py::ScanValues, py::arg("columns"), py::arg("rows"),
        py::arg("threads") = 8);
  m.def("whole_class_codes", &cartree_py::WholeClassCodesOf, py::arg("y"));
  // What memory_budget="auto" comes to if a growth started now.
  m.def("default_memory_budget", [] { return cartree_growth::DefaultMemoryBudget(); });
#ifdef CARTREE_PY_MODEL_FILE
  m.def("model_to_text", &cartree_py::ModelToText, py::arg("model"), py::arg("target"),
        py::arg("predictors"), py::arg("settings"));
  m.def("model_from_text", &cartree_py::ModelFromText, py::arg("text"));
  m.attr("has_model_file") = true;
#else
  m.attr("has_model_file") = false;
#endif
}
