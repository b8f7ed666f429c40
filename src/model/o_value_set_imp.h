// The state behind an ordered value set: two end values and a flag word per
// side. A side whose "present" bit is clear is unbounded, whatever its value.
#ifndef CARTREE_MODEL_O_VALUE_SET_IMP_H
#define CARTREE_MODEL_O_VALUE_SET_IMP_H

#include <cstdint>

namespace tree_800 {

class OValueSetImp {
 public:
  static constexpr std::int32_t kExcluded = 1;  // the end value is not in the set
  static constexpr std::int32_t kPresent = 2;   // the side has a bound

  double fLower = 0.0;
  double fUpper = 0.0;
  std::int32_t fLowerFlags = kExcluded;
  std::int32_t fUpperFlags = kExcluded;
};

}  // namespace tree_800

#endif
