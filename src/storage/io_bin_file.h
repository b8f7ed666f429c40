// A thin wrapper around an unbuffered binary file stream: its callers read
// and write whole blocks. Reading and seeking are done on its stream by the
// storage that owns it.
#ifndef CARTREE_STORAGE_IO_BIN_FILE_H
#define CARTREE_STORAGE_IO_BIN_FILE_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "cartree/environment.h"
#include "storage/io_bin_file_writer.h"

namespace dqg_800 {

class IOBinFile : public IOBinFileWriter {
 public:
  explicit IOBinFile(VxTree_800::EnvironmentSettings* env);
  ~IOBinFile() override;
  IOBinFile(const IOBinFile&) = delete;
  IOBinFile& operator=(const IOBinFile&) = delete;

  // mode nonzero creates or truncates the file for writing, 0 opens it for
  // reading. An empty name fails without touching the file system. A stream
  // still open from before is closed first.
  bool Open(const char* name, int mode, int ioSetting);
  std::int32_t Write(const void* buffer, std::int32_t byteCount) override;
  // True when no stream is open; otherwise whether closing succeeded.
  bool Close() override;

  std::FILE* GetStream() { return fpStream; }
  const char* GetName() const { return fName.c_str(); }
  // The name only; the file on disk keeps its own.
  void SetName(const char* name) { fName = name != nullptr ? name : ""; }
  std::int32_t GetMode() const { return fMode; }
  std::int32_t GetIOSetting() const { return fIOSetting; }

 private:
  std::int32_t fMode;
  std::FILE* fpStream;
  std::string fName;
  std::int32_t fIOSetting;
  VxTree_800::EnvironmentSettings* fpEnvironment;
};

}  // namespace dqg_800

#endif
