#include "foundation/process_lock.h"

namespace VxTree_800 {

namespace {
// Made when the library is loaded, before any host call can reach it.
std::recursive_mutex gProcessLock;
}  // namespace

std::recursive_mutex& ProcessLock() {
  return gProcessLock;
}

}  // namespace VxTree_800
