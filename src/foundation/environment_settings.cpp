/*
 * Holds the settings of a run, with the list of temporary storages registered under them. The
 * plain values sit in a separate record that the getters and setters reach through a pointer.
 * Copying duplicates that record and each storage, while the storage provider pointer and the
 * memory pool stay shared between the copies. Storages are known by their index in the list, which
 * copies preserve, and the settings close and delete them when they are assigned to or destroyed.
 */
#include "foundation/environment_settings.h"

#include "foundation/ext_name_str.h"

namespace VxTree_800 {

EnvironmentSettings::EnvironmentSettings()
    : fpValues(new EnvironmentValues()),
      fpStorageProvider(nullptr),
      fpStorages(new std::vector<TempFileStorage*>()) {}

EnvironmentSettings::EnvironmentSettings(const EnvironmentSettings& other)
    : fpValues(new EnvironmentValues(*other.fpValues)),
      fpStorageProvider(other.fpStorageProvider),
      fpStorages(new std::vector<TempFileStorage*>()) {
  // The destructor does not run for an object whose constructor throws, so the duplicates made so
  // far and both allocations are released by hand.
  try {
    CopyStorages(other);
  } catch (...) {
    ClearStorages();
    delete fpStorages;
    delete fpValues;
    throw;
  }
}

EnvironmentSettings& EnvironmentSettings::operator=(const EnvironmentSettings& other) {
  // Without this test, self-assignment would delete the very storages it is about to duplicate.
  if (this == &other) return *this;
  *fpValues = *other.fpValues;
  fpStorageProvider = other.fpStorageProvider;
  ClearStorages();
  CopyStorages(other);
  return *this;
}

EnvironmentSettings::~EnvironmentSettings() {
  ClearStorages();
  delete fpStorages;
  delete fpValues;
}

void EnvironmentSettings::ClearStorages() {
  for (TempFileStorage* storage : *fpStorages) {
    if (storage == nullptr) continue;
    storage->Close();
    delete storage;
  }
  fpStorages->clear();
}

// Entries keep their indices: a storage that cannot be duplicated leaves a
// null entry rather than shifting the ones after it.
void EnvironmentSettings::CopyStorages(const EnvironmentSettings& other) {
  // With the room reserved first, push_back cannot throw and lose a duplicate just made.
  fpStorages->reserve(other.fpStorages->size());
  for (TempFileStorage* storage : *other.fpStorages) {
    fpStorages->push_back(storage != nullptr ? storage->Duplicate() : nullptr);
  }
}

const char* EnvironmentSettings::GetTempDirectory() const {
  return fpValues->fTempDirectory.c_str();
}
std::int32_t EnvironmentSettings::GetMergeWidth() const {
  return fpValues->fMergeWidth;
}
std::int32_t EnvironmentSettings::GetSortMemory() const {
  return fpValues->fSortMemory;
}
std::int32_t EnvironmentSettings::GetIOSetting() const {
  return fpValues->fIOSetting;
}
std::int32_t EnvironmentSettings::GetReserved() const {
  return fpValues->fReserved;
}
std::int32_t EnvironmentSettings::GetThreadCount() const {
  return fpValues->fThreadCount;
}

void EnvironmentSettings::SetTempDirectory(const char* dir) {
  fpValues->fTempDirectory = dir != nullptr ? dir : "";
}

void EnvironmentSettings::SetTempDirectoryUtf8(const char* dir) {
  VxXML_931::ExtNameStr converter;
  converter.SetU8(dir != nullptr ? dir : "");
  // The text is copied into the record, because the converter's string dies with the converter at
  // the end of this call.
  fpValues->fTempDirectory = converter.GetCP();
}

void EnvironmentSettings::SetMergeWidth(int width) {
  fpValues->fMergeWidth = width;
}

// 32-bit arithmetic as documented; done unsigned so that a huge value wraps
// instead of overflowing.
void EnvironmentSettings::SetSortMemoryKB(int kb) {
  // 4000 KB gives 4096000 bytes, the default; 4194304 KB is 2^32 bytes and wraps to 0.
  fpValues->fSortMemory = static_cast<std::int32_t>(static_cast<std::uint32_t>(kb) << 10);
}

void EnvironmentSettings::SetReserved(int value) {
  fpValues->fReserved = value;
}
void EnvironmentSettings::SetIOSetting(int value) {
  fpValues->fIOSetting = value;
}
void EnvironmentSettings::SetThreadCount(int count) {
  fpValues->fThreadCount = count < 0 ? 0 : count;
}

// A positive budget starts a fresh pool with nothing in use. Copies made earlier keep the pool
// they already share.
void EnvironmentSettings::SetMemoryBudget(std::int64_t bytes) {
  fpValues->fpMemoryBudget =
      bytes > 0 ? std::make_shared<MemoryBudget>(bytes) : std::shared_ptr<MemoryBudget>();
}

std::int64_t EnvironmentSettings::GetMemoryBudget() const {
  const MemoryBudget* budget = fpValues->fpMemoryBudget.get();
  return budget != nullptr ? budget->GetLimit() : 0;
}
// Counts what is reserved through every copy sharing the pool; 0 without a budget.
std::int64_t EnvironmentSettings::GetMemoryInUse() const {
  const MemoryBudget* budget = fpValues->fpMemoryBudget.get();
  return budget != nullptr ? budget->GetUsed() : 0;
}
std::int64_t EnvironmentSettings::GetMemoryPeak() const {
  const MemoryBudget* budget = fpValues->fpMemoryBudget.get();
  return budget != nullptr ? budget->GetPeak() : 0;
}

// Takes ownership at once: if the list cannot grow, the storage is deleted before the exception
// goes on, so the caller must not delete it.
std::int32_t EnvironmentSettings::RegisterStorage(TempFileStorage* storage) {
  try {
    fpStorages->push_back(storage);
  } catch (...) {
    delete storage;
    throw;
  }
  return static_cast<std::int32_t>(fpStorages->size() - 1);
}

std::int32_t EnvironmentSettings::GetStorageCount() const {
  return static_cast<std::int32_t>(fpStorages->size());
}

TempFileStorage* EnvironmentSettings::GetStorage(int index) const {
  if (index < 0 || index >= GetStorageCount()) return nullptr;
  return (*fpStorages)[static_cast<std::size_t>(index)];
}

// The duplicate is not entered in the list, so these settings will not delete it.
TempFileStorage* EnvironmentSettings::DuplicateStorage(int index) const {
  TempFileStorage* storage = GetStorage(index);
  return storage != nullptr ? storage->Duplicate() : nullptr;
}

}  // namespace VxTree_800
