// The slices one worker holds of the sorted views of a growth spread over
// several machines: one depot per sorted template, each a DqFile of that
// template in the environment's temporary directory (or in memory on its
// budget, as any depot). Entries (whole records of the template: id, target,
// value, weights) are appended as they arrive, from this worker's rows and
// from the others', in any order; Sort then orders each depot by (value,
// id) with the external sort told the id as its tie column, so that the
// slices of all workers, taken in slice order, are the one view sorted by
// (value, id), whatever the sort memory and merge width of each.
//
// The depots are ready to be handed to the root's data source
// (NodeDataSource::GiveSortedView), which then owns them. Depots not taken
// are deleted with their files when the object goes, whatever happened
// before: a failed write, a failed sort or a stop.
//
// Depot k may be appended to by one thread at a time; different depots
// from different threads at once.
#ifndef CARTREE_STORAGE_SLICE_DEPOTS_H
#define CARTREE_STORAGE_SLICE_DEPOTS_H

#include <cstdint>
#include <memory>
#include <vector>

#include "cartree/environment.h"
#include "storage/observation.h"
#include "storage/view_template.h"

namespace dqg_800 {

class DqFile;

class SliceDepots {
 public:
  // One empty depot open for writing per template. templates: sorted
  // templates with an id column (not owned; they must outlive the depots,
  // also once taken). Throws CacheException when a template is not sorted
  // or has no id, or a depot cannot be made, leaving nothing behind.
  SliceDepots(const std::vector<const ViewTemplate*>& templates,
              const VxTree_800::EnvironmentSettings& environment);
  ~SliceDepots();
  SliceDepots(const SliceDepots&) = delete;
  SliceDepots& operator=(const SliceDepots&) = delete;

  int GetCount() const { return static_cast<int>(fDepots.size()); }
  const ViewTemplate* GetTemplate(int k) const { return fTemplates[static_cast<std::size_t>(k)]; }

  // Appends count entries of depot k's template laid out one after the
  // other (GetRecordLength() bytes each, the columns as doubles), as they
  // arrived. Throws DqUtilsException "Write File error" when the depot
  // does not take them (a full disk: records written before may be lost
  // with it), CacheException when depot k was sorted or taken.
  void Append(int k, const double* entries, std::int64_t count);
  // One entry, an observation of depot k's template.
  void Append(int k, const Observation& entry);
  // Entries appended to depot k so far.
  std::int64_t GetEntryCount(int k) const;

  // Closes depot k and sorts it by (value, id). Throws DqUtilsException
  // when the last records cannot be written or the sort fails; the depot is
  // then of no use, and goes with this object.
  void Sort(int k);
  void SortAll();
  bool IsSorted(int k) const;

  // Hands depot k over, sorted; the caller owns it from then on. Null when
  // it was taken already; CacheException when it is not sorted.
  DqFile* Take(int k);

 private:
  DqFile& Open(int k);

  std::vector<const ViewTemplate*> fTemplates;
  std::vector<std::unique_ptr<DqFile>> fDepots;
  // The observation each depot's raw entries are written through.
  std::vector<std::unique_ptr<Observation>> fEntries;
};

}  // namespace dqg_800

#endif
