/*
 * Collects entries for several sorted views at once, one depot per template, and hands each depot
 * over once it is sorted. Depots, templates and reusable observations sit in parallel vectors
 * under the same index k. A depot goes through appending, sorting and taking in that order, and a
 * call that comes too late or too early throws CacheException. Taking a depot leaves a null
 * pointer in its slot, which the other methods read as taken.
 */
#include "storage/slice_depots.h"

#include "cartree/exceptions.h"
#include "storage/dq_file.h"

namespace dqg_800 {

SliceDepots::SliceDepots(const std::vector<const ViewTemplate*>& templates,
                         const VxTree_800::EnvironmentSettings& environment)
    : fTemplates(templates) {
  // The members release what was made if a later depot fails.
  for (const ViewTemplate* t : fTemplates) {
    if (t == nullptr || t->GetSortPosition() < 0 || t->GetIdPosition() < 0) {
      throw CacheException("A slice needs a sorted template with an id column");
    }
    std::unique_ptr<DqFile> depot(new DqFile(t, environment));
    // Set before any sort, so that entries with equal sort values are ordered by their id.
    depot->SetTieBreakById(true);
    depot->OpenWrite();
    fDepots.push_back(std::move(depot));
    fEntries.emplace_back(new Observation(t));
  }
}

// Defined here because the header merely declares DqFile, and deleting it through unique_ptr needs
// the complete type.
SliceDepots::~SliceDepots() = default;

// The gate both Append forms pass through: slot k must still hold its depot, unsorted and in
// writing state. An index past the end throws std::out_of_range from at().
DqFile& SliceDepots::Open(int k) {
  DqFile* depot = fDepots.at(static_cast<std::size_t>(k)).get();
  if (depot == nullptr) throw CacheException("Slice taken already");
  if (depot->IsSorted() || !depot->GetState().fWriting) {
    throw CacheException("Slice closed to new entries");
  }
  return *depot;
}

void SliceDepots::Append(int k, const double* entries, std::int64_t count) {
  DqFile& depot = Open(k);
  Observation& entry = *fEntries[static_cast<std::size_t>(k)];
  const std::size_t width =
      static_cast<std::size_t>(fTemplates[static_cast<std::size_t>(k)]->GetColumnCount());
  // The width is counted in doubles: with 4 columns, entry 2 starts at double 8 of the buffer.
  for (std::int64_t i = 0; i < count; ++i) {
    // Written in place from the caller's buffer, as a depot reads in place.
    entry.Borrow(reinterpret_cast<const char*>(entries + static_cast<std::size_t>(i) * width));
    const int written = depot.Append(entry);
    if (written != 0) {
      // Ends the borrowing before throwing, so that the reused observation does not keep pointing
      // into the caller's buffer.
      entry.Own();
      throw DqUtilsException("Write File error");
    }
  }
  entry.Own();
}

void SliceDepots::Append(int k, const Observation& entry) {
  if (entry.GetTemplate() == nullptr ||
      entry.GetRecordLength() != fTemplates[static_cast<std::size_t>(k)]->GetRecordLength()) {
    throw CacheException("Entry of another layout than its slice");
  }
  if (Open(k).Append(entry) != 0) throw DqUtilsException("Write File error");
}

std::int64_t SliceDepots::GetEntryCount(int k) const {
  const DqFile* depot = fDepots.at(static_cast<std::size_t>(k)).get();
  return depot == nullptr ? 0 : depot->GetRecordCount();
}

void SliceDepots::Sort(int k) {
  DqFile* depot = fDepots.at(static_cast<std::size_t>(k)).get();
  if (depot == nullptr) throw CacheException("Slice taken already");
  // Sorting again does nothing, so SortAll can follow single Sort calls. It does throw at a slice
  // already taken, leaving those behind it unsorted.
  if (depot->IsSorted()) return;
  // DqFile::Sort closes the depot first and throws when its last records do
  // not reach the file.
  depot->Sort();
}

void SliceDepots::SortAll() {
  for (int k = 0; k < GetCount(); ++k) Sort(k);
}

bool SliceDepots::IsSorted(int k) const {
  const DqFile* depot = fDepots.at(static_cast<std::size_t>(k)).get();
  return depot != nullptr && depot->IsSorted();
}

DqFile* SliceDepots::Take(int k) {
  std::unique_ptr<DqFile>& depot = fDepots.at(static_cast<std::size_t>(k));
  if (depot == nullptr) return nullptr;
  if (!depot->IsSorted()) throw CacheException("Slice handed over before it was sorted");
  // release() empties the slot but keeps it in the vector, so the other slices keep their indices
  // and a second Take returns null.
  return depot.release();
}

}  // namespace dqg_800
