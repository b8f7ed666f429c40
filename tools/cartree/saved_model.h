// Between the command's data description and the model file: the model of a
// grown tree with the columns it was grown on, and the RecordSpec by which
// `predict` reads new data with a saved model's own columns and labels.
#ifndef CARTREE_TOOLS_SAVED_MODEL_H
#define CARTREE_TOOLS_SAVED_MODEL_H

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cartree/tree_algorithm.h"
#include "columns.h"
#include "model_file.h"
#include "record_coder.h"

namespace cartree_cli {

cartree_model::Variable ToVariable(const Column& column);
Column ToColumn(const cartree_model::Variable& variable);

// The tree as it stands, with its data description and settings. Throws
// cartree_model::ModelError when the library has no tree.
cartree_model::Model MakeModel(const tree_800::TreeAlgorithm& tree, const RecordSpec& data,
                               const nlohmann::ordered_json& settings);

// How `predict` reads data for `model`: the predictors by name and labels,
// the model's missing-value texts unless `missingTexts` is given.
RecordSpec ScoringSpec(const cartree_model::Model& model, char delimiter,
                       const std::vector<std::string>* missingTexts);

}  // namespace cartree_cli

#endif
