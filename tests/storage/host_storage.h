// A host-side temporary storage for tests: a plain file written through
// stdio, made by a provider that can be told to fail the k-th open or the
// k-th write among all the storages it made (duplicates included), or to
// hand back less than asked from the k-th read on, so that the clean-up of
// every caller can be checked after each possible failure.
//
// It keeps the storage contract the library relies on: a storage and all
// its duplicates are one file, whether the duplicate was made before or
// after the file was first opened (the registry duplicates a storage as soon
// as it is made), and the name the library gives is only a label. A provider
// made with a directory keeps every file there under a path of its own
// choosing; one made without keeps each file where the name first given to
// it says. A file is removed when the last storage on it goes, as a host
// releases what it handed out.
#ifndef CARTREE_TESTS_HOST_STORAGE_H
#define CARTREE_TESTS_HOST_STORAGE_H

#include <cstdio>
#include <memory>
#include <string>

#include "cartree/environment.h"
#include "cartree/temp_storage.h"

namespace cartree_test {

// How the read chosen by FaultPlan::failRead goes wrong.
enum class ReadFault {
  kShortOnce,        // that read hands back half of what was asked
  kShortFromThenOn,  // that read and every later one hand back half
  kNothing           // that read hands back 0 bytes, wherever the file is
};

// Shared by a provider and every storage it made. A fail value of 0 never
// fails; k fails the k-th call counted from 1 (and only that one, unless the
// read fault says otherwise).
struct FaultPlan {
  int failOpen = 0;
  int failWrite = 0;
  int failRead = 0;
  ReadFault readFault = ReadFault::kShortOnce;
  int opens = 0;
  int writes = 0;
  int reads = 0;
  int made = 0;   // storages made by the provider
  int live = 0;   // storages not yet deleted, duplicates included
  int files = 0;  // files on disk not yet removed
};

// The file shared by a storage and its duplicates.
struct HostFile {
  explicit HostFile(std::shared_ptr<FaultPlan> plan, std::string path)
      : fPlan(std::move(plan)), fPath(std::move(path)) {}
  ~HostFile() {
    if (fCreated && std::remove(fPath.c_str()) == 0) --fPlan->files;
  }
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;

  std::shared_ptr<FaultPlan> fPlan;
  std::string fPath;   // empty until the first name arrives, for a provider without directory
  std::string fLabel;  // the name the library last gave
  bool fCreated = false;
};

class HostFileStorage : public TempFileStorage {
 public:
  HostFileStorage(std::shared_ptr<FaultPlan> plan, std::shared_ptr<HostFile> file)
      : fPlan(std::move(plan)), fFile(std::move(file)) {
    ++fPlan->live;
  }
  ~HostFileStorage() override {
    Close();
    --fPlan->live;
  }
  HostFileStorage(const HostFileStorage&) = delete;
  HostFileStorage& operator=(const HostFileStorage&) = delete;

  bool Open(const char* name, int mode, int ioSetting) override {
    (void)ioSetting;
    Close();
    if (++fPlan->opens == fPlan->failOpen || name == nullptr || *name == '\0') return false;
    fFile->fLabel = name;
    if (fFile->fPath.empty()) fFile->fPath = name;
    fpFile = std::fopen(fFile->fPath.c_str(), mode != 0 ? "wb" : "rb");
    if (fpFile != nullptr && mode != 0 && !fFile->fCreated) {
      fFile->fCreated = true;
      ++fPlan->files;
    }
    return fpFile != nullptr;
  }
  std::int32_t Read(void* buffer, std::int32_t n) override {
    if (fpFile == nullptr || n <= 0) return 0;
    const int read = ++fPlan->reads;
    const int k = fPlan->failRead;
    if (k > 0 && (read == k || (read > k && fPlan->readFault == ReadFault::kShortFromThenOn))) {
      if (fPlan->readFault == ReadFault::kNothing) return 0;
      n = n > 1 ? n / 2 : n;
    }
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
  const char* GetName() override { return fFile->fLabel.c_str(); }
  void SetName(const char* name) override { fFile->fLabel = name != nullptr ? name : ""; }
  std::int32_t GetIndex() override { return fIndex; }
  void SetIndex(const std::int32_t& index) override { fIndex = index; }
  TempFileStorage* Duplicate() override {
    HostFileStorage* copy = new HostFileStorage(fPlan, fFile);
    copy->fIndex = fIndex;
    return copy;
  }

  // Where the bytes are; empty before the first open of a storage whose
  // provider has no directory.
  const std::string& GetPath() const { return fFile->fPath; }

 private:
  std::shared_ptr<FaultPlan> fPlan;
  std::shared_ptr<HostFile> fFile;
  std::FILE* fpFile = nullptr;
  std::int32_t fIndex = -1;
};

class HostStorageProvider : public TempStorageProvider {
 public:
  HostStorageProvider() : fPlan(std::make_shared<FaultPlan>()) {}
  // Files go to directory, whatever the names the library gives them.
  explicit HostStorageProvider(std::string directory)
      : fPlan(std::make_shared<FaultPlan>()), fDirectory(std::move(directory)) {}

  TempFileStorage* NewStorage(const VxTree_800::EnvironmentSettings* env) override {
    (void)env;
    ++fPlan->made;
    std::string path;
    if (!fDirectory.empty()) path = fDirectory + "/host" + std::to_string(fPlan->made) + ".bin";
    return new HostFileStorage(fPlan, std::make_shared<HostFile>(fPlan, path));
  }
  FaultPlan& Plan() { return *fPlan; }

 private:
  std::shared_ptr<FaultPlan> fPlan;
  std::string fDirectory;
};

}  // namespace cartree_test

#endif
