/*
 * Keeps the set of files an external sort reads runs from and writes runs to, either on disk or in
 * memory, behind one record interface. Init or InitInMemory opens the input as entry 1 and the
 * other entries for writing; the sorter then flips entries between reading and writing with
 * OpenForRead and OpenForWrite, which also update the state array it shares. Records pass through
 * an entry's block buffer, or directly to and from its memory storage while that has not spilled.
 * Finish closes the entry holding the result, after which TakeStorage may hand over a memory
 * result, and Cleanup disposes of the rest.
 */
#include "storage/run_files.h"

#include <cstdio>
#include <cstring>

#include "cartree/environment.h"
#include "cartree/exceptions.h"
#include "cartree/temp_storage.h"
#include "foundation/unique_name.h"
#include "storage/memory_storage.h"
#include "storage/storage_factory.h"

RunFiles::RunFiles(VxTree_800::EnvironmentSettings* environment)
    : fWays(0),
      fpStates(nullptr),
      fRecordLength(0),
      fKeyColumn(0),
      fIOSetting(1),
      fpEnvironment(environment),
      fResultIndex(-1) {}

RunFiles::~RunFiles() {
  Cleanup();
}

bool RunFiles::HasProvider() const {
  return fpEnvironment != nullptr && fpEnvironment->GetStorageProvider() != nullptr;
}

void RunFiles::ThrowOpenError(std::int32_t i) const {
  throw dqg_800::DqUtilsException("FileOpenError : " + fFiles[static_cast<std::size_t>(i)].fName);
}

// Picks the record path each time an entry is opened. A storage that has spilled stays in its
// file, so on a later open it takes the block buffer even though fpMemory is still set.
void RunFiles::StartBuffer(Entry& e, dqg_800::StorageBuffer::Mode mode) {
  if (e.fpMemory != nullptr && !e.fpMemory->IsSpilled()) {
    e.fpDirect = e.fpMemory;
    e.fBuffer.Reset(dqg_800::StorageBuffer::kNone);
    return;
  }
  e.fpDirect = nullptr;
  e.fBuffer.Reset(mode);
}

// The record that caused the spill is already in the file when Put returns true, so the block
// buffer starts empty and takes the next record. fpMemory stays set because OpenForRead and Finish
// still ask it whether bytes were lost.
void RunFiles::GoOnInFile(Entry& e) {
  e.fpDirect = nullptr;
  e.fBuffer.Reset(dqg_800::StorageBuffer::kWrite);
}

void RunFiles::ThrowWriteError() {
  throw dqg_800::DqUtilsException("Write File error");
}

// fInMemory must be set before this runs, since the buffer size depends on it.
void RunFiles::SetUp(std::int32_t keyColumn, std::int32_t recordLength, std::int32_t ways,
                     std::int32_t ioSetting, char* states, const std::string& tempDir) {
  fWays = ways;
  fpStates = states;
  fTempDir = tempDir;
  fRecordLength = recordLength;
  fKeyColumn = keyColumn;
  fIOSetting = ioSetting;
  fFiles.clear();
  // Index 0 is a placeholder so that file numbers index directly: 4 ways make 5 entries, used as 1
  // to 4.
  fFiles.resize(static_cast<std::size_t>(ways + 1));
  for (Entry& e : fFiles) {
    e.fBuffer = dqg_800::StorageBuffer(
        recordLength, dqg_800::StorageBuffer::BytesFor(recordLength, HasProvider() && !fInMemory));
  }
}

void RunFiles::InitInMemory(TempFileStorage* inputStorage, std::int32_t keyColumn,
                            std::int32_t recordLength, std::int32_t ways, std::int32_t ioSetting,
                            char* states, const std::string& tempDir,
                            VxTree_800::MemoryBudget* budget) {
  fInMemory = true;
  SetUp(keyColumn, recordLength, ways, ioSetting, states, tempDir);
  Entry& input = fFiles[1];
  input.fOwned = false;
  // Marked before the open below can throw, so that Cleanup, run by the destructor, does not
  // delete the caller's storage.
  input.fBorrowed = true;
  input.fpStorage = inputStorage;
  if (input.fpStorage == nullptr || !input.fpStorage->Open("", 0, ioSetting)) ThrowOpenError(1);
  // Records are read in place only from a storage whose pieces hold whole
  // records of this length.
  auto* memory = dynamic_cast<dqg_800::MemoryStorage*>(inputStorage);
  input.fpMemory = memory != nullptr && memory->GetGranule() == recordLength ? memory : nullptr;
  StartBuffer(input, dqg_800::StorageBuffer::kRead);
  input.fAtEnd = false;
  for (std::int32_t i = 2; i <= ways; ++i) {
    Entry& e = fFiles[static_cast<std::size_t>(i)];
    // Stored in the entry before it is opened, so that Cleanup frees it should Open fail.
    e.fpStorage = e.fpMemory =
        new dqg_800::MemoryStorage(fpEnvironment, budget, recordLength, nullptr, nullptr);
    e.fAtEnd = true;
    if (!e.fpStorage->Open("", 1, ioSetting)) ThrowOpenError(i);
    StartBuffer(e, dqg_800::StorageBuffer::kWrite);
  }
}

void RunFiles::Init(const std::string& inputName, std::int32_t keyColumn, std::int32_t recordLength,
                    std::int32_t ways, std::int32_t ioSetting, char* states,
                    const std::string& tempDir, std::int32_t hostIndex) {
  fInMemory = false;
  SetUp(keyColumn, recordLength, ways, ioSetting, states, tempDir);

  Entry& input = fFiles[1];
  input.fOwned = false;
  input.fName = inputName;
  if (hostIndex != -1) {
    input.fpStorage = fpEnvironment->DuplicateStorage(hostIndex);
  } else {
    input.fpStorage = dqg_800::NewStorage(fpEnvironment);
  }
  if (input.fpStorage == nullptr || !input.fpStorage->Open(inputName.c_str(), 0, ioSetting)) {
    ThrowOpenError(1);
  }
  input.fBuffer.Reset(dqg_800::StorageBuffer::kRead);
  input.fAtEnd = false;

  for (std::int32_t i = 2; i <= ways; ++i) {
    Entry& e = fFiles[static_cast<std::size_t>(i)];
    e.fpStorage = dqg_800::NewStorage(fpEnvironment);
    e.fName = VxTree_800::MakeUniqueName(tempDir.c_str(), nullptr, nullptr);
    e.fAtEnd = true;
    if (e.fpStorage == nullptr || !e.fpStorage->Open(e.fName.c_str(), 1, ioSetting)) {
      ThrowOpenError(i);
    }
    e.fBuffer.Reset(dqg_800::StorageBuffer::kWrite);
  }
}

// Turns a finished run into an input. The pending block is flushed before the storage is closed,
// and the results of both are kept so that the file is closed even when the flush failed. A
// failure is reported when the entry was an output; one that was being read has no new records to
// lose.
void RunFiles::OpenForRead(std::int32_t i) {
  Entry& e = fFiles[static_cast<std::size_t>(i)];
  // Closing an output writes its last records; a failure there loses them.
  const bool wasOutput = fpStates[i] == ExternalSort::kOutput;
  const bool flushed =
      e.fBuffer.Flush(e.fpStorage) && (e.fpMemory == nullptr || !e.fpMemory->HasFailed());
  const bool closed = e.fpStorage->Close();
  if ((!flushed || !closed) && wasOutput) ThrowWriteError();
  e.fBuffer.Reset(dqg_800::StorageBuffer::kNone);
  e.fpDirect = nullptr;
  if (!e.fpStorage->Open(e.fName.c_str(), 0, fIOSetting)) ThrowOpenError(i);
  StartBuffer(e, dqg_800::StorageBuffer::kRead);
  e.fAtEnd = false;
  fpStates[i] = ExternalSort::kInput;
}

void RunFiles::OpenForWrite(std::int32_t i) {
  Entry& e = fFiles[static_cast<std::size_t>(i)];
  // Whatever the file held is discarded, pending records included.
  e.fBuffer.Reset(dqg_800::StorageBuffer::kNone);
  e.fpDirect = nullptr;
  e.fWritten = 0;
  e.fpStorage->Close();
  // From here on the old content is gone, so even the caller's input file now counts as a run
  // file, which Cleanup may remove.
  e.fOwned = true;
  if (fInMemory) {
    // Opening for writing discards the content, in memory or on file.
  } else if (HasProvider()) {
    // With a provider the file is not removed by name; the storage is rewound and opened again for
    // writing.
    e.fpStorage->Seek(0);
  } else {
    std::remove(e.fName.c_str());
  }
  if (!e.fpStorage->Open(e.fName.c_str(), 1, fIOSetting)) ThrowOpenError(i);
  // The file is empty at this point, so position 0 is also its end, the one place a memory storage
  // lets a writer seek to.
  if (!e.fpStorage->Seek(0)) throw dqg_800::DqUtilsException("");
  StartBuffer(e, dqg_800::StorageBuffer::kWrite);
  e.fAtEnd = false;
  fpStates[i] = ExternalSort::kOutput;
}

std::int32_t RunFiles::ReadRecord(std::int32_t i, SortHeapEntry& entry) {
  // The entry's own buffer is sized on first use and then reused. Copying the record into it lets
  // the entry outlive the next read of file i, which may invalidate the pointer NextRecord
  // returned.
  if (entry.fRecord.IsEmpty()) entry.fRecord.Resize(fRecordLength);
  const char* record = NextRecord(i);
  if (record == nullptr) return -1;
  std::memcpy(entry.fRecord.Data(), record, static_cast<std::size_t>(fRecordLength));
  entry.fKey = KeyOf(record);
  return fRecordLength;
}

void RunFiles::WriteRecord(std::int32_t i, const SortHeapEntry& entry) {
  WriteRecord(i, entry.fRecord.Data());
}

std::int32_t RunFiles::Finish(std::int32_t i, const std::string& outputName) {
  Entry& e = fFiles[static_cast<std::size_t>(i)];
  const bool flushed =
      e.fBuffer.Flush(e.fpStorage) && (e.fpMemory == nullptr || !e.fpMemory->HasFailed());
  // Close stands first in the condition so that the storage is closed even when the flush failed.
  if (!e.fpStorage->Close() || !flushed) ThrowWriteError();
  e.fBuffer.Release();
  e.fpDirect = nullptr;
  if (fInMemory) {
    // In memory there is nothing to rename and no registry index; the caller fetches the result
    // with TakeStorage, which has to happen before Cleanup empties the entries.
    fResultIndex = i;
    return -1;
  }
  // Without a provider the file is renamed on disk; with one, the new name is passed on through
  // SetName alone. If the rename fails, fResultIndex is not yet set, so Cleanup still treats the
  // file as a leftover.
  if (!HasProvider()) {
    if (std::rename(e.fName.c_str(), outputName.c_str()) != 0) {
      throw dqg_800::DqUtilsException("FileRenameError : " + outputName);
    }
  }
  e.fpStorage->SetName(outputName.c_str());
  e.fName = outputName;
  fResultIndex = i;
  return e.fpStorage->GetIndex();
}

// Safe to repeat, as the destructor does after an explicit call: the entries are cleared at the
// end, so a second pass finds none.
void RunFiles::Cleanup() {
  for (std::size_t i = 1; i < fFiles.size(); ++i) {
    Entry& e = fFiles[i];
    // Records still pending belong to a sort that did not finish: dropped.
    e.fBuffer.Release();
    e.fpDirect = nullptr;
    if (e.fpStorage != nullptr) e.fpStorage->Close();
    if (fInMemory) {
      if (!e.fBorrowed) delete e.fpStorage;
      e.fpStorage = nullptr;
      continue;
    }
    // A file is removed by name when no provider manages it, the sort owns it and it is not the
    // result. An input that was never overwritten fails the fOwned test and stays on disk. The
    // result keeps its file, though its storage object is deleted below like the others.
    if (!HasProvider() && e.fOwned && static_cast<std::int32_t>(i) != fResultIndex &&
        !e.fName.empty()) {
      std::remove(e.fName.c_str());
    }
    delete e.fpStorage;
    e.fpStorage = nullptr;
  }
  fFiles.clear();
}

TempFileStorage* RunFiles::TakeStorage(std::int32_t i) {
  // Null for a sort on files, for an index out of range, and for any index once Cleanup has
  // emptied the entries.
  if (!fInMemory || i < 1 || i >= static_cast<std::int32_t>(fFiles.size())) return nullptr;
  Entry& e = fFiles[static_cast<std::size_t>(i)];
  TempFileStorage* storage = e.fpStorage;
  // Taken: Cleanup leaves it alone.
  e.fpStorage = nullptr;
  e.fpMemory = e.fpDirect = nullptr;
  e.fBorrowed = false;
  return storage;
}
