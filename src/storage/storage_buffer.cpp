#include "storage/storage_buffer.h"

#include <algorithm>

#include "cartree/temp_storage.h"

namespace dqg_800 {

StorageBuffer::StorageBuffer(std::int32_t recordLength, std::int32_t bytes)
    : fRecordLength(std::max<std::int32_t>(1, recordLength)),
      fCapacity(std::max<std::int32_t>(1, bytes / fRecordLength) * fRecordLength),
      fBegin(0),
      fEnd(0),
      fFill(0),
      fDelivered(0),
      fMode(kNone),
      fFailed(false),
      fWritable(false) {}

std::int32_t StorageBuffer::BytesFor(std::int32_t recordLength, bool hostStorage) {
  return hostStorage ? recordLength : kDefaultBytes;
}

void StorageBuffer::Reset(Mode mode) {
  fBegin = fEnd = fFill = 0;
  fDelivered = 0;
  fMode = mode;
  fFailed = false;
  fWritable = mode == kWrite;
  if (mode != kNone && fpBlock == nullptr)
    fpBlock.reset(new char[static_cast<std::size_t>(fCapacity)]);
}

void StorageBuffer::Release() {
  Reset(kNone);
  fpBlock.reset();
}

bool StorageBuffer::WriteBlock(TempFileStorage* storage) {
  if (fFill > 0) {
    // A short write leaves an unknown part of the block on the file: the
    // failure sticks until the file is opened afresh.
    if (storage == nullptr || storage->Write(fpBlock.get(), fFill) != fFill) {
      fFailed = true;
      fWritable = false;
    }
    fFill = 0;
  }
  return !fFailed;
}

bool StorageBuffer::Flush(TempFileStorage* storage) {
  if (fMode != kWrite) return !fFailed;
  return !fFailed && WriteBlock(storage);
}

std::int32_t ReadFully(TempFileStorage* storage, void* buffer, std::int32_t byteCount) {
  if (storage == nullptr || byteCount <= 0) return 0;
  char* to = static_cast<char*>(buffer);
  std::int32_t total = 0;
  while (total < byteCount) {
    const std::int32_t got = storage->Read(to + total, byteCount - total);
    if (got <= 0) break;
    total += std::min(got, byteCount - total);
  }
  return total;
}

bool StorageBuffer::ReadBlock(TempFileStorage* storage) {
  if (fMode != kRead || storage == nullptr) return false;
  // A piece of a record left at the end of the last block is kept, and the
  // block filled behind it. Only a read that returns nothing ends the data;
  // whether that was the true end, the depot knows from its record count.
  const std::int32_t kept = fEnd - fBegin;
  char* block = fpBlock.get();
  if (kept > 0 && fBegin > 0) std::memmove(block, block + fBegin, static_cast<std::size_t>(kept));
  fBegin = 0;
  fEnd = kept + ReadFully(storage, block + kept, fCapacity - kept);
  return fEnd >= fRecordLength;
}

}  // namespace dqg_800
