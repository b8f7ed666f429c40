/*
 * Settles in one test whether a figure exists, so that text and JSON agree on it, and lays out
 * cells in columns.
 */
#include "figures.h"

#include <algorithm>
#include <cmath>

#include "cartree/missing.h"
#include "rule_format.h"

namespace cartree_cli {

bool HasValue(double value) {
  // NaN differs from every number and would pass the second test, so isfinite is needed as well.
  return std::isfinite(value) && value != tree_800::SystemMissing();
}

std::string Figure(double value) {
  return HasValue(value) ? FormatNumber(value, 4) : "-";
}

nlohmann::ordered_json Number(double value) {
  return HasValue(value) ? nlohmann::ordered_json(value) : nlohmann::ordered_json(nullptr);
}

void WriteTable(std::ostream& out, const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    // Rows may differ in length; the widths grow to the longest one.
    if (widths.size() < row.size()) widths.resize(row.size(), 0);
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  for (const auto& row : rows) {
    std::string line = " ";
    for (std::size_t i = 0; i < row.size(); ++i) {
      std::string pad(widths[i] - row[i].size(), ' ');
      line += i == 0 ? " " + row[i] + pad : "  " + pad + row[i];
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out << line << "\n";
  }
}

}  // namespace cartree_cli
