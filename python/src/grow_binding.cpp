/*
 * Turns a Python dict of settings and numpy columns into a tree growth and its result back into
 * dicts and lists. GrowFromColumns runs the path: settings first, then the columns checked against
 * them, then Grow with the interpreter lock released, then OutcomeDict with the lock held again.
 * While the lock is away, PythonCallbacks is the one link to Python; it takes the lock for each
 * question or report and keeps a Python exception until the library has unwound. The C++
 * exceptions of a growth become KeyboardInterrupt, OSError, ValueError or RuntimeError here.
 */
#include "grow_binding.h"

#include <pybind11/stl.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include "cartree/cartree.h"
#include "data_columns.h"
#include "growth.h"
#include "model_object.h"

namespace py = pybind11;

namespace cartree_py {

namespace {

// T is deduced from the fallback, so the field's own type decides the cast. Only an absent key
// gives the fallback: a key that holds None still goes through the cast, and a value that does not
// convert throws.
template <typename T>
T Get(const py::dict& spec, const char* key, T fallback) {
  return spec.contains(key) ? spec[key].cast<T>() : fallback;
}

}  // namespace

// Each default is the one GrowSpec constructs itself with, so it is kept in one place. Keys not
// read here are ignored without an error.
GrowSpec SpecFromDict(const py::dict& d) {
  GrowSpec s;
  s.classification = Get(d, "classification", s.classification);
  s.targetLevel = Get(d, "target_level", s.targetLevel);
  s.classCount = Get(d, "class_count", s.classCount);
  s.levels = Get(d, "levels", s.levels);
  s.categoryCounts = Get(d, "category_counts", s.categoryCounts);
  // MakeSettings indexes categoryCounts by the position in levels, so both need the same length.
  // With three levels and counts [4] this gives [4, 0, 0]; surplus counts are dropped.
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
  s.maxCategories = Get(d, "max_categories", s.maxCategories);
  s.minChildRule = Get(d, "min_child_rule", s.minChildRule);
  s.prune = Get(d, "prune", s.prune);
  s.seMultiplier = Get(d, "se_multiplier", s.seMultiplier);
  s.minRisk = Get(d, "min_risk", s.minRisk);
  s.folds = Get(d, "cv_folds", s.folds);
  s.seed = Get(d, "cv_seed", s.seed);
  s.tempDir = Get(d, "temp_dir", s.tempDir);
  s.sortMemoryKB = Get(d, "sort_memory_kb", s.sortMemoryKB);
  s.mergeWidth = Get(d, "merge_width", s.mergeWidth);
  s.threads = Get(d, "threads", s.threads);
  s.memoryBudget = Get(d, "memory_budget", s.memoryBudget);
  return s;
}

namespace {

// Python's side of a growth. Asking for signals takes the lock, so it is done
// at most every few milliseconds; a pending exception (KeyboardInterrupt from
// Ctrl-C, or one raised by the progress callback) stops the growth and is
// raised once the library has cleaned up.
class PythonCallbacks : public GrowCallbacks {
 public:
  explicit PythonCallbacks(py::object progress) : fProgress(std::move(progress)) {}

  bool ShouldStop() override {
    // Comes before the time limit, so an error kept by OnProgress stops the growth at the very
    // next question, not up to 20 ms later.
    if (fError) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now - fLastPoll < std::chrono::milliseconds(20)) return false;
    fLastPoll = now;
    py::gil_scoped_acquire gil;
    // The new error_already_set takes the pending exception out of the interpreter, so none is
    // left set when the lock is given up again. Off the main thread PyErr_CheckSignals handles no
    // signals and returns 0.
    if (PyErr_CheckSignals() != 0) fError.reset(new py::error_already_set());
    return static_cast<bool>(fError);
  }

  bool WantsProgress() const override { return !fProgress.is_none(); }

  void OnProgress(int nodes, double root, double node, int fold, int folds) override {
    if (fError || fProgress.is_none()) return;
    // A repeated report returns before the lock is taken. The fold total is not compared, so a
    // change in it alone is not passed on.
    if (nodes == fNodes && root == fRoot && node == fNode && fold == fFold) return;
    fNodes = nodes;
    fRoot = root;
    fNode = node;
    fFold = fold;
    py::gil_scoped_acquire gil;
    try {
      fProgress(nodes, root, node, fold, folds);
    } catch (py::error_already_set& e) {
      // The exception is kept and not let through, since the caller is the library in mid-growth.
      // Bridge asks ShouldStop right after each report and so sees it at once.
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
  // No count or fold is -1, so a first report of all zeros still differs from these and gets
  // through.
  int fNodes = -1, fFold = -1;
  double fRoot = -1, fNode = -1;
};

// The branches list has one entry per child, None where the library gave no value set, so that
// position c still means child c.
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
      // An open end is None and its included flag is forced to False, whatever the view holds. No
      // lower bound and an included upper bound of 2.5 give None, False, 2.5, True.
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
  d["proven_best"] = r.provenBest;
  d["branches"] = branches;
  return d;
}

}  // namespace

// Builds Python objects throughout, so the lock must be held. Nodes keep the order of the outcome,
// pre-order from the root, whose parent is -1.
py::dict OutcomeDict(const GrowOutcome& o, bool classification, const py::object& model) {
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
    // The set of keys depends on the kind of tree: a reader must not look for "mean" in a
    // classification node or "class_counts" in a regression node.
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
    d["prune_step"] = n.pruneStep;
    nodes.append(d);
  }
  py::list warnings;
  for (int code : o.warnings) {
    warnings.append(py::make_tuple(code, VxTree_800::VxStatus::Describe(code)));
  }
  py::dict out;
  out["model"] = model;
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
    // Index 0 is learning, 1 test, 2 cross-validation; names, hasSubtreeRisk, row.risk and
    // chosenBy share this order and must change together.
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
      // A sample without risks gets no columns at all. With flags 0 and 2 set, the table has
      // "learning" and "cross-validation" columns but no "test" ones.
      if (!o.hasSubtreeRisk[sample]) continue;
      table[(std::string(names[sample]) + " risk").c_str()] = risks[sample];
      table[(std::string(names[sample]) + " se").c_str()] = errors[sample];
    }
    table["chosen"] = o.chosenSubtree;
    table["chosen_by"] = o.chosenBy >= 0 && o.chosenBy < 3 ? py::object(py::str(names[o.chosenBy]))
                                                           : py::object(py::none());
    out["subtrees"] = table;
  }
  // Unlike "subtrees", this is present even when empty. It holds the learning sequence read before
  // pruning, hence only sample 0 of the risks.
  py::dict sequence;
  py::list complexity, leaves, risk, riskSE;
  for (const SubtreeRow& row : o.sequence) {
    complexity.append(row.complexity);
    leaves.append(row.leaves);
    risk.append(row.risk[0]);
    riskSE.append(row.riskSE[0]);
  }
  sequence["complexity"] = complexity;
  sequence["leaves"] = leaves;
  sequence["risk"] = risk;
  sequence["risk_se"] = riskSE;
  out["sequence"] = sequence;
  return out;
}

// OSError with the system's error number when it is known (so that a full
// disk is errno.ENOSPC) and the temporary directory as its filename; else
// with a message that names the directory.
void RaiseDiskFailure(const DiskFailure& e) {
  py::object error;
  if (e.Error() != 0) {
    error = py::handle(PyExc_OSError)(e.Error(), std::string(e.what()), e.Directory());
  } else {
    // (A filename without an error number would print as "[Errno None] None".)
    error = py::handle(PyExc_OSError)(std::string(e.what()));
  }
  // The type is taken from the object because OSError's constructor may return a subclass for the
  // error number, such as PermissionError for EACCES.
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
  throw py::error_already_set();
}

int SubtreeRowOf(const std::vector<double>& complexities, const std::vector<int>& leaves,
                 const py::object& complexity, const py::object& leafLimit) {
  if (complexities.size() != leaves.size()) {
    throw std::invalid_argument("one leaf count per complexity value is needed");
  }
  tree_800::SubtreeTable table;
  for (std::size_t j = 0; j < complexities.size(); ++j)
    table.AddSubtree(complexities[j], leaves[j]);
  // A given complexity wins and leafLimit is then not looked at; without one, leafLimit must hold
  // an integer.
  if (!complexity.is_none()) return tree_800::SubtreeAtComplexity(table, complexity.cast<double>());
  return tree_800::SubtreeWithLeaves(table, leafLimit.cast<int>());
}

GrowData DataFromColumns(const GrowSpec& spec, const py::list& columns, const py::handle& target,
                         const py::handle& frequencyWeight, const py::handle& caseWeight) {
  if (spec.levels.size() != columns.size()) {
    throw std::invalid_argument("one measurement level per predictor column is needed");
  }
  GrowData data;
  // The target sets the row count that every other column is converted against.
  data.rows = static_cast<std::size_t>(py::len(target));
  data.target = ToColumn(target, data.rows, "the target");
  data.predictors = ToColumns(columns, data.rows);
  // Without weights the column stays as constructed; the growth tells by its data pointer whether
  // there is a weight.
  if (!frequencyWeight.is_none()) {
    data.frequencyWeight = ToColumn(frequencyWeight, data.rows, "the frequency weights");
  }
  if (!caseWeight.is_none()) data.caseWeight = ToColumn(caseWeight, data.rows, "the case weights");
  return data;
}

py::dict GrowFromColumns(const py::dict& specDict, const py::list& columns,
                         const py::handle& target, const py::handle& frequencyWeight,
                         const py::handle& caseWeight, const py::object& progress) {
  const GrowSpec spec = SpecFromDict(specDict);
  const GrowData data = DataFromColumns(spec, columns, target, frequencyWeight, caseWeight);

  // Declared outside the try block so that the kept exception survives the unwinding and RaiseStop
  // can raise it.
  PythonCallbacks callbacks(progress);
  GrowOutcome outcome;
  try {
    // Leaving the try block, normally or by an exception, destroys this and takes the lock back
    // before a handler or OutcomeDict touches Python. Nothing else in its scope may use Python
    // objects.
    py::gil_scoped_release release;
    outcome = Grow(spec, data, &callbacks);
  } catch (const GrowStopped&) {
    callbacks.RaiseStop();
  } catch (const DiskFailure& e) {
    RaiseDiskFailure(e);
  } catch (const GrowError& e) {
    // Settings or data that cannot make a tree, such as a zero total weight, become ValueError;
    // other faults become RuntimeError.
    if (e.BadInput()) throw py::value_error(e.what());
    throw std::runtime_error(e.what());
  }
  return OutcomeDict(outcome, spec.classification, py::cast(Model(outcome.model)));
}

}  // namespace cartree_py
