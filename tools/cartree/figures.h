// How the figures of the outputs are shown: to four significant digits, a
// figure the library does not have (the system-missing value, or not finite)
// as "-" in text and null in JSON; and tables of such figures in aligned
// columns.
#ifndef CARTREE_TOOLS_FIGURES_H
#define CARTREE_TOOLS_FIGURES_H

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

namespace cartree_cli {

bool HasValue(double value);
std::string Figure(double value);
nlohmann::ordered_json Number(double value);

// Aligned columns: the first to the left, the others to the right.
void WriteTable(std::ostream& out, const std::vector<std::vector<std::string>>& rows);

}  // namespace cartree_cli

#endif
