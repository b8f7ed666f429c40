/*
 * Carries column descriptions between the command's RecordSpec and the saved model. MakeModel
 * stores the tree with its columns and settings; ScoringSpec turns those columns back into a
 * specification for reading new data.
 */
#include "saved_model.h"

namespace cartree_cli {

cartree_model::Variable ToVariable(const Column& column) {
  cartree_model::Variable variable;
  variable.name = column.name;
  // The level is held as its enum number, so ToColumn's cast back relies on the same numbering.
  variable.level = static_cast<int>(column.level);
  variable.coded = column.coded;
  variable.labels = column.labels;
  return variable;
}

Column ToColumn(const cartree_model::Variable& variable) {
  Column column;
  column.name = variable.name;
  column.level = static_cast<Level>(variable.level);
  column.coded = variable.coded;
  column.labels = variable.labels;
  return column;
}

cartree_model::Model MakeModel(const tree_800::TreeAlgorithm& tree, const RecordSpec& data,
                               const nlohmann::ordered_json& settings) {
  cartree_model::Model model;
  if (!tree_800::TreeModel::FromTree(tree, model.tree).IsOK()) {
    throw cartree_model::ModelError("the library has no tree to save");
  }
  model.target = ToVariable(data.target);
  for (const Column& column : data.predictors) model.predictors.push_back(ToVariable(column));
  model.missingTexts = data.missingTexts;
  model.settings = settings;
  return model;
}

RecordSpec ScoringSpec(const cartree_model::Model& model, char delimiter,
                       const std::vector<std::string>* missingTexts) {
  RecordSpec spec;
  spec.target = ToColumn(model.target);
  // The saved order must be kept, because split rules refer to a predictor by its index.
  for (const cartree_model::Variable& v : model.predictors) spec.predictors.push_back(ToColumn(v));
  // A given list replaces the model's texts, even when it is empty; the two are not merged.
  spec.missingTexts = missingTexts != nullptr ? *missingTexts : model.missingTexts;
  spec.delimiter = delimiter;
  spec.scoring = true;
  return spec;
}

}  // namespace cartree_cli
