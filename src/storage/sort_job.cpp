/*
 * Checks a sort request, wires a merge sorter to the run files it works on, runs the sort and
 * hands over the result. Settings are filled in by the caller before the run. Counts and the
 * result holder are reset on entry, so they describe only the latest run.
 */
#include "storage/sort_job.h"

#include "cartree/environment.h"
#include "cartree/exceptions.h"
#include "cartree/temp_storage.h"
#include "storage/balanced_merge_sort.h"
#include "storage/run_files.h"

SortJob::SortJob()
    : fRecordLength(-1),
      fKeyColumn(-1),
      fWays(-1),
      fMemory(-1),
      fIOSetting(1),
      fpEnvironment(nullptr),
      fHostIndex(-1),
      fRunCount(0),
      fMergePhaseCount(0),
      fOutputRecords(0) {}

SortJob::~SortJob() = default;
SortJob::SortJob(SortJob&&) noexcept = default;
SortJob& SortJob::operator=(SortJob&&) noexcept = default;

// With an input storage or a host provider, empty file names still count as complete.
bool SortJob::IsComplete() const {
  if (fWays == -1 || fMemory == -1 || fRecordLength == -1 || fKeyColumn == -1) return false;
  const bool provider = fpEnvironment != nullptr && fpEnvironment->GetStorageProvider() != nullptr;
  if (fpInputStorage == nullptr && !provider && (fInputName.empty() || fOutputName.empty())) {
    return false;
  }
  return true;
}

std::int32_t SortJob::Run() {
  fRunCount = 0;
  fMergePhaseCount = 0;
  fOutputRecords = 0;
  // Deletes an earlier result nobody took, even if this request then proves incomplete.
  fpResult.reset();
  fResultIsInput = false;
  if (!IsComplete()) return -1;
  if (fWays < kMinimumWays) throw dqg_800::DqUtilsException("Merge width must be at least 3");
  // Columns count from 0 in 8-byte doubles: a 24-byte record allows keys 0 to 2, as (2 + 1) * 8 =
  // 24. Widening first keeps a huge column from overflowing.
  if (fRecordLength <= 0 || fKeyColumn < 0 ||
      (static_cast<std::int64_t>(fKeyColumn) + 1) * 8 > fRecordLength) {
    throw dqg_800::DqUtilsException("Sort key outside the record");
  }
  if (fTieColumn >= 0 && (static_cast<std::int64_t>(fTieColumn) + 1) * 8 > fRecordLength) {
    throw dqg_800::DqUtilsException("Sort tie column outside the record");
  }

  RunFiles files(fpEnvironment);
  // Memory is passed as whole records: 1000 bytes at 24 each give 41.
  BalancedMergeSort sorter(fWays, fMemory / fRecordLength, 1, &files);
  sorter.SetTieColumn(fTieColumn);
  try {
    if (fpInputStorage != nullptr) {
      files.InitInMemory(fpInputStorage, fKeyColumn, fRecordLength, fWays, fIOSetting,
                         sorter.GetStates(), fTempDir, fpBudget);
    } else {
      files.Init(fInputName, fKeyColumn, fRecordLength, fWays, fIOSetting, sorter.GetStates(),
                 fTempDir, fHostIndex);
    }
    const std::int32_t result = sorter.Sort();
    fRunCount = sorter.GetRunCount();
    fMergePhaseCount = sorter.GetMergePhaseCount();
    fOutputRecords = files.GetWritten(result);
    const std::int32_t index = files.Finish(result, fOutputName);
    if (fpInputStorage != nullptr) {
      TempFileStorage* storage = files.TakeStorage(result);
      // The caller's own storage is only flagged, never put in fpResult, which would delete it.
      fResultIsInput = storage == fpInputStorage;
      if (!fResultIsInput) fpResult.reset(storage);
    }
    files.Cleanup();
    return index;
  } catch (const dqg_800::DqUtilsException&) {
    files.Cleanup();
    throw;
  }
}
