// Moves fixed-length records between a caller and a TempFileStorage in
// blocks, so that the storage sees one call per block instead of one per
// record. The library's own files use large blocks; a host's storage is
// given a block of one record, so that it keeps seeing one call per record,
// each failure reported on the record it concerns. A buffer serves one open
// file at a time, for reading or for writing; Reset() starts over when that
// file is opened again, Release() gives the memory back while the file stays
// closed (a tree keeps many closed depots, and only a few open ones).
#ifndef CARTREE_STORAGE_STORAGE_BUFFER_H
#define CARTREE_STORAGE_STORAGE_BUFFER_H

#include <cstdint>
#include <cstring>
#include <vector>

class TempFileStorage;

namespace dqg_800 {

class StorageBuffer {
 public:
  enum Mode { kNone, kRead, kWrite };

  static constexpr std::int32_t kDefaultBytes = 1 << 16;

  // The block holds as many whole records as fit in bytes, at least one.
  // BytesFor() chooses bytes for a storage of the library or of a host.
  explicit StorageBuffer(std::int32_t recordLength, std::int32_t bytes = kDefaultBytes);
  static std::int32_t BytesFor(std::int32_t recordLength, bool hostStorage) {
    return hostStorage ? recordLength : kDefaultBytes;
  }

  // Discards what the buffer holds (pending records too) and any failure;
  // the file was just opened in the given mode.
  void Reset(Mode mode);
  // As Reset(kNone), and frees the block.
  void Release();

  // Copies one record behind the pending ones and writes the block out when
  // the record fills it. False when that write is short, an earlier one was,
  // or the buffer is not writing.
  bool Put(TempFileStorage* storage, const void* record) {
    if (fMode != kWrite || fFailed) return false;
    std::memcpy(Block() + fEnd, record, static_cast<std::size_t>(fRecordLength));
    fEnd += fRecordLength;
    return fEnd < fCapacity || WriteBlock(storage);
  }
  // Writes the pending records out. False when a write since the last Reset
  // was short: records were lost. True in the other modes.
  bool Flush(TempFileStorage* storage);

  // The next whole record, valid until the next call; null at the end of the
  // file, on a short read or when the buffer is not reading.
  const char* Next(TempFileStorage* storage) {
    if ((fMode != kRead || fEnd - fBegin < fRecordLength) && !ReadBlock(storage)) return nullptr;
    const char* record = fBlock.data() + fBegin;
    fBegin += fRecordLength;
    return record;
  }
  // Copies the next whole record into record; false as Next() is null.
  bool Get(TempFileStorage* storage, void* record) {
    const char* next = Next(storage);
    if (next == nullptr) return false;
    std::memcpy(record, next, static_cast<std::size_t>(fRecordLength));
    return true;
  }

  Mode GetMode() const { return fMode; }
  bool HasFailed() const { return fFailed; }
  std::int32_t GetRecordLength() const { return fRecordLength; }
  std::int32_t GetCapacity() const { return fCapacity; }

 private:
  char* Block();
  bool WriteBlock(TempFileStorage* storage);
  bool ReadBlock(TempFileStorage* storage);

  std::vector<char> fBlock;
  std::int32_t fRecordLength;
  // Bytes of the block: a whole number of records.
  std::int32_t fCapacity;
  // Reading: fBlock[fBegin, fEnd) is read but not yet handed out. Writing:
  // fBlock[0, fEnd) is pending.
  std::int32_t fBegin;
  std::int32_t fEnd;
  Mode fMode;
  bool fFailed;
};

}  // namespace dqg_800

#endif
