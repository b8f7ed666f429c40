// The small value objects held by the algorithm settings: the stopping rule,
// the validation method and the pruning settings. Setters ignore
// values out of range; the validation setters also say whether they took it.
#ifndef CARTREE_STOP_RULE_H
#define CARTREE_STOP_RULE_H

#include "cartree/export.h"

namespace tree_800 {

// When a node is not split, or a split of it is undone. Case counts are
// frequency-weighted training counts; percentages are of the root's count.
class CARTREE_INTERFACE StopRule {
 public:
  virtual ~StopRule() {}
  virtual StopRule* Clone() const = 0;
  // A split improving impurity by less than this is not made.
  virtual double GetMinImpurityChange() const = 0;
  virtual int GetMinParentCases() const = 0;
  virtual double GetMinParentPercent() const = 0;
  virtual int GetMinChildCases() const = 0;
  virtual double GetMinChildPercent() const = 0;
  // A node with at least this many ancestors is not split.
  virtual int GetMaxDepth() const = 0;
  virtual void SetMinImpurityChange(double change) = 0;
  // Ignored when negative.
  virtual void SetMinParentCases(int cases) = 0;
  // Ignored unless 0 <= percent <= 100.
  virtual void SetMinParentPercent(double percent) = 0;
  // Ignored when negative.
  virtual void SetMinChildCases(int cases) = 0;
  // Ignored unless 0 <= percent <= 100.
  virtual void SetMinChildPercent(double percent) = 0;
  virtual void SetMaxDepth(int depth) = 0;
};

// Validation methods.
enum ValidationMethod : int { NoValidation = 0, TestSample = 1, CrossValidation = 2 };

class CARTREE_INTERFACE ValidationSpec {
 public:
  virtual ~ValidationSpec() {}
  virtual ValidationSpec* Clone() const = 0;
  virtual int GetMethod() const = 0;
  virtual int GetFoldCount() const = 0;
  // Starts the generator that assigns records to cross-validation folds.
  virtual int GetSeed() const = 0;
  // Accepts TestSample or CrossValidation only: once set, a method cannot go
  // back to NoValidation.
  virtual bool SetMethod(int method) = 0;
  // Accepts at least 2 folds.
  virtual bool SetFoldCount(int folds) = 0;
  // Accepts a positive seed.
  virtual bool SetSeed(int seed) = 0;
};

// How cost-complexity pruning picks its subtree: the simplest one within
// GetSEMultiplier() standard errors of the reference risk, or with
// GetMinimumRisk() the minimum-risk one.
class CARTREE_INTERFACE PruningSpec {
 public:
  virtual ~PruningSpec() {}
  virtual PruningSpec* Clone() const = 0;
  virtual bool GetMinimumRisk() const = 0;
  virtual double GetSEMultiplier() const = 0;
  virtual void SetMinimumRisk(bool minimumRisk) = 0;
  // Ignored unless the multiplier is at least 0.
  virtual void SetSEMultiplier(double multiplier) = 0;
};

}  // namespace tree_800

#endif
