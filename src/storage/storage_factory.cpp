/*
 * Picks the host's storage or the library's own; only a host storage is registered with the
 * environment.
 */
#include "storage/storage_factory.h"

#include "storage/vorn_temp_file_storage.h"

namespace dqg_800 {

TempFileStorage* NewStorage(VxTree_800::EnvironmentSettings* env) {
  TempStorageProvider* provider = env != nullptr ? env->GetStorageProvider() : nullptr;
  if (provider == nullptr) return new VornTempFileStorage(env);

  TempFileStorage* storage = provider->NewStorage(env);
  if (storage == nullptr) return nullptr;
  try {
    std::int32_t index = env->GetStorageCount();
    storage->SetIndex(index);
    env->RegisterStorage(storage->Duplicate());
  } catch (...) {
    // No caller holds the storage yet, so it is freed here before the exception goes on.
    delete storage;
    throw;
  }
  return storage;
}

}  // namespace dqg_800
