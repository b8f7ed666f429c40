// Temporary storage: every temporary file of the library (depot files, the
// staging file, sort runs) is written and read through TempFileStorage, so a
// host may supply storage of its own through a TempStorageProvider set on the
// environment settings. Storages report failures only through their results
// (false, a short count) and never throw.
#ifndef CARTREE_TEMP_STORAGE_H
#define CARTREE_TEMP_STORAGE_H

#include <cstdint>

#include "cartree/export.h"

namespace VxTree_800 {
class EnvironmentSettings;
}

class CARTREE_INTERFACE TempFileStorage {
 public:
  virtual ~TempFileStorage() {}
  // mode 1 creates or truncates the file for writing, 0 reads it from the
  // start. ioSetting is the environment's I/O setting, passed through for
  // host storages.
  virtual bool Open(const char* name, int mode, int ioSetting) {
    (void)name, (void)mode, (void)ioSetting;
    return true;
  }
  // Bytes read; fewer than byteCount at the end of the file or on failure.
  virtual std::int32_t Read(void* buffer, std::int32_t byteCount) {
    (void)buffer, (void)byteCount;
    return 0;
  }
  // Bytes written; fewer than byteCount (or -1) on failure.
  virtual std::int32_t Write(const void* buffer, std::int32_t byteCount) {
    (void)buffer, (void)byteCount;
    return 0;
  }
  // Positions at a byte offset from the start of the file.
  virtual bool Seek(std::int64_t offset) {
    (void)offset;
    return true;
  }
  virtual bool Close() { return true; }
  virtual void Reserved6() {}
  // The file's name; a constant placeholder when there is none.
  virtual const char* GetName() { return "abc"; }
  // Records a new name; the file on disk keeps its own.
  virtual void SetName(const char* name) { (void)name; }
  // Index in the environment's registry of host storages, -1 when none.
  virtual std::int32_t GetIndex() { return -1; }
  virtual void SetIndex(const std::int32_t& index) { (void)index; }
  // A new storage on the same file, owned by the caller; null when the
  // storage cannot be duplicated.
  virtual TempFileStorage* Duplicate() { return nullptr; }
  // Reserved for host storages; the library never calls them.
  virtual std::int32_t Reserved12() { return 0; }
  virtual bool Reserved13() { return true; }
  virtual std::int32_t Reserved14() { return 0; }
  virtual std::int32_t Reserved15() { return 0; }
};

// A host's maker of temporary storages. The library calls only NewStorage,
// the operation in the last slot; the slots before it are reserved for the
// host's own use and have do-nothing defaults.
class CARTREE_INTERFACE TempStorageProvider {
 public:
  virtual ~TempStorageProvider() {}
  virtual void Reserved1() {}
  virtual void Reserved2() {}
  virtual void Reserved3() {}
  virtual void Reserved4() {}
  virtual void Reserved5() {}
  virtual void Reserved6() {}
  virtual void Reserved7() {}
  virtual void Reserved8() {}
  virtual void Reserved9() {}
  virtual void Reserved10() {}
  virtual void Reserved11() {}
  virtual void Reserved12() {}
  virtual void Reserved13() {}
  virtual void Reserved14() {}
  // A new storage for the given environment, owned by the caller; null when
  // none can be made.
  virtual TempFileStorage* NewStorage(const VxTree_800::EnvironmentSettings* env) = 0;
};

#endif
