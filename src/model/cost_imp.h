// The misclassification costs: the matrix the host set (set 0) and, once the
// costs have been folded into the priors, the unit costs left in effect (set 1).
#ifndef CARTREE_MODEL_COST_IMP_H
#define CARTREE_MODEL_COST_IMP_H

#include <cstdint>
#include <vector>

#include "cartree/priors.h"

namespace tree_800 {

// A square row-major matrix of doubles, row = predicted class, column = actual
// class. The allocated size may exceed the used size, so growing by a row keeps
// the buffer when there is room.
class CostMatrix {
 public:
  CostMatrix() : fAllocated(0), fSize(0) {}

  std::int32_t GetSize() const { return fSize; }
  std::int32_t GetAllocated() const { return fAllocated; }
  // Distance between the starts of two rows in Data().
  std::int32_t GetStride() const { return fAllocated; }
  const double* Data() const { return fCells.data(); }

  // Unchecked cell access, 0 <= predicted, actual < size.
  double At(int predicted, int actual) const {
    return fCells[static_cast<std::size_t>(predicted) * fAllocated + actual];
  }
  double& At(int predicted, int actual) {
    return fCells[static_cast<std::size_t>(predicted) * fAllocated + actual];
  }
  // The cell, or -1 when an index is outside the matrix.
  double Cell(int predicted, int actual) const {
    if (predicted < 0 || actual < 0 || predicted >= fSize || actual >= fSize) return -1.0;
    return At(predicted, actual);
  }
  // The cell, or the unit cost when an index is outside the matrix: what the
  // cell would hold had the matrix been grown to cover it.
  double CellOrUnit(int predicted, int actual) const {
    if (predicted < 0 || actual < 0 || predicted >= fSize || actual >= fSize) {
      return predicted == actual ? 0.0 : 1.0;
    }
    return At(predicted, actual);
  }

  // Used size n; cells that come into use get unit costs, kept cells keep
  // their values. Negative n counts as 0.
  void Resize(int n);
  // Unit costs n x n.
  void MakeUnit(int n);
  // Off-diagonal cells within 1e-12 of 1 (true for an empty matrix).
  bool IsUnit() const;

 private:
  std::vector<double> fCells;
  std::int32_t fAllocated;
  std::int32_t fSize;
};

class CostImp : public Cost {
 public:
  CostImp();
  ~CostImp() override;

  Cost* Clone() const override;
  int GetSize() const override;
  double GetCost(int predicted, int actual) const override;
  bool IsUnit() const override;
  int GetType() const override;
  bool SetCost(int predicted, int actual, double value) override;
  bool SetType(int type) override;

  // Fits the host's matrix to k classes before growing: unit costs when it is
  // still empty; otherwise cut to the top-left k x k block or grown with unit
  // costs. False when k is below the size the host gave.
  bool CheckSize(int k);
  // Set 0: the host's costs; set 1: the costs in effect, which are the host's
  // costs unless they were folded into the priors.
  const CostMatrix& GetMatrix(int set) const;
  // True for set 1 once the costs were folded into the priors, else IsUnit().
  bool IsUnit(int set) const;
  // After folding the costs into the priors: unit costs of k classes stay in effect.
  void SetCostsInEffectUnit(int k);

 private:
  CostMatrix fCosts;
  CostMatrix fCostsInEffect;
  std::int32_t fCostType;
};

}  // namespace tree_800

#endif
