/*
 * Manages the value array behind an observation, which is either its own allocation or a record
 * borrowed from a depot. Copying and Own always end in the own array, while the setters write
 * through whichever array is current.
 */
#include "storage/observation.h"

#include <algorithm>

namespace dqg_800 {

Observation::Observation(const ViewTemplate* viewTemplate)
    : fpTemplate(viewTemplate),
      // Zeroed rather than left uninitialised, so that a column a caller never
      // fills does not put indeterminate bytes into a file.
      fpValues(new double[viewTemplate->GetColumnCount()]()),
      fpOwned(fpValues),
      fPredictorPositions(viewTemplate->GetPredictorPositions()) {}

// Copies the values even when other is borrowing, so the new observation does not depend on a
// depot's buffer.
Observation::Observation(const Observation& other)
    : fpTemplate(other.fpTemplate),
      fpValues(new double[other.fpTemplate->GetColumnCount()]),
      fpOwned(fpValues),
      fPredictorPositions(other.fPredictorPositions) {
  std::copy(other.fpValues, other.fpValues + fpTemplate->GetColumnCount(), fpValues);
}

Observation& Observation::operator=(const Observation& other) {
  if (this == &other) return *this;
  const std::int32_t n = other.fpTemplate->GetColumnCount();
  if (n != fpTemplate->GetColumnCount()) {
    // Allocated before the old array is freed, so a failed allocation leaves this observation
    // unchanged.
    double* values = new double[n];
    delete[] fpOwned;
    fpOwned = values;
  }
  // Assigned values go to the own array, never into a borrowed record.
  fpValues = fpOwned;
  // Replaced only now, since the size test above needs the old template's column count.
  fpTemplate = other.fpTemplate;
  std::copy(other.fpValues, other.fpValues + n, fpValues);
  fPredictorPositions = other.fPredictorPositions;
  return *this;
}

Observation::~Observation() {
  delete[] fpOwned;
}

void Observation::Own() {
  if (fpValues == fpOwned) return;
  std::copy(fpValues, fpValues + fpTemplate->GetColumnCount(), fpOwned);
  fpValues = fpOwned;
}

int Observation::CompareKey(const Observation& other) const {
  const std::int32_t pos = fpTemplate->GetSortPosition();
  const double a = other.fpValues[pos];
  const double b = fpValues[pos];
  // The operands are swapped: key 2 against 5 gives a = 5 and b = 2, hence -1. A NaN fails both
  // tests and falls through to 1.
  if (a > b) return -1;
  if (a == b) return 0;
  return 1;
}

void Observation::SetID(std::int32_t n) {
  const std::int32_t pos = fpTemplate->GetIdPosition();
  // A template without an id column makes this a no-op. While borrowing, the value lands in the
  // borrowed record.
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
