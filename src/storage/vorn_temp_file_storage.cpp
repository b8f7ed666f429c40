/*
 * Carries the calls on a temporary storage to one of two files, fixed by the constructor: a real
 * file, or a virtual one that takes writes and a close. Opening, reading and seeking test the real
 * file's pointer, so in the virtual form they answer false or 0.
 */
#include "storage/vorn_temp_file_storage.h"

#include <cstdio>

#include "storage/io_bin_virtual_file.h"

namespace dqg_800 {

VornTempFileStorage::VornTempFileStorage(VxTree_800::EnvironmentSettings* env)
    : fOnFile(true), fpFile(new IOBinFile(env)), fpVirtualFile(nullptr) {}

VornTempFileStorage::VornTempFileStorage(IOBinVirtualFile* virtualFile)
    : fOnFile(false), fpFile(nullptr), fpVirtualFile(virtualFile) {}

VornTempFileStorage::~VornTempFileStorage() {
  // Each constructor leaves one of the two pointers null, and deleting null does nothing.
  delete fpFile;
  delete fpVirtualFile;
}

IOBinFileWriter* VornTempFileStorage::Writer() {
  if (fOnFile) return fpFile;
  return fpVirtualFile;
}

bool VornTempFileStorage::Open(const char* name, int mode, int ioSetting) {
  return fpFile != nullptr && fpFile->Open(name, mode, ioSetting);
}

std::int32_t VornTempFileStorage::Read(void* buffer, std::int32_t byteCount) {
  if (fpFile == nullptr || fpFile->GetStream() == nullptr || buffer == nullptr || byteCount <= 0) {
    return 0;
  }
  // With an item size of 1 the result is a byte count, so a short read reports exactly the bytes
  // it got.
  return static_cast<std::int32_t>(
      std::fread(buffer, 1, static_cast<std::size_t>(byteCount), fpFile->GetStream()));
}

std::int32_t VornTempFileStorage::Write(const void* buffer, std::int32_t byteCount) {
  IOBinFileWriter* writer = Writer();
  return writer != nullptr ? writer->Write(buffer, byteCount) : 0;
}

bool VornTempFileStorage::Seek(std::int64_t offset) {
  if (fpFile == nullptr || fpFile->GetStream() == nullptr || offset < 0) return false;
  return ::fseeko(fpFile->GetStream(), static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool VornTempFileStorage::Close() {
  IOBinFileWriter* writer = Writer();
  return writer != nullptr && writer->Close();
}

const char* VornTempFileStorage::GetName() {
  return fpFile != nullptr ? fpFile->GetName() : TempFileStorage::GetName();
}

void VornTempFileStorage::SetName(const char* name) {
  if (fpFile != nullptr) fpFile->SetName(name);
}

}  // namespace dqg_800
