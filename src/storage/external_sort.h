// The abstract external sorter: a heap of records for run generation, one
// head record per run file for merging, and the run files' states
// ("i" input, "o" output, "-" idle; index 0 unused). Records are ordered by
// one double key; NaN keys are placed after every number so that the order is
// total and every merge phase makes progress.
#ifndef CARTREE_STORAGE_EXTERNAL_SORT_H
#define CARTREE_STORAGE_EXTERNAL_SORT_H

#include <cmath>
#include <cstdint>
#include <vector>

#include "storage/char_array.h"

class RunFiles;

// One record with its key, as held in the heap or as a file's head.
struct SortHeapEntry {
  double fKey = 0.0;
  CharArray fRecord;

  void Swap(SortHeapEntry& other) noexcept {
    std::swap(fKey, other.fKey);
    fRecord.Swap(other.fRecord);
  }
};

// Strict order on keys: ascending numbers (the system-missing value, being
// the most negative double, comes first), then NaN.
inline bool SortKeyBelow(double a, double b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

class ExternalSort {
 public:
  static constexpr char kInput = 'i';
  static constexpr char kOutput = 'o';
  static constexpr char kIdle = '-';

  // heapRecords: records the run heap may hold (memory / record length);
  // the heap holds at least 10.
  ExternalSort(std::int32_t ways, std::int32_t heapRecords, RunFiles* files);
  virtual ~ExternalSort();
  // Sorts the input into one run; returns the index of the file holding it.
  virtual std::int32_t Sort() = 0;
  // Index of the next file that is open for output.
  virtual std::int32_t NextOutput() = 0;

  char* GetStates() { return fpStates; }
  std::int32_t GetWays() const { return fWays; }
  std::int32_t GetHeapCapacity() const { return fHeapCapacity; }

  ExternalSort(const ExternalSort&) = delete;
  ExternalSort& operator=(const ExternalSort&) = delete;

 protected:
  std::int32_t fWays;
  std::int32_t fHeapCapacity;
  std::vector<SortHeapEntry> fHeap;
  std::vector<SortHeapEntry> fHeads;
  RunFiles* fpFiles;
  char* fpStates;
};

#endif
