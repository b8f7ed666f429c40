// How the host describes one variable of its records: measurement level,
// missing-value code and number of categories.
#ifndef CARTREE_VARIABLE_SETTINGS_H
#define CARTREE_VARIABLE_SETTINGS_H

#include "cartree/export.h"

namespace tree_800 {

// Measurement levels, stored and passed as plain ints. Any level but Nominal
// makes an ordered predictor; only Continuous makes a regression target.
enum MeasurementLevel : int {
  Nominal = 0,    // unordered categories, split by subsets
  Ordinal = 1,    // ordered, cut at the lower of two adjacent values
  Continuous = 2  // ordered, cut at midpoints
};

class CARTREE_INTERFACE VariableSettings {
 public:
  virtual ~VariableSettings() {}
  // A new object with the same fields, owned by the caller.
  virtual VariableSettings* Clone() const = 0;
  // A record value equal to this code is a missing value of the variable.
  virtual double GetMissingValue() const = 0;
  virtual int GetMeasurementLevel() const = 0;
  // Kept for the host; the library never looks at it.
  virtual bool GetUserFlag() const = 0;
  // For a classification target, the number of classes K (codes 0 .. K-1).
  virtual int GetCategoryCount() const = 0;
  virtual void SetMeasurementLevel(int level) = 0;
  virtual void SetMissingValue(double code) = 0;
  virtual void SetUserFlag(bool flag) = 0;
  virtual void SetCategoryCount(int count) = 0;
};

}  // namespace tree_800

#endif
