/*
 * Exposes the internal missing-value constant to callers as a function.
 */
#include "cartree/missing.h"

#include "foundation/system_missing.h"

namespace tree_800 {

double SystemMissing() {
  return VxTree_800::kSystemMissing;
}

}  // namespace tree_800
