// Replacement selection followed by balanced multiway merge phases. Run
// generation reads file 1 and writes ascending runs in turn to the upper half
// of the run files; each merge phase merges one run from every input file
// into the next output file until the inputs are exhausted, then the roles of
// inputs and outputs swap. The sort ends with a phase that writes one run.
#ifndef CARTREE_STORAGE_BALANCED_MERGE_SORT_H
#define CARTREE_STORAGE_BALANCED_MERGE_SORT_H

#include <cstdint>
#include <vector>

#include "storage/external_sort.h"

class BalancedMergeSort : public ExternalSort {
 public:
  BalancedMergeSort(std::int32_t ways, std::int32_t heapRecords, std::int32_t currentOutput,
                    RunFiles* files);
  ~BalancedMergeSort() override;
  std::int32_t Sort() override;
  std::int32_t NextOutput() override;

  // Breaks ties of the key by the double in column `column` of each record,
  // a record id (SortTieImage), or, with -1 (the default), not at all. Set
  // before Sort.
  void SetTieColumn(std::int32_t column) { fTieColumn = column; }
  std::int32_t GetTieColumn() const { return fTieColumn; }

  // Figures of the last Sort(), for benchmarks and tests.
  std::int32_t GetRunCount() const { return fRunCount; }
  std::int32_t GetMergePhaseCount() const { return fMergePhaseCount; }
  // The file each run went to: entry 0 for run generation, entry p for merge
  // phase p.
  const std::vector<std::vector<std::int32_t>>& GetOutputTrace() const { return fTrace; }

 private:
  // kTies: whether the order is (key, tie) rather than the key alone.
  template <bool kTies>
  std::int32_t SortIn();
  template <bool kTies>
  void GenerateRuns();
  // Merges one run into file out; true when every input is exhausted.
  template <bool kTies>
  bool MergeRun(std::int32_t out);
  template <bool kTies>
  void SiftUp(std::int32_t i);
  template <bool kTies>
  void SiftDown(std::int32_t i, std::int32_t last);
  // Reads the input's next record into the slot of heap entry k; false at
  // the input's end.
  template <bool kTies>
  bool ReadInto(std::int32_t k);
  // Reads file i's next record into its head.
  template <bool kTies>
  void ReadHead(std::int32_t i);
  // The tie image of a record.
  std::uint32_t TieOf(const char* record) const;

  std::int32_t fCurrentOutput;
  std::int32_t fRecordLength;
  std::int32_t fRunCount;
  std::int32_t fMergePhaseCount;
  std::int32_t fTieColumn = -1;
  std::vector<std::vector<std::int32_t>> fTrace;
};

#endif
