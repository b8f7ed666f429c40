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

namespace {

// Whether heap entry a comes before b: by key, and with ties by the tie image.
template <bool kTies>
inline bool Below(const SortHeapSlot& a, const SortHeapSlot& b) {
  if constexpr (kTies) {
    return a.fKey < b.fKey || (a.fKey == b.fKey && a.fTie < b.fTie);
  } else {
    return a.fKey < b.fKey;
  }
}

template <bool kTies>
inline bool Below(std::uint64_t aKey, std::uint32_t aTie, std::uint64_t bKey, std::uint32_t bTie) {
  if constexpr (kTies) {
    return aKey < bKey || (aKey == bKey && aTie < bTie);
  } else {
    (void)aTie;
    (void)bTie;
    return aKey < bKey;
  }
}

}  // namespace

std::uint32_t BalancedMergeSort::TieOf(const char* record) const {
  double id;
  std::memcpy(&id, record + static_cast<std::size_t>(fTieColumn) * 8, sizeof id);
  return SortTieImage(id);
}

// Both sifts move a hole instead of swapping at every level: the entry is
// held aside and written once where it stops, which leaves the heap exactly
// as the swaps would.
template <bool kTies>
void BalancedMergeSort::SiftUp(std::int32_t i) {
  SortHeapSlot* heap = fHeap;
  const SortHeapSlot moving = heap[i];
  // Equal keys stay below their parent.
  while (i > 0) {
    const std::int32_t parent = (i - 1) / 2;
    if (!Below<kTies>(moving, heap[parent])) break;
    heap[i] = heap[parent];
    i = parent;
  }
  heap[i] = moving;
}

template <bool kTies>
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
    if (left + 1 <= last && Below<kTies>(heap[left + 1], heap[left])) child = left + 1;
    if (!Below<kTies>(heap[child], moving)) break;
    heap[i] = heap[child];
    i = child;
  }
  heap[i] = moving;
}

template <bool kTies>
bool BalancedMergeSort::ReadInto(std::int32_t k) {
  const char* record = fpFiles->NextRecord(1);
  if (record == nullptr) return false;
  SortHeapSlot& entry = fHeap[k];
  std::memcpy(Record(entry.fSlot, fRecordLength), record, static_cast<std::size_t>(fRecordLength));
  entry.fKey = SortKeyImage(fpFiles->KeyOf(record));
  // Without ties the tie image stays the 0 the slot was given.
  if constexpr (kTies) entry.fTie = TieOf(record);
  return true;
}

template <bool kTies>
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
    heap[n].fTie = 0;
    if (!ReadInto<kTies>(n)) break;
    ++n;
  }
  if (n == 0) return;

  // heap[0..a] is the current run's heap; heap[a+1..last] waits for the next.
  std::int32_t last = n - 1;
  while (last >= 0) {
    for (std::int32_t i = 1; i <= last; ++i) SiftUp<kTies>(i);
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
      const std::uint32_t writtenTie = heap[0].fTie;
      std::swap(heap[0], heap[a]);
      SiftDown<kTies>(0, a - 1);
      // The record just written gives its slot to the next one read.
      if (!fpFiles->AtEnd(1)) ReadInto<kTies>(a);
      if (fpFiles->AtEnd(1)) {
        std::swap(heap[a], heap[last]);
        --last;
        --a;
      } else if (Below<kTies>(heap[a].fKey, heap[a].fTie, written, writtenTie)) {
        --a;
      } else {
        SiftUp<kTies>(a);
      }
    }
  }
  fHeap = nullptr;
  fpHeapStore.reset();
  fpRecords.reset();
}

template <bool kTies>
bool BalancedMergeSort::MergeRun(std::int32_t out) {
  fTrace.back().push_back(out);
  // No image is below 0, so the first record of the run is never held back.
  std::uint64_t lastKey = 0;
  std::uint32_t lastTie = 0;
  for (;;) {
    std::int32_t best = -1;
    std::uint64_t bestKey = 0;
    std::uint32_t bestTie = 0;
    for (std::int32_t i = 1; i <= fWays; ++i) {
      if (fpStates[i] != kInput || fpFiles->AtEnd(i)) continue;
      const std::uint64_t key = fHeads[i].first;
      const std::uint32_t tie = kTies ? fHeadTies[static_cast<std::size_t>(i)] : 0;
      if (Below<kTies>(key, tie, lastKey, lastTie)) continue;
      if (best < 0 || Below<kTies>(key, tie, bestKey, bestTie)) {
        best = i;
        bestKey = key;
        bestTie = tie;
      }
    }
    if (best < 0) break;
    fpFiles->WriteRecord(out, fHeads[best].second);
    lastKey = bestKey;
    lastTie = bestTie;
    ReadHead<kTies>(best);
  }
  for (std::int32_t i = 1; i <= fWays; ++i) {
    if (fpStates[i] == kInput && !fpFiles->AtEnd(i)) return false;
  }
  return true;
}

template <bool kTies>
void BalancedMergeSort::ReadHead(std::int32_t i) {
  const char* record = fpFiles->NextRecord(i);
  fHeads[i].second = record;
  if (record != nullptr) {
    fHeads[i].first = SortKeyImage(fpFiles->KeyOf(record));
    if constexpr (kTies) fHeadTies[static_cast<std::size_t>(i)] = TieOf(record);
  }
}

std::int32_t BalancedMergeSort::Sort() {
  if (fTieColumn >= 0) return SortIn<true>();
  return SortIn<false>();
}

template <bool kTies>
std::int32_t BalancedMergeSort::SortIn() {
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
  GenerateRuns<kTies>();

  for (;;) {
    ++fMergePhaseCount;
    fTrace.emplace_back();
    for (std::int32_t i = 1; i <= fWays; ++i) {
      if (fpStates[i] == kOutput) {
        fpFiles->OpenForRead(i);
        ReadHead<kTies>(i);
      } else {
        fpFiles->OpenForWrite(i);
      }
    }
    // A phase that writes a single run has produced the sorted file.
    if (MergeRun<kTies>(NextOutput())) break;
    while (!MergeRun<kTies>(NextOutput())) {
    }
  }
  return fCurrentOutput;
}
