// The system-missing value as a compile-time constant, for the per-record
// paths inside the library: the exported SystemMissing() answers the same
// value, but a call per record across the shared library's boundary costs a
// sweep more than its compare.
#ifndef CARTREE_FOUNDATION_SYSTEM_MISSING_H
#define CARTREE_FOUNDATION_SYSTEM_MISSING_H

#include <limits>

namespace VxTree_800 {

constexpr double kSystemMissing = -std::numeric_limits<double>::max();

}  // namespace VxTree_800

#endif
