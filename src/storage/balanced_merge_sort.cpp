#include "storage/balanced_merge_sort.h"

#include "storage/run_files.h"

BalancedMergeSort::BalancedMergeSort(std::int32_t ways, std::int32_t heapRecords,
                                     std::int32_t currentOutput, RunFiles* files)
    : ExternalSort(ways, heapRecords, files),
      fCurrentOutput(currentOutput),
      fRunCount(0),
      fMergePhaseCount(0) {}

BalancedMergeSort::~BalancedMergeSort() = default;

std::int32_t BalancedMergeSort::NextOutput() {
  // Steps first, so that consecutive calls visit the outputs in turn.
  std::int32_t i = fCurrentOutput;
  for (std::int32_t tries = 0; tries < fWays; ++tries) {
    i = (i % fWays) + 1;
    if (fpStates[i] == kOutput) {
      fCurrentOutput = i;
      return i;
    }
  }
  return fCurrentOutput;
}

void BalancedMergeSort::SiftUp(std::int32_t i) {
  // Equal keys stay below their parent.
  while (i > 0) {
    const std::int32_t parent = (i - 1) / 2;
    if (!SortKeyBelow(fHeap[i].fKey, fHeap[parent].fKey)) break;
    fHeap[i].Swap(fHeap[parent]);
    i = parent;
  }
}

void BalancedMergeSort::SiftDown(std::int32_t i, std::int32_t last) {
  // The smaller child wins, the left one on equal keys.
  for (;;) {
    const std::int32_t left = 2 * i + 1;
    if (left > last) break;
    std::int32_t child = left;
    if (left + 1 <= last && SortKeyBelow(fHeap[left + 1].fKey, fHeap[left].fKey)) child = left + 1;
    if (!SortKeyBelow(fHeap[child].fKey, fHeap[i].fKey)) break;
    fHeap[i].Swap(fHeap[child]);
    i = child;
  }
}

void BalancedMergeSort::GenerateRuns() {
  std::int32_t n = 0;
  while (n < fHeapCapacity && fpFiles->ReadRecord(1, fHeap[n]) >= 0) ++n;
  if (n == 0) return;

  // heap[0..a] is the current run's heap; heap[a+1..last] waits for the next.
  std::int32_t last = n - 1;
  while (last >= 0) {
    for (std::int32_t i = 1; i <= last; ++i) SiftUp(i);
    const std::int32_t out = NextOutput();
    ++fRunCount;
    fTrace[0].push_back(out);
    std::int32_t a = last;
    while (a >= 0) {
      fpFiles->WriteRecord(out, fHeap[0]);
      const double written = fHeap[0].fKey;
      fHeap[0].Swap(fHeap[a]);
      SiftDown(0, a - 1);
      if (!fpFiles->AtEnd(1)) fpFiles->ReadRecord(1, fHeap[a]);
      if (fpFiles->AtEnd(1)) {
        fHeap[a].Swap(fHeap[last]);
        --last;
        --a;
      } else if (SortKeyBelow(fHeap[a].fKey, written)) {
        --a;
      } else {
        SiftUp(a);
      }
    }
  }
}

bool BalancedMergeSort::MergeRun(std::int32_t out) {
  fTrace.back().push_back(out);
  bool started = false;
  double lastKey = 0.0;
  for (;;) {
    std::int32_t best = -1;
    for (std::int32_t i = 1; i <= fWays; ++i) {
      if (fpStates[i] != kInput || fpFiles->AtEnd(i)) continue;
      const double key = fHeads[i].fKey;
      if (started && SortKeyBelow(key, lastKey)) continue;
      if (best < 0 || SortKeyBelow(key, fHeads[best].fKey)) best = i;
    }
    if (best < 0) break;
    fpFiles->WriteRecord(out, fHeads[best]);
    lastKey = fHeads[best].fKey;
    started = true;
    fpFiles->ReadRecord(best, fHeads[best]);
  }
  for (std::int32_t i = 1; i <= fWays; ++i) {
    if (fpStates[i] == kInput && !fpFiles->AtEnd(i)) return false;
  }
  return true;
}

std::int32_t BalancedMergeSort::Sort() {
  fRunCount = 0;
  fMergePhaseCount = 0;
  fTrace.assign(1, std::vector<std::int32_t>());
  fpFiles->OpenForRead(1);
  for (std::int32_t i = 2; i <= fWays; ++i) {
    if (i > fWays / 2) {
      fpFiles->OpenForWrite(i);
    } else {
      fpStates[i] = kIdle;
    }
  }
  GenerateRuns();

  for (;;) {
    ++fMergePhaseCount;
    fTrace.emplace_back();
    for (std::int32_t i = 1; i <= fWays; ++i) {
      if (fpStates[i] == kOutput) {
        fpFiles->OpenForRead(i);
        fpFiles->ReadRecord(i, fHeads[i]);
      } else {
        fpFiles->OpenForWrite(i);
      }
    }
    // A phase that writes a single run has produced the sorted file.
    if (MergeRun(NextOutput())) break;
    while (!MergeRun(NextOutput())) {
    }
  }
  return fCurrentOutput;
}
