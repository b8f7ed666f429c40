// The priors: the base set the host asked for (set 0) and up to three sets
// derived when a tree grows: the base priors altered by the costs (set 1), the
// priors the split search uses (set 2: from case-weighted counts, altered by
// the costs when that is on) and the test sample's class proportions (set 3).
// A consumer asks for the set it needs and gets the nearest one that exists,
// looking downwards: 3, 2, 1, then 0.
#ifndef CARTREE_MODEL_PRIORS_IMP_H
#define CARTREE_MODEL_PRIORS_IMP_H

#include <cstdint>
#include <memory>

#include "cartree/priors.h"
#include "foundation/double_array.h"

namespace tree_800 {

class PriorsImp : public Priors {
 public:
  PriorsImp();
  PriorsImp(const PriorsImp& other);
  PriorsImp& operator=(const PriorsImp& other);
  ~PriorsImp() override;

  Priors* Clone() const override;
  int GetType() const override;
  bool GetAdjustByCost() const override;
  int GetCount() const override;
  double GetPrior(int j) const override;
  double GetAlteredPrior(int j) const override;
  void SetAdjustByCost(bool adjust) override;
  bool SetType(int type) override;
  bool SetPrior(int j, double p) override;

  // The nearest existing set at or below `set` (0 .. 3); values outside that
  // range count as 0 below and 3 above. Set 0 always exists, but its data
  // pointer is null while it is empty.
  const double* GetSet(int set) const;
  // Used length of the set GetSet(set) answers with.
  int GetSetLength(int set) const;
  // Whether set 1, 2 or 3 was made (set 0 always exists).
  bool HasSet(int set) const;
  // As SetPrior, on any set 0 .. 3 and without changing the type; makes a
  // missing derived set.
  bool SetValue(int set, int j, double p);

  // Fits the base priors to the classes found in the training data.
  // k: number of classes; presentCount: classes with a positive count;
  // counts: the frequency-weighted class counts (k values); weightedCounts:
  // frequency x case weighted counts, or null without a case weight.
  // Returns 0, kCategoriesAdapted (the number of priors changed) or
  // kPriorsNormalised (custom priors were normalised or replaced).
  int Prepare(int k, int presentCount, const double* counts, const double* weightedCounts);
  // Folds the costs into the priors when the adjust flag is on: set 1 from set
  // 0, and set 2 from itself when it exists. False when the altered priors
  // cannot be formed (no positive weight, or a matrix smaller than the priors).
  bool AlterByCosts(const Cost& cost);
  // The test sample's class proportions as set 3, for data priors without cost
  // adjustment and a positive total. Returns whether set 3 was stored.
  bool SetTestPriors(const double* testCounts, int n);

 private:
  VxTree_800::DoubleArray* Derived(int set) const;
  bool Alter(int target, const VxTree_800::DoubleArray& source, const Cost& cost);

  VxTree_800::DoubleArray fBase;
  std::unique_ptr<VxTree_800::DoubleArray> fAltered;
  std::unique_ptr<VxTree_800::DoubleArray> fSearch;
  std::unique_ptr<VxTree_800::DoubleArray> fTest;
  bool fAdjustByCost;
  std::int32_t fType;
};

}  // namespace tree_800

#endif
