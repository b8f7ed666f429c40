// The statistics object ComputeStatistics builds: risk, its standard error
// and the K x K misclassification table (row = predicted class, column =
// actual class). The table stays empty for regression and cross-validation.
#ifndef CARTREE_MODEL_TREE_STATISTICS_IMP_H
#define CARTREE_MODEL_TREE_STATISTICS_IMP_H

#include <cstdint>
#include <vector>

#include "cartree/statistics.h"

namespace tree_800 {

class TreeStatisticsImp : public TreeStatisticsIntf {
 public:
  TreeStatisticsImp();
  ~TreeStatisticsImp() override;

  double GetCell(int row, int column) const override;
  double GetRisk() const override { return fRisk; }
  double GetRiskSE() const override { return fRiskSE; }
  bool IsClassification() const override { return fIsClassification; }
  int GetCategoryCount() const override { return fCategoryCount; }
  TreeStatisticsIntf* Clone() const override;

  void SetRisk(double risk) { fRisk = risk; }
  void SetRiskSE(double se) { fRiskSE = se; }
  void SetClassification(bool isClassification) { fIsClassification = isClassification; }
  // Stores n and makes an n x n table of zeros (n below 1: no table).
  void SetCategoryCount(int n);
  // Stores K without making a table, for statistics that have none.
  void SetCategoryCountOnly(int n) { fCategoryCount = n < 0 ? 0 : n; }
  // Ignored outside the table.
  void SetCell(int row, int column, double value);
  void AddToCell(int row, int column, double value);

 private:
  bool InTable(int row, int column) const;

  std::vector<std::vector<double>> fTable;
  double fRisk;
  double fRiskSE;
  std::int32_t fCategoryCount;
  bool fIsClassification;
};

}  // namespace tree_800

#endif
