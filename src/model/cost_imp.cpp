/*
 * Stores misclassification costs in a square matrix that grows on demand, and tracks whether the
 * host has set them. CostImp checks values before they reach CostMatrix, which fills newly used
 * cells with 0 on the diagonal and 1 elsewhere. A second matrix, once given a size, replaces the
 * first for readers asking for set 1.
 */
#include "model/cost_imp.h"

#include <cmath>
#include <cstdint>

#include "foundation/tolerances.h"

namespace tree_800 {

namespace {
using VxTree_800::kFineTolerance;
}

void CostMatrix::Resize(int n) {
  if (n < 0) n = 0;
  if (n > fAllocated) {
    std::int32_t allocated = n;
    std::vector<double> grown(static_cast<std::size_t>(allocated) * allocated, 0.0);
    for (std::int32_t i = 0; i < fSize; ++i) {
      for (std::int32_t j = 0; j < fSize; ++j) {
        // The row stride is the allocated size, so cells change position in a larger buffer. At
        // still reads with the old stride until the swap below.
        grown[static_cast<std::size_t>(i) * allocated + j] = At(i, j);
      }
    }
    fCells.swap(grown);
    fAllocated = allocated;
  }
  std::int32_t old = fSize;
  fSize = n;
  // Cells that come into use: the new rows, and the new columns of old rows.
  for (std::int32_t i = 0; i < fSize; ++i) {
    // Growing from 2 to 3 starts rows 0 and 1 at column 2, and row 2 at column 0. Leftovers from
    // an earlier, larger size are overwritten too.
    for (std::int32_t j = (i < old ? old : 0); j < fSize; ++j) At(i, j) = (i == j) ? 0.0 : 1.0;
  }
}

void CostMatrix::MakeUnit(int n) {
  // With the used size at 0, Resize treats each cell as new and overwrites the old costs.
  fSize = 0;
  Resize(n);
}

bool CostMatrix::IsUnit() const {
  for (std::int32_t i = 0; i < fSize; ++i) {
    for (std::int32_t j = 0; j < fSize; ++j) {
      // The diagonal is not tested, since SetCost admits nothing but 0 there.
      if (i != j && std::fabs(At(i, j) - 1.0) > kFineTolerance) return false;
    }
  }
  return true;
}

CostImp::CostImp() : fCostType(0) {}

CostImp::~CostImp() {}

Cost* CostImp::Clone() const {
  return new CostImp(*this);
}

int CostImp::GetSize() const {
  return fCosts.GetSize();
}

double CostImp::GetCost(int predicted, int actual) const {
  return fCosts.Cell(predicted, actual);
}

bool CostImp::IsUnit() const {
  return fCosts.IsUnit();
}

int CostImp::GetType() const {
  return fCostType;
}

bool CostImp::SetCost(int predicted, int actual, double value) {
  if (predicted < 0 || actual < 0) return false;
  // The matrix must grow to index + 1 rows; that size has to be an int.
  if (predicted == INT32_MAX || actual == INT32_MAX) return false;
  if (std::isnan(value) || value < 0.0) return false;
  if (predicted == actual && value != 0.0) return false;
  int needed = (predicted > actual ? predicted : actual) + 1;
  if (fCosts.GetSize() < needed) fCosts.Resize(needed);
  fCosts.At(predicted, actual) = value;
  fCostType = 1;
  return true;
}

bool CostImp::SetType(int type) {
  // The one accepted change is from type 1 back to 0, which discards the set costs but keeps the
  // size.
  if (type != 0 || fCostType == type) return false;
  fCosts.MakeUnit(fCosts.GetSize());
  fCostType = 0;
  return true;
}

bool CostImp::CheckSize(int k) {
  int size = fCosts.GetSize();
  if (size == 0) {
    fCosts.MakeUnit(k);
    fCostType = 0;
    return true;
  }
  if (size == k) return true;
  if (k > 0) fCosts.Resize(k);
  return k >= size;
}

const CostMatrix& CostImp::GetMatrix(int set) const {
  if (set == 1 && fCostsInEffect.GetSize() > 0) return fCostsInEffect;
  return fCosts;
}

bool CostImp::IsUnit(int set) const {
  if (set == 1 && fCostsInEffect.GetSize() > 0) return true;
  return IsUnit();
}

void CostImp::SetCostsInEffectUnit(int k) {
  fCostsInEffect.MakeUnit(k);
}

}  // namespace tree_800
