/*
 * Stores a range, a list of values and a missing mark for one predictor and hands them back as
 * they were set; a new record reports the range 0 to 0 and no values.
 */
#include "model/predictor_imp.h"

#include <algorithm>

namespace tree_800 {

PredictorImp::PredictorImp() : fLow(0.0), fHigh(0.0), fHasMissing(false) {}

PredictorImp::~PredictorImp() {}

bool PredictorImp::GetRange(double& low, double& high) const {
  low = fLow;
  high = fHigh;
  return true;
}

bool PredictorImp::GetValueCount(int& count) const {
  count = static_cast<int>(fValues.size());
  return true;
}

bool PredictorImp::GetValues(double* out, int count) const {
  if (count < 0 || static_cast<std::size_t>(count) > fValues.size()) return false;
  if (count == 0) return true;
  if (out == nullptr) return false;
  std::copy(fValues.begin(), fValues.begin() + count, out);
  return true;
}

bool PredictorImp::HasMissing() const {
  return fHasMissing;
}

void PredictorImp::SetRange(double low, double high) {
  fLow = low;
  fHigh = high;
}

// Growing keeps the stored values and shrinking drops the tail. The clamp comes before the cast,
// because -1 would turn into a huge size.
void PredictorImp::ResizeValues(int count) {
  fValues.resize(static_cast<std::size_t>(std::max(count, 0)), 0.0);
}

void PredictorImp::SetValues(const double* values, int count) {
  if (values == nullptr || count <= 0) {
    fValues.clear();
    return;
  }
  // The source must not point into fValues itself, since assign() replaces the contents it would
  // be reading.
  fValues.assign(values, values + count);
}

void PredictorImp::SetHasMissing(bool hasMissing) {
  fHasMissing = hasMissing;
}

// Order counts: the values 1, 2 and the values 2, 1 make two records unequal.
bool PredictorImp::operator==(const PredictorImp& other) const {
  if (!(fLow == other.fLow) || !(fHigh == other.fHigh) || fHasMissing != other.fHasMissing ||
      fValues.size() != other.fValues.size()) {
    return false;
  }
  for (std::size_t i = 0; i < fValues.size(); ++i) {
    if (!(fValues[i] == other.fValues[i])) return false;
  }
  return true;
}

}  // namespace tree_800
