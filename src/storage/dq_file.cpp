#include "storage/dq_file.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "cartree/exceptions.h"
#include "cartree/temp_storage.h"
#include "foundation/environment_settings.h"
#include "foundation/unique_name.h"
#include "storage/observation.h"
#include "storage/sort_job.h"
#include "storage/storage_factory.h"
#include "storage/view_template.h"

namespace dqg_800 {

namespace {

// A depot is written once and then read from end to end, several times per
// node: blocks of half a megabyte take an eighth of the system calls of the
// default block and let the kernel read ahead further. Only open depots hold
// a block, and a tree keeps few open. A host's storage keeps its block of one
// record.
std::int32_t BlockBytes(std::int32_t recordLength,
                        const VxTree_800::EnvironmentSettings& environment) {
  const bool host = environment.GetStorageProvider() != nullptr;
  return host ? StorageBuffer::BytesFor(recordLength, true) : std::int32_t{1} << 19;
}

}  // namespace

DqFile::DqFile(const ViewTemplate* viewTemplate, const VxTree_800::EnvironmentSettings& environment)
    : fState{false, false, false, true},
      fSorted(0),
      fpTemplate(viewTemplate),
      fEnvironment(environment),
      fpStorage(nullptr),
      fWriteMode(1),
      fRecordLength(viewTemplate->GetRecordLength()),
      fRecordCount(0),
      fBuffer(fRecordLength, BlockBytes(fRecordLength, environment)),
      fpMemory(nullptr),
      fpDirect(nullptr) {
  VxTree_800::MemoryBudget* budget = VxTree_800::EnvironmentAccess::GetMemoryBudget(fEnvironment);
  if (budget != nullptr) {
    fpStorage = fpMemory = new MemoryStorage(&fEnvironment, budget, fRecordLength, "dqf", "tmp");
    return;
  }
  fpStorage = NewStorage(&fEnvironment);
  const std::string name =
      VxTree_800::MakeUniqueName(fEnvironment.GetTempDirectory(), "dqf", "tmp");
  if (fpStorage == nullptr || name.empty() ||
      !fpStorage->Open(name.c_str(), 1, fEnvironment.GetIOSetting())) {
    delete fpStorage;
    fpStorage = nullptr;
    throw CacheException("Error opening file");
  }
  fState.fClosed = false;
  fState.fWriting = true;
  Close();
}

DqFile::DqFile(const ViewTemplate* viewTemplate, const VxTree_800::EnvironmentSettings& environment,
               TempFileStorage* storage, std::int64_t recordCount)
    : fState{true, false, false, true},
      fSorted(0),
      fpTemplate(viewTemplate),
      fEnvironment(environment),
      fpStorage(storage),
      fWriteMode(1),
      fRecordLength(viewTemplate->GetRecordLength()),
      fRecordCount(recordCount),
      fBuffer(fRecordLength, BlockBytes(fRecordLength, environment)),
      fpMemory(dynamic_cast<MemoryStorage*>(storage)),
      fpDirect(nullptr) {}

DqFile::~DqFile() {
  if (fpStorage == nullptr) return;
  fBuffer.Flush(fpStorage);
  if (fpStorage->Close()) {
    fState.fWriting = fState.fReading = false;
    fState.fClosed = true;
  }
  // A host storage names what the host likes (or a placeholder); only our
  // own files are removed by name. A storage in memory removes its own.
  if (!HasProvider() && fpMemory == nullptr) {
    const char* name = fpStorage->GetName();
    if (name != nullptr && *name != '\0') std::remove(name);
  }
  delete fpStorage;
}

const char* DqFile::GetFileName() const {
  return fpStorage->GetName();
}

ObservationsDepot* DqFile::Clone() {
  DqFile* clone = new DqFile(fpTemplate, fEnvironment);
  clone->SetTieBreakById(fTieBreakById);
  return clone;
}

void DqFile::Open(int mode) {
  // A storage serves one open file at a time. Records still pending go out
  // first, as closing the file would have written them.
  fBuffer.Flush(fpStorage);
  fBuffer.Release();
  fpStorage->Close();
  fpDirect = nullptr;
  const std::string name = fpStorage->GetName();
  if (!fpStorage->Open(name.c_str(), mode, fEnvironment.GetIOSetting())) {
    fState.fWriting = fState.fReading = false;
    fState.fClosed = true;
    throw CacheException("Error opening file");
  }
  fState.fClosed = false;
  fState.fWriting = mode == 1;
  fState.fReading = mode == 0;
  fWriteMode = mode;
  if (mode == 1) fRecordCount = 0;
  if (IsInMemory()) {
    fpDirect = fpMemory;
    return;
  }
  fBuffer.Reset(mode == 1 ? StorageBuffer::kWrite : StorageBuffer::kRead);
}

void DqFile::GoOnInFile() {
  fpDirect = nullptr;
  fBuffer.Reset(StorageBuffer::kWrite);
}

void DqFile::CheckComplete() const {
  if (fBuffer.GetMode() == StorageBuffer::kRead && fBuffer.GetDelivered() < fRecordCount) {
    throw DqUtilsException("Error reading from file: the data end before the last record");
  }
}

int DqFile::OpenRead() {
  Open(0);
  return 0;
}

int DqFile::OpenWrite() {
  Open(1);
  return 0;
}

int DqFile::Close() {
  // A failed block write keeps the buffer failed, so that closing again
  // (as Sort does) still reports the lost records.
  const bool flushed = fBuffer.Flush(fpStorage) && (fpMemory == nullptr || !fpMemory->HasFailed());
  if (!fpStorage->Close() || !flushed) return -1;
  fBuffer.Release();
  fpDirect = nullptr;
  fState.fWriting = fState.fReading = false;
  fState.fClosed = true;
  return 0;
}

int DqFile::Peek(Observation& observation) {
  if (observation.GetRecordLength() != fRecordLength) return -1;
  const char* record = NextRecord();
  if (record == nullptr) return -1;
  std::memcpy(observation.GetData(), record, static_cast<std::size_t>(fRecordLength));
  return 0;
}

int DqFile::Write(const Observation& observation) {
  return Append(observation);
}

int DqFile::Sort() {
  const std::int32_t sortPosition = fpTemplate->GetSortPosition();
  if (sortPosition < 0) {
    fSorted = 1;
    return 0;
  }
  // The sort reads the file through a storage of its own; a close that fails
  // to flush the last records would leave it sorting a truncated file.
  if (!fState.fClosed && Close() != 0) throw DqUtilsException("Write File error");
  if (fpMemory != nullptr) {
    SortInMemory(sortPosition);
    return 0;
  }

  SortJob job;
  job.fInputName = fpStorage->GetName();
  job.fOutputName = job.fInputName + "out";
  job.fTempDir = fEnvironment.GetTempDirectory();
  job.fRecordLength = fRecordLength;
  job.fKeyColumn = sortPosition;
  job.fTieColumn = fTieBreakById ? fpTemplate->GetIdPosition() : -1;
  job.fWays = fEnvironment.GetMergeWidth();
  job.fMemory = fEnvironment.GetSortMemory();
  job.fIOSetting = fEnvironment.GetIOSetting();
  job.fpEnvironment = &fEnvironment;
  job.fHostIndex = fpStorage->GetIndex();
  // An incomplete request would sort nothing and leave no output behind.
  if (!job.IsComplete()) throw DqUtilsException("Incomplete sort request");
  const std::int32_t index = job.Run();
  const bool complete = job.GetOutputRecordCount() == fRecordCount;

  fpStorage->SetName(job.fOutputName.c_str());
  if (index != -1) {
    fpStorage->SetIndex(index);
    TempFileStorage* sorted = fEnvironment.DuplicateStorage(index);
    if (sorted == nullptr) throw DqUtilsException("FileOpenError : " + job.fOutputName);
    delete fpStorage;
    fpStorage = sorted;
  }
  // The sorted file replaced the input; short of records it is no view of
  // the data, and the depot's owner removes it.
  if (!complete) throw DqUtilsException("Error reading from file: the sort lost records");
  fSorted = 1;
  return 0;
}

// The same sort as on files, over the storage itself and run files in
// memory: the order of equal keys is the sort's own, so the records come out
// exactly as from files. Run files that the budget cannot hold spill.
void DqFile::SortInMemory(std::int32_t sortPosition) {
  SortJob job;
  job.fpInputStorage = fpStorage;
  job.fpBudget = VxTree_800::EnvironmentAccess::GetMemoryBudget(fEnvironment);
  job.fTempDir = fEnvironment.GetTempDirectory();
  job.fRecordLength = fRecordLength;
  job.fKeyColumn = sortPosition;
  job.fTieColumn = fTieBreakById ? fpTemplate->GetIdPosition() : -1;
  job.fWays = fEnvironment.GetMergeWidth();
  job.fMemory = fEnvironment.GetSortMemory();
  job.fIOSetting = fEnvironment.GetIOSetting();
  job.fpEnvironment = &fEnvironment;
  if (!job.IsComplete()) throw DqUtilsException("Incomplete sort request");
  job.Run();
  const bool complete = job.GetOutputRecordCount() == fRecordCount;
  TempFileStorage* sorted = job.TakeResult();
  if (sorted == nullptr) throw DqUtilsException("Error reading from file: the sort lost records");
  if (sorted != fpStorage) {
    delete fpStorage;
    fpStorage = sorted;
    fpMemory = dynamic_cast<MemoryStorage*>(sorted);
  }
  if (!complete) throw DqUtilsException("Error reading from file: the sort lost records");
  fSorted = 1;
}

}  // namespace dqg_800
