/*
 * Makes each classification settings object the sole owner of its priors and costs: construction,
 * Clone and CopyFrom create objects of their own, and the destructor deletes them. The getters
 * lend those pointers out, so one obtained before a CopyFrom from classification settings dangles
 * afterwards. Regression settings hold just the base part and report another kind code, which
 * CopyFrom tests before it looks for priors and costs.
 */
#include "cart/cart_settings_imp.h"

#include <memory>

#include "model/cost_imp.h"
#include "model/priors_imp.h"

namespace tree_800 {

namespace {

// A null source gives a default object, so the copy always has priors to own.
Priors* ClonePriors(const Priors* priors) {
  return priors != nullptr ? priors->Clone() : new PriorsImp();
}

Cost* CloneCost(const Cost* cost) {
  return cost != nullptr ? cost->Clone() : new CostImp();
}

}  // namespace

CCartSettingsImp::CCartSettingsImp(const CoreSettings& core)
    : CartSettingsBase<CCartSettings>(core),
      fpPriors(nullptr),
      fpCost(nullptr),
      fImpurityMeasure(GiniImpurity) {
  // The guard holds the priors until the cost exists: if that allocation throws, this class's
  // destructor does not run and a raw pointer would leak.
  std::unique_ptr<Priors> priors(new PriorsImp());
  fpCost = new CostImp();
  fpPriors = priors.release();
}

CCartSettingsImp::CCartSettingsImp(const CCartSettingsImp& other)
    : CartSettingsBase<CCartSettings>(other),
      fpPriors(nullptr),
      fpCost(nullptr),
      fImpurityMeasure(other.GetImpurityMeasure()) {
  std::unique_ptr<Priors> priors(ClonePriors(other.GetPriors()));
  fpCost = CloneCost(other.GetCost());
  fpPriors = priors.release();
}

CCartSettingsImp::~CCartSettingsImp() {
  delete fpPriors;
  delete fpCost;
}

int CCartSettingsImp::GetAlgorithmKind() const {
  return ClassificationCart;
}

AlgSettings* CCartSettingsImp::Clone() const {
  return new CCartSettingsImp(*this);
}

void CCartSettingsImp::CopyFrom(const AlgSettings& other) {
  // Copied whatever the source's kind; a regression source then leaves priors, costs and impurity
  // untouched.
  CopyCartPart(other);
  if (other.GetAlgorithmKind() != ClassificationCart) return;
  const CCartSettings* cls = dynamic_cast<const CCartSettings*>(&other);
  if (cls == nullptr) return;
  // Both copies first: the source may be this object.
  std::unique_ptr<Priors> priors(ClonePriors(cls->GetPriors()));
  std::unique_ptr<Cost> cost(CloneCost(cls->GetCost()));
  const int impurity = cls->GetImpurityMeasure();
  // Nothing from here on throws, so a failed clone above keeps the old priors and costs, although
  // the CART part has already changed.
  delete fpPriors;
  delete fpCost;
  fpPriors = priors.release();
  fpCost = cost.release();
  fImpurityMeasure = impurity;
}

Priors* CCartSettingsImp::GetPriors() {
  return fpPriors;
}

const Priors* CCartSettingsImp::GetPriors() const {
  return fpPriors;
}

Cost* CCartSettingsImp::GetCost() {
  return fpCost;
}

const Cost* CCartSettingsImp::GetCost() const {
  return fpCost;
}

int CCartSettingsImp::GetImpurityMeasure() const {
  return fImpurityMeasure;
}

void CCartSettingsImp::SetImpurityMeasure(int measure) {
  fImpurityMeasure = measure;
}

RCartSettingsImp::RCartSettingsImp(const CoreSettings& core)
    : CartSettingsBase<CartSettings>(core) {}

RCartSettingsImp::RCartSettingsImp(const RCartSettingsImp& other)
    : CartSettingsBase<CartSettings>(other) {}

RCartSettingsImp::~RCartSettingsImp() {}

int RCartSettingsImp::GetAlgorithmKind() const {
  return RegressionCart;
}

// Keeps the concrete type for a caller holding a base pointer, who owns the result.
AlgSettings* RCartSettingsImp::Clone() const {
  return new RCartSettingsImp(*this);
}

}  // namespace tree_800
