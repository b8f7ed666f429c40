#include "storage/balanced_merge_sort.h"

#include <cstdint>
#include <cstring>
#include <utility>

#include "storage/run_files.h"

BalancedMergeSort::BalancedMergeSort(std::int32_t ways, std::int32_t heapRecords,
                                     std::int32_t currentOutput, RunFiles* files)
    : ExternalSort(ways, heapRecords, files),
      fCurrentOutput(currentOutput),
      fRecordLength(0),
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

// Both sifts move a hole instead of swapping at every level: the entry is
// held aside and written once where it stops, which leaves the heap exactly
// as the swaps would.
void BalancedMergeSort::SiftUp(std::int32_t i) {
  SortHeapSlot* heap = fHeap;
  const SortHeapSlot moving = heap[i];
  // Equal keys stay below their parent.
  while (i > 0) {
    const std::int32_t parent = (i - 1) / 2;
    if (!(moving.fKey < heap[parent].fKey)) break;
    heap[i] = heap[parent];
    i = parent;
  }
  heap[i] = moving;
}

void BalancedMergeSort::SiftDown(std::int32_t i, std::int32_t last) {
  SortHeapSlot* heap = fHeap;
  const SortHeapSlot moving = heap[i];
  // The smaller child wins, the left one on equal keys. The grandchildren's
  // line is requested a level ahead: the lower levels are out of cache.
  for (;;) {
    const std::int32_t left = 2 * i + 1;
    if (left > last) break;
    if (2 * left + 1 <= last) __builtin_prefetch(heap + 2 * left + 1);
    std::int32_t child = left;
    if (left + 1 <= last && heap[left + 1].fKey < heap[left].fKey) child = left + 1;
    if (!(heap[child].fKey < moving.fKey)) break;
    heap[i] = heap[child];
    i = child;
  }
  heap[i] = moving;
}

bool BalancedMergeSort::ReadInto(std::int32_t k) {
  const char* record = fpFiles->NextRecord(1);
  if (record == nullptr) return false;
  SortHeapSlot& entry = fHeap[k];
  std::memcpy(Record(entry.fSlot, fRecordLength), record, static_cast<std::size_t>(fRecordLength));
  entry.fKey = SortKeyImage(fpFiles->KeyOf(record));
  return true;
}

void BalancedMergeSort::GenerateRuns() {
  fRecordLength = fpFiles->GetRecordLength();
  constexpr std::size_t kLine = 64;
  fpHeapStore.reset(new SortHeapSlot[static_cast<std::size_t>(fHeapCapacity) + 4]);
  fHeap = fpHeapStore.get();
  // At most 4 steps; an allocation off the 16-byte grid stays as it is.
  for (int step = 0; step < 4; ++step) {
    if (reinterpret_cast<std::uintptr_t>(fpHeapStore.get() + step) % kLine ==
        sizeof(SortHeapSlot)) {
      fHeap = fpHeapStore.get() + step;
    }
  }
  fpRecords.reset(
      new char[static_cast<std::size_t>(fHeapCapacity) * static_cast<std::size_t>(fRecordLength)]);
  SortHeapSlot* heap = fHeap;

  std::int32_t n = 0;
  while (n < fHeapCapacity) {
    heap[n].fSlot = n;
    if (!ReadInto(n)) break;
    ++n;
  }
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
      // The next record written is most likely one of the root's children,
      // and their slots lie anywhere in the record area: start loading
      // both while this one is written and the heap sifted.
      for (std::int32_t c = 1; c <= 2 && c <= a; ++c) {
        const char* next = Record(heap[c].fSlot, fRecordLength);
        __builtin_prefetch(next);
        __builtin_prefetch(next + fRecordLength - 1);
      }
      fpFiles->WriteRecord(out, Record(heap[0].fSlot, fRecordLength));
      const std::uint64_t written = heap[0].fKey;
      std::swap(heap[0], heap[a]);
      SiftDown(0, a - 1);
      // The record just written gives its slot to the next one read.
      if (!fpFiles->AtEnd(1)) ReadInto(a);
      if (fpFiles->AtEnd(1)) {
        std::swap(heap[a], heap[last]);
        --last;
        --a;
      } else if (heap[a].fKey < written) {
        --a;
      } else {
        SiftUp(a);
      }
    }
  }
  fHeap = nullptr;
  fpHeapStore.reset();
  fpRecords.reset();
}

bool BalancedMergeSort::MergeRun(std::int32_t out) {
  fTrace.back().push_back(out);
  // No image is below 0, so the first record of the run is never held back.
  std::uint64_t lastKey = 0;
  for (;;) {
    std::int32_t best = -1;
    std::uint64_t bestKey = 0;
    for (std::int32_t i = 1; i <= fWays; ++i) {
      if (fpStates[i] != kInput || fpFiles->AtEnd(i)) continue;
      const std::uint64_t key = fHeads[i].first;
      if (key < lastKey) continue;
      if (best < 0 || key < bestKey) {
        best = i;
        bestKey = key;
      }
    }
    if (best < 0) break;
    fpFiles->WriteRecord(out, fHeads[best].second);
    lastKey = bestKey;
    ReadHead(best);
  }
  for (std::int32_t i = 1; i <= fWays; ++i) {
    if (fpStates[i] == kInput && !fpFiles->AtEnd(i)) return false;
  }
  return true;
}

void BalancedMergeSort::ReadHead(std::int32_t i) {
  const char* record = fpFiles->NextRecord(i);
  fHeads[i].second = record;
  if (record != nullptr) fHeads[i].first = SortKeyImage(fpFiles->KeyOf(record));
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
        ReadHead(i);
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
