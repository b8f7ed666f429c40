// Where and how the library may use the disk: the temporary directory, the
// external sort's merge width and memory, the I/O setting passed to every
// storage open, and an optional host provider of temporary storages together
// with the registry of the storages it made, and the number of threads a
// tree may use, and the memory a tree's data may take before it goes to
// temporary files.
#ifndef CARTREE_ENVIRONMENT_H
#define CARTREE_ENVIRONMENT_H

#include <cstdint>
#include <vector>

#include "cartree/export.h"
#include "cartree/temp_storage.h"

namespace VxTree_800 {

struct EnvironmentValues;
struct EnvironmentAccess;

class CARTREE_API EnvironmentSettings {
 public:
  // Defaults: empty temporary directory (the current directory at tree
  // initialisation), merge width 5, sort memory 4096000 bytes, I/O setting 1,
  // thread count 0, memory budget 0, no provider and an empty registry.
  EnvironmentSettings();
  // Deep copy; every registered storage is duplicated into the new registry.
  EnvironmentSettings(const EnvironmentSettings& other);
  EnvironmentSettings& operator=(const EnvironmentSettings& other);
  // Closes and deletes every registered storage.
  ~EnvironmentSettings();

  // The temporary directory as text in the system code page.
  const char* GetTempDirectory() const;
  std::int32_t GetMergeWidth() const;
  // In bytes.
  std::int32_t GetSortMemory() const;
  std::int32_t GetIOSetting() const;
  std::int32_t GetReserved() const;
  // Threads a tree grown with these settings may use: 0 for the machine's
  // hardware concurrency, 1 for the serial order of work. Every count grows
  // the same tree. With a storage provider set, growth stays serial whatever
  // the count: host storages are not assumed to be thread-safe.
  std::int32_t GetThreadCount() const;
  // The memory budget in bytes: 0 (the default) keeps every data view and
  // every run of the sort on temporary files. Above 0, views and sort runs
  // stay in memory while the budget holds and go to temporary files, one by
  // one, beyond it; the trees are the same either way.
  std::int64_t GetMemoryBudget() const;
  // Bytes of the budget's pool in use now, and the most ever in use at once
  // (0 without a budget).
  std::int64_t GetMemoryInUse() const;
  std::int64_t GetMemoryPeak() const;

  // Stored unchanged (code-page text); null counts as empty.
  void SetTempDirectory(const char* dir);
  // Converted from UTF-8 to the system code page and stored.
  void SetTempDirectoryUtf8(const char* dir);
  void SetMergeWidth(int width);
  // Stores kb x 1024 bytes.
  void SetSortMemoryKB(int kb);
  void SetReserved(int value);
  void SetIOSetting(int value);
  // Negative counts are taken as 0.
  void SetThreadCount(int count);
  // Sets a new budget of bytes (0 or less: none). The budget is one pool
  // shared by this object and every copy made of it from now on, and so by
  // every tree grown from them, side by side or not, cross-validation
  // included: together they keep within it. Setting it again (on this object
  // or a copy) starts a new pool for that object and its later copies.
  void SetMemoryBudget(std::int64_t bytes);

  // The host's provider of temporary storages (not owned), null for none.
  // With a provider, temporary storages are made by it and no working
  // directory is created.
  TempStorageProvider* GetStorageProvider() const { return fpStorageProvider; }
  void SetStorageProvider(TempStorageProvider* provider) { fpStorageProvider = provider; }

  // Registry of storages made by the host provider. Register takes ownership
  // and returns the index of the entry.
  std::int32_t RegisterStorage(TempFileStorage* storage);
  std::int32_t GetStorageCount() const;
  // The entry at index (still owned by the environment), null outside.
  TempFileStorage* GetStorage(int index) const;
  // A new storage on the entry's file (the entry's Duplicate()), owned by the
  // caller; null outside the registry.
  TempFileStorage* DuplicateStorage(int index) const;

 private:
  friend struct EnvironmentAccess;

  void ClearStorages();
  void CopyStorages(const EnvironmentSettings& other);

  EnvironmentValues* fpValues;
  TempStorageProvider* fpStorageProvider;
  std::vector<TempFileStorage*>* fpStorages;
};

}  // namespace VxTree_800

#endif
