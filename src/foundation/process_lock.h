// The library's one process-wide lock. It serialises what acts on process-wide
// state: the temporary-name counter and the working-directory checks. It is
// recursive because making a working directory takes it and then makes a
// unique name, which takes it again.
#ifndef CARTREE_FOUNDATION_PROCESS_LOCK_H
#define CARTREE_FOUNDATION_PROCESS_LOCK_H

#include <mutex>

namespace VxTree_800 {

std::recursive_mutex& ProcessLock();

using ProcessLockGuard = std::lock_guard<std::recursive_mutex>;

}  // namespace VxTree_800

#endif
