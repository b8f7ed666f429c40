// A fixed-capacity buffer of whole records, one per view of the staging file.
#ifndef CARTREE_STORAGE_BLOCK_BUFFER_H
#define CARTREE_STORAGE_BLOCK_BUFFER_H

#include <cstdint>

namespace dqg_800 {

class BlockBuffer {
 public:
  BlockBuffer(std::int32_t recordLength, std::int32_t capacity);
  ~BlockBuffer();

  // Copies byteCount bytes behind the held records and returns byteCount;
  // -1 (and nothing copied) when byteCount is not a positive multiple of the
  // record length, the buffer is full, or the records would not fit.
  std::int32_t Append(const void* source, std::int32_t byteCount);

  bool IsFull() const { return fCount == fCapacity; }
  char* GetBytes() { return fpBytes; }
  std::int32_t GetRecordLength() const { return fRecordLength; }
  std::int32_t GetCapacity() const { return fCapacity; }
  std::int32_t GetCount() const { return fCount; }
  void SetCount(std::int32_t count) { fCount = count; }

  BlockBuffer(const BlockBuffer&) = delete;
  BlockBuffer& operator=(const BlockBuffer&) = delete;

 private:
  char* fpBytes;
  std::int32_t fRecordLength;
  std::int32_t fCapacity;
  std::int32_t fCount;
};

}  // namespace dqg_800

#endif
