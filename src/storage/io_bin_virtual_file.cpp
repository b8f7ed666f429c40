#include "storage/io_bin_virtual_file.h"

#include "cartree/exceptions.h"
#include "storage/block_buffer.h"
#include "storage/dq_big_file.h"

namespace dqg_800 {

IOBinVirtualFile::IOBinVirtualFile(DqBigFile* bigFile, BlockBuffer* buffer, int slot)
    : fpBigFile(bigFile), fpBuffer(buffer), fSlot(slot) {}

// A writer reports failures through its results, so the staging file's I/O
// exceptions end here as -1 or false.
std::int32_t IOBinVirtualFile::Write(const void* buffer, std::int32_t byteCount) {
  if (fpBigFile == nullptr || fpBuffer == nullptr) return -1;
  try {
    if (fpBuffer->IsFull()) fpBigFile->Flush(fSlot);
  } catch (const DqUtilsException&) {
    return -1;
  }
  if (fpBuffer->IsFull()) return -1;
  return fpBuffer->Append(buffer, byteCount);
}

bool IOBinVirtualFile::Close() {
  if (fpBigFile == nullptr) return false;
  try {
    return fpBigFile->FinishView(fSlot) == 0;
  } catch (const DqUtilsException&) {
    return false;
  }
}

}  // namespace dqg_800
