// What a node tells about the target values of the records that reached it:
// class counts, class probabilities and the predicted class for a
// classification tree, counts, moments and a histogram for a regression tree.
#ifndef CARTREE_SUMMARIES_H
#define CARTREE_SUMMARIES_H

#include "cartree/export.h"

namespace tree_800 {

class CARTREE_INTERFACE ClsInfo {
 public:
  virtual ~ClsInfo() {}
  virtual int GetPredictedClass() const = 0;
  // Frequency-weighted count of class j; 0 outside 0 .. GetClassNumber()-1.
  virtual double GetClassCount(int j) const = 0;
  // Count of j over the sum of all counts; 0 when that sum is not positive.
  virtual double GetClassShare(int j) const = 0;
  // p(j given t); -1 when j has no probability.
  virtual double GetClassProbability(int j) const = 0;
  // Number of classes.
  virtual int GetClassNumber() const = 0;
};

class CARTREE_INTERFACE RegInfo {
 public:
  virtual ~RegInfo() {}
  // Frequency-weighted mean of the target.
  virtual double GetMean() const = 0;
  virtual double GetMin() const = 0;
  virtual double GetMax() const = 0;
  // Standard deviation of the target.
  virtual double GetSpread() const = 0;
  // The predicted value.
  virtual double GetPrediction() const = 0;
  virtual int GetBinCount() const = 0;
  // Sum of frequency weights in bin i; 0 outside the bins.
  virtual double GetBinValue(int i) const = 0;
  // Bounds of bin i, spread evenly between this summary's minimum and maximum.
  virtual double GetBinLower(int i) const = 0;
  virtual double GetBinUpper(int i) const = 0;
};

}  // namespace tree_800

#endif
