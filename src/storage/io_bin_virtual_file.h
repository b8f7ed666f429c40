// Writes one view's records into its buffer of the shared staging file,
// flushing the buffer to the staging file when it is full.
#ifndef CARTREE_STORAGE_IO_BIN_VIRTUAL_FILE_H
#define CARTREE_STORAGE_IO_BIN_VIRTUAL_FILE_H

#include <cstdint>

#include "storage/io_bin_file_writer.h"

namespace dqg_800 {

class DqBigFile;
class BlockBuffer;

class IOBinVirtualFile : public IOBinFileWriter {
 public:
  // Neither the staging file nor the buffer is owned.
  IOBinVirtualFile(DqBigFile* bigFile, BlockBuffer* buffer, int slot);
  ~IOBinVirtualFile() override {}

  // The buffer's Append result: the byte count, or -1 when the records cannot
  // be taken (also when the buffer stays full after a flush).
  std::int32_t Write(const void* buffer, std::int32_t byteCount) override;
  // Finishes the slot's view in the staging file; true when that succeeded.
  bool Close() override;

 private:
  DqBigFile* fpBigFile;
  BlockBuffer* fpBuffer;
  std::int32_t fSlot;
};

}  // namespace dqg_800

#endif
