// What writes the bytes of a temporary storage: a binary file of its own
// (IOBinFile) or a view's buffer inside the shared staging file
// (IOBinVirtualFile).
#ifndef CARTREE_STORAGE_IO_BIN_FILE_WRITER_H
#define CARTREE_STORAGE_IO_BIN_FILE_WRITER_H

#include <cstdint>

class IOBinFileWriter {
 public:
  virtual ~IOBinFileWriter() {}
  // The count of bytes written, or -1 when nothing can be written.
  virtual std::int32_t Write(const void* buffer, std::int32_t byteCount) = 0;
  virtual bool Close() = 0;
};

#endif
