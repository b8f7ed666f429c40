#include "statcore/node_data_source.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cartree/environment.h"
#include "cartree/exceptions.h"
#include "cartree/missing.h"
#include "cartree/progress.h"
#include "cartree/status.h"
#include "foundation/file_size_limit.h"
#include "foundation/progress_report.h"
#include "foundation/scratch_dir.h"
#include "foundation/worker_pool.h"
#include "statcore/node_data_view.h"
#include "statcore/node_data_view_iterator.h"
#include "statcore/stop_state.h"
#include "storage/dq_file.h"
#include "storage/dq_virtual_view.h"
#include "storage/host_storage.h"
#include "storage/observations_depot.h"

namespace fs = std::filesystem;
using dqg_800::NodeDataSource;
using dqg_800::NodeDataView;
using dqg_800::NodeDataViewIterator;
using dqg_800::Observation;
using dqg_800::ViewTemplate;
using Row = std::vector<double>;

namespace {

// A fresh directory that is also the current directory while a test runs, so
// that "usersettings.stg" is read from it; removed afterwards.
class Scratch : public cartree_test::CurrentScratchDir {
 public:
  void WriteViewFileLimit(int limit) { WriteFile("usersettings.stg", std::to_string(limit)); }

  // Everything below the scratch directory whose name starts with "dqd", the
  // tree's working directory included.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(Path())) {
      if (entry.path().filename().string().rfind("dqd", 0) == 0) found.push_back(entry.path());
    }
    return found;
  }
};

// Records of 3 variables and both weights: [t, x1, x2, x3, fw, cw]. Views:
// the main one with id, target, x1 and the weights; one per ordered x2, x3.
struct Layout {
  Layout()
      : main({-1, 0, 1, -2, -3}, -1, 0),
        sorted2({-1, 0, 2, -2, -3}, 2, 2),
        sorted3({-1, 0, 3, -2, -3}, 2, 3),
        all{&main, &sorted2, &sorted3} {}
  ViewTemplate main;
  ViewTemplate sorted2;
  ViewTemplate sorted3;
  std::vector<ViewTemplate*> all;
};

VxTree_800::EnvironmentSettings EnvIn(const std::string& dir, int sortMemoryKB = 4000) {
  VxTree_800::EnvironmentSettings env;
  env.SetTempDirectory(dir.c_str());
  env.SetSortMemoryKB(sortMemoryKB);
  return env;
}

void LoadRow(NodeDataSource& source, const Row& row) {
  VxTree_800::TRecord<double> record;
  record.Resize(static_cast<int>(row.size()));
  std::copy(row.begin(), row.end(), record.fpData);
  source.Load(record);
}

std::vector<Row> ReadView(NodeDataView* view) {
  std::vector<Row> rows;
  std::unique_ptr<NodeDataViewIterator> it(view->NewIterator());
  while (it->Next() == 0) {
    const Observation* o = it->Current();
    const double* v = o->GetValues();
    rows.emplace_back(v, v + o->GetTemplate()->GetColumnCount());
  }
  it.reset();
  view->Close();
  return rows;
}

// Random records with repeated keys and missing values in x2.
std::vector<Row> RandomRows(int count, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> small(0, 9);
  std::vector<Row> rows;
  for (int k = 0; k < count; ++k) {
    double x2 = small(rng) == 0 ? tree_800::SystemMissing() : small(rng) * 0.5;
    rows.push_back({double(small(rng) % 3), double(small(rng)), x2, double(rng() % 1000) / 7.0,
                    double(1 + small(rng) % 3), 0.5 + small(rng)});
  }
  return rows;
}

class RecordingListener : public tree_800::ProgressListener {
 public:
  void OnProgress(VxTree_800::ProgressReport* report) override {
    fractions.push_back(report->GetDoubleValue("root node"));
  }
  std::vector<double> fractions;
};

class PollerStoppingAt : public tree_800::InterruptPoller {
 public:
  explicit PollerStoppingAt(int call) : fStopAt(call) {}
  bool ShouldStop() override { return ++fCalls >= fStopAt; }

 private:
  int fStopAt;
  int fCalls = 0;
};

bool IsStaged(NodeDataView* view) {
  return dynamic_cast<dqg_800::DqVirtualView*>(view->GetDepot()) != nullptr;
}

}  // namespace

// Loading, closing and sorting with the views in files of their own (limit
// 500) and with the sorted views staged in one shared file (limit 2). A small
// sort memory makes the sort and the staging buffers work in several pieces.
class ViewFileLimit : public ::testing::TestWithParam<int> {};

TEST_P(ViewFileLimit, EveryViewHoldsEveryRecordUnderItsLoadIdAfterSorting) {
  Scratch scratch;
  const int limit = GetParam();
  if (limit != 500) scratch.WriteViewFileLimit(limit);
  Layout layout;
  const std::vector<Row> rows = RandomRows(700, 17u + limit);
  {
    NodeDataSource source(layout.all, 3, true, true, EnvIn(scratch.Path(), 1));
    EXPECT_EQ(source.HasStagingFile(), limit < 3);
    EXPECT_FALSE(IsStaged(source.GetView(0)));
    EXPECT_EQ(IsStaged(source.GetView(1)), limit < 3);
    EXPECT_EQ(IsStaged(source.GetView(2)), limit < 3);

    source.OpenAll(true);
    for (const Row& row : rows) LoadRow(source, row);
    source.CloseAll();
    RecordingListener listener;
    statcom_800::TreeProgressReport report;
    statcom_800::StopState stop;
    EXPECT_EQ(source.SortAll(&listener, &report, &stop), 0);
    EXPECT_EQ(listener.fractions, (std::vector<double>{2.0 / 3.0, 1.0}));
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(IsStaged(source.GetView(i)));

    // The main view keeps load order; the id is the record's load number.
    const std::vector<Row> main = ReadView(source.GetView(0));
    ASSERT_EQ(main.size(), rows.size());
    for (size_t k = 0; k < rows.size(); ++k) {
      const Row& r = rows[k];
      EXPECT_EQ(main[k], (Row{double(k), r[0], r[1], r[4], r[5]}));
    }
    // A sorted view holds each record once, ascending by its variable, and
    // its id leads back to the very record.
    for (int v = 1; v <= 2; ++v) {
      const int column = v + 1;
      const std::vector<Row> sorted = ReadView(source.GetView(v));
      ASSERT_EQ(sorted.size(), rows.size());
      std::vector<bool> seen(rows.size(), false);
      for (size_t k = 0; k < sorted.size(); ++k) {
        if (k > 0) {
          EXPECT_LE(sorted[k - 1][2], sorted[k][2]);
        }
        const int id = static_cast<int>(sorted[k][0]);
        ASSERT_TRUE(id >= 0 && id < int(rows.size()) && !seen[id]);
        seen[id] = true;
        const Row& r = rows[id];
        EXPECT_EQ(sorted[k], (Row{double(id), r[0], r[column], r[4], r[5]}));
      }
    }
    EXPECT_FALSE(scratch.Leftovers().empty());
  }
  EXPECT_TRUE(scratch.Leftovers().empty());
}

// The sort is one loop for any thread count: four workers sort the views side
// by side into the very files one thread writes, and the observer hears the
// same progress.
TEST_P(ViewFileLimit, SortOnFourWorkersGivesTheViewsAndProgressOfOne) {
  Scratch scratch;
  const int limit = GetParam();
  if (limit != 500) scratch.WriteViewFileLimit(limit);
  Layout layout;
  const std::vector<Row> rows = RandomRows(900, 5u + limit);
  VxTree_800::WorkerPool four(4);
  std::vector<std::vector<Row>> views[2];
  std::vector<double> fractions[2];
  for (int run = 0; run < 2; ++run) {
    NodeDataSource source(layout.all, 3, true, true, EnvIn(scratch.Path(), 1));
    source.OpenAll(true);
    for (const Row& row : rows) LoadRow(source, row);
    source.CloseAll();
    RecordingListener listener;
    statcom_800::TreeProgressReport report;
    statcom_800::StopState stop;
    EXPECT_EQ(source.SortAll(&listener, &report, &stop, run == 0 ? nullptr : &four), 0);
    fractions[run] = listener.fractions;
    for (int i = 0; i < 3; ++i) views[run].push_back(ReadView(source.GetView(i)));
  }
  EXPECT_EQ(fractions[0], (std::vector<double>{2.0 / 3.0, 1.0}));
  EXPECT_EQ(fractions[1], fractions[0]);
  EXPECT_EQ(views[1], views[0]);
  EXPECT_TRUE(scratch.Leftovers().empty());
}

TEST(NodeDataSource, WorkingDirectoryHoldsTheFilesAndGoesWithTheSource) {
  Scratch scratch;
  Layout layout;
  auto source = std::make_unique<NodeDataSource>(layout.all, 3, true, true, EnvIn(scratch.Path()));
  const std::string dir = source->GetEnvironment().GetTempDirectory();
  EXPECT_EQ(fs::path(dir).parent_path(), fs::path(scratch.Path()));
  EXPECT_EQ(fs::path(dir).filename().string().rfind("dqd", 0), 0u);
  std::unique_ptr<NodeDataSource> child(source->MakeChild());
  EXPECT_EQ(std::string(child->GetEnvironment().GetTempDirectory()), dir);
  // One file per view of each source, all inside the working directory.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 6);
  child.reset();
  source.reset();
  EXPECT_TRUE(scratch.Leftovers().empty());
}

TEST(NodeDataSource, FrequencyWeightIsRoundedToAWholeNumberOnLoad) {
  Scratch scratch;
  // Weights as the cache receives them: it rounds floor(w + 0.499999999), so
  // an exact half goes down; the driver's own rounding happens before.
  const std::vector<std::pair<double, double>> cases = {
      {2.4, 2}, {2.5, 2}, {2.5000001, 3}, {2.6, 3}, {3.0, 3}, {0.2, 0}, {7.4999999999, 7}};
  ViewTemplate main({-1, 0, 1, -2}, -1, 0);
  std::vector<ViewTemplate*> templates{&main};
  NodeDataSource source(templates, 1, true, false, EnvIn(scratch.Path()));
  source.OpenAll(true);
  for (const auto& c : cases) LoadRow(source, {1.0, 5.0, c.first});
  source.CloseAll();
  const std::vector<Row> rows = ReadView(source.GetView(0));
  ASSERT_EQ(rows.size(), cases.size());
  for (size_t k = 0; k < cases.size(); ++k) {
    EXPECT_EQ(rows[k][3], cases[k].second) << "weight " << cases[k].first;
  }
}

TEST(NodeDataSource, CaseWeightAloneStandsBehindThePredictors) {
  Scratch scratch;
  ViewTemplate main({0, 1, 2, -3}, -1, 0);
  std::vector<ViewTemplate*> templates{&main};
  NodeDataSource source(templates, 2, false, true, EnvIn(scratch.Path()));
  source.OpenAll(true);
  const std::vector<Observation*>& loaded = [&]() -> const std::vector<Observation*>& {
    VxTree_800::TRecord<double> record;
    record.Resize(4);
    const double values[] = {1.0, 2.0, 3.0, 0.25};
    std::copy(values, values + 4, record.fpData);
    return source.Load(record);
  }();
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0]->GetCaseWeight(), 0.25);
  EXPECT_EQ(loaded[0]->GetFrequencyWeight(), 1.0);
  EXPECT_EQ(loaded[0]->GetID(), -1);
  EXPECT_EQ(loaded[0]->GetPredictorBlock()[0], 2.0);
  EXPECT_EQ(loaded[0]->GetPredictorBlock()[1], 3.0);
  source.CloseAll();
}

// A failed load: the record lacks its case weight. The staged variant stops
// with the staging file half written.
TEST_P(ViewFileLimit, ShortRecordIsRefusedWith10031AndLeavesNothingBehind) {
  Scratch scratch;
  const int limit = GetParam();
  if (limit != 500) scratch.WriteViewFileLimit(limit);
  Layout layout;
  {
    NodeDataSource source(layout.all, 3, true, true, EnvIn(scratch.Path()));
    source.OpenAll(true);
    LoadRow(source, {0, 1, 2, 3, 1, 1});
    try {
      LoadRow(source, {0, 1, 2, 3, 1});
      FAIL() << "no status thrown";
    } catch (const VxTree_800::VxStatus& status) {
      EXPECT_EQ(status.GetCode(), VxTree_800::kCachingFailed);
      EXPECT_TRUE(status.IsError());
    }
    EXPECT_EQ(source.GetLoadedCount(), 1);
  }
  EXPECT_TRUE(scratch.Leftovers().empty());
}

// With a host storage provider no working directory is made and the files
// are the host's. Its k-th open failing while the views are made, or its k-th
// write failing during the load, must surface as an exception (the write as
// status 10031, at the record hand-computed from three writes per record)
// and release every storage.
struct HostFault {
  int failOpen;
  int failWrite;
  int failedRecord;  // -1: the construction fails
};

class HostProviderFault : public ::testing::TestWithParam<HostFault> {};

TEST_P(HostProviderFault, SurfacesAndReleasesEveryStorage) {
  const HostFault c = GetParam();
  Scratch scratch;
  Layout layout;
  cartree_test::HostStorageProvider provider;
  provider.Plan().failOpen = c.failOpen;
  provider.Plan().failWrite = c.failWrite;
  {
    VxTree_800::EnvironmentSettings env = EnvIn(scratch.Path());
    env.SetStorageProvider(&provider);
    if (c.failedRecord < 0) {
      EXPECT_THROW(NodeDataSource(layout.all, 3, true, true, env), CacheException);
    } else {
      NodeDataSource source(layout.all, 3, true, true, env);
      EXPECT_STREQ(source.GetEnvironment().GetTempDirectory(), "");
      source.OpenAll(true);
      int thrown = 0;
      for (int k = 0; k < 10 && thrown == 0; ++k) {
        try {
          LoadRow(source, {0, 1, 2, 3, 1, 1});
        } catch (const VxTree_800::VxStatus& status) {
          thrown = status.GetCode();
        }
      }
      EXPECT_EQ(thrown, VxTree_800::kCachingFailed);
      EXPECT_EQ(source.GetLoadedCount(), c.failedRecord);
    }
  }
  EXPECT_EQ(provider.Plan().live, 0);
  EXPECT_TRUE(scratch.Leftovers().empty());
}

INSTANTIATE_TEST_SUITE_P(Faults, HostProviderFault,
                         ::testing::Values(HostFault{1, 0, -1}, HostFault{3, 0, -1},
                                           HostFault{0, 1, 0}, HostFault{0, 5, 1},
                                           HostFault{0, 13, 4}));

namespace {

// A depot that accepts a set number of records and then fails its writes.
class FailingDepot : public ObservationsDepot {
 public:
  explicit FailingDepot(int accepted) : fAccepted(accepted) {}
  ObservationsDepot* Clone() override { return new FailingDepot(fAccepted); }
  int OpenRead() override { return 0; }
  int OpenWrite() override { return 0; }
  int Close() override { return 0; }
  int Peek(Observation&) override { return -1; }
  int Write(const Observation&) override { return fAccepted-- > 0 ? 0 : -1; }
  int Sort() override { return 0; }

 private:
  int fAccepted;
};

}  // namespace

TEST(NodeDataView, FailedDepotWriteThrowsCachingFailedAsError) {
  ViewTemplate layout({-1, 0, 1}, -1, 0);
  NodeDataView view(new FailingDepot(1), &layout);
  Observation o(&layout);
  EXPECT_NO_THROW(view.Write(o));
  try {
    view.Write(o);
    FAIL() << "no status thrown";
  } catch (const VxTree_800::VxStatus& status) {
    EXPECT_EQ(status.GetCode(), 10031);
    EXPECT_TRUE(status.IsError());
  }
}

// An interrupt reported by the poller before the second sorted view leaves it
// unsorted, in load order, and the stop acknowledged. The staged views have
// left the staging file before the first sort, for any thread count, so the
// unsorted view is read back from a file of its own; every file goes with the
// source. (A source destroyed with its views still staged: the short record
// test.)
TEST_P(ViewFileLimit, InterruptedSortStopsBeforeTheSecondSortedView) {
  Scratch scratch;
  const int limit = GetParam();
  if (limit != 500) scratch.WriteViewFileLimit(limit);
  Layout layout;
  // Keys of x3 in descending order: an unsorted view shows it at once.
  std::vector<Row> rows;
  for (int k = 0; k < 50; ++k) rows.push_back({0, 1, double(k % 7), double(100 - k), 1, 1});
  {
    NodeDataSource source(layout.all, 3, true, true, EnvIn(scratch.Path()));
    source.OpenAll(true);
    for (const Row& row : rows) LoadRow(source, row);
    source.CloseAll();
    PollerStoppingAt poller(2);
    statcom_800::StopState stop;
    stop.SetPoller(&poller);
    RecordingListener listener;
    statcom_800::TreeProgressReport report;
    EXPECT_EQ(source.SortAll(&listener, &report, &stop), 1);
    EXPECT_EQ(stop.GetState(), statcom_800::StopState::kAcknowledged);
    EXPECT_EQ(stop.GetCode(), statcom_800::StopState::kHostRequest);
    EXPECT_EQ(listener.fractions, std::vector<double>{2.0 / 3.0});
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(IsStaged(source.GetView(i)));
    const std::vector<Row> unsorted = ReadView(source.GetView(2));
    ASSERT_EQ(unsorted.size(), rows.size());
    for (size_t k = 0; k < rows.size(); ++k) EXPECT_EQ(unsorted[k][2], rows[k][3]);
    const std::vector<Row> sorted = ReadView(source.GetView(1));
    EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end(),
                               [](const Row& a, const Row& b) { return a[2] < b[2]; }));
  }
  EXPECT_TRUE(scratch.Leftovers().empty());
}

INSTANTIATE_TEST_SUITE_P(Limits, ViewFileLimit, ::testing::Values(500, 2));

namespace {

// Leaves of one root: each a MakeChild() of the root, filled with the given
// rows (values [id, target, key] in both views).
struct Leaves {
  explicit Leaves(const std::string& dir)
      : plain({-1, 0, 1}, -1, 0), sorted({-1, 0, 2}, 2, 2), templates{&plain, &sorted} {
    root = std::make_unique<NodeDataSource>(templates, 2, false, false, EnvIn(dir));
  }

  NodeDataSource* Add(const std::vector<Row>& rows) {
    leaves.emplace_back(root->MakeChild());
    NodeDataSource* leaf = leaves.back().get();
    for (int v = 0; v < 2; ++v) {
      leaf->Open(v, true);
      Observation o(templates[v]);
      for (const Row& r : rows) {
        std::copy(r.begin(), r.end(), o.GetValues());
        leaf->GetView(v)->Write(o);
      }
      leaf->Close(v);
    }
    return leaf;
  }

  std::vector<NodeDataSource*> All() const {
    std::vector<NodeDataSource*> all;
    for (const auto& leaf : leaves) all.push_back(leaf.get());
    return all;
  }

  ViewTemplate plain;
  ViewTemplate sorted;
  std::vector<ViewTemplate*> templates;
  std::unique_ptr<NodeDataSource> root;
  std::vector<std::unique_ptr<NodeDataSource>> leaves;
};

}  // namespace

TEST(MergeFrom, ThreeLeavesMergeByKeyWithTheEarliestLeafFirstOnTies) {
  Scratch scratch;
  Leaves leaves(scratch.Path());
  leaves.Add({{0, 0, 1}, {1, 0, 4}});
  leaves.Add({});
  leaves.Add({{2, 1, 2}, {3, 1, 4}});
  std::unique_ptr<NodeDataSource> merged(leaves.leaves[0]->MakeChild());
  ASSERT_EQ(merged->MergeFrom(leaves.All()), 0);
  // Sorted view: keys 1, 2, 4, 4, the first leaf's 4 (id 1) before the third's.
  EXPECT_EQ(ReadView(merged->GetView(1)),
            (std::vector<Row>{{0, 0, 1}, {2, 1, 2}, {1, 0, 4}, {3, 1, 4}}));
  // Unsorted view: the leaves one after the other.
  EXPECT_EQ(ReadView(merged->GetView(0)),
            (std::vector<Row>{{0, 0, 1}, {1, 0, 4}, {2, 1, 2}, {3, 1, 4}}));
  // The leaves keep their data.
  EXPECT_EQ(ReadView(leaves.leaves[2]->GetView(1)).size(), 2u);
}

TEST(MergeFrom, RefusesATargetThatHoldsDataAndLeavesItUnchanged) {
  Scratch scratch;
  Leaves leaves(scratch.Path());
  leaves.Add({{0, 0, 1}});
  NodeDataSource* full = leaves.Add({{5, 0, 3}});
  EXPECT_EQ(full->MergeFrom({leaves.leaves[0].get()}), 1);
  EXPECT_EQ(ReadView(full->GetView(0)), (std::vector<Row>{{5, 0, 3}}));
  EXPECT_EQ(ReadView(full->GetView(1)), (std::vector<Row>{{5, 0, 3}}));
  std::unique_ptr<NodeDataSource> fresh(full->MakeChild());
  EXPECT_EQ(fresh->MergeFrom({fresh.get()}), 1);
  EXPECT_EQ(fresh->MergeFrom({full, full}), 1);
  EXPECT_EQ(ReadView(fresh->GetView(1)).size(), 0u);
}

// The merged leaves are small enough to sit in the write buffer until the
// view is closed: a disk that is full by then must fail the merge, or the
// leaves' records would be lost with nothing said.
TEST(MergeFrom, FailsWhenTheMergedViewCannotBeFlushed) {
  Scratch scratch;
  Leaves leaves(scratch.Path());
  leaves.Add({{0, 0, 1}, {1, 0, 4}});
  leaves.Add({{2, 1, 2}});
  std::unique_ptr<NodeDataSource> merged(leaves.leaves[0]->MakeChild());
  {
    FileSizeLimit full(0);
    EXPECT_NE(merged->MergeFrom(leaves.All()), 0);
  }
  std::unique_ptr<NodeDataSource> retry(leaves.leaves[0]->MakeChild());
  ASSERT_EQ(retry->MergeFrom(leaves.All()), 0);
  EXPECT_EQ(ReadView(retry->GetView(1)), (std::vector<Row>{{0, 0, 1}, {2, 1, 2}, {1, 0, 4}}));
}

// Differential check: merging random sorted leaves equals a stable sort of
// their concatenation by key.
TEST(MergeFrom, EqualsAStableSortOfTheConcatenation) {
  Scratch scratch;
  Leaves leaves(scratch.Path());
  std::mt19937 rng(5);
  std::vector<Row> concatenation;
  int id = 0;
  for (int leaf = 0; leaf < 6; ++leaf) {
    std::vector<Row> rows;
    const int count = static_cast<int>(rng() % 40);
    for (int k = 0; k < count; ++k) rows.push_back({double(id++), 0, double(rng() % 12)});
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Row& a, const Row& b) { return a[2] < b[2]; });
    leaves.Add(rows);
    concatenation.insert(concatenation.end(), rows.begin(), rows.end());
  }
  std::vector<Row> expected = concatenation;
  std::stable_sort(expected.begin(), expected.end(),
                   [](const Row& a, const Row& b) { return a[2] < b[2]; });
  std::unique_ptr<NodeDataSource> merged(leaves.leaves[0]->MakeChild());
  ASSERT_EQ(merged->MergeFrom(leaves.All()), 0);
  EXPECT_EQ(ReadView(merged->GetView(1)), expected);
  EXPECT_EQ(ReadView(merged->GetView(0)), concatenation);
}
