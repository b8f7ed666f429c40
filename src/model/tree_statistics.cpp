/*
 * Owns one statistics object through a pointer and forwards queries to it. Copying and Set clone
 * the source, so holders never share an object. While nothing is held, figures read as
 * system-missing, the category count as 0 and the classification flag as false.
 */
#include "cartree/missing.h"
#include "cartree/statistics.h"

namespace tree_800 {

TreeStatistics::TreeStatistics() : fpStatistics(nullptr) {}

TreeStatistics::TreeStatistics(const TreeStatistics& other)
    : fpStatistics(other.fpStatistics ? other.fpStatistics->Clone() : nullptr) {}

TreeStatistics& TreeStatistics::operator=(const TreeStatistics& other) {
  // Self-assignment has nothing to do, so the clone and delete are skipped.
  if (this != &other) {
    // Clone first: if the clone throws, the holder keeps what it had.
    TreeStatisticsIntf* copy = other.fpStatistics ? other.fpStatistics->Clone() : nullptr;
    delete fpStatistics;
    fpStatistics = copy;
  }
  return *this;
}

TreeStatistics::~TreeStatistics() {
  delete fpStatistics;
}

void TreeStatistics::Set(const TreeStatisticsIntf& statistics) {
  // Cloning before the delete also makes it valid to pass the object already held, and keeps the
  // old one if the clone throws.
  TreeStatisticsIntf* copy = statistics.Clone();
  delete fpStatistics;
  fpStatistics = copy;
}

double TreeStatistics::GetCell(int row, int column) const {
  return fpStatistics ? fpStatistics->GetCell(row, column) : SystemMissing();
}

double TreeStatistics::GetRisk() const {
  return fpStatistics ? fpStatistics->GetRisk() : SystemMissing();
}

double TreeStatistics::GetRiskSE() const {
  return fpStatistics ? fpStatistics->GetRiskSE() : SystemMissing();
}

bool TreeStatistics::IsClassification() const {
  return fpStatistics ? fpStatistics->IsClassification() : false;
}

int TreeStatistics::GetCategoryCount() const {
  return fpStatistics ? fpStatistics->GetCategoryCount() : 0;
}

}  // namespace tree_800
