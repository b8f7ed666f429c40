// The abstract external sorter: a heap of records for run generation, one
// head record per run file for merging, and the run files' states
// ("i" input, "o" output, "-" idle; index 0 unused). Records are ordered by
// one double key; NaN keys are placed after every number so that the order is
// total and every merge phase makes progress. A sort may also be told a tie
// column (a record id): records of equal keys then come in ascending id, so
// that the output does not depend on the sort memory or the merge width.
// Without one the order of equal keys is the sort's own.
#ifndef CARTREE_STORAGE_EXTERNAL_SORT_H
#define CARTREE_STORAGE_EXTERNAL_SORT_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "storage/char_array.h"

class RunFiles;

// One record with its key: the record buffer the run files read into and
// write from one record at a time.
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

// An unsigned image of a key that orders as SortKeyBelow does: a is below b
// exactly when SortKeyImage(a) < SortKeyImage(b). The sort compares images,
// one integer comparison instead of two NaN tests and a double comparison.
// -0 and +0 are equal keys, so they share one image; every NaN gets the
// largest image.
inline std::uint64_t SortKeyImage(double key) {
  if (std::isnan(key)) return ~std::uint64_t{0};
  if (key == 0.0) key = 0.0;
  std::uint64_t bits;
  std::memcpy(&bits, &key, sizeof bits);
  const std::uint64_t sign = std::uint64_t{1} << 63;
  return (bits & sign) != 0 ? ~bits : bits | sign;
}

// The tie image of a record id (a whole number from 0 below 2^32, stored as
// a double): the id itself. Anything else is clamped, so that the image is
// always defined; ids the library writes never are.
inline std::uint32_t SortTieImage(double id) {
  if (!(id >= 0.0)) return 0;
  if (id >= 4294967295.0) return ~std::uint32_t{0};
  return static_cast<std::uint32_t>(id);
}

// A heap entry as the sort keeps it: the key's image, the slot of the record
// in the sorter's record area and, when the sort breaks ties, the tie image
// (else 0). Sifting moves these 16 bytes; the records themselves stay where
// they were read.
struct SortHeapSlot {
  std::uint64_t fKey;
  std::int32_t fSlot;
  std::uint32_t fTie;
};
static_assert(sizeof(SortHeapSlot) == 16, "the tie image fills the slot's padding");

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
  // The record of heap slot k, recordLength bytes.
  char* Record(std::int32_t k, std::int32_t recordLength) {
    return fpRecords.get() + static_cast<std::size_t>(k) * static_cast<std::size_t>(recordLength);
  }

  std::int32_t fWays;
  std::int32_t fHeapCapacity;
  // heapCapacity entries; their records are heapCapacity slots of one area,
  // allocated when the sort starts and left uninitialised, so that a small
  // input does not touch the memory of a large heap.
  SortHeapSlot* fHeap = nullptr;
  // What fHeap lies in: fHeap starts 16 bytes past a cache line, so that a
  // node's two children share one line and its four grandchildren another.
  std::unique_ptr<SortHeapSlot[]> fpHeapStore;
  std::unique_ptr<char[]> fpRecords;
  // The current record of each input file (index 0 unused): its key's image
  // and where the file's buffer holds it; and, when the sort breaks ties,
  // its tie image.
  std::vector<std::pair<std::uint64_t, const char*>> fHeads;
  std::vector<std::uint32_t> fHeadTies;
  RunFiles* fpFiles;
  char* fpStates;
};

#endif
