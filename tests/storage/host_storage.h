// A host-side temporary storage for tests: a plain file written through
// stdio, made by a provider that can be told to fail the k-th open or the
// k-th write among all the storages it made (duplicates included), so that
// the clean-up of every caller can be checked after each possible failure.
#ifndef CARTREE_TESTS_HOST_STORAGE_H
#define CARTREE_TESTS_HOST_STORAGE_H

#include <cstdio>
#include <memory>
#include <string>

#include "cartree/environment.h"
#include "cartree/temp_storage.h"

namespace cartree_test {

// Shared by a provider and every storage it made. A fail value of 0 never
// fails; k fails the k-th call counted from 1 (and only that one).
struct FaultPlan {
  int failOpen = 0;
  int failWrite = 0;
  int opens = 0;
  int writes = 0;
  int made = 0;  // storages made by the provider
  int live = 0;  // storages not yet deleted, duplicates included
};

class HostFileStorage : public TempFileStorage {
 public:
  explicit HostFileStorage(std::shared_ptr<FaultPlan> plan) : fPlan(std::move(plan)) {
    ++fPlan->live;
  }
  ~HostFileStorage() override {
    Close();
    --fPlan->live;
  }

  bool Open(const char* name, int mode, int ioSetting) override {
    (void)ioSetting;
    Close();
    fName = name != nullptr ? name : "";
    if (++fPlan->opens == fPlan->failOpen || fName.empty()) return false;
    fpFile = std::fopen(fName.c_str(), mode != 0 ? "wb" : "rb");
    return fpFile != nullptr;
  }
  std::int32_t Read(void* buffer, std::int32_t n) override {
    if (fpFile == nullptr || n <= 0) return 0;
    return static_cast<std::int32_t>(std::fread(buffer, 1, static_cast<std::size_t>(n), fpFile));
  }
  std::int32_t Write(const void* buffer, std::int32_t n) override {
    if (fpFile == nullptr || n < 0) return -1;
    if (++fPlan->writes == fPlan->failWrite) return n / 2;
    return static_cast<std::int32_t>(std::fwrite(buffer, 1, static_cast<std::size_t>(n), fpFile));
  }
  bool Seek(std::int64_t offset) override {
    return fpFile != nullptr && ::fseeko(fpFile, static_cast<off_t>(offset), SEEK_SET) == 0;
  }
  bool Close() override {
    if (fpFile == nullptr) return true;
    bool ok = std::fclose(fpFile) == 0;
    fpFile = nullptr;
    return ok;
  }
  const char* GetName() override { return fName.c_str(); }
  void SetName(const char* name) override { fName = name != nullptr ? name : ""; }
  std::int32_t GetIndex() override { return fIndex; }
  void SetIndex(const std::int32_t& index) override { fIndex = index; }
  TempFileStorage* Duplicate() override {
    HostFileStorage* copy = new HostFileStorage(fPlan);
    copy->fName = fName;
    copy->fIndex = fIndex;
    return copy;
  }

 private:
  std::shared_ptr<FaultPlan> fPlan;
  std::FILE* fpFile = nullptr;
  std::string fName;
  std::int32_t fIndex = -1;
};

class HostStorageProvider : public TempStorageProvider {
 public:
  HostStorageProvider() : fPlan(std::make_shared<FaultPlan>()) {}
  TempFileStorage* NewStorage(const VxTree_800::EnvironmentSettings* env) override {
    (void)env;
    ++fPlan->made;
    return new HostFileStorage(fPlan);
  }
  FaultPlan& Plan() { return *fPlan; }

 private:
  std::shared_ptr<FaultPlan> fPlan;
};

}  // namespace cartree_test

#endif
