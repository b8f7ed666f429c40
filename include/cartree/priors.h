// Prior class probabilities and misclassification costs of a classification
// tree, as the host sets them. Class codes are 0 .. K-1.
#ifndef CARTREE_PRIORS_H
#define CARTREE_PRIORS_H

#include "cartree/export.h"

namespace tree_800 {

// How the base priors are made when the tree is grown.
enum PriorsType : int {
  EqualPriors = 0,  // 1/m for each of the m classes present in the training data
  DataPriors = 1,   // each class's share of the frequency-weighted count
  CustomPriors = 2  // the values given by SetPrior, normalised over present classes
};

class CARTREE_INTERFACE Priors {
 public:
  virtual ~Priors() {}
  // A deep copy owned by the caller, derived priors included.
  virtual Priors* Clone() const = 0;
  virtual int GetType() const = 0;
  virtual bool GetAdjustByCost() const = 0;
  // Number of base priors.
  virtual int GetCount() const = 0;
  // Base prior j; 0 outside 0 .. GetCount()-1.
  virtual double GetPrior(int j) const = 0;
  // Prior j altered by the costs, or the base prior when none was made; 0 outside.
  virtual double GetAlteredPrior(int j) const = 0;
  virtual void SetAdjustByCost(bool adjust) = 0;
  // Accepts EqualPriors or DataPriors different from the current type; empties
  // the base priors and drops every derived set.
  virtual bool SetType(int type) = 0;
  // Stores p as prior j and makes the type CustomPriors; refuses j < 0, p < 0, NaN.
  virtual bool SetPrior(int j, double p) = 0;
};

// Cost of predicting one class for a record of another, indexed
// (predicted, actual). Unit costs are 0 on the diagonal and 1 elsewhere.
class CARTREE_INTERFACE Cost {
 public:
  virtual ~Cost() {}
  virtual Cost* Clone() const = 0;
  // Number of rows (= columns) of the matrix.
  virtual int GetSize() const = 0;
  // The cell (predicted, actual); -1 when an index is outside the matrix.
  virtual double GetCost(int predicted, int actual) const = 0;
  // Same as GetCost.
  virtual double GetMisclassificationCost(int predicted, int actual) const {
    return GetCost(predicted, actual);
  }
  // Every off-diagonal cell within 1e-12 of 1.
  virtual bool IsUnit() const = 0;
  // 0 unit costs, 1 custom costs.
  virtual int GetType() const = 0;
  // Grows the matrix as needed (new cells unit costs) and makes the type custom.
  // Refuses negative indices, negative or NaN values, and a nonzero diagonal.
  virtual bool SetCost(int predicted, int actual, double value) = 0;
  // Accepts only 0 while the type is custom: resets the matrix to unit costs.
  virtual bool SetType(int type) = 0;
  // Same as SetCost.
  virtual bool SetMisclassificationCost(int predicted, int actual, double value) {
    return SetCost(predicted, actual, value);
  }
};

}  // namespace tree_800

#endif
