#include "model/pruning_spec_imp.h"

namespace tree_800 {

PruningSpecImp::PruningSpecImp() : fSEMultiplier(1.0), fMinimumRisk(false) {}

PruningSpecImp::~PruningSpecImp() {}

PruningSpec* PruningSpecImp::Clone() const {
  return new PruningSpecImp(*this);
}

bool PruningSpecImp::GetMinimumRisk() const {
  return fMinimumRisk;
}

double PruningSpecImp::GetSEMultiplier() const {
  return fSEMultiplier;
}

void PruningSpecImp::SetMinimumRisk(bool minimumRisk) {
  fMinimumRisk = minimumRisk;
}

void PruningSpecImp::SetSEMultiplier(double multiplier) {
  // Written so that NaN is refused as well as negative values.
  if (multiplier >= 0.0) fSEMultiplier = multiplier;
}

}  // namespace tree_800
