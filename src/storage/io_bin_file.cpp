#include "storage/io_bin_file.h"

namespace dqg_800 {

IOBinFile::IOBinFile(VxTree_800::EnvironmentSettings* env)
    : fMode(0), fpStream(nullptr), fIOSetting(1), fpEnvironment(env) {}

IOBinFile::~IOBinFile() {
  Close();
}

bool IOBinFile::Open(const char* name, int mode, int ioSetting) {
  Close();
  fIOSetting = ioSetting;
  fName = name != nullptr ? name : "";
  fMode = mode != 0 ? 1 : 0;
  if (fName.empty()) return false;
  fpStream = std::fopen(fName.c_str(), fMode != 0 ? "wb" : "rb");
  if (fpStream == nullptr) return false;
  // Every caller moves whole blocks of records (its own buffers hold them),
  // so the stream's buffer would only add a copy, and split each block into
  // an unaligned direct write and a buffered remainder.
  std::setvbuf(fpStream, nullptr, _IONBF, 0);
  return true;
}

std::int32_t IOBinFile::Write(const void* buffer, std::int32_t byteCount) {
  if (fpStream == nullptr || byteCount < 0 || (buffer == nullptr && byteCount > 0)) return -1;
  if (byteCount == 0) return 0;
  return static_cast<std::int32_t>(
      std::fwrite(buffer, 1, static_cast<std::size_t>(byteCount), fpStream));
}

bool IOBinFile::Close() {
  if (fpStream == nullptr) return true;
  int rc = std::fclose(fpStream);
  fpStream = nullptr;
  return rc == 0;
}

}  // namespace dqg_800
