/*
 * Sets up the tables a sort keeps per run file, all idle at first, leaving the heap unallocated
 * and the run files undeleted.
 */
#include "storage/external_sort.h"

#include <algorithm>

// Files count from 1, so 4 ways take 5 entries; zero or negative ways still get one.
ExternalSort::ExternalSort(std::int32_t ways, std::int32_t heapRecords, RunFiles* files)
    : fWays(ways),
      fHeapCapacity(std::max<std::int32_t>(10, heapRecords)),
      fHeads(static_cast<std::size_t>(ways > 0 ? ways + 1 : 1), {0, nullptr}),
      fHeadTies(static_cast<std::size_t>(ways > 0 ? ways + 1 : 1), 0),
      fpFiles(files),
      fpStates(new char[static_cast<std::size_t>(ways > 0 ? ways + 1 : 1)]) {
  std::fill(fpStates, fpStates + (ways > 0 ? ways + 1 : 1), kIdle);
}

ExternalSort::~ExternalSort() {
  delete[] fpStates;
}
