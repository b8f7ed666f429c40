// The module's Model: a fitted tree's scoring snapshot, scored over numpy
// columns, pickled as a plain state and held on the way back in to the rules
// a model file is held to.
#ifndef CARTREE_PY_MODEL_OBJECT_H
#define CARTREE_PY_MODEL_OBJECT_H

#include <pybind11/pybind11.h>

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cartree/scorer.h"

namespace cartree_py {

// A model file or a pickled model that is not sound: the module's ModelError.
class ModelProblem : public std::runtime_error {
 public:
  explicit ModelProblem(const std::string& message) : std::runtime_error(message) {}
};

// What a model file's reader refuses besides TreeModel::Check, so that a
// pickled model is held to the same rules: counts that are numbers of at
// least 0, a class code or a finite mean for each prediction, class
// probabilities that are a distribution, finite statistics. Models read
// from a file pass it too, so that one that loads also unpickles. Empty
// when sound.
std::string ScoringProblem(const tree_800::TreeModel& m);

// The scoring snapshot of a fitted tree, with its pickled form.
class Model {
 public:
  explicit Model(const tree_800::TreeModel& model)
      : fScorer(std::make_shared<tree_800::TreeScorer>(model)) {}

  const tree_800::TreeModel& Get() const { return fScorer->GetModel(); }

  pybind11::tuple State() const;
  // The model of a pickled state, held to the rules of a model file.
  static Model FromState(const pybind11::object& object);
  // Empty when the model's rules fit the predictors: a nominal rule on a
  // nominal predictor only, routing no more categories than it has (a count
  // below 0: not known).
  std::string PredictorProblem(const std::vector<int>& levels,
                               const std::vector<long long>& categories) const;
  // Scores every row: the leaves' node numbers, the predictions (class codes
  // or values) and, when asked, the class probabilities (rows x classes).
  pybind11::tuple Score(const pybind11::list& columns, std::size_t rows, bool probabilities,
                        int threads) const;

 private:
  std::shared_ptr<const tree_800::TreeScorer> fScorer;
};

}  // namespace cartree_py

#endif
