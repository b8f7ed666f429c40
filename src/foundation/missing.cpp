#include "cartree/missing.h"

#include <limits>

namespace tree_800 {

double SystemMissing() { return -std::numeric_limits<double>::max(); }

}  // namespace tree_800
