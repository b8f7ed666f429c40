#include "statcore/node_data_source.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <utility>

#include "cartree/exceptions.h"
#include "cartree/progress.h"
#include "cartree/status.h"
#include "foundation/progress_report.h"
#include "foundation/view_file_limit.h"
#include "foundation/worker_pool.h"
#include "foundation/working_directory.h"
#include "statcore/node_data_view_iterator.h"
#include "statcore/stop_state.h"
#include "storage/dq_big_file.h"
#include "storage/dq_file.h"
#include "storage/dq_virtual_view.h"

namespace dqg_800 {

namespace {

// Opens an iterator on a view and closes the view again when it goes away.
class ViewReader {
 public:
  explicit ViewReader(NodeDataView* view) : fpView(view), fpIterator(view->NewIterator()) {}
  ViewReader(const ViewReader&) = delete;
  ViewReader& operator=(const ViewReader&) = delete;
  // The iterator goes before the view is closed, since it came from that view and reads through
  // it.
  ~ViewReader() {
    delete fpIterator;
    fpView->Close();
  }
  NodeDataViewIterator* operator->() { return fpIterator; }
  NodeDataViewIterator* Get() { return fpIterator; }

 private:
  NodeDataView* fpView;
  NodeDataViewIterator* fpIterator;
};

}  // namespace

NodeDataSource::NodeDataSource(const std::vector<ViewTemplate*>& templates, int predictorCount,
                               bool hasFrequencyWeight, bool hasCaseWeight,
                               const VxTree_800::EnvironmentSettings& environment)
    : fTemplates(templates.begin(), templates.end()),
      fLoadedCount(0),
      fFrequencyWeightColumn(hasFrequencyWeight ? predictorCount + 1 : -1),
      fCaseWeightColumn(hasCaseWeight ? predictorCount + (hasFrequencyWeight ? 2 : 1) : -1),
      fEnvironment(environment),
      fpBigFile(nullptr),
      fViewSlot(templates.size(), -1),
      fRequiredRecordSize(1),
      fGiven(templates.size(), false),
      fIsRoot(true) {
  try {
    if (fEnvironment.GetStorageProvider() == nullptr) {
      fWorkingDirectory = VxTree_800::MakeWorkingDirectory(fEnvironment.GetTempDirectory());
      if (fWorkingDirectory.empty()) throw CacheException("Error creating working directory");
      fEnvironment.SetTempDirectory(fWorkingDirectory.c_str());
    } else {
      fEnvironment.SetTempDirectory("");
    }

    for (const ViewTemplate* t : fTemplates) {
      fObservations.push_back(new Observation(t));
      for (std::int32_t code : t->GetPredictorCodes()) {
        fRequiredRecordSize = std::max(fRequiredRecordSize, code + 1);
      }
    }
    fRequiredRecordSize = std::max(fRequiredRecordSize, fFrequencyWeightColumn + 1);
    fRequiredRecordSize = std::max(fRequiredRecordSize, fCaseWeightColumn + 1);

    const std::size_t limit = static_cast<std::size_t>(VxTree_800::ReadViewFileLimit());
    std::vector<std::pair<std::int32_t, std::int32_t>> staged;
    if (limit < fTemplates.size()) {
      for (std::size_t i = 0; i < fTemplates.size(); ++i) {
        if (fTemplates[i]->GetSortPosition() < 0) continue;
        fViewSlot[i] = static_cast<std::int32_t>(staged.size());
        staged.emplace_back(fTemplates[i]->GetRecordLength(), fTemplates[i]->GetSortPosition());
      }
      if (!staged.empty()) {
        fpBigFile = new DqBigFile(fEnvironment.GetSortMemory(), staged, &fEnvironment);
      }
    }

    for (std::size_t i = 0; i < fTemplates.size(); ++i) {
      const ViewTemplate* t = fTemplates[i];
      std::unique_ptr<ObservationsDepot> depot;
      if (fViewSlot[i] >= 0) {
        depot.reset(new DqVirtualView(
            fpBigFile, fpBigFile->GetBuffer(fViewSlot[i], t->GetRecordLength()), fViewSlot[i]));
      } else {
        depot.reset(new DqFile(t, fEnvironment));
      }
      fViews.push_back(new NodeDataView(depot.get(), t));
      depot.release();
    }
  } catch (...) {
    Release();
    throw;
  }
}

NodeDataSource::NodeDataSource(const NodeDataSource& parent, int)
    : fTemplates(parent.fTemplates),
      fLoadedCount(0),
      fFrequencyWeightColumn(parent.fFrequencyWeightColumn),
      fCaseWeightColumn(parent.fCaseWeightColumn),
      fEnvironment(parent.fEnvironment),
      fpBigFile(nullptr),
      fRequiredRecordSize(parent.fRequiredRecordSize),
      fGiven(parent.fTemplates.size(), false) {
  try {
    for (const NodeDataView* view : parent.fViews) fViews.push_back(view->Clone());
  } catch (...) {
    Release();
    throw;
  }
}

NodeDataSource::~NodeDataSource() {
  Release();
}

void NodeDataSource::Release() {
  // Views go first because the depots of staged views refer to the staging file.
  for (NodeDataView* view : fViews) delete view;
  fViews.clear();
  for (Observation* o : fObservations) delete o;
  fObservations.clear();
  // The staging file goes before the directory: views a stop left staged
  // still have their files in it.
  delete fpBigFile;
  fpBigFile = nullptr;
  if (!fWorkingDirectory.empty()) {
    VxTree_800::RemoveWorkingDirectory(fWorkingDirectory);
    fWorkingDirectory.clear();
  }
}

NodeDataSource* NodeDataSource::MakeChild() const {
  return new NodeDataSource(*this, 0);
}

void NodeDataSource::FillObservation(int i, const double* r, std::int32_t id,
                                     Observation& o) const {
  const ViewTemplate& layout = *fTemplates[static_cast<std::size_t>(i)];
  o.SetID(id);
  if (layout.GetTargetPosition() >= 0) o.SetTarget(r[0]);
  o.SetCaseWeight(fCaseWeightColumn < 0 ? 1.0 : r[fCaseWeightColumn]);
  // Frequency weights become whole numbers, with exact halves going down: 2.5 gives 2 and 2.6
  // gives 3.
  o.SetFrequencyWeight(
      fFrequencyWeightColumn < 0 ? 1.0 : std::floor(r[fFrequencyWeightColumn] + 0.499999999));
  const std::vector<std::int32_t>& codes = layout.GetPredictorCodes();
  for (std::size_t j = 0; j < codes.size(); ++j) {
    // The code picks the column in the record, while j is the predictor's place within this view.
    o.SetPredictor(r[codes[j]], static_cast<int>(j));
  }
}

const std::vector<Observation*>& NodeDataSource::Load(const VxTree_800::TRecord<double>& record) {
  LoadRecord(record.fpData, record.fSize, fLoadedCount);
  ++fLoadedCount;
  return fObservations;
}

const std::vector<Observation*>& NodeDataSource::Load(const VxTree_800::TRecord<double>& record,
                                                      std::int32_t id) {
  LoadRecord(record.fpData, record.fSize, id);
  ++fLoadedCount;
  return fObservations;
}

const std::vector<Observation*>& NodeDataSource::LoadRecord(const double* record, int width,
                                                            std::int32_t id) {
  if (record == nullptr || width < fRequiredRecordSize) {
    throw VxTree_800::VxStatus(VxTree_800::kCachingFailed, false);
  }
  for (std::size_t i = 0; i < fViews.size(); ++i) {
    FillObservation(static_cast<int>(i), record, id, *fObservations[i]);
    if (!fGiven[i]) fViews[i]->Write(*fObservations[i]);
  }
  return fObservations;
}

void NodeDataSource::LoadView(int i, const double* records, int width, int count,
                              std::int32_t firstLoad) {
  if (records == nullptr || width < fRequiredRecordSize) {
    throw VxTree_800::VxStatus(VxTree_800::kCachingFailed, false);
  }
  const auto u = static_cast<std::size_t>(i);
  if (fGiven[u]) return;
  for (int k = 0; k < count; ++k) {
    FillObservation(i, records + static_cast<std::size_t>(k) * static_cast<std::size_t>(width),
                    IdOf(firstLoad + k), *fObservations[u]);
    fViews[u]->Write(*fObservations[u]);
  }
}

void NodeDataSource::SetIdRuns(const std::vector<IdRun>& runs) {
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const bool starts = r > 0 || runs[r].firstLoad == 0;
    const bool ascends = r == 0 || runs[r].firstLoad > runs[r - 1].firstLoad;
    if (!starts || !ascends || runs[r].firstId < 0) {
      throw CacheException("Id runs must start at load number 0 and ascend");
    }
  }
  fIdRuns = runs;
}

std::int32_t NodeDataSource::RunIdOf(std::int32_t load) const {
  // The last run that starts at or before the load number.
  const auto after =
      std::upper_bound(fIdRuns.begin(), fIdRuns.end(), load,
                       [](std::int32_t n, const IdRun& run) { return n < run.firstLoad; });
  if (after == fIdRuns.begin()) return load;
  const IdRun& run = *(after - 1);
  return run.firstId + (load - run.firstLoad);
}

int NodeDataSource::Open(int i, bool write) {
  return write ? fViews[i]->OpenWrite() : fViews[i]->OpenRead();
}

// A failure does not end the loop: the remaining views are still opened, and the result is -1 if
// any failed.
int NodeDataSource::OpenAll(bool write) {
  int result = 0;
  for (int i = 0; i < GetViewCount(); ++i) {
    if (Open(i, write) != 0) result = -1;
  }
  return result;
}

int NodeDataSource::Close(int i) {
  return fViews[i]->Close();
}

int NodeDataSource::CloseAll() {
  int result = 0;
  for (int i = 0; i < GetViewCount(); ++i) {
    if (Close(i) != 0) result = -1;
  }
  return result;
}

int NodeDataSource::OpenForLoading() {
  int result = 0;
  for (int i = 0; i < GetViewCount(); ++i) {
    if (!IsGiven(i) && Open(i, true) != 0) result = -1;
  }
  return result;
}

int NodeDataSource::CloseAfterLoading() {
  int result = 0;
  for (int i = 0; i < GetViewCount(); ++i) {
    if (!IsGiven(i) && Close(i) != 0) result = -1;
  }
  return result;
}

void NodeDataSource::GiveSortedView(int i, DqFile* depot) {
  std::unique_ptr<DqFile> owned(depot);
  if (i < 0 || i >= GetViewCount()) throw CacheException("No such view to give");
  const auto u = static_cast<std::size_t>(i);
  if (fTemplates[u]->GetSortPosition() < 0) throw CacheException("A given view must be sorted");
  if (owned == nullptr || owned->GetTemplate() != fTemplates[u] || !owned->IsSorted()) {
    throw CacheException("A given view must be a sorted depot of the view's template");
  }
  // Given before the loading, so that no record is both loaded and given.
  if (!fIsRoot || fLoadedCount != 0) throw CacheException("Views are given to a root not loaded");
  fViews[u]->SetDepot(owned.release());
  // A view staged in the shared file leaves its (empty) slot there.
  fViewSlot[u] = -1;
  fGiven[u] = true;
}

// Gives a staged view a file of its own. Without a staging file it returns before touching
// fViewSlot, which is empty in a child, and after success the slot is -1, so a second call does
// nothing.
void NodeDataSource::Unstage(int i) {
  if (fpBigFile == nullptr || fViewSlot[i] < 0) return;
  const std::int64_t count = fpBigFile->GetRecordCount(fViewSlot[i]);
  TempFileStorage* storage = fpBigFile->TakeOutput(fViewSlot[i]);
  if (storage == nullptr) throw CacheException("Staged view sorted before it was closed");
  // This guards the storage until the new DqFile exists, which then takes it over.
  std::unique_ptr<TempFileStorage> owned(storage);
  std::unique_ptr<ObservationsDepot> depot(
      new DqFile(fTemplates[i], fEnvironment, owned.get(), count));
  owned.release();
  fViews[i]->SetDepot(depot.release());
  fViewSlot[i] = -1;
}

int NodeDataSource::SortAll(tree_800::ProgressListener* observer,
                            statcom_800::TreeProgressReport* report, statcom_800::StopState* stop,
                            VxTree_800::WorkerPool* workers) {
  const int n = GetViewCount();
  std::vector<int> sorted;
  for (int i = 0; i < n; ++i) {
    if (fTemplates[i]->GetSortPosition() >= 0 && !fGiven[static_cast<std::size_t>(i)]) {
      sorted.push_back(i);
    }
  }
  const int count = static_cast<int>(sorted.size());
  // The views with nothing to sort here: the unsorted ones and the given.
  const int unsorted = n - count;
  if (count == 0) return 0;
  if (stop != nullptr && stop->Poll()) return 1;
  // The staging file is shared by its views: they leave it here, one after
  // the other, before any sort runs. A stop from here on leaves every view
  // in a file of its own, sorted or not.
  for (int i : sorted) Unstage(i);
  // told: the views done that the observer has heard of, in [0, count]. The
  // poller is asked as each view but the last is told, and once above: once
  // for each view, whatever the thread count, and with one thread just
  // before the next view starts. A stop requested from another thread is
  // seen by the tasks themselves.
  int told = 0;
  bool stopped = false;
  const auto tell = [&](int finished) {
    while (!stopped && told < finished) {
      ++told;
      if (observer != nullptr && report != nullptr) {
        report->SetRootProgress(static_cast<double>(unsorted + told) / n);
        observer->OnProgress(report);
      }
      if (told < count && stop != nullptr && stop->Poll()) stopped = true;
    }
    return !stopped;
  };
  std::atomic<bool> skipped{false};
  VxTree_800::WorkerPool& pool = workers != nullptr ? *workers : VxTree_800::WorkerPool::Inline();
  pool.ParallelFor(
      count,
      [&](int k) {
        if (stop != nullptr && stop->GetState() != statcom_800::StopState::kRunning) {
          skipped.store(true);
          return;
        }
        fViews[sorted[static_cast<std::size_t>(k)]]->Sort();
      },
      tell);
  // The loop need not tell the monitor of the last view: on one thread it
  // never does.
  if (!stopped && !skipped.load()) tell(count);
  if (skipped.load() && !stopped && stop != nullptr) stop->Poll();
  return stopped || skipped.load() ? 1 : 0;
}

// Trying for one observation per view is enough, and the reader closes the view again even on the
// early return.
bool NodeDataSource::HoldsData() {
  for (NodeDataView* view : fViews) {
    ViewReader reader(view);
    if (reader->Next() == 0) return true;
  }
  return false;
}

// Returns 1 for unsuitable sources or a target that already holds data, before anything is
// written. A failed close also gives 1, but by then earlier views have been filled.
int NodeDataSource::MergeFrom(const std::vector<NodeDataSource*>& sources) {
  // Each source's views are read through their own depots, one pass at a
  // time, so a source may appear only once, and never this one.
  for (std::size_t k = 0; k < sources.size(); ++k) {
    const NodeDataSource* s = sources[k];
    if (s == nullptr || s == this || s->GetViewCount() != GetViewCount()) return 1;
    if (std::find(sources.begin(), sources.begin() + static_cast<std::ptrdiff_t>(k), s) !=
        sources.begin() + static_cast<std::ptrdiff_t>(k)) {
      return 1;
    }
  }
  if (HoldsData()) return 1;

  for (int i = 0; i < GetViewCount(); ++i) {
    NodeDataView* target = fViews[i];
    Open(i, true);
    // Closed explicitly below, where a failed final flush must count: the
    // leaves' data would be gone with nothing said. The destructor only
    // covers a write that throws.
    struct CloseTarget {
      NodeDataView* view;
      ~CloseTarget() {
        if (view != nullptr) view->Close();
      }
    } closeTarget{target};

    // Views without a sort position are simply joined in the order of the sources.
    if (fTemplates[i]->GetSortPosition() < 0) {
      for (NodeDataSource* s : sources) {
        ViewReader reader(s->fViews[i]);
        while (reader->Next() == 0) target->Write(*reader->Current());
      }
      // Clearing the pointer first keeps the guard from closing the view a second time.
      closeTarget.view = nullptr;
      if (target->Close() != 0) return 1;
      continue;
    }

    // k-way merge over a heap of the readers that still hold a current
    // observation. Among equal keys the earliest source comes first, which
    // keeps the merge stable: each source's own order is already sorted.
    std::vector<std::unique_ptr<ViewReader>> readers;
    std::vector<std::pair<NodeDataViewIterator*, std::size_t>> heap;
    readers.reserve(sources.size());
    for (std::size_t k = 0; k < sources.size(); ++k) {
      readers.emplace_back(new ViewReader(sources[k]->fViews[i]));
      NodeDataViewIterator* it = readers.back()->Get();
      if (it->Next() == 0) heap.emplace_back(it, k);
    }
    // "Comes after", so that the heap's top is the next one to write.
    const auto after = [](const std::pair<NodeDataViewIterator*, std::size_t>& a,
                          const std::pair<NodeDataViewIterator*, std::size_t>& b) {
      // With keys 1, 4 in source 0 and 1, 3 in source 1, the output is 1 from source 0, 1 from
      // source 1, then 3 and 4.
      const int c = b.first->Current()->CompareKey(*a.first->Current());
      return c < 0 || (c == 0 && b.second < a.second);
    };
    std::make_heap(heap.begin(), heap.end(), after);
    while (!heap.empty()) {
      // The reader is moved out of the heap before it advances. Calling Next() on one still inside
      // would change its key and break the heap order; push_heap then puts it back by its new key.
      std::pop_heap(heap.begin(), heap.end(), after);
      NodeDataViewIterator* it = heap.back().first;
      target->Write(*it->Current());
      if (it->Next() == 0) {
        std::push_heap(heap.begin(), heap.end(), after);
      } else {
        heap.pop_back();
      }
    }
    closeTarget.view = nullptr;
    if (target->Close() != 0) return 1;
  }
  return 0;
}

}  // namespace dqg_800
