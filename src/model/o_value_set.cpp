/*
 * Represents an interval of real numbers whose sides can each be bounded or not, with each end
 * included or not. The state sits in an OValueSetImp that each set owns alone: copying duplicates
 * it, and assignment writes into the existing one. Presence and exclusion are separate flag bits,
 * so setting a bound leaves its exclusion as it was. Contains() and IsEmpty() treat values closer
 * than kFineTolerance to an end as lying on it.
 */
#include <cmath>

#include "cartree/value_sets.h"
#include "foundation/tolerances.h"
#include "model/o_value_set_imp.h"

namespace tree_800 {

namespace {

// Two ordered values closer than this count as equal.
using VxTree_800::kFineTolerance;

bool Near(double a, double b) {
  return std::fabs(a - b) < kFineTolerance;
}

}  // namespace

OValueSet::OValueSet() : fpImp(new OValueSetImp()) {}

OValueSet::OValueSet(const OValueSet& other) : fpImp(new OValueSetImp(*other.fpImp)) {}

OValueSet& OValueSet::operator=(const OValueSet& other) {
  *fpImp = *other.fpImp;
  return *this;
}

OValueSet::~OValueSet() {
  delete fpImp;
}

// A value a hair outside an included end still belongs to the set, while one a hair inside an
// excluded end does not. A set without bounds holds everything, NaN as well.
bool OValueSet::Contains(double x) const {
  const OValueSetImp& s = *fpImp;
  bool bounded = HasLower() || HasUpper();
  // Every comparison below is false for NaN, which would let it through.
  if (bounded && std::isnan(x)) return false;
  if (HasLower()) {
    if (s.fLower - x > kFineTolerance) return false;
    if (Near(x, s.fLower) && IsLowerExcluded()) return false;
  }
  if (HasUpper()) {
    if (x - s.fUpper > kFineTolerance) return false;
    if (Near(x, s.fUpper) && IsUpperExcluded()) return false;
  }
  return true;
}

bool OValueSet::IsNominal() const {
  return false;
}

bool OValueSet::operator<(const OValueSet& other) const {
  if (HasLower()) return other.fpImp->fLower > fpImp->fLower;
  return other.HasLower();
}

bool OValueSet::operator==(const OValueSet& other) const {
  if (!HasLower() && !other.HasLower()) return true;
  return fpImp->fLower == other.fpImp->fLower;
}

double OValueSet::GetLower() const {
  return fpImp->fLower;
}

double OValueSet::GetUpper() const {
  return fpImp->fUpper;
}

bool OValueSet::IsLowerExcluded() const {
  return (fpImp->fLowerFlags & OValueSetImp::kExcluded) != 0;
}

bool OValueSet::IsUpperExcluded() const {
  return (fpImp->fUpperFlags & OValueSetImp::kExcluded) != 0;
}

bool OValueSet::HasLower() const {
  return (fpImp->fLowerFlags & OValueSetImp::kPresent) != 0;
}

bool OValueSet::HasUpper() const {
  return (fpImp->fUpperFlags & OValueSetImp::kPresent) != 0;
}

// Only a set bounded on both sides can be empty. When the ends meet, one excluded end is enough:
// [3, 3] holds 3 and (3, 3] holds nothing. Reversed ends make the set empty too.
bool OValueSet::IsEmpty() const {
  if (!HasLower() || !HasUpper()) return false;
  double lower = fpImp->fLower;
  double upper = fpImp->fUpper;
  if (upper - lower > kFineTolerance) return false;
  if (Near(upper, lower)) return IsLowerExcluded() || IsUpperExcluded();
  return lower - upper > kFineTolerance;
}

// An end starts out excluded, so SetLower(2) on a new set means x > 2 until
// SetLowerExcluded(false) is called.
void OValueSet::SetLower(double value) {
  fpImp->fLower = value;
  fpImp->fLowerFlags |= OValueSetImp::kPresent;
}

void OValueSet::SetUpper(double value) {
  fpImp->fUpper = value;
  fpImp->fUpperFlags |= OValueSetImp::kPresent;
}

void OValueSet::SetLowerExcluded(bool excluded) {
  if (excluded) {
    fpImp->fLowerFlags |= OValueSetImp::kExcluded;
  } else {
    fpImp->fLowerFlags &= ~OValueSetImp::kExcluded;
  }
}

void OValueSet::SetUpperExcluded(bool excluded) {
  if (excluded) {
    fpImp->fUpperFlags |= OValueSetImp::kExcluded;
  } else {
    fpImp->fUpperFlags &= ~OValueSetImp::kExcluded;
  }
}

// Clearing the side overwrites its stored value with the other end, so the old bound is lost: on
// [2, 5], SetHasLower(false) and then SetHasLower(true) give a lower bound of 5.
void OValueSet::SetHasLower(bool has) {
  if (has) {
    fpImp->fLowerFlags |= OValueSetImp::kPresent;
  } else {
    fpImp->fLowerFlags &= ~OValueSetImp::kPresent;
    fpImp->fLower = fpImp->fUpper;
  }
}

void OValueSet::SetHasUpper(bool has) {
  if (has) {
    fpImp->fUpperFlags |= OValueSetImp::kPresent;
  } else {
    fpImp->fUpperFlags &= ~OValueSetImp::kPresent;
    fpImp->fUpper = fpImp->fLower;
  }
}

void OValueSet::SetEmpty() {
  // A single point with its lower end excluded holds nothing.
  fpImp->fLower = 0.0;
  fpImp->fUpper = 0.0;
  fpImp->fLowerFlags |= OValueSetImp::kExcluded | OValueSetImp::kPresent;
  fpImp->fUpperFlags |= OValueSetImp::kPresent;
}

}  // namespace tree_800
