// The library's own temporary storage: one binary file through IOBinFile (or,
// in the virtual form, a view's buffer inside the staging file, which can
// only be written). Every operation answers false, 0 or does nothing when
// there is no file.
#ifndef CARTREE_STORAGE_VORN_TEMP_FILE_STORAGE_H
#define CARTREE_STORAGE_VORN_TEMP_FILE_STORAGE_H

#include "cartree/environment.h"
#include "cartree/temp_storage.h"
#include "storage/io_bin_file.h"

namespace dqg_800 {

class IOBinVirtualFile;

class VornTempFileStorage : public TempFileStorage {
 public:
  // The file form, on a new IOBinFile for the environment.
  explicit VornTempFileStorage(VxTree_800::EnvironmentSettings* env);
  // The virtual form, writing into a view's buffer of the staging file;
  // takes ownership of the virtual file.
  explicit VornTempFileStorage(IOBinVirtualFile* virtualFile);
  ~VornTempFileStorage() override;
  VornTempFileStorage(const VornTempFileStorage&) = delete;
  VornTempFileStorage& operator=(const VornTempFileStorage&) = delete;

  bool Open(const char* name, int mode, int ioSetting) override;
  std::int32_t Read(void* buffer, std::int32_t byteCount) override;
  std::int32_t Write(const void* buffer, std::int32_t byteCount) override;
  bool Seek(std::int64_t offset) override;
  bool Close() override;
  const char* GetName() override;
  void SetName(const char* name) override;

 private:
  IOBinFileWriter* Writer();

  bool fOnFile;
  IOBinFile* fpFile;
  IOBinVirtualFile* fpVirtualFile;
};

}  // namespace dqg_800

#endif
