#include "model_text.h"

#include <pybind11/stl.h>

#include <vector>

#include "model_file.h"

namespace py = pybind11;

namespace cartree_py {

namespace {

cartree_model::Variable ToVariable(const py::dict& d) {
  cartree_model::Variable v;
  v.name = d["name"].cast<std::string>();
  v.level = d["level"].cast<int>();
  v.coded = d["coded"].cast<bool>();
  if (v.coded) v.labels = d["labels"].cast<std::vector<std::string>>();
  return v;
}

py::dict FromVariable(const cartree_model::Variable& v) {
  py::dict d;
  d["name"] = v.name;
  d["level"] = v.level;
  d["coded"] = v.coded;
  d["labels"] = v.labels;
  return d;
}

// A JSON library message without its "[json.exception.out_of_range.406] " prefix.
std::string JsonMessage(const nlohmann::json::exception& e) {
  std::string what = e.what();
  const std::size_t end = what.find("] ");
  if (what.rfind("[json.exception.", 0) == 0 && end != std::string::npos) {
    what = what.substr(end + 2);
  }
  if (what.size() > 300) what = what.substr(0, 300) + "...";
  return what;
}

}  // namespace

std::string ModelToText(const Model& model, const py::dict& target, const py::list& predictors,
                        const std::string& settings) {
  cartree_model::Model file;
  file.tree = model.Get();
  file.target = ToVariable(target);
  for (const py::handle& p : predictors) file.predictors.push_back(ToVariable(p.cast<py::dict>()));
  file.settings = nlohmann::ordered_json::parse(settings);
  return cartree_model::ModelToText(file);
}

py::tuple ModelFromText(const std::string& text) {
  // The model library's reader refuses documents nested deeper than any
  // model before anything recursive walks them.
  cartree_model::Model file;
  std::string settings;
  try {
    file = cartree_model::ModelFromText(text);
    settings = file.settings.dump();
  } catch (const nlohmann::json::exception& e) {
    // A number out of range (1e400) and the like, which the parser reports
    // apart from syntax errors.
    throw ModelProblem("the document cannot be read (" + JsonMessage(e) + ")");
  }
  const std::string problem = ScoringProblem(file.tree);
  if (!problem.empty()) throw ModelProblem("the model is not sound: " + problem);
  py::list predictors;
  for (const cartree_model::Variable& v : file.predictors) predictors.append(FromVariable(v));
  return py::make_tuple(Model(file.tree), FromVariable(file.target), predictors, settings);
}

}  // namespace cartree_py
