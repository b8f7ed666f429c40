// How cost-complexity pruning picks its subtree.
#ifndef CARTREE_MODEL_PRUNING_SPEC_IMP_H
#define CARTREE_MODEL_PRUNING_SPEC_IMP_H

#include "cartree/stop_rule.h"

namespace tree_800 {

// Holds two independent pruning settings, a multiplier that starts at 1.0 and a flag that starts
// off; neither setter looks at the other value, and Clone hands out a new heap copy of both.
class PruningSpecImp : public PruningSpec {
 public:
  PruningSpecImp();
  PruningSpecImp(const PruningSpecImp& other) = default;
  PruningSpecImp& operator=(const PruningSpecImp& other) = default;
  ~PruningSpecImp() override;

  PruningSpec* Clone() const override;
  bool GetMinimumRisk() const override;
  double GetSEMultiplier() const override;
  void SetMinimumRisk(bool minimumRisk) override;
  void SetSEMultiplier(double multiplier) override;

 private:
  double fSEMultiplier;
  bool fMinimumRisk;
};

}  // namespace tree_800

#endif
