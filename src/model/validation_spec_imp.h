// The validation method, the fold count and the fold generator's seed.
#ifndef CARTREE_MODEL_VALIDATION_SPEC_IMP_H
#define CARTREE_MODEL_VALIDATION_SPEC_IMP_H

#include <cstdint>

#include "cartree/stop_rule.h"

namespace tree_800 {

// Plain value object; the defaulted copies and Clone are independent of the source.
class ValidationSpecImp : public ValidationSpec {
 public:
  ValidationSpecImp();
  ValidationSpecImp(const ValidationSpecImp& other) = default;
  ValidationSpecImp& operator=(const ValidationSpecImp& other) = default;
  ~ValidationSpecImp() override;

  ValidationSpec* Clone() const override;
  int GetMethod() const override;
  int GetFoldCount() const override;
  int GetSeed() const override;
  // The result of each setter should be checked, since a refused value leaves the old one in use.
  bool SetMethod(int method) override;
  bool SetFoldCount(int folds) override;
  bool SetSeed(int seed) override;

 private:
  // Stays positive: it starts so, and SetSeed refuses zero and below.
  std::int32_t fSeed;
  std::int32_t fMethod;
  std::int32_t fFoldCount;
};

}  // namespace tree_800

#endif
