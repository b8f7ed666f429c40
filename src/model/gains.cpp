/*
 * Holds at most one gains table, owned by pointer and cloned on copy. Calls are forwarded to the
 * table; without one, the answers are zero counts, absent columns, null nodes and missing values.
 */
#include "cartree/gains.h"

#include "cartree/missing.h"

namespace tree_800 {

Gains::Gains() : fpTable(nullptr) {}

Gains::Gains(const Gains& other) : fpTable(other.fpTable ? other.fpTable->Clone() : nullptr) {}

Gains& Gains::operator=(const Gains& other) {
  if (this != &other) {
    // Clone first: if the clone throws, the holder keeps what it had.
    GainsIntf* copy = other.fpTable ? other.fpTable->Clone() : nullptr;
    delete fpTable;
    fpTable = copy;
  }
  return *this;
}

Gains::~Gains() {
  delete fpTable;
}

int Gains::GetRowCount() const {
  return fpTable ? fpTable->GetRowCount() : 0;
}

bool Gains::IsColumnPresent(int column) const {
  return fpTable ? fpTable->IsColumnPresent(column) : false;
}

int Gains::GetNodeCount(int row) const {
  return fpTable ? fpTable->GetNodeCount(row) : 0;
}

const Node* Gains::GetNode(int row, int i) const {
  return fpTable ? fpTable->GetNode(row, i) : nullptr;
}

double Gains::GetValue(int row, int column) const {
  return fpTable ? fpTable->GetValue(row, column) : SystemMissing();
}

void Gains::Set(const GainsIntf& table) {
  // Cloned before the delete, so a throwing clone leaves the old table in place and the argument
  // may be the held table itself.
  GainsIntf* copy = table.Clone();
  delete fpTable;
  fpTable = copy;
}

}  // namespace tree_800
