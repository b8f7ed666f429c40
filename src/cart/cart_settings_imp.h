// The two concrete algorithm settings: classification CART (kind 1), which
// adds the priors, the costs and the impurity measure, and regression CART
// (kind 0), which adds nothing to the CART part.
#ifndef CARTREE_CART_CART_SETTINGS_IMP_H
#define CARTREE_CART_CART_SETTINGS_IMP_H

#include <cstdint>

#include "cartree/alg_settings.h"
#include "model/alg_settings_base.h"

namespace tree_800 {

class CCartSettingsImp : public CartSettingsBase<CCartSettings> {
 public:
  explicit CCartSettingsImp(const CoreSettings& core);
  CCartSettingsImp(const CCartSettingsImp& other);
  CCartSettingsImp& operator=(const CCartSettingsImp&) = delete;
  ~CCartSettingsImp() override;

  int GetAlgorithmKind() const override;
  AlgSettings* Clone() const override;
  // The CART part; from classification settings also the priors, the costs
  // and the impurity measure.
  void CopyFrom(const AlgSettings& other) override;

  Priors* GetPriors() override;
  const Priors* GetPriors() const override;
  Cost* GetCost() override;
  const Cost* GetCost() const override;
  int GetImpurityMeasure() const override;
  void SetImpurityMeasure(int measure) override;

 private:
  Priors* fpPriors;
  Cost* fpCost;
  std::int32_t fImpurityMeasure;
};

class RCartSettingsImp : public CartSettingsBase<CartSettings> {
 public:
  explicit RCartSettingsImp(const CoreSettings& core);
  RCartSettingsImp(const RCartSettingsImp& other);
  RCartSettingsImp& operator=(const RCartSettingsImp&) = delete;
  ~RCartSettingsImp() override;

  int GetAlgorithmKind() const override;
  AlgSettings* Clone() const override;
};

}  // namespace tree_800

#endif
