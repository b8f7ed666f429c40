// One request to the external sort: which file to sort by which key double,
// where the result goes and with what resources. -1 in ways, memory,
// recordLength or keyColumn means "not set". tieColumn, when set, names the
// record id that orders records of equal keys (-1: the sort's own order).
#ifndef CARTREE_STORAGE_SORT_JOB_H
#define CARTREE_STORAGE_SORT_JOB_H

#include <cstdint>
#include <memory>
#include <string>

class TempFileStorage;
namespace VxTree_800 {
class EnvironmentSettings;
class MemoryBudget;
}  // namespace VxTree_800

class SortJob {
 public:
  // Below this the balanced merge cannot shrink the number of runs: with two
  // files each phase has one input and one output and copies runs unchanged.
  static constexpr std::int32_t kMinimumWays = 3;

  SortJob();
  // Deletes a result that was not taken.
  ~SortJob();
  SortJob(SortJob&&) noexcept;
  SortJob& operator=(SortJob&&) noexcept;

  // Sorts inputName into outputName; the input is consumed. Returns the
  // registry index of the host storage that holds the result, -1 for the
  // component's own storage or when the request is incomplete. A merge width
  // below kMinimumWays and every I/O failure throw DqUtilsException, after
  // the run files are removed.
  //
  // With an input storage (a storage in memory) the names are not used: the
  // sort reads that storage, which stays the caller's, and its run files are
  // storages in memory on the budget, each spilling to a file of its own
  // when the budget runs out. The result is then taken with TakeResult().
  std::int32_t Run();
  bool IsComplete() const;
  // The storage holding the sorted records after a Run with an input
  // storage, owned by the caller from then on: the input storage itself or a
  // new one. Null otherwise.
  TempFileStorage* TakeResult() {
    if (fResultIsInput) return fpInputStorage;
    return fpResult.release();
  }

  // Figures of the last run.
  std::int32_t GetRunCount() const { return fRunCount; }
  std::int32_t GetMergePhaseCount() const { return fMergePhaseCount; }
  // Records in the sorted output: the caller checks that none was lost.
  std::int64_t GetOutputRecordCount() const { return fOutputRecords; }

  std::string fInputName;
  std::string fOutputName;
  std::int32_t fRecordLength;
  std::int32_t fKeyColumn;
  std::int32_t fTieColumn = -1;
  std::int32_t fWays;
  std::int32_t fMemory;
  std::int32_t fIOSetting;
  std::string fTempDir;
  VxTree_800::EnvironmentSettings* fpEnvironment;
  std::int32_t fHostIndex;
  // Not owned; see Run.
  TempFileStorage* fpInputStorage = nullptr;
  VxTree_800::MemoryBudget* fpBudget = nullptr;

 private:
  std::unique_ptr<TempFileStorage> fpResult;
  bool fResultIsInput = false;
  std::int32_t fRunCount;
  std::int32_t fMergePhaseCount;
  std::int64_t fOutputRecords;
};

#endif
