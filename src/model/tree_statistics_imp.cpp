/*
 * Stores the risk figures and a square table of cells. SetCategoryCount must run before cells are
 * written, because writes outside the current table are dropped. Reading a cell also needs the
 * classification flag, which is set separately.
 */
#include "model/tree_statistics_imp.h"

#include "cartree/missing.h"

namespace tree_800 {

TreeStatisticsImp::TreeStatisticsImp()
    : fRisk(SystemMissing()),
      fRiskSE(SystemMissing()),
      fCategoryCount(0),
      fIsClassification(false) {}

TreeStatisticsImp::~TreeStatisticsImp() {}

// The order matters: signs are tested before the unsigned conversions, and the row before fTable
// is indexed with it.
bool TreeStatisticsImp::InTable(int row, int column) const {
  return row >= 0 && column >= 0 && static_cast<std::size_t>(row) < fTable.size() &&
         static_cast<std::size_t>(column) < fTable[static_cast<std::size_t>(row)].size();
}

// A host may ask for any cell; answering the system-missing value outside
// the table costs nothing and avoids reading past it.
double TreeStatisticsImp::GetCell(int row, int column) const {
  if (!fIsClassification || !InTable(row, column)) return SystemMissing();
  return fTable[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
}

TreeStatisticsIntf* TreeStatisticsImp::Clone() const {
  return new TreeStatisticsImp(*this);
}

// Rebuilds the table and discards earlier cell values. A count of 3 gives nine zeros; a negative
// count is stored as 0.
void TreeStatisticsImp::SetCategoryCount(int n) {
  if (n < 0) n = 0;
  fCategoryCount = n;
  const std::size_t k = static_cast<std::size_t>(n);
  fTable.assign(k, std::vector<double>(k, 0.0));
}

void TreeStatisticsImp::SetCell(int row, int column, double value) {
  if (InTable(row, column))
    fTable[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)] = value;
}

void TreeStatisticsImp::AddToCell(int row, int column, double value) {
  if (InTable(row, column))
    fTable[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)] += value;
}

}  // namespace tree_800
