// The risk estimate of a tree, its standard error and, for a classification
// tree, the misclassification table (row = predicted class, column = actual
// class), for the learning sample, the test sample or cross-validation.
#ifndef CARTREE_STATISTICS_H
#define CARTREE_STATISTICS_H

#include "cartree/export.h"

namespace tree_800 {

class CARTREE_INTERFACE TreeStatisticsIntf {
 public:
  virtual ~TreeStatisticsIntf() {}
  // The table entry; row and column must be below GetCategoryCount(). The
  // system-missing value when there is no table (regression, cross-validation).
  virtual double GetCell(int row, int column) const = 0;
  virtual double GetRisk() const = 0;
  virtual double GetRiskSE() const = 0;
  virtual bool IsClassification() const = 0;
  // Number of target classes; 0 for a regression tree.
  virtual int GetCategoryCount() const = 0;
  // A deep copy owned by the caller.
  virtual TreeStatisticsIntf* Clone() const = 0;
};

// What ComputeStatistics fills. The host owns it; it owns a copy of the
// statistics stored in it. Without statistics the figures are the
// system-missing value, the category count 0, and it is not classification.
class CARTREE_API TreeStatistics {
 public:
  TreeStatistics();
  TreeStatistics(const TreeStatistics& other);
  TreeStatistics& operator=(const TreeStatistics& other);
  virtual ~TreeStatistics();

  // Replaces the held statistics with a copy of these.
  void Set(const TreeStatisticsIntf& statistics);
  bool HasStatistics() const { return fpStatistics != nullptr; }

  double GetCell(int row, int column) const;
  double GetRisk() const;
  double GetRiskSE() const;
  bool IsClassification() const;
  int GetCategoryCount() const;

 private:
  TreeStatisticsIntf* fpStatistics;
};

}  // namespace tree_800

#endif
