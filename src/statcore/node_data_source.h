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
//
// The root of a growth spread over several machines is the same source with
// its sorted views given (GiveSortedView): each is the worker's slice of the
// predictor's view, already sorted, and the loading writes only the other
// views (the worker's rows, with their global ids). The growth then reads
// the given views as it reads views sorted here.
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
  // Load with the record's global id instead of the next load number: every
  // view but the given ones gets its observation; all observations are
  // filled (a given view's is the entry its slice holds for the record).
  // Counts the record as loaded.
  const std::vector<Observation*>& Load(const VxTree_800::TRecord<double>& record, std::int32_t id);

  // Load in blocks, one view at a time, so that views can be written side by
  // side: writes count records, each of width values starting at records,
  // to view i as the records of load numbers firstLoad on, with their ids
  // (IdOf); nothing to a given view. Touches view i and its own observation
  // only; throws as Load does. Once every view has a block, AddLoaded(count)
  // counts it. Only when ViewsWriteApart().
  void LoadView(int i, const double* records, int width, int count, std::int32_t firstLoad);
  // Load in blocks with every view written by one caller, record by record
  // as Load writes them: one host record of width values to every view with
  // the given id; the observations written (filled for a given view, not
  // written), valid until the next load. Throws as Load does; AddLoaded
  // counts the block.
  const std::vector<Observation*>& LoadRecord(const double* record, int width, std::int32_t id);
  void AddLoaded(int count) { fLoadedCount += count; }

  // The ids a loading by load number gives (LoadView, and the record loader
  // for LoadRecord): a worker's rows carry their global ids, the record's
  // number among all workers' rows, which the worker's own load numbers are
  // not. Run r gives the load numbers runs[r].firstLoad, firstLoad + 1, ...
  // (up to the next run's first) the ids runs[r].firstId, firstId + 1, ...
  // (a run per partition, say). No runs (the default): the id is the load
  // number. Throws CacheException, keeping the runs as they were, unless the
  // first run starts at load number 0, the runs' load numbers ascend and
  // every id is at least 0.
  struct IdRun {
    std::int32_t firstLoad;
    std::int32_t firstId;
  };
  void SetIdRuns(const std::vector<IdRun>& runs);
  std::int32_t IdOf(std::int32_t load) const { return fIdRuns.empty() ? load : RunIdOf(load); }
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
  // OpenAll(true) and CloseAll over the views the loading writes: every view
  // but the given ones, which keep their records.
  int OpenForLoading();
  int CloseAfterLoading();

  // Makes view i, a sorted view of the root that holds no data, read
  // `depot` instead: a sorted DqFile of view i's template (the worker's
  // slice of the view), which the source owns from the call on, also when
  // it throws. The loading leaves a given view alone, and SortAll does not
  // sort it again. Throws CacheException, keeping the view as it was, when
  // the view is not a sorted one, the depot is of another template or not
  // sorted, or the source is not a root that is still to be loaded.
  // Children's views are clones of the given depot's kind, in its
  // environment: make the depot with this source's environment
  // (GetEnvironment), so that they live in its working directory.
  void GiveSortedView(int i, DqFile* depot);
  bool IsGiven(int i) const { return fGiven[static_cast<std::size_t>(i)]; }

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
  // sort throws once every other sort has finished. Given views are sorted
  // already: they count as done from the start.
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
  std::int32_t RunIdOf(std::int32_t load) const;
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
  // Per view: given (GiveSortedView), not loaded or sorted here.
  std::vector<bool> fGiven;
  // A root that made its views (a child clones its parent's).
  bool fIsRoot = false;
  std::vector<IdRun> fIdRuns;
};

}  // namespace dqg_800

#endif
