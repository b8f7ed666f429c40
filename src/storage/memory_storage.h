// A temporary storage in memory: the bytes of one file held in pieces whose
// memory is reserved from the tree's memory budget. When the budget cannot
// grant a piece, the storage spills: it makes a temporary file through the
// storage factory (a host storage when the environment has a provider),
// writes out what it holds, frees its memory and forwards every operation to
// that file from then on, so that its user sees one storage throughout. It
// never comes back to memory.
//
// Pieces hold whole records of one length (the granule) when every write is
// a whole number of records, so that a depot can read its records in place
// (NextRecords) instead of copying them out. Not thread-safe; the budget is.
#ifndef CARTREE_STORAGE_MEMORY_STORAGE_H
#define CARTREE_STORAGE_MEMORY_STORAGE_H

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cartree/temp_storage.h"

namespace VxTree_800 {
class EnvironmentSettings;
class MemoryBudget;
}  // namespace VxTree_800

namespace dqg_800 {

class MemoryStorage final : public TempFileStorage {
 public:
  // environment: where a spilled file goes (its temporary directory and
  // provider); budget: the pool the memory comes from. Neither is owned;
  // both must outlive the storage. prefix and extension (either may be
  // null) make the file's unique name when no name was given to Open.
  MemoryStorage(VxTree_800::EnvironmentSettings* environment, VxTree_800::MemoryBudget* budget,
                std::int32_t granule, const char* prefix, const char* extension);
  // Gives the memory back; a spilled file is closed and, unless a host
  // provider made it, removed.
  ~MemoryStorage() override;

  // In memory: mode 1 discards the content, 0 reads from the start; a
  // non-empty name becomes the name of the file should the storage spill.
  // Spilled: opens the file (by its own name).
  bool Open(const char* name, int mode, int ioSetting) override;
  std::int32_t Read(void* buffer, std::int32_t byteCount) override;
  // Fewer bytes than asked (or 0) when the storage spilled and the file did
  // not take them, or could not be made.
  std::int32_t Write(const void* buffer, std::int32_t byteCount) override;
  // Reading: any offset within the content. Writing: the end only.
  bool Seek(std::int64_t offset) override;
  bool Close() override;
  // The file's name once spilled; before, the name Open was given, if any.
  const char* GetName() override;
  void SetName(const char* name) override;
  std::int32_t GetIndex() override;
  void SetIndex(const std::int32_t& index) override;

  bool IsSpilled() const { return fpFile != nullptr; }
  std::int32_t GetGranule() const { return fGranule; }
  // A spill or a write to the spilled file failed since the last Open for
  // writing: bytes were lost.
  bool HasFailed() const { return fFailed; }
  // Bytes held in memory (0 once spilled) and bytes reserved for them.
  std::int64_t GetSize() const;
  std::int64_t GetReserved() const { return fReserved; }

  // The depots' record forms. Put appends one record of granule bytes while
  // writing: true when it was taken, in memory or, the storage having just
  // spilled, in the file (the caller then writes through Write); false when
  // it was lost.
  bool Put(const void* record) {
    if (fFree >= fGranule) {
      std::memcpy(fpTail, record, static_cast<std::size_t>(fGranule));
      fpTail += fGranule;
      fFree -= fGranule;
      return true;
    }
    return PutSlow(record);
  }
  // While in memory and reading: the whole records from the read position
  // within one piece (count of them, at least 1), or null at the end of the
  // content.
  const char* NextRecords(std::int32_t& count) {
    if (fReadLeft >= fGranule) {
      count = static_cast<std::int32_t>(fReadLeft / fGranule);
      const char* records = fpRead;
      const std::int64_t bytes = static_cast<std::int64_t>(count) * fGranule;
      fpRead += bytes;
      fReadLeft -= bytes;
      return records;
    }
    return NextRecordsSlow(count, false);
  }
  const char* NextRecord() {
    if (fReadLeft >= fGranule) {
      const char* record = fpRead;
      fpRead += fGranule;
      fReadLeft -= fGranule;
      return record;
    }
    std::int32_t count = 0;
    return NextRecordsSlow(count, true);
  }

  MemoryStorage(const MemoryStorage&) = delete;
  MemoryStorage& operator=(const MemoryStorage&) = delete;

 private:
  enum Mode { kClosed, kRead, kWrite };
  struct Piece {
    std::unique_ptr<char[]> fBytes;
    std::int64_t fCapacity = 0;
    std::int64_t fUsed = 0;
    // Of the largest size, kept in the pool of freed pieces when released.
    bool fPooled = false;
  };

  bool PutSlow(const void* record);
  const char* NextRecordsSlow(std::int32_t& count, bool one);
  // A new piece behind the last; false when the budget refused it (the
  // storage then spilled, or failed).
  bool AddPiece();
  // Settles the last piece's fill from the write position.
  void SettleTail();
  void ReleasePieces();
  void SeekRead(std::int64_t offset);
  bool Spill();

  VxTree_800::EnvironmentSettings* fpEnvironment;
  VxTree_800::MemoryBudget* fpBudget;
  const std::int32_t fGranule;
  const char* fpPrefix;
  const char* fpExtension;
  std::string fName;
  std::int32_t fIOSetting;
  Mode fMode;
  bool fFailed;

  std::vector<Piece> fPieces;
  std::int64_t fReserved;
  // Writing: the free bytes of the last piece.
  char* fpTail;
  std::int64_t fFree;
  // Reading: the piece read and the unread bytes of it.
  std::size_t fReadPiece;
  const char* fpRead;
  std::int64_t fReadLeft;
  // A record that straddles two pieces is gathered here.
  std::unique_ptr<char[]> fpGathered;

  // The file once spilled, owned.
  TempFileStorage* fpFile;
};

}  // namespace dqg_800

#endif
