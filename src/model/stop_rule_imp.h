// The stopping rule. Its own depth limit is 0; CART settings set 5.
#ifndef CARTREE_MODEL_STOP_RULE_IMP_H
#define CARTREE_MODEL_STOP_RULE_IMP_H

#include <cstdint>

#include "cartree/stop_rule.h"

namespace tree_800 {

// Concrete stopping rule whose whole state is six numbers, so it owns no resources and the
// defaulted copy operations give fully independent objects.
class StopRuleImp : public StopRule {
 public:
  StopRuleImp();
  StopRuleImp(const StopRuleImp& other) = default;
  StopRuleImp& operator=(const StopRuleImp& other) = default;
  ~StopRuleImp() override;

  // Returns a new heap object that the caller must delete.
  StopRule* Clone() const override;
  double GetMinImpurityChange() const override;
  int GetMinParentCases() const override;
  double GetMinParentPercent() const override;
  int GetMinChildCases() const override;
  double GetMinChildPercent() const override;
  int GetMaxDepth() const override;
  // The setters return nothing, so a caller that needs to know whether a value was accepted has to
  // read it back.
  void SetMinImpurityChange(double change) override;
  void SetMinParentCases(int cases) override;
  void SetMinParentPercent(double percent) override;
  void SetMinChildCases(int cases) override;
  void SetMinChildPercent(double percent) override;
  void SetMaxDepth(int depth) override;

 private:
  double fMinImpurityChange;
  std::int32_t fMinParentCases;
  // Stays within 0 to 100, because its setter refuses other values.
  double fMinParentPercent;
  std::int32_t fMinChildCases;
  double fMinChildPercent;
  std::int32_t fMaxDepth;
};

}  // namespace tree_800

#endif
