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
#include <memory>

class TempFileStorage;

namespace dqg_800 {

// Reads byteCount bytes, asking again after a short read as the standard
// library's streams do: a storage may hand out less than asked before its
// end. Returns the bytes read, fewer only when a read returned 0 (the end)
// or failed.
std::int32_t ReadFully(TempFileStorage* storage, void* buffer, std::int32_t byteCount);

class StorageBuffer {
 public:
  enum Mode { kNone, kRead, kWrite };

  static constexpr std::int32_t kDefaultBytes = 1 << 16;

  // The block holds as many whole records as fit in bytes, at least one.
  // BytesFor() chooses bytes for a storage of the library or of a host.
  explicit StorageBuffer(std::int32_t recordLength, std::int32_t bytes = kDefaultBytes);
  static std::int32_t BytesFor(std::int32_t recordLength, bool hostStorage);

  // Discards what the buffer holds (pending records too) and any failure;
  // the file was just opened in the given mode.
  void Reset(Mode mode);
  // As Reset(kNone), and frees the block.
  void Release();

  // Copies one record behind the pending ones and writes the block out when
  // the record fills it. False when that write is short, an earlier one was,
  // or the buffer is not writing.
  bool Put(TempFileStorage* storage, const void* record) {
    if (!fWritable) return false;
    CopyRecord(fpBlock.get() + fFill, record);
    fFill += fRecordLength;
    return fFill < fCapacity || WriteBlock(storage);
  }
  // Writes the pending records out. False when a write since the last Reset
  // was short: records were lost. True in the other modes.
  bool Flush(TempFileStorage* storage);

  // The next whole record, valid until the next call; null at the end of the
  // data (a read that returned nothing) or when the buffer is not reading.
  const char* Next(TempFileStorage* storage) {
    if (fEnd - fBegin < fRecordLength && !ReadBlock(storage)) return nullptr;
    const char* record = fpBlock.get() + fBegin;
    fBegin += fRecordLength;
    ++fDelivered;
    return record;
  }
  // The whole records read but not yet handed out, reading a block first
  // when none is left: count records from the returned pointer, valid until
  // the next call. Null as Next() is.
  const char* NextRecords(TempFileStorage* storage, std::int32_t& count) {
    if (fEnd - fBegin < fRecordLength && !ReadBlock(storage)) return nullptr;
    count = (fEnd - fBegin) / fRecordLength;
    const char* records = fpBlock.get() + fBegin;
    fBegin += count * fRecordLength;
    fDelivered += count;
    return records;
  }
  // Copies the next whole record into record; false as Next() is null.
  bool Get(TempFileStorage* storage, void* record) {
    const char* next = Next(storage);
    if (next == nullptr) return false;
    CopyRecord(record, next);
    return true;
  }

  Mode GetMode() const { return fMode; }
  // Records handed out by Next() and Get() since the last Reset.
  std::int64_t GetDelivered() const { return fDelivered; }
  bool HasFailed() const { return fFailed; }
  std::int32_t GetRecordLength() const { return fRecordLength; }
  std::int32_t GetCapacity() const { return fCapacity; }

 private:
  // Records are short and mostly a multiple of 8 bytes: copied inline a word
  // at a time, which beats a library call per record.
  // The length is read once: the stores could alias it.
  void CopyRecord(void* to, const void* from) const {
    const std::int32_t length = fRecordLength;
    if (length % 8 != 0 || length > 256) {
      std::memcpy(to, from, static_cast<std::size_t>(length));
      return;
    }
    char* t = static_cast<char*>(to);
    const char* f = static_cast<const char*>(from);
    for (std::int32_t k = 0; k < length; k += 8) std::memcpy(t + k, f + k, 8);
  }
  bool WriteBlock(TempFileStorage* storage);
  bool ReadBlock(TempFileStorage* storage);

  // Allocated when the file is opened, freed by Release().
  std::unique_ptr<char[]> fpBlock;
  std::int32_t fRecordLength;
  // Bytes of the block: a whole number of records.
  std::int32_t fCapacity;
  // Reading: fpBlock[fBegin, fEnd) is read but not yet handed out; both stay
  // 0 in the other modes.
  std::int32_t fBegin;
  std::int32_t fEnd;
  // Writing: fpBlock[0, fFill) is pending.
  std::int32_t fFill;
  std::int64_t fDelivered;
  Mode fMode;
  bool fFailed;
  // Writing, and no write has failed.
  bool fWritable;
};

}  // namespace dqg_800

#endif
