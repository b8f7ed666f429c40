/*
 * Turns a scoring tree into nested Python tuples and back, tests whether a tree is sound, and
 * scores rows of columns into numpy arrays. A state coming in is read field by field, then passed
 * through the soundness test, and only a tree without a problem becomes a Model. The test
 * functions hand back a message, empty for no problem, and leave it to the caller to throw.
 * Scoring prepares its inputs and output arrays under the interpreter lock, releases it for the
 * tree walk, and takes it again to build the result.
 */
#include "model_object.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <thread>

#include "cartree/cartree.h"
#include "data_columns.h"

namespace py = pybind11;

namespace cartree_py {

namespace {

// The tree of a pickled model state, as Model::State writes it.
tree_800::TreeModel ReadState(const py::object& object) {
  if (!py::isinstance<py::tuple>(object)) {
    throw ModelProblem("not a cartree model state of version 1");
  }
  const py::tuple state = object.cast<py::tuple>();
  // The tests run left to right: the size before any index, each type before its cast. A tuple of
  // another shape or type thus gets this message rather than a cast error.
  if (state.size() != 6 || !py::isinstance<py::str>(state[0]) ||
      state[0].cast<std::string>() != "cartree-model" || !py::isinstance<py::int_>(state[1]) ||
      state[1].cast<long long>() != 1) {
    throw ModelProblem("not a cartree model state of version 1");
  }
  tree_800::TreeModel m;
  m.classification = state[2].cast<bool>();
  m.predictorCount = state[3].cast<int>();
  m.classCount = state[4].cast<int>();
  // Fields are read by position, so the order here must match the tuples State builds: 9 per node
  // and 11 per rule. A cast that fails throws py::cast_error, which FromState turns into a
  // ModelProblem.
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
      // States pickled before rules carried whether they are proven best
      // have ten fields.
      if (rt.size() != 10 && rt.size() != 11) {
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
      // With ten fields, provenBest keeps the value a new ScoringRule starts with.
      if (rt.size() == 11) r.provenBest = rt[10].cast<bool>();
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

}  // namespace

// Stops at the first problem, so the message names one node by its index and its own number. Check
// runs first and its message wins over those below.
std::string ScoringProblem(const tree_800::TreeModel& m) {
  std::string problem = m.Check();
  if (!problem.empty()) return problem;
  for (std::size_t i = 0; i < m.nodes.size(); ++i) {
    const tree_800::ScoringNode& n = m.nodes[i];
    const std::string at =
        "node " + std::to_string(i) + " (number " + std::to_string(n.number) + ")";
    // A NaN count passes the test against 0, since each comparison with NaN is false; isfinite is
    // what refuses it.
    if (!std::isfinite(n.count) || n.count < 0 || !std::isfinite(n.recordCount) ||
        n.recordCount < 0) {
      return at + ": a count that is no number of at least 0";
    }
    if (m.classification) {
      const double code = n.prediction;
      // Written as a negated range so that NaN fails too. With 3 classes, 0, 1 and 2 pass, 3 is
      // out of range, and 1.5 is refused because its floor is 1.
      if (!(code >= 0 && code < m.classCount && code == std::floor(code))) {
        return at + ": the prediction is no class code of 0.." + std::to_string(m.classCount - 1);
      }
      double sum = 0;
      for (double p : n.probabilities) {
        if (!(p >= 0 && p <= 1)) return at + ": a class probability outside 0..1";
        sum += p;
      }
      // The tolerance allows for rounding in the sum. A node without probabilities sums to 0 and
      // is refused here.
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

// Builds the state from plain tuples, lists and numbers. A change to the fields or their order
// needs the same change in ReadState, which accepts only the version number 1 written here.
py::tuple Model::State() const {
  const tree_800::TreeModel& m = Get();
  py::list nodes;
  for (const tree_800::ScoringNode& n : m.nodes) {
    py::list rules;
    for (const tree_800::ScoringRule& r : n.rules) {
      rules.append(py::make_tuple(r.variable, r.nominal, r.missingCode, r.cuts, r.cutChildren,
                                  r.rightChild, r.categoryChild, r.missingChild, r.improvement,
                                  r.association, r.provenBest));
    }
    nodes.append(py::make_tuple(n.number, n.parent, n.children, rules, n.majorityChild,
                                n.prediction, n.probabilities, n.count, n.recordCount));
  }
  return py::make_tuple("cartree-model", 1, m.classification, m.predictorCount, m.classCount,
                        nodes);
}

Model Model::FromState(const py::object& object) {
  tree_800::TreeModel m;
  // Only the cast errors are translated; a ModelProblem thrown by ReadState passes through with
  // its own message.
  try {
    m = ReadState(object);
  } catch (const py::cast_error&) {
    throw ModelProblem("the model state is not sound: a value of the wrong type");
  }
  const std::string problem = ScoringProblem(m);
  if (!problem.empty()) throw ModelProblem("the model state is not sound: " + problem);
  return Model(m);
}

std::string Model::PredictorProblem(const std::vector<int>& levels,
                                    const std::vector<long long>& categories) const {
  const tree_800::TreeModel& m = Get();
  // Both lists must have one entry per predictor, because the loop below indexes them by a rule's
  // variable.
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
      // Every level other than Nominal counts as ordered here, so ordinal and continuous
      // predictors are treated alike.
      if (rule.nominal != (levels[v] == tree_800::Nominal)) {
        return at + " is " + (rule.nominal ? "nominal" : "ordered") + " on predictor " +
               std::to_string(v) + ", which is " +
               (levels[v] == tree_800::Nominal ? "nominal" : "ordered");
      }
      // A rule may route fewer categories than the predictor has, but not more: 4 routed of 5
      // passes, 5 routed of 4 is reported.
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

py::tuple Model::Score(const py::list& columns, std::size_t rows, bool probabilities,
                       int threads) const {
  const tree_800::TreeModel& m = Get();
  if (static_cast<int>(columns.size()) != m.predictorCount) {
    throw std::invalid_argument("the model takes " + std::to_string(m.predictorCount) +
                                " predictor columns, not " + std::to_string(columns.size()));
  }
  const std::vector<Column> in = ToColumns(columns, rows);
  // Without probabilities k is 0: the array is rows x 0 and the copying loop in work never runs.
  const std::size_t k = probabilities ? static_cast<std::size_t>(m.classCount) : 0;
  py::array_t<std::int64_t> nodes(static_cast<py::ssize_t>(rows));
  py::array_t<double> predictions(static_cast<py::ssize_t>(rows));
  py::array_t<double> proba(
      std::vector<py::ssize_t>{static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(k)});
  // The raw pointers are taken while the lock is held, so that the workers write to plain memory
  // and touch no Python object.
  std::int64_t* nodeOut = nodes.mutable_data();
  double* predictionOut = predictions.mutable_data();
  double* probaOut = proba.mutable_data();
  const tree_800::TreeScorer& scorer = *fScorer;
  // Scores the rows from begin up to but not including end. Each call has its own values buffer
  // and writes only the slots of its own rows, so calls on disjoint ranges need no lock between
  // them.
  auto work = [&](std::size_t begin, std::size_t end) {
    std::vector<double> values(in.size());
    for (std::size_t i = begin; i < end; ++i) {
      FillRow(in, i, tree_800::SystemMissing(), values.data());
      tree_800::ScoreResult r = scorer.Score(values.data(), static_cast<int>(values.size()), false);
      nodeOut[i] = r.nodeNumber;
      predictionOut[i] = r.prediction;
      for (std::size_t j = 0; j < k; ++j) {
        // Rows lie one after another: with k = 3, class 1 of row 2 goes to slot 7. A class the
        // result gives no probability for gets 0.
        probaOut[i * k + j] = r.probabilities != nullptr && static_cast<int>(j) < r.classCount
                                  ? r.probabilities[j]
                                  : 0.0;
      }
    }
  };
  {
    // The block ends the release: the lock is held again before the result tuple is made.
    py::gil_scoped_release release;
    // Rows are shared out in blocks large enough to outweigh starting a thread.
    constexpr std::size_t kRowsPerThread = 50000;
    // A thread count of 0 or less counts as 1. With 120000 rows and 8 threads, 120000 / 50000
    // gives 2 parts; below 100000 rows the calling thread does it all.
    std::size_t parts = std::max<std::size_t>(
        1, std::min<std::size_t>(threads > 0 ? threads : 1, rows / kRowsPerThread));
    if (parts == 1) {
      work(0, rows);
    } else {
      std::vector<std::thread> pool;
      // Rounded up so that the parts cover every row: 100001 rows in 2 parts give a step of 50001,
      // and the last part is cut at the row count.
      const std::size_t step = (rows + parts - 1) / parts;
      for (std::size_t p = 0; p < parts; ++p) {
        const std::size_t begin = p * step;
        const std::size_t end = std::min(rows, begin + step);
        if (begin < end) pool.emplace_back(work, begin, end);
      }
      // The workers hold references to locals of this function, so all must finish before it goes
      // on.
      for (std::thread& t : pool) t.join();
    }
  }
  return py::make_tuple(nodes, predictions, probabilities ? py::object(proba) : py::none());
}

}  // namespace cartree_py
