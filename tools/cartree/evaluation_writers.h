// The text and JSON of validation, pruning, the subtree table, the risks, the
// misclassification tables and the gains table.
#ifndef CARTREE_TOOLS_EVALUATION_WRITERS_H
#define CARTREE_TOOLS_EVALUATION_WRITERS_H

#include <nlohmann/json.hpp>
#include <ostream>

namespace cartree_cli {

struct TreeReport;

void WriteEvaluationText(std::ostream& out, const TreeReport& report);
nlohmann::ordered_json EvaluationJson(const TreeReport& report);

}  // namespace cartree_cli

#endif
