#include "storage/observation.h"

#include <algorithm>

#include "cartree/missing.h"

namespace dqg_800 {

Observation::Observation(const ViewTemplate* viewTemplate)
    : fpTemplate(viewTemplate),
      // Zeroed rather than left uninitialised: a value is never read before
      // it is written in correct use, and this keeps misuse deterministic.
      fpValues(
          new double[viewTemplate->GetColumnCount() > 0 ? viewTemplate->GetColumnCount() : 1]()),
      fPredictorPositions(viewTemplate->GetPredictorPositions()) {}

Observation::Observation(const Observation& other)
    : fpTemplate(other.fpTemplate),
      fpValues(
          new double[other.fpTemplate->GetColumnCount() > 0 ? other.fpTemplate->GetColumnCount()
                                                            : 1]()),
      fPredictorPositions(other.fPredictorPositions) {
  std::copy(other.fpValues, other.fpValues + fpTemplate->GetColumnCount(), fpValues);
}

Observation& Observation::operator=(const Observation& other) {
  if (this == &other) return *this;
  Observation copy(other);
  std::swap(fpTemplate, copy.fpTemplate);
  std::swap(fpValues, copy.fpValues);
  fPredictorPositions.swap(copy.fPredictorPositions);
  return *this;
}

Observation::~Observation() {
  delete[] fpValues;
}

double Observation::GetTarget() const {
  const std::int32_t pos = fpTemplate->GetTargetPosition();
  return pos < 0 ? tree_800::SystemMissing() : fpValues[pos];
}

double Observation::GetFrequencyWeight() const {
  const std::int32_t pos = fpTemplate->GetFrequencyWeightPosition();
  return pos < 0 ? 1.0 : fpValues[pos];
}

double Observation::GetCaseWeight() const {
  const std::int32_t pos = fpTemplate->GetCaseWeightPosition();
  return pos < 0 ? 1.0 : fpValues[pos];
}

std::int32_t Observation::GetID() const {
  const std::int32_t pos = fpTemplate->GetIdPosition();
  return pos < 0 ? -1 : static_cast<std::int32_t>(fpValues[pos]);
}

const double* Observation::GetPredictorBlock() const {
  return fpValues + (fpTemplate->GetIdPosition() >= 0 ? 2 : 1);
}

int Observation::CompareKey(const Observation& other) const {
  const std::int32_t pos = fpTemplate->GetSortPosition();
  if (pos < 0) return 0;
  const double a = other.fpValues[pos];
  const double b = fpValues[pos];
  if (a > b) return -1;
  if (a == b) return 0;
  return 1;
}

void Observation::SetTarget(double x) {
  const std::int32_t pos = fpTemplate->GetTargetPosition();
  if (pos >= 0) fpValues[pos] = x;
}

void Observation::SetID(std::int32_t n) {
  const std::int32_t pos = fpTemplate->GetIdPosition();
  if (pos >= 0) fpValues[pos] = static_cast<double>(n);
}

void Observation::SetFrequencyWeight(double x) {
  const std::int32_t pos = fpTemplate->GetFrequencyWeightPosition();
  if (pos >= 0) fpValues[pos] = x;
}

void Observation::SetCaseWeight(double x) {
  const std::int32_t pos = fpTemplate->GetCaseWeightPosition();
  if (pos >= 0) fpValues[pos] = x;
}

}  // namespace dqg_800
