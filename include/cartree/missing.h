// The system-missing value: the most negative finite double. It is every
// variable's default missing-value code and what getters answer when they have
// no value to give.
#ifndef CARTREE_MISSING_H
#define CARTREE_MISSING_H

#include "cartree/export.h"

namespace tree_800 {

CARTREE_API double SystemMissing();

}  // namespace tree_800

#endif
