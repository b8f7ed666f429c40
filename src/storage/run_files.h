// The run files of one external sort. Entry 1 is the input file, entries
// 2..ways are new temporary files; index 0 is unused. Each entry owns its
// storage. States are shared with the sorter. Records are read and written
// through one block buffer per file, so that a storage sees one call per
// block; a short write may therefore surface at a later write or when the
// file is closed, and is reported there as the same error.
#ifndef CARTREE_STORAGE_RUN_FILES_H
#define CARTREE_STORAGE_RUN_FILES_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "storage/external_sort.h"
#include "storage/memory_storage.h"
#include "storage/storage_buffer.h"

class TempFileStorage;
namespace VxTree_800 {
class EnvironmentSettings;
class MemoryBudget;
}  // namespace VxTree_800

class RunFiles {
 public:
  explicit RunFiles(VxTree_800::EnvironmentSettings* environment);
  ~RunFiles();

  // Takes the input file and makes the other run files, all opened (the
  // input for reading). Throws DqUtilsException when a file does not open.
  void Init(const std::string& inputName, std::int32_t keyColumn, std::int32_t recordLength,
            std::int32_t ways, std::int32_t ioSetting, char* states, const std::string& tempDir,
            std::int32_t hostIndex);

  // The same over a storage in memory that holds the input (not owned: it
  // stays the caller's) with run files in memory on the budget, each of which
  // spills to a file of its own when the budget runs out. Names play no part:
  // nothing is renamed, and a run file's file goes with its storage.
  void InitInMemory(TempFileStorage* input, std::int32_t keyColumn, std::int32_t recordLength,
                    std::int32_t ways, std::int32_t ioSetting, char* states,
                    const std::string& tempDir, VxTree_800::MemoryBudget* budget);

  void OpenForRead(std::int32_t i);
  // Discards the file's content and opens it for writing.
  void OpenForWrite(std::int32_t i);
  // Reads the next record of file i into entry; recordLength, or -1 (and the
  // file is at its end) when a whole record does not arrive.
  std::int32_t ReadRecord(std::int32_t i, SortHeapEntry& entry);
  void WriteRecord(std::int32_t i, const SortHeapEntry& entry);
  // The sorter's forms of the two: the next record of file i inside its
  // buffer, valid until file i is read or reopened, or null (and the file is
  // at its end); and a write of recordLength bytes from record. A short
  // write throws DqUtilsException "Write File error".
  const char* NextRecord(std::int32_t i) {
    Entry& e = fFiles[static_cast<std::size_t>(i)];
    const char* record =
        e.fpDirect != nullptr ? e.fpDirect->NextRecord() : e.fBuffer.Next(e.fpStorage);
    if (record == nullptr) e.fAtEnd = true;
    return record;
  }
  void WriteRecord(std::int32_t i, const char* record) {
    Entry& e = fFiles[static_cast<std::size_t>(i)];
    if (e.fpDirect != nullptr) {
      if (!e.fpDirect->Put(record)) ThrowWriteError();
      if (e.fpDirect->IsSpilled()) GoOnInFile(e);
    } else if (!e.fBuffer.Put(e.fpStorage, record)) {
      ThrowWriteError();
    }
    ++e.fWritten;
    ++fRecordsWritten;
  }
  // Bytes written to the run files in all, for the sort's figures.
  std::int64_t GetBytesWritten() const { return fRecordsWritten * fRecordLength; }
  // Records written to file i since it was last opened for writing.
  std::int64_t GetWritten(std::int32_t i) const {
    return fFiles[static_cast<std::size_t>(i)].fWritten;
  }
  // The key of a record of this sort.
  double KeyOf(const char* record) const {
    double key;
    std::memcpy(&key, record + static_cast<std::size_t>(fKeyColumn) * 8, sizeof key);
    return key;
  }
  std::int32_t GetRecordLength() const { return fRecordLength; }
  bool AtEnd(std::int32_t i) const { return fFiles[static_cast<std::size_t>(i)].fAtEnd; }

  // Closes file i, gives it the name outputName and returns its storage's
  // registry index (-1 for the component's own storage).
  std::int32_t Finish(std::int32_t i, const std::string& outputName);
  // Closes every run file and deletes the ones that are not the result.
  void Cleanup();
  // After Finish in memory: the storage of file i, which the caller then
  // owns (unless it is the input, which was the caller's all along).
  TempFileStorage* TakeStorage(std::int32_t i);

  const std::string& GetName(std::int32_t i) const {
    return fFiles[static_cast<std::size_t>(i)].fName;
  }

  RunFiles(const RunFiles&) = delete;
  RunFiles& operator=(const RunFiles&) = delete;

 private:
  struct Entry {
    TempFileStorage* fpStorage = nullptr;
    std::string fName;
    bool fAtEnd = true;
    std::int64_t fWritten = 0;
    // False for the input until the sort first overwrites it: a sort that
    // fails before that leaves the caller's data where it was.
    bool fOwned = true;
    // The caller's storage (the input in memory): never deleted here.
    bool fBorrowed = false;
    dqg_800::StorageBuffer fBuffer{1};
    // The storage when it is one in memory, else null.
    dqg_800::MemoryStorage* fpMemory = nullptr;
    // While the file is open and still in memory: records go to and come
    // from the storage in place, not through the block buffer.
    dqg_800::MemoryStorage* fpDirect = nullptr;
  };

  bool HasProvider() const;
  // Opened in the given mode: in place while in memory, else through the
  // block buffer.
  static void StartBuffer(Entry& e, dqg_800::StorageBuffer::Mode mode);
  // The storage in memory spilled while written: the rest goes through the
  // block buffer to its file.
  static void GoOnInFile(Entry& e);
  void SetUp(std::int32_t keyColumn, std::int32_t recordLength, std::int32_t ways,
             std::int32_t ioSetting, char* states, const std::string& tempDir);
  void ThrowOpenError(std::int32_t i) const;
  [[noreturn]] static void ThrowWriteError();

  std::int32_t fWays;
  char* fpStates;
  std::string fTempDir;
  std::int32_t fRecordLength;
  std::int32_t fKeyColumn;
  std::int32_t fIOSetting;
  VxTree_800::EnvironmentSettings* fpEnvironment;
  std::vector<Entry> fFiles;
  std::int32_t fResultIndex;
  std::int64_t fRecordsWritten = 0;
  // Every file is a storage in memory (InitInMemory).
  bool fInMemory = false;
};

#endif
