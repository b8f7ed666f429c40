// The extension module `cartree._cartree`: growth and scoring over numpy
// columns, for the estimators of the pure-Python package around it. The
// interpreter lock is released for the library's work; the interrupt poller
// and the progress listener take it back to call Python.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "cartree/cartree.h"
#include "growth.h"
#ifdef CARTREE_PY_MODEL_FILE
#include "model_file.h"
#endif

namespace py = pybind11;

namespace cartree_py {

// A model file or a pickled model that is not sound: the module's ModelError.
class ModelProblem : public std::runtime_error {
 public:
  explicit ModelProblem(const std::string& message) : std::runtime_error(message) {}
};

namespace {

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

// What a model file's reader refuses besides TreeModel::Check, so that a
// pickled model is held to the same rules: counts that are numbers of at
// least 0, a class code or a finite mean for each prediction, class
// probabilities that are a distribution, finite statistics. Models read
// from a file pass it too, so that one that loads also unpickles. Empty
// when sound.
std::string ScoringProblem(const tree_800::TreeModel& m) {
  std::string problem = m.Check();
  if (!problem.empty()) return problem;
  for (std::size_t i = 0; i < m.nodes.size(); ++i) {
    const tree_800::ScoringNode& n = m.nodes[i];
    const std::string at =
        "node " + std::to_string(i) + " (number " + std::to_string(n.number) + ")";
    if (!std::isfinite(n.count) || n.count < 0 || !std::isfinite(n.recordCount) ||
        n.recordCount < 0) {
      return at + ": a count that is no number of at least 0";
    }
    if (m.classification) {
      const double code = n.prediction;
      if (!(code >= 0 && code < m.classCount && code == std::floor(code))) {
        return at + ": the prediction is no class code of 0.." + std::to_string(m.classCount - 1);
      }
      double sum = 0;
      for (double p : n.probabilities) {
        if (!(p >= 0 && p <= 1)) return at + ": a class probability outside 0..1";
        sum += p;
      }
      if (std::fabs(sum - 1) > 1e-6) {
        return at + ": the class probabilities do not add up to 1";
      }
    } else if (!std::isfinite(n.prediction)) {
      return at + ": the prediction is not a finite number";
    }
    for (std::size_t r = 0; r < n.rules.size(); ++r) {
      const tree_800::ScoringRule& rule = n.rules[r];
      if (!std::isfinite(rule.improvement) || !std::isfinite(rule.association) ||
          !std::isfinite(rule.missingCode)) {
        return at + ": rule " + std::to_string(r) + " has a statistic that is not a number";
      }
      for (double cut : rule.cuts) {
        if (!std::isfinite(cut)) {
          return at + ": rule " + std::to_string(r) + " has a cut that is not a finite number";
        }
      }
    }
  }
  return std::string();
}

std::vector<Column> ToColumns(const py::list& columns, std::size_t rows) {
  std::vector<Column> out;
  for (const py::handle& c : columns) out.push_back(ToColumn(c, rows, "a predictor column"));
  return out;
}

template <typename T>
T Get(const py::dict& spec, const char* key, T fallback) {
  return spec.contains(key) ? spec[key].cast<T>() : fallback;
}

GrowSpec ToSpec(const py::dict& d) {
  GrowSpec s;
  s.classification = Get(d, "classification", s.classification);
  s.targetLevel = Get(d, "target_level", s.targetLevel);
  s.classCount = Get(d, "class_count", s.classCount);
  s.levels = Get(d, "levels", s.levels);
  s.categoryCounts = Get(d, "category_counts", s.categoryCounts);
  s.categoryCounts.resize(s.levels.size(), 0);
  s.impurity = Get(d, "impurity", s.impurity);
  s.priorsType = Get(d, "priors_type", s.priorsType);
  s.priors = Get(d, "priors", s.priors);
  s.costs = Get(d, "costs", s.costs);
  s.adjustPriorsByCosts = Get(d, "adjust_priors_by_costs", s.adjustPriorsByCosts);
  s.maxDepth = Get(d, "max_depth", s.maxDepth);
  s.minParent = Get(d, "min_parent", s.minParent);
  s.minChild = Get(d, "min_child", s.minChild);
  s.minParentPercent = Get(d, "min_parent_pct", s.minParentPercent);
  s.minChildPercent = Get(d, "min_child_pct", s.minChildPercent);
  s.minImprovement = Get(d, "min_improvement", s.minImprovement);
  s.surrogates = Get(d, "surrogates", s.surrogates);
  s.prune = Get(d, "prune", s.prune);
  s.seMultiplier = Get(d, "se_multiplier", s.seMultiplier);
  s.minRisk = Get(d, "min_risk", s.minRisk);
  s.folds = Get(d, "cv_folds", s.folds);
  s.seed = Get(d, "cv_seed", s.seed);
  s.tempDir = Get(d, "temp_dir", s.tempDir);
  s.sortMemoryKB = Get(d, "sort_memory_kb", s.sortMemoryKB);
  s.mergeWidth = Get(d, "merge_width", s.mergeWidth);
  s.threads = Get(d, "threads", s.threads);
  return s;
}

// Python's side of a growth. Asking for signals takes the lock, so it is done
// at most every few milliseconds; a pending exception (KeyboardInterrupt from
// Ctrl-C, or one raised by the progress callback) stops the growth and is
// raised once the library has cleaned up.
class PythonCallbacks : public GrowCallbacks {
 public:
  explicit PythonCallbacks(py::object progress) : fProgress(std::move(progress)) {}

  bool ShouldStop() override {
    if (fError) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now - fLastPoll < std::chrono::milliseconds(20)) return false;
    fLastPoll = now;
    py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() != 0) fError.reset(new py::error_already_set());
    return static_cast<bool>(fError);
  }

  bool WantsProgress() const override { return !fProgress.is_none(); }

  void OnProgress(int nodes, double root, double node, int fold, int folds) override {
    if (fError || fProgress.is_none()) return;
    if (nodes == fNodes && root == fRoot && node == fNode && fold == fFold) return;
    fNodes = nodes;
    fRoot = root;
    fNode = node;
    fFold = fold;
    py::gil_scoped_acquire gil;
    try {
      fProgress(nodes, root, node, fold, folds);
    } catch (py::error_already_set& e) {
      fError.reset(new py::error_already_set(e));
    }
  }

  // With the lock held: raise what stopped the growth.
  [[noreturn]] void RaiseStop() {
    if (fError) throw py::error_already_set(*fError);
    PyErr_SetNone(PyExc_KeyboardInterrupt);
    throw py::error_already_set();
  }

 private:
  py::object fProgress;
  std::unique_ptr<py::error_already_set> fError;
  std::chrono::steady_clock::time_point fLastPoll{};
  int fNodes = -1, fFold = -1;
  double fRoot = -1, fNode = -1;
};

// The tree of a pickled model state, as Model::State writes it.
tree_800::TreeModel ReadState(const py::object& object) {
  if (!py::isinstance<py::tuple>(object)) {
    throw ModelProblem("not a cartree model state of version 1");
  }
  const py::tuple state = object.cast<py::tuple>();
  if (state.size() != 6 || !py::isinstance<py::str>(state[0]) ||
      state[0].cast<std::string>() != "cartree-model" || !py::isinstance<py::int_>(state[1]) ||
      state[1].cast<long long>() != 1) {
    throw ModelProblem("not a cartree model state of version 1");
  }
  tree_800::TreeModel m;
  m.classification = state[2].cast<bool>();
  m.predictorCount = state[3].cast<int>();
  m.classCount = state[4].cast<int>();
  for (const py::handle& item : state[5].cast<py::list>()) {
    py::tuple t = item.cast<py::tuple>();
    if (t.size() != 9)
      throw ModelProblem("the model state is not sound: a node of the wrong shape");
    tree_800::ScoringNode n;
    n.number = t[0].cast<int>();
    n.parent = t[1].cast<int>();
    n.children = t[2].cast<std::vector<int>>();
    for (const py::handle& ri : t[3].cast<py::list>()) {
      py::tuple rt = ri.cast<py::tuple>();
      if (rt.size() != 10) {
        throw ModelProblem("the model state is not sound: a rule of the wrong shape");
      }
      tree_800::ScoringRule r;
      r.variable = rt[0].cast<int>();
      r.nominal = rt[1].cast<bool>();
      r.missingCode = rt[2].cast<double>();
      r.cuts = rt[3].cast<std::vector<double>>();
      r.cutChildren = rt[4].cast<std::vector<int>>();
      r.rightChild = rt[5].cast<int>();
      r.categoryChild = rt[6].cast<std::vector<int>>();
      r.missingChild = rt[7].cast<int>();
      r.improvement = rt[8].cast<double>();
      r.association = rt[9].cast<double>();
      n.rules.push_back(r);
    }
    n.majorityChild = t[4].cast<int>();
    n.prediction = t[5].cast<double>();
    n.probabilities = t[6].cast<std::vector<double>>();
    n.count = t[7].cast<double>();
    n.recordCount = t[8].cast<double>();
    m.nodes.push_back(n);
  }
  return m;
}

// The scoring snapshot of a fitted tree, with its pickled form.
class Model {
 public:
  explicit Model(const tree_800::TreeModel& model)
      : fScorer(std::make_shared<tree_800::TreeScorer>(model)) {}

  const tree_800::TreeModel& Get() const { return fScorer->GetModel(); }

  py::tuple State() const {
    const tree_800::TreeModel& m = Get();
    py::list nodes;
    for (const tree_800::ScoringNode& n : m.nodes) {
      py::list rules;
      for (const tree_800::ScoringRule& r : n.rules) {
        rules.append(py::make_tuple(r.variable, r.nominal, r.missingCode, r.cuts, r.cutChildren,
                                    r.rightChild, r.categoryChild, r.missingChild, r.improvement,
                                    r.association));
      }
      nodes.append(py::make_tuple(n.number, n.parent, n.children, rules, n.majorityChild,
                                  n.prediction, n.probabilities, n.count, n.recordCount));
    }
    return py::make_tuple("cartree-model", 1, m.classification, m.predictorCount, m.classCount,
                          nodes);
  }

  // The model of a pickled state, held to the rules of a model file.
  static Model FromState(const py::object& object) {
    tree_800::TreeModel m;
    try {
      m = ReadState(object);
    } catch (const py::cast_error&) {
      throw ModelProblem("the model state is not sound: a value of the wrong type");
    }
    const std::string problem = ScoringProblem(m);
    if (!problem.empty()) throw ModelProblem("the model state is not sound: " + problem);
    return Model(m);
  }

  // Empty when the model's rules fit the predictors: a nominal rule on a
  // nominal predictor only, routing no more categories than it has (a count
  // below 0: not known).
  std::string PredictorProblem(const std::vector<int>& levels,
                               const std::vector<long long>& categories) const {
    const tree_800::TreeModel& m = Get();
    if (levels.size() != static_cast<std::size_t>(m.predictorCount) ||
        categories.size() != levels.size()) {
      return "the tree has " + std::to_string(m.predictorCount) + " predictors where " +
             std::to_string(levels.size()) + " are described";
    }
    for (std::size_t i = 0; i < m.nodes.size(); ++i) {
      for (std::size_t r = 0; r < m.nodes[i].rules.size(); ++r) {
        const tree_800::ScoringRule& rule = m.nodes[i].rules[r];
        const std::size_t v = static_cast<std::size_t>(rule.variable);
        const std::string at = "node " + std::to_string(i) + ": rule " + std::to_string(r);
        if (rule.nominal != (levels[v] == tree_800::Nominal)) {
          return at + " is " + (rule.nominal ? "nominal" : "ordered") + " on predictor " +
                 std::to_string(v) + ", which is " +
                 (levels[v] == tree_800::Nominal ? "nominal" : "ordered");
        }
        if (rule.nominal && categories[v] >= 0 &&
            rule.categoryChild.size() > static_cast<std::size_t>(categories[v])) {
          return at + " routes " + std::to_string(rule.categoryChild.size()) +
                 " categories of predictor " + std::to_string(v) + ", which has " +
                 std::to_string(categories[v]);
        }
      }
    }
    return std::string();
  }

  // Scores every row: the leaves' node numbers, the predictions (class codes
  // or values) and, when asked, the class probabilities (rows x classes).
  py::tuple Score(const py::list& columns, std::size_t rows, bool probabilities,
                  int threads) const {
    const tree_800::TreeModel& m = Get();
    if (static_cast<int>(columns.size()) != m.predictorCount) {
      throw std::invalid_argument("the model takes " + std::to_string(m.predictorCount) +
                                  " predictor columns, not " + std::to_string(columns.size()));
    }
    const std::vector<Column> in = ToColumns(columns, rows);
    const std::size_t k = probabilities ? static_cast<std::size_t>(m.classCount) : 0;
    py::array_t<std::int64_t> nodes(static_cast<py::ssize_t>(rows));
    py::array_t<double> predictions(static_cast<py::ssize_t>(rows));
    py::array_t<double> proba(
        std::vector<py::ssize_t>{static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(k)});
    std::int64_t* nodeOut = nodes.mutable_data();
    double* predictionOut = predictions.mutable_data();
    double* probaOut = proba.mutable_data();
    const tree_800::TreeScorer& scorer = *fScorer;
    auto work = [&](std::size_t begin, std::size_t end) {
      std::vector<double> values(in.size());
      for (std::size_t i = begin; i < end; ++i) {
        FillRow(in, i, tree_800::SystemMissing(), values.data());
        tree_800::ScoreResult r =
            scorer.Score(values.data(), static_cast<int>(values.size()), false);
        nodeOut[i] = r.nodeNumber;
        predictionOut[i] = r.prediction;
        for (std::size_t j = 0; j < k; ++j) {
          probaOut[i * k + j] = r.probabilities != nullptr && static_cast<int>(j) < r.classCount
                                    ? r.probabilities[j]
                                    : 0.0;
        }
      }
    };
    {
      py::gil_scoped_release release;
      // Rows are shared out in blocks large enough to outweigh starting a thread.
      constexpr std::size_t kRowsPerThread = 50000;
      std::size_t parts = std::max<std::size_t>(
          1, std::min<std::size_t>(threads > 0 ? threads : 1, rows / kRowsPerThread));
      if (parts == 1) {
        work(0, rows);
      } else {
        std::vector<std::thread> pool;
        const std::size_t step = (rows + parts - 1) / parts;
        for (std::size_t p = 0; p < parts; ++p) {
          const std::size_t begin = p * step;
          const std::size_t end = std::min(rows, begin + step);
          if (begin < end) pool.emplace_back(work, begin, end);
        }
        for (std::thread& t : pool) t.join();
      }
    }
    return py::make_tuple(nodes, predictions, probabilities ? py::object(proba) : py::none());
  }

 private:
  std::shared_ptr<const tree_800::TreeScorer> fScorer;
};

py::dict RuleDict(const RuleView& r) {
  py::list branches;
  for (const BranchView& b : r.branches) {
    py::dict branch;
    if (!b.described) {
      branches.append(py::none());
      continue;
    }
    if (b.nominal) {
      branch["codes"] = b.codes;
    } else {
      branch["lower"] = b.hasLower ? py::object(py::float_(b.lower)) : py::none();
      branch["lower_included"] = b.hasLower && b.lowerIncluded;
      branch["upper"] = b.hasUpper ? py::object(py::float_(b.upper)) : py::none();
      branch["upper_included"] = b.hasUpper && b.upperIncluded;
    }
    branches.append(branch);
  }
  py::dict d;
  d["variable"] = r.variable;
  d["nominal"] = r.nominal;
  d["improvement"] = r.hasImprovement ? py::object(py::float_(r.improvement)) : py::none();
  d["association"] = r.hasAssociation ? py::object(py::float_(r.association)) : py::none();
  d["missing_child"] = r.missingChild;
  d["branches"] = branches;
  return d;
}

py::dict OutcomeDict(const GrowOutcome& o, bool classification) {
  py::list nodes;
  for (const NodeView& n : o.nodes) {
    py::dict d;
    d["number"] = n.number;
    d["parent"] = n.parent;
    d["depth"] = n.depth;
    d["children"] = n.children;
    d["majority_child"] = n.majorityChild;
    d["count"] = n.count;
    d["record_count"] = n.recordCount;
    d["proportion"] = n.proportion;
    d["prediction"] = n.prediction;
    if (classification) {
      d["class_counts"] = n.classCounts;
      d["probabilities"] = n.probabilities;
    } else {
      d["mean"] = n.mean;
      d["sd"] = n.sd;
      d["min"] = n.min;
      d["max"] = n.max;
    }
    py::list splits, surrogates;
    for (const RuleView& r : n.splits) splits.append(RuleDict(r));
    for (const RuleView& r : n.surrogates) surrogates.append(RuleDict(r));
    d["splits"] = splits;
    d["surrogates"] = surrogates;
    nodes.append(d);
  }
  py::list warnings;
  for (int code : o.warnings) {
    warnings.append(py::make_tuple(code, VxTree_800::VxStatus::Describe(code)));
  }
  py::dict out;
  out["model"] = Model(o.model);
  out["nodes"] = nodes;
  out["importance"] = o.importance;
  out["risk"] = o.risk;
  out["risk_se"] = o.riskSE;
  out["misclassification"] = o.misclassification;
  out["cv_risk"] = o.hasCV ? py::object(py::float_(o.cvRisk)) : py::none();
  out["cv_risk_se"] = o.hasCV ? py::object(py::float_(o.cvRiskSE)) : py::none();
  out["warnings"] = warnings;
  if (o.subtrees.empty()) {
    out["subtrees"] = py::none();
  } else {
    py::dict table;
    py::list complexity, leaves;
    py::list risks[3], errors[3];
    for (const SubtreeRow& row : o.subtrees) {
      complexity.append(row.complexity);
      leaves.append(row.leaves);
      for (int sample = 0; sample < 3; ++sample) {
        risks[sample].append(row.risk[sample]);
        errors[sample].append(row.riskSE[sample]);
      }
    }
    table["complexity"] = complexity;
    table["leaves"] = leaves;
    const char* names[3] = {"learning", "test", "cross-validation"};
    for (int sample = 0; sample < 3; ++sample) {
      if (!o.hasSubtreeRisk[sample]) continue;
      table[(std::string(names[sample]) + " risk").c_str()] = risks[sample];
      table[(std::string(names[sample]) + " se").c_str()] = errors[sample];
    }
    table["chosen"] = o.chosenSubtree;
    table["chosen_by"] = o.chosenBy >= 0 && o.chosenBy < 3 ? py::object(py::str(names[o.chosenBy]))
                                                           : py::object(py::none());
    out["subtrees"] = table;
  }
  return out;
}

// OSError with the system's error number when it is known (so that a full
// disk is errno.ENOSPC) and the temporary directory as its filename; else
// with a message that names the directory.
[[noreturn]] void RaiseDiskFailure(const DiskFailure& e) {
  py::object error;
  if (e.Error() != 0) {
    error = py::handle(PyExc_OSError)(e.Error(), std::string(e.what()), e.Directory());
  } else {
    // (A filename without an error number would print as "[Errno None] None".)
    error = py::handle(PyExc_OSError)(std::string(e.what()));
  }
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
  throw py::error_already_set();
}

py::dict GrowFromColumns(const py::dict& specDict, const py::list& columns,
                         const py::handle& target, const py::handle& frequencyWeight,
                         const py::handle& caseWeight, const py::object& progress) {
  const GrowSpec spec = ToSpec(specDict);
  if (spec.levels.size() != columns.size()) {
    throw std::invalid_argument("one measurement level per predictor column is needed");
  }
  GrowData data;
  data.rows = static_cast<std::size_t>(py::len(target));
  data.target = ToColumn(target, data.rows, "the target");
  data.predictors = ToColumns(columns, data.rows);
  if (!frequencyWeight.is_none()) {
    data.frequencyWeight = ToColumn(frequencyWeight, data.rows, "the frequency weights");
  }
  if (!caseWeight.is_none()) data.caseWeight = ToColumn(caseWeight, data.rows, "the case weights");

  PythonCallbacks callbacks(progress);
  GrowOutcome outcome;
  try {
    py::gil_scoped_release release;
    outcome = Grow(spec, data, &callbacks);
  } catch (const GrowStopped&) {
    callbacks.RaiseStop();
  } catch (const DiskFailure& e) {
    RaiseDiskFailure(e);
  } catch (const GrowError& e) {
    if (e.BadInput()) throw py::value_error(e.what());
    throw std::runtime_error(e.what());
  }
  return OutcomeDict(outcome, spec.classification);
}

#ifdef CARTREE_PY_MODEL_FILE
// The command's model file, through its own library: the tree with its
// variables (names, levels, category labels) and the settings it was grown with.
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

std::string ModelToText(const Model& model, const py::dict& target, const py::list& predictors,
                        const std::string& settings) {
  cartree_model::Model file;
  file.tree = model.Get();
  file.target = ToVariable(target);
  for (const py::handle& p : predictors) file.predictors.push_back(ToVariable(p.cast<py::dict>()));
  file.settings = nlohmann::ordered_json::parse(settings);
  return cartree_model::ModelToText(file);
}

// A model document nests six levels (nodes, a node, its rules, a rule, its
// cuts); the copy and the dump of a JSON value recurse once per level, so a
// hostile document nested many thousands deep would overflow the stack.
constexpr int kMaxNesting = 64;

void CheckNesting(const std::string& text) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      if (++depth > kMaxNesting) {
        throw ModelProblem("the document nests deeper than " + std::to_string(kMaxNesting) +
                           " levels, which no model file does");
      }
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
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

py::tuple ModelFromText(const std::string& text) {
  CheckNesting(text);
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
#endif

}  // namespace

}  // namespace cartree_py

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
  m.attr("missing_value") = tree_800::SystemMissing();
#ifdef CARTREE_PY_MODEL_FILE
  m.def("model_to_text", &cartree_py::ModelToText, py::arg("model"), py::arg("target"),
        py::arg("predictors"), py::arg("settings"));
  m.def("model_from_text", &cartree_py::ModelFromText, py::arg("text"));
  m.attr("has_model_file") = true;
#else
  m.attr("has_model_file") = false;
#endif
}
