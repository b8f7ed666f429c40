/*
 * Packs whole records end to end in one allocation; the record count alone decides where the next
 * append lands and when the buffer is full.
 */
#include "storage/block_buffer.h"

#include <cstring>

namespace dqg_800 {

BlockBuffer::BlockBuffer(std::int32_t recordLength, std::int32_t capacity)
    : fpBytes(nullptr),
      fRecordLength(recordLength > 0 ? recordLength : 0),
      fCapacity(capacity > 0 ? capacity : 0),
      fCount(0) {
  const std::size_t bytes = static_cast<std::size_t>(fRecordLength) * fCapacity;
  if (bytes > 0) fpBytes = new char[bytes];
}

BlockBuffer::~BlockBuffer() {
  delete[] fpBytes;
}

std::int32_t BlockBuffer::Append(const void* source, std::int32_t byteCount) {
  if (byteCount <= 0 || fRecordLength == 0 || byteCount % fRecordLength != 0) return -1;
  if (IsFull()) return -1;
  const std::int32_t records = byteCount / fRecordLength;
  // Subtracting from the capacity avoids overflowing a sum. With capacity 10 and 8 held, 3 records
  // are refused as a whole.
  if (records > fCapacity - fCount) return -1;
  std::memcpy(fpBytes + static_cast<std::size_t>(fCount) * fRecordLength, source,
              static_cast<std::size_t>(byteCount));
  fCount += records;
  return byteCount;
}

}  // namespace dqg_800
