// The data a node holds: one view per view template, each an observation
// depot plus its template. The root's source is made by the data cache and
// filled from the host's records (Load); it then sorts its sorted views
// (SortAll). A child's source starts as empty clones of its parent's views
// (MakeChild) and is filled while the parent's observations are routed into
// the children, in the parent's order, so that sorted views stay sorted. A
// node that becomes a leaf again rebuilds its source from its leaves' sources
// (MergeFrom).
//
// All files live in one working directory per tree, made by the root's
// source inside the environment's temporary directory and removed when that
// source goes away. When there are more templates than the view file limit
// allows, the root's sorted views are first staged in one shared file and get
// files of their own when they are sorted.
#ifndef CARTREE_STATCORE_NODE_DATA_SOURCE_H
#define CARTREE_STATCORE_NODE_DATA_SOURCE_H

#include <cstdint>
#include <string>
#include <vector>

#include "cartree/environment.h"
#include "cartree/records.h"
#include "statcore/node_data_view.h"
#include "storage/observation.h"
#include "storage/view_template.h"

namespace tree_800 {
class ProgressListener;
}

namespace VxTree_800 {
class WorkerPool;
}

namespace statcom_800 {
class TreeProgressReport;
class StopState;
}  // namespace statcom_800

namespace dqg_800 {

class DqBigFile;

class NodeDataSource {
 public:
  // The root's source. templates: not owned, must outlive the source;
  // predictorCount: n, the variables of the core settings, which fixes the
  // host-record columns of the weights. Throws CacheException or
  // DqUtilsException when its directory or files cannot be made, leaving
  // nothing behind.
  NodeDataSource(const std::vector<ViewTemplate*>& templates, int predictorCount,
                 bool hasFrequencyWeight, bool hasCaseWeight,
                 const VxTree_800::EnvironmentSettings& environment);
  NodeDataSource(const NodeDataSource&) = delete;
  NodeDataSource& operator=(const NodeDataSource&) = delete;
  // Deletes the views with their files, the staging file and, when this
  // source made it, the working directory.
  ~NodeDataSource();

  // A new source whose views are empty clones of these views; owned by the
  // caller.
  NodeDataSource* MakeChild() const;

  // Writes one host record to every view as one observation, all with the
  // next id, and returns the observations (valid until the next Load). Throws
  // VxStatus 10031 when a view does not take its record or the record is too
  // short for the declared columns. Root only.
  const std::vector<Observation*>& Load(const VxTree_800::TRecord<double>& record);

  // Load in blocks, one view at a time, so that views can be written side by
  // side: writes count records, each of width values starting at records,
  // to view i with the ids from firstId on. Touches view i and its own
  // observation only; throws as Load does. Once every view has a block,
  // AddLoaded(count) counts it. Only when ViewsWriteApart().
  void LoadView(int i, const double* records, int width, int count, std::int32_t firstId);
  // Load in blocks with every view written by one caller, record by record
  // as Load writes them: one host record of width values to every view with
  // the given id; the observations written, valid until the next load. Throws
  // as Load does; AddLoaded counts the block.
  const std::vector<Observation*>& LoadRecord(const double* record, int width, std::int32_t id);
  void AddLoaded(int count) { fLoadedCount += count; }
  // True when each view may be written from a thread of its own: each has a
  // file of its own (no staging file shared) and the files are the
  // library's (host storages are not assumed to be thread-safe).
  bool ViewsWriteApart() const {
    return fpBigFile == nullptr && fEnvironment.GetStorageProvider() == nullptr;
  }
  // Fills o, an observation of view i's template, from a host record, as
  // Load does.
  void FillObservation(int i, const double* record, std::int32_t id, Observation& o) const;
  // The shortest host record Load accepts.
  std::int32_t GetRequiredRecordSize() const { return fRequiredRecordSize; }

  // OpenWrite() of view i when write, else OpenRead().
  int Open(int i, bool write);
  int OpenAll(bool write);
  int Close(int i);
  int CloseAll();

  // Sorts every sorted view, through workers (the inline pool when null):
  // with one thread in template order, with more concurrently, each view with
  // its own sort memory, giving the same files. The staged views move to
  // files of their own first. The poller and the observer are called on
  // this thread only, as often for any thread count: the poller once before
  // the first sort and once as each view but the last is done (with one
  // thread: once before each view), the observer as each view is done, with
  // a root progress of (unsorted views + views done) / view count. A pending
  // stop is acknowledged (kAcknowledged) and no further view starts; the
  // tasks also see a stop requested from another thread. Returns 0 when
  // every sorted view was sorted, 1 when a stop ended the loop. A failing
  // sort throws once every other sort has finished.
  int SortAll(tree_800::ProgressListener* observer, statcom_800::TreeProgressReport* report,
              statcom_800::StopState* stop, VxTree_800::WorkerPool* workers = nullptr);

  // Refills this (empty) source from the sources of a node's leaves, in tree
  // order: unsorted views are concatenated in source order, sorted views
  // merged by key with the earliest source first among equal keys. Returns 0
  // on success, 1 (nothing done) when this source already holds data, a
  // source is null, repeated or this one, or has another number of views.
  int MergeFrom(const std::vector<NodeDataSource*>& sources);

  const std::vector<NodeDataView*>& GetViews() const { return fViews; }
  int GetViewCount() const { return static_cast<int>(fViews.size()); }
  NodeDataView* GetView(int i) const { return fViews[i]; }
  const std::vector<const ViewTemplate*>& GetTemplates() const { return fTemplates; }
  std::int32_t GetLoadedCount() const { return fLoadedCount; }
  // The source's own copy; its temporary directory is the working directory.
  const VxTree_800::EnvironmentSettings& GetEnvironment() const { return fEnvironment; }
  // True while the root's sorted views are still staged in the shared file.
  bool HasStagingFile() const { return fpBigFile != nullptr; }

 private:
  // A child: clones of the parent's views.
  explicit NodeDataSource(const NodeDataSource& parent, int /*child*/);

  void Release();
  bool HoldsData();
  // Gives a staged view a file of its own, ready to sort.
  void Unstage(int i);

  std::vector<NodeDataView*> fViews;
  std::vector<const ViewTemplate*> fTemplates;
  std::vector<Observation*> fObservations;
  std::int32_t fLoadedCount;
  std::int32_t fFrequencyWeightColumn;
  std::int32_t fCaseWeightColumn;
  VxTree_800::EnvironmentSettings fEnvironment;
  DqBigFile* fpBigFile;
  std::vector<std::int32_t> fViewSlot;
  // The working directory this source made and removes, empty for none.
  std::string fWorkingDirectory;
  // The shortest host record Load accepts.
  std::int32_t fRequiredRecordSize;
};

}  // namespace dqg_800

#endif
