/*
 * Holds a nominal value set as an array of integer codes in the order they were added; Add() keeps
 * duplicates out, and CreateIterator() walks the same array that Contains() searches.
 */
#include <cmath>
#include <limits>

#include "cartree/value_sets.h"
#include "model/n_value_set_iter_imp.h"

namespace tree_800 {

NValueSet::NValueSet() : fpCodes(new VxTree_800::ArrayRW<std::int32_t>()) {}

NValueSet::NValueSet(const NValueSet& other)
    : fpCodes(new VxTree_800::ArrayRW<std::int32_t>(*other.fpCodes)) {}

NValueSet& NValueSet::operator=(const NValueSet& other) {
  *fpCodes = *other.fpCodes;
  return *this;
}

NValueSet::~NValueSet() {
  delete fpCodes;
}

bool NValueSet::Contains(double x) const {
  // Range check first: converting a double outside the int range is undefined.
  if (!(x >= std::numeric_limits<std::int32_t>::min() &&
        x <= std::numeric_limits<std::int32_t>::max())) {
    return false;
  }
  // The cast drops any fraction, so 2.5 becomes 2 and the comparison back as a double refuses it;
  // NaN has already failed the range check.
  std::int32_t code = static_cast<std::int32_t>(x);
  if (static_cast<double>(code) != x) return false;
  for (std::int32_t i = 0; i < fpCodes->GetSize(); ++i) {
    if (fpCodes->At(i) == code) return true;
  }
  return false;
}

bool NValueSet::IsNominal() const {
  return true;
}

// The iterator starts before the first code, so Next() must return true before GetValue() gives
// one.
NValueSetIter* NValueSet::CreateIterator() const {
  return new NValueSetIterImp(fpCodes);
}

int NValueSet::GetSize() const {
  return fpCodes->GetSize();
}

bool NValueSet::Add(int code) {
  for (std::int32_t i = 0; i < fpCodes->GetSize(); ++i) {
    if (fpCodes->At(i) == code) return false;
  }
  fpCodes->PushBack(code);
  return true;
}

}  // namespace tree_800
