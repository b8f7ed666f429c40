// The maker of every new temporary storage: the host provider's when the
// environment carries one, the library's own file storage otherwise.
#ifndef CARTREE_STORAGE_STORAGE_FACTORY_H
#define CARTREE_STORAGE_STORAGE_FACTORY_H

#include "cartree/environment.h"
#include "cartree/temp_storage.h"

namespace dqg_800 {

// A new storage owned by the caller. A host storage is told its index in the
// environment's registry, and the registry keeps a duplicate of it, through
// which the same file can be reached again later. Null when the host
// provider makes none.
TempFileStorage* NewStorage(VxTree_800::EnvironmentSettings* env);

}  // namespace dqg_800

#endif
