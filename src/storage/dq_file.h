// A depot on one temporary file of its own. A new DqFile is an existing,
// empty, closed file; it is written once, closed, possibly sorted by its
// template's sort column, and then read any number of times from the start.
// Records are written and read in blocks: a write that fails may therefore
// surface at a later Write or only at Close, which then returns -1 until the
// file is opened again.
//
// With a memory budget in the environment the "file" is a storage in memory
// (MemoryStorage): nothing reaches the disk until the budget runs out, when
// the storage spills to a temporary file of its own and the depot goes on
// through it as through any file. In memory, records are written and read
// in place, and Sort runs the same external sort over run files in memory,
// so that the records come out in the same order as from files.
#ifndef CARTREE_STORAGE_DQ_FILE_H
#define CARTREE_STORAGE_DQ_FILE_H

#include <cstdint>

#include "cartree/environment.h"
#include "storage/memory_storage.h"
#include "storage/observation.h"
#include "storage/observations_depot.h"
#include "storage/storage_buffer.h"

class TempFileStorage;

namespace dqg_800 {

class DqFile final : public ObservationsDepot {
 public:
  struct State {
    bool fNew;
    bool fWriting;
    bool fReading;
    bool fClosed;
  };

  // Makes a new empty file "dqf<pid><tid><counter>.tmp" in the environment's
  // temporary directory; throws CacheException "Error opening file" when it
  // cannot be created. With a memory budget, an empty storage in memory
  // instead, which makes its file only if it spills.
  DqFile(const ViewTemplate* viewTemplate, const VxTree_800::EnvironmentSettings& environment);
  // Takes over a storage that already holds recordCount records (a
  // demultiplexed output of the staging file), in memory or not.
  DqFile(const ViewTemplate* viewTemplate, const VxTree_800::EnvironmentSettings& environment,
         TempFileStorage* storage, std::int64_t recordCount);
  // Closes and deletes the file.
  ~DqFile() override;

  ObservationsDepot* Clone() override;
  int OpenRead() override;
  int OpenWrite() override;
  int Close() override;
  int Peek(Observation& observation) override;
  int Write(const Observation& observation) override;
  // Sorts the file through the external sort; the sorted records replace
  // the old file under the name "<old name>out". I/O failures throw
  // DqUtilsException.
  int Sort() override;
  // Whether Sort orders records of equal keys by their id, so that the
  // order is one function of the records whatever the sort's memory and
  // merge width (slices of a sorted view cut on several machines must fit
  // together). Off by default: the sort's own order. A template without an
  // id column has nothing to break ties by.
  void SetTieBreakById(bool on) { fTieBreakById = on; }
  bool GetTieBreakById() const { return fTieBreakById; }

  // The non-virtual forms of Peek and Write for readers that know the depot
  // is a DqFile: the next record inside the read buffer, valid until the
  // next read, Close or Open, or null as Peek would fail; and Write.
  // The file knows how many records it holds: data that end before the last
  // of them were lost on the way, and the read throws DqUtilsException.
  const char* NextRecord() {
    if (fpDirect != nullptr) return fpDirect->NextRecord();
    const char* record = fBuffer.Next(fpStorage);
    if (record == nullptr) CheckComplete();
    return record;
  }
  // As NextRecord, for every record left in the read buffer: count records
  // from the returned pointer.
  const char* NextRecords(std::int32_t& count) {
    if (fpDirect != nullptr) return fpDirect->NextRecords(count);
    const char* records = fBuffer.NextRecords(fpStorage, count);
    if (records == nullptr) CheckComplete();
    return records;
  }
  int Append(const Observation& observation) {
    if (observation.GetRecordLength() != fRecordLength) return -1;
    if (fpDirect != nullptr) {
      if (!fpDirect->Put(observation.GetData())) return -1;
      if (fpDirect->IsSpilled()) GoOnInFile();
    } else if (!fBuffer.Put(fpStorage, observation.GetData())) {
      return -1;
    }
    ++fRecordCount;
    return 0;
  }

  const State& GetState() const { return fState; }
  bool IsSorted() const { return fSorted == 1; }
  std::int32_t GetWriteMode() const { return fWriteMode; }
  std::int32_t GetRecordLength() const { return fRecordLength; }
  std::int64_t GetRecordCount() const { return fRecordCount; }
  const ViewTemplate* GetTemplate() const { return fpTemplate; }
  // The name of the file that holds the records.
  const char* GetFileName() const;
  // True while the records are held in memory (a storage in memory that has
  // not spilled).
  bool IsInMemory() const { return fpMemory != nullptr && !fpMemory->IsSpilled(); }

  DqFile(const DqFile&) = delete;
  DqFile& operator=(const DqFile&) = delete;

 private:
  void Open(int mode);
  void CheckComplete() const;
  // The storage in memory spilled while writing: the rest goes through the
  // block buffer to its file.
  void GoOnInFile();
  void SortInMemory(std::int32_t sortPosition);
  bool HasProvider() const { return fEnvironment.GetStorageProvider() != nullptr; }

  State fState;
  std::int32_t fSorted;
  const ViewTemplate* fpTemplate;
  VxTree_800::EnvironmentSettings fEnvironment;
  TempFileStorage* fpStorage;
  std::int32_t fWriteMode;
  std::int32_t fRecordLength;
  // Records written since the file was last opened for writing.
  std::int64_t fRecordCount;
  // Records pass through here while the file is open, so that the storage
  // sees one call per block; the block is freed when the file is closed.
  StorageBuffer fBuffer;
  // The storage when it is one in memory (spilled or not), else null.
  MemoryStorage* fpMemory;
  // The storage while it is open and still in memory: records go to and
  // come from it in place, not through the block buffer.
  MemoryStorage* fpDirect;
  bool fTieBreakById = false;
};

}  // namespace dqg_800

#endif
