// The shuffle of a growth spread over several ranks, run as P ranks on
// threads of one process: every rank's slices, taken in rank order, must be
// each sorted view of all the rows sorted by (value, id), byte for byte, as
// a std::sort of every entry here gives it; each slice must hold what the
// splitters of the gathered sample give it; the bytes each rank counts must
// be those of the payloads as this test works them out. With one rank the
// tree grown from the slices is the tree of the ordinary growth. Whatever
// ends one rank's shuffle (the collective aborted, a write that fails, a
// stop, ranks that do not fit together) ends every rank's with the same
// code, gives nothing to the root and leaves no file of the slices.
#include "statcore/slice_shuffle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cartree/alg_settings.h"
#include "cartree/core_settings.h"
#include "cartree/environment.h"
#include "cartree/factory.h"
#include "cartree/missing.h"
#include "cartree/node.h"
#include "cartree/progress.h"
#include "cartree/records.h"
#include "cartree/split_rule.h"
#include "cartree/status.h"
#include "cartree/stop_rule.h"
#include "cartree/summaries.h"
#include "cartree/tree_algorithm.h"
#include "cartree/value_sets.h"
#include "cartree/variable_settings.h"
#include "foundation/scratch_dir.h"
#include "statcore/cache_data.h"
#include "statcore/collective.h"
#include "statcore/common_tree_algorithm.h"
#include "statcore/node_data_source.h"
#include "statcore/node_data_view_iterator.h"
#include "statcore/thread_collective.h"
#include "storage/host_storage.h"
#include "storage/observation.h"
#include "storage/slice_splitters.h"

namespace {

using cart_800::AlgorithmFactory;
using cartree_test::ScratchDir;
using dqg_800::NodeDataSource;
using dqg_800::Observation;
using dqg_800::SliceSplitters;
using dqg_800::ViewTemplate;
using statcom_800::Collective;
using statcom_800::RankRecords;
using statcom_800::ShuffleCounts;
using statcom_800::ShuffleOptions;
using statcom_800::ShuffleToSlices;
using statcom_800::ThreadCollectiveGroup;
using Rows = std::vector<std::vector<double>>;

// A rank left waiting by a fault of the protocol fails the test soon.
constexpr std::chrono::milliseconds kWait = std::chrono::seconds(60);

const double kMiss = tree_800::SystemMissing();

// --- the data

struct Data {
  bool regression = false;
  bool fw = false;
  bool cw = false;
  int surrogates = 0;
  // Frequency weights with halves, which the loader rounds up (2.5 to 3).
  bool halfWeights = false;
  // Rows sorted by the first predictor before they are cut into partitions,
  // so that each rank holds one range of its values.
  bool sortedByPredictor = false;
  int rows = 600;
};

// Predictors: a continuous one with ties, an ordinal one of ten values, a
// nominal one of four categories, a continuous one with a heavy value (5,
// about 40% of the rows) and zeros of both signs, and a copy of the first.
// About 8% of each is missing.
Rows MakeRows(const Data& d, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Rows rows;
  for (int i = 0; i < d.rows; ++i) {
    const double a = std::floor(unit(rng) * 400.0) / 4.0;
    const double b = std::floor(unit(rng) * 10.0);
    const double cat = std::floor(unit(rng) * 4.0);
    const double u = unit(rng);
    const double heavy = u < 0.4 ? 5.0 : (u < 0.45 ? 0.0 : (u < 0.5 ? -0.0 : unit(rng) * 10.0));
    const double signal = a / 100.0 + b / 10.0 + (cat == 2.0 ? 0.6 : 0.0) + 0.6 * unit(rng);
    const double target = d.regression ? 10.0 * signal : std::min(2.0, std::floor(signal));
    std::vector<double> row{target, a, b, cat, heavy, a};
    for (int v = 1; v <= 4; ++v) {
      if (unit(rng) < 0.08) row[static_cast<std::size_t>(v)] = kMiss;
    }
    row[5] = row[1];
    if (d.fw) {
      const double w = 1.0 + std::floor(unit(rng) * 3.0);
      row.push_back(d.halfWeights && unit(rng) < 0.5 ? w + 0.5 : w);
    }
    if (d.cw) row.push_back(0.5 + unit(rng));
    rows.push_back(row);
  }
  if (d.sortedByPredictor) {
    std::stable_sort(
        rows.begin(), rows.end(),
        [](const std::vector<double>& x, const std::vector<double>& y) { return x[1] < y[1]; });
  }
  return rows;
}

// Partitions in global order, each of a number of rows and held by a rank.
struct Partition {
  int rows;
  int rank;
};

class RowIterator : public VxTree_800::AIterator<VxTree_800::TRecord<double>> {
 public:
  explicit RowIterator(const Rows* rows) : fpRows(rows) {}
  int Next() override {
    if (fNext >= fpRows->size()) return 1;
    const std::vector<double>& row = (*fpRows)[fNext++];
    fRecord.fpData = const_cast<double*>(row.data());
    fRecord.fSize = static_cast<std::int32_t>(row.size());
    return 0;
  }
  VxTree_800::TRecord<double>* Current() override { return &fRecord; }
  int Status() override { return 0; }

 private:
  const Rows* fpRows;
  std::size_t fNext = 0;
  VxTree_800::TRecord<double> fRecord;
};

// Stops at the n-th question.
class StopAt : public tree_800::InterruptPoller {
 public:
  explicit StopAt(int n) : fLeft(n) {}
  bool ShouldStop() override { return --fLeft == 0; }

 private:
  int fLeft;
};

// One rank's tree over its rows, in a scratch directory of its own.
class Rank {
 public:
  Rank(const Data& d, Rows rows, cartree_test::HostStorageProvider* provider = nullptr)
      : fRows(std::move(rows)), fWidth(6 + (d.fw ? 1 : 0) + (d.cw ? 1 : 0)), fIterator(&fRows) {
    for (const std::vector<double>& row : fRows) fFlat.insert(fFlat.end(), row.begin(), row.end());
    std::unique_ptr<tree_800::CoreSettings> core(AlgorithmFactory::CreateCoreSettings());
    core->GetTarget()->SetMeasurementLevel(d.regression ? tree_800::Continuous : tree_800::Nominal);
    for (int level : {tree_800::Continuous, tree_800::Ordinal, tree_800::Nominal,
                      tree_800::Continuous, tree_800::Continuous}) {
      core->AddPredictor()->SetMeasurementLevel(level);
    }
    core->SetHasFrequencyWeight(d.fw);
    core->SetHasCaseWeight(d.cw);
    fSettings.reset(AlgorithmFactory::CreateAlgSettings(*core));
    dynamic_cast<tree_800::CartSettings&>(*fSettings).SetMaxSurrogates(d.surrogates);
    tree_800::StopRule* stop = fSettings->GetStopRule();
    stop->SetMaxDepth(5);
    stop->SetMinParentCases(20);
    stop->SetMinChildCases(7);
    fEnvironment.SetTempDirectory(fScratch.Path().c_str());
    // Small sorts: many runs and merge phases.
    fEnvironment.SetSortMemoryKB(4);
    fEnvironment.SetMergeWidth(3);
    if (provider != nullptr) fEnvironment.SetStorageProvider(provider);
    fTree.reset(AlgorithmFactory::CreateTree(*fSettings, fIterator, nullptr, &fEnvironment));
  }

  tree_800::TreeAlgorithm& Tree() { return *fTree; }
  NodeDataSource& Source() {
    return *dynamic_cast<statcom_800::CommonTreeAlgorithm&>(*fTree).GetCache()->GetTrainSource();
  }
  // The records as the shuffle takes them, with the partitions' id runs.
  RankRecords Records(std::vector<NodeDataSource::IdRun> runs, std::int64_t total) const {
    RankRecords r;
    r.values = fFlat.empty() ? nullptr : fFlat.data();
    r.count = static_cast<std::int32_t>(fRows.size());
    r.width = fWidth;
    r.idRuns = std::move(runs);
    r.total = total;
    return r;
  }
  std::vector<int> SortedViews() {
    std::vector<int> views;
    for (int i = 0; i < Source().GetViewCount(); ++i) {
      if (Source().GetTemplates()[static_cast<std::size_t>(i)]->GetSortPosition() >= 0) {
        views.push_back(i);
      }
    }
    return views;
  }
  // The bytes of view i, record after record.
  std::string ViewBytes(int i) {
    std::string bytes;
    dqg_800::NodeDataView* view = Source().GetView(i);
    std::unique_ptr<dqg_800::NodeDataViewIterator> it(view->NewIterator());
    while (it->Next() == 0) {
      bytes.append(it->Current()->GetData(),
                   static_cast<std::size_t>(it->Current()->GetRecordLength()));
    }
    it.reset();
    view->Close();
    return bytes;
  }
  // Every file under the scratch directory.
  std::set<std::string> Files() const {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(fScratch.Path())) {
      if (!e.is_directory()) names.insert(e.path().string());
    }
    return names;
  }
  bool AnyGiven() {
    for (int i = 0; i < Source().GetViewCount(); ++i) {
      if (Source().IsGiven(i)) return true;
    }
    return false;
  }
  void DeleteTree() { fTree.reset(); }
  bool ScratchEmpty() const {
    return std::filesystem::is_empty(std::filesystem::path(fScratch.Path()));
  }

 private:
  ScratchDir fScratch;
  Rows fRows;
  int fWidth;
  std::vector<double> fFlat;
  RowIterator fIterator;
  std::unique_ptr<tree_800::AlgSettings> fSettings;
  VxTree_800::EnvironmentSettings fEnvironment;
  std::unique_ptr<tree_800::TreeAlgorithm> fTree;
};

// Runs work for every rank on a thread of its own, leaving the group
// running whatever a rank returns; each rank's code.
std::vector<int> RunRanks(ThreadCollectiveGroup& group,
                          const std::function<int(Collective&)>& work) {
  std::vector<int> codes(static_cast<std::size_t>(group.Size()), -1);
  std::vector<std::thread> threads;
  for (int r = 0; r < group.Size(); ++r) {
    threads.emplace_back([&, r] { codes[static_cast<std::size_t>(r)] = work(group.Member(r)); });
  }
  for (std::thread& t : threads) t.join();
  return codes;
}

// The ranks of one shuffle: their rows and id runs cut from the partitions.
struct Cluster {
  Cluster(const Data& d, const Rows& all, const std::vector<Partition>& parts, int size,
          cartree_test::HostStorageProvider* provider = nullptr, int providerRank = -1)
      : owner(all.size(), -1) {
    std::vector<Rows> rows(static_cast<std::size_t>(size));
    runs.resize(static_cast<std::size_t>(size));
    ranges.assign(static_cast<std::size_t>(size), 0);
    int next = 0;
    for (const Partition& p : parts) {
      Rows& mine = rows[static_cast<std::size_t>(p.rank)];
      // Every partition gives a run, an empty one too.
      runs[static_cast<std::size_t>(p.rank)].push_back(
          {static_cast<std::int32_t>(mine.size()), next});
      if (p.rows > 0) ++ranges[static_cast<std::size_t>(p.rank)];
      for (int j = 0; j < p.rows; ++j, ++next) {
        mine.push_back(all[static_cast<std::size_t>(next)]);
        owner[static_cast<std::size_t>(next)] = p.rank;
      }
    }
    EXPECT_EQ(next, static_cast<int>(all.size()));
    for (int r = 0; r < size; ++r) {
      ranks.emplace_back(
          new Rank(d, rows[static_cast<std::size_t>(r)], r == providerRank ? provider : nullptr));
    }
  }

  // Runs every rank's shuffle on a thread of its own; each rank's code. The
  // group is not stopped when a rank fails (as ThreadCollectiveGroup::Run
  // and a cluster's host do), so that every rank's own code shows: a rank
  // left waiting would end the group after its longest wait.
  std::vector<int> Shuffle(ThreadCollectiveGroup& group, const ShuffleOptions& options,
                           const std::function<Collective&(Collective&)>& wrap = nullptr,
                           bool stopOnFailure = false) {
    counts.assign(ranks.size(), ShuffleCounts());
    std::vector<RankRecords> records;
    for (std::size_t r = 0; r < ranks.size(); ++r) {
      records.push_back(ranks[r]->Records(runs[r], static_cast<std::int64_t>(owner.size())));
    }
    const auto work = [&](Collective& c) {
      const auto r = static_cast<std::size_t>(c.Rank());
      Collective& used = wrap ? wrap(c) : c;
      return ShuffleToSlices(ranks[r]->Tree(), used, records[r], options, &counts[r]);
    };
    return stopOnFailure ? group.Run(work) : RunRanks(group, work);
  }

  std::vector<std::unique_ptr<Rank>> ranks;
  std::vector<std::vector<NodeDataSource::IdRun>> runs;
  // Non-empty partitions per rank.
  std::vector<int> ranges;
  // The rank of each global id.
  std::vector<int> owner;
  std::vector<ShuffleCounts> counts;
};

// --- the reference

struct Entry {
  double key;
  std::int32_t id;
  std::string bytes;
};

// Every entry of view i: the record as the loader keeps it (the frequency
// weight rounded to the nearest whole number, halves up), filled as the
// library lays it out, with its global id.
std::vector<Entry> AllEntries(NodeDataSource& source, int view, const Rows& all, int fwColumn) {
  Observation o(source.GetTemplates()[static_cast<std::size_t>(view)]);
  std::vector<Entry> entries;
  for (std::size_t g = 0; g < all.size(); ++g) {
    std::vector<double> row = all[g];
    if (fwColumn >= 0) row[static_cast<std::size_t>(fwColumn)] = std::floor(row[fwColumn] + 0.5);
    source.FillObservation(view, row.data(), static_cast<std::int32_t>(g), o);
    entries.push_back({o.GetKey(), static_cast<std::int32_t>(g),
                       std::string(o.GetData(), static_cast<std::size_t>(o.GetRecordLength()))});
  }
  // The missing code is the most negative double, so it comes first; -0 and
  // +0 compare equal and go by id.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.key < b.key || (a.key == b.key && a.id < b.id);
  });
  return entries;
}

int FwColumn(const Data& d) {
  return d.fw ? 6 : -1;
}

// Checks the slices of every rank and the counts against the reference.
void ExpectRightSlices(Cluster& cl, const Data& d, const Rows& all, const ShuffleOptions& options) {
  const int size = static_cast<int>(cl.ranks.size());
  const auto total = static_cast<std::int64_t>(all.size());
  const std::vector<int> views = cl.ranks[0]->SortedViews();
  ASSERT_GE(views.size(), 4u);
  const auto k = static_cast<std::int64_t>(views.size());
  // entries[from][to], entry bytes likewise.
  std::vector<std::vector<std::int64_t>> moved(static_cast<std::size_t>(size),
                                               std::vector<std::int64_t>(size, 0));
  std::vector<std::vector<std::int64_t>> movedBytes = moved;
  std::size_t longest = 0;
  const std::int64_t sampleSize = SliceSplitters::SampleSize(total, size);
  for (int view : views) {
    SCOPED_TRACE("view " + std::to_string(view));
    const std::vector<Entry> entries = AllEntries(cl.ranks[0]->Source(), view, all, FwColumn(d));
    const std::size_t length = entries.empty() ? 0 : entries[0].bytes.size();
    longest = std::max(longest, length);
    std::vector<dqg_800::SliceKey> sample;
    for (const Entry& e : entries) {
      if (SliceSplitters::InSample(e.id, total, sampleSize)) sample.push_back({e.key, e.id});
    }
    const SliceSplitters splitters(sample, size);
    std::vector<std::string> expected(static_cast<std::size_t>(size));
    std::string whole;
    for (const Entry& e : entries) {
      const int holder = splitters.SliceOf(e.key, e.id);
      expected[static_cast<std::size_t>(holder)] += e.bytes;
      whole += e.bytes;
      const int from = cl.owner[static_cast<std::size_t>(e.id)];
      ++moved[static_cast<std::size_t>(from)][static_cast<std::size_t>(holder)];
      movedBytes[static_cast<std::size_t>(from)][static_cast<std::size_t>(holder)] +=
          static_cast<std::int64_t>(length);
    }
    std::string concatenated;
    for (int r = 0; r < size; ++r) {
      Rank& rank = *cl.ranks[static_cast<std::size_t>(r)];
      ASSERT_TRUE(rank.Source().IsGiven(view)) << "rank " << r;
      const std::string slice = rank.ViewBytes(view);
      EXPECT_TRUE(slice == expected[static_cast<std::size_t>(r)]) << "rank " << r;
      concatenated += slice;
      EXPECT_EQ(cl.counts[static_cast<std::size_t>(r)].sliceEntries[static_cast<std::size_t>(view)],
                static_cast<std::int64_t>(expected[static_cast<std::size_t>(r)].size() / length));
    }
    EXPECT_TRUE(concatenated == whole);
  }
  // Only the sorted views are given.
  for (int i = 0; i < cl.ranks[0]->Source().GetViewCount(); ++i) {
    if (std::find(views.begin(), views.end(), i) != views.end()) continue;
    for (auto& rank : cl.ranks) EXPECT_FALSE(rank->Source().IsGiven(i));
  }

  // The payloads: a setup of 32 bytes, 4 per view, 16 per id range and
  // 8 + (4 + 8 per view) per sampled record; 8 bytes of header per round
  // and peer; the agreement's 4 bytes.
  const std::int64_t rounds = cl.counts[0].rounds;
  std::vector<std::int64_t> setup(static_cast<std::size_t>(size));
  std::vector<std::int64_t> sampled(static_cast<std::size_t>(size), 0);
  for (std::int64_t g = 0; g < total; ++g) {
    if (SliceSplitters::InSample(g, total, sampleSize)) ++sampled[cl.owner[g]];
  }
  for (int r = 0; r < size; ++r) {
    setup[static_cast<std::size_t>(r)] = 32 + 4 * k + 16 * cl.ranges[static_cast<std::size_t>(r)] +
                                         8 + sampled[static_cast<std::size_t>(r)] * (4 + 8 * k);
  }
  const std::int64_t peerBytes = std::max<std::int64_t>(options.batchBytes / std::max(size - 1, 1),
                                                        static_cast<std::int64_t>(longest));
  for (int r = 0; r < size; ++r) {
    SCOPED_TRACE("rank " + std::to_string(r));
    const ShuffleCounts& c = cl.counts[static_cast<std::size_t>(r)];
    EXPECT_EQ(c.rounds, rounds);
    std::int64_t sent = 0;
    std::int64_t received = 0;
    std::int64_t setupsReceived = 0;
    for (int s = 0; s < size; ++s) {
      EXPECT_EQ(c.entriesTo[static_cast<std::size_t>(s)],
                moved[static_cast<std::size_t>(r)][static_cast<std::size_t>(s)]);
      EXPECT_EQ(c.entriesFrom[static_cast<std::size_t>(s)],
                moved[static_cast<std::size_t>(s)][static_cast<std::size_t>(r)]);
      if (s == r) continue;
      sent += movedBytes[static_cast<std::size_t>(r)][static_cast<std::size_t>(s)];
      received += movedBytes[static_cast<std::size_t>(s)][static_cast<std::size_t>(r)];
      setupsReceived += setup[static_cast<std::size_t>(s)] + 4;
      // A peer's entries take at least this many rounds.
      const std::int64_t need =
          (movedBytes[static_cast<std::size_t>(r)][static_cast<std::size_t>(s)] + peerBytes - 1) /
          peerBytes;
      EXPECT_GE(rounds, need);
    }
    // A round at least once a batch of entries was made, kept ones too:
    // the entry that fills the batch ends it.
    std::int64_t made = 0;
    for (std::int64_t b : movedBytes[static_cast<std::size_t>(r)]) made += b;
    if (size > 1) {
      EXPECT_GE(rounds, made / (std::max<std::int64_t>(options.batchBytes, 1) +
                                static_cast<std::int64_t>(longest) - 1));
    }
    // A rank without rows holds its slice all the same.
    if (cl.ranges[static_cast<std::size_t>(r)] == 0) {
      for (int view : views) {
        EXPECT_GT(c.sliceEntries[static_cast<std::size_t>(view)], 0) << "view " << view;
      }
    }
    EXPECT_EQ(c.entryBytesSent, sent);
    EXPECT_EQ(c.entryBytesReceived, received);
    const std::int64_t headers = 8 * (size - 1) * rounds;
    EXPECT_EQ(c.bytesSent, (size - 1) * (setup[static_cast<std::size_t>(r)] + 4) + headers + sent);
    EXPECT_EQ(c.bytesReceived, setupsReceived + headers + received);
    EXPECT_LE(c.largestRoundSent, (size - 1) * (8 + peerBytes));
    EXPECT_LE(c.largestRoundReceived, (size - 1) * (8 + peerBytes));
  }
  if (size == 1) {
    EXPECT_EQ(rounds, 0);
    EXPECT_EQ(cl.counts[0].bytesSent, 0);
  } else {
    EXPECT_GE(rounds, 1);
  }
}

// Partitionings of n rows over size ranks.
struct Cut {
  const char* name;
  std::vector<Partition> (*make)(int n, int size);
};

std::vector<Partition> OnePerRank(int n, int size) {
  std::vector<Partition> parts;
  for (int r = 0; r < size; ++r) parts.push_back({n * (r + 1) / size - n * r / size, r});
  return parts;
}

// An empty partition first, a one-row one, then uneven ones dealt round the
// ranks backwards, so that ranks hold partitions that are not neighbours;
// with 7 ranks, rank 3 holds nothing at all, with 4 only an empty
// partition.
std::vector<Partition> Uneven(int n, int size) {
  std::vector<Partition> parts;
  std::vector<int> holders;
  for (int r = size - 1; r >= 0; --r) {
    if (size == 7 && r == 3) continue;
    holders.push_back(r);
  }
  const int emptyHolder = size == 4 ? 2 : holders[0];
  parts.push_back({0, emptyHolder});
  if (size == 4) holders.erase(std::find(holders.begin(), holders.end(), 2));
  parts.push_back({1, holders[0]});
  int left = n - 1;
  const int pieces = static_cast<int>(holders.size()) + 3;
  for (int j = 0; j < pieces; ++j) {
    const int rows = j + 1 == pieces ? left : std::min(left, (j % 3 + 1) * n / (3 * pieces));
    parts.push_back({rows, holders[static_cast<std::size_t>((j + 1) % holders.size())]});
    left -= rows;
    if (j == 1) parts.push_back({0, holders.back()});
  }
  parts.push_back({0, holders[0]});
  return parts;
}

const Cut kCuts[] = {{"one_per_rank", OnePerRank}, {"uneven", Uneven}};

struct Case {
  const char* name;
  Data data;
  std::int64_t batchBytes;
};

Data MakeData(bool regression, bool fw, bool cw, int surrogates, bool half, bool sorted) {
  Data d;
  d.regression = regression;
  d.fw = fw;
  d.cw = cw;
  d.surrogates = surrogates;
  d.halfWeights = half;
  d.sortedByPredictor = sorted;
  return d;
}

const Case kCases[] = {
    {"classification_small_batches", MakeData(false, true, true, 2, true, false), 300},
    {"classification_default_batches", MakeData(false, false, false, 0, false, false),
     ShuffleOptions::kDefaultBatchBytes},
    {"regression_small_batches", MakeData(true, false, true, 3, false, false), 1000},
    {"sorted_by_predictor", MakeData(false, true, false, 2, false, true), 500},
    {"regression_sorted_one_entry_rounds", MakeData(true, true, false, 0, true, true), 1},
};

class Shuffled : public ::testing::TestWithParam<Case> {};

TEST_P(Shuffled, SlicesInRankOrderAreEachViewSortedByValueAndId) {
  const Case& c = GetParam();
  const Rows all = MakeRows(c.data, 17);
  for (int size : {1, 2, 4, 7}) {
    for (const Cut& cut : kCuts) {
      SCOPED_TRACE(std::to_string(size) + " ranks, " + cut.name);
      Cluster cl(c.data, all, cut.make(static_cast<int>(all.size()), size), size);
      ThreadCollectiveGroup group(size, kWait);
      ShuffleOptions options;
      options.batchBytes = c.batchBytes;
      options.treeNumber = 3;
      const std::vector<int> codes = cl.Shuffle(group, options);
      for (int code : codes) ASSERT_EQ(code, 0);
      EXPECT_EQ(group.PendingMessages(), 0u);
      ExpectRightSlices(cl, c.data, all, options);
      if (c.batchBytes <= 300 && size > 1) {
        EXPECT_GE(cl.counts[0].rounds, 30);
      }
      for (auto& rank : cl.ranks) {
        rank->DeleteTree();
        EXPECT_TRUE(rank->ScratchEmpty());
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Shuffled, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

// --- one rank grows the ordinary tree

std::string Number(double x, int digits) {
  char text[40];
  std::snprintf(text, sizeof text, "%.*g", digits, x);
  return text;
}

std::string RuleText(const tree_800::SplitRule& rule, double scale) {
  std::string out =
      "v" + std::to_string(rule.GetVariable()) + " m" + std::to_string(rule.GetMissingChild());
  for (int c = 0; c < rule.GetChildCount(); ++c) {
    std::unique_ptr<tree_800::ValueSet> set(rule.GetValueSet(c));
    out += " [";
    if (set != nullptr && set->IsNominal()) {
      const auto& n = dynamic_cast<const tree_800::NValueSet&>(*set);
      std::unique_ptr<tree_800::NValueSetIter> it(n.CreateIterator());
      while (it->Next()) out += std::to_string(it->GetValue()) + ",";
    } else if (set != nullptr) {
      const auto& o = dynamic_cast<const tree_800::OValueSet&>(*set);
      if (o.HasLower()) out += (o.IsLowerExcluded() ? "(" : "[") + Number(o.GetLower(), 17);
      out += ":";
      if (o.HasUpper()) out += Number(o.GetUpper(), 17) + (o.IsUpperExcluded() ? ")" : "]");
    }
    out += "]";
  }
  // Improvements and associations are differences of larger sums, whose
  // last bits follow the order of equal values: to 1e-9 of the root's.
  for (int kind : {tree_800::ImprovementStatistic, tree_800::AssociationStatistic}) {
    double v = 0.0;
    if (rule.GetStatistic(kind, v)) {
      const double unit = kind == tree_800::ImprovementStatistic ? scale : 1.0;
      out += " " + Number(std::round(v / unit * 1e9), 17);
    }
  }
  return out;
}

// The tree node by node: counts exact, predictions and class shares to 12
// digits (sums of fractional weights and regression moments follow the
// order of equal values in their last bits until sums are exact), rules
// as above.
std::string TreeText(const tree_800::Node& node, bool regression, double scale) {
  std::string out = "(" + Number(node.GetRecordCount(0), 17) + " " + Number(node.GetCount(0), 12) +
                    " " + Number(node.GetPrediction(), 12);
  if (!regression) {
    const tree_800::ClsInfo* info = node.GetClsInfo(0);
    for (int j = 0; j < info->GetClassNumber(); ++j) {
      out +=
          " " + Number(info->GetClassCount(j), 12) + "/" + Number(info->GetClassProbability(j), 12);
    }
  }
  for (int i = 0; i < node.GetSplitCount(); ++i) {
    std::unique_ptr<tree_800::SplitRule> s(node.GetSplit(i));
    out += " split " + RuleText(*s, scale);
  }
  for (int i = 0; i < node.GetSurrogateCount(); ++i) {
    std::unique_ptr<tree_800::SplitRule> s(node.GetSurrogate(i));
    out += " surrogate " + RuleText(*s, scale);
  }
  for (int c = 0; c < node.GetChildCount(); ++c) {
    out += TreeText(*node.GetChild(c), regression, scale);
  }
  return out + ")";
}

int NodeCount(const tree_800::Node& node) {
  int n = 1;
  for (int c = 0; c < node.GetChildCount(); ++c) n += NodeCount(*node.GetChild(c));
  return n;
}

double RootScale(const tree_800::Node& root) {
  if (root.GetSplitCount() == 0) return 1.0;
  std::unique_ptr<tree_800::SplitRule> s(root.GetSplit(0));
  double v = 1.0;
  s->GetStatistic(tree_800::ImprovementStatistic, v);
  return std::fabs(v);
}

VxTree_800::VxStatus GrowAll(tree_800::TreeAlgorithm& tree) {
  VxTree_800::VxStatus status = tree.Grow();
  if (status.IsError()) return status;
  return tree.GrowBranch(nullptr);
}

TEST(SliceShuffleTest, OneRankGrowsTheTreeOfTheOrdinaryGrowth) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Rows all = MakeRows(c.data, 23);
    Rank local(c.data, all);
    ASSERT_FALSE(GrowAll(local.Tree()).IsError());
    const int nodes = NodeCount(*local.Tree().GetRoot());
    EXPECT_GE(nodes, 15);

    // One partition, and the same rows as three partitions with an empty one.
    const std::vector<std::vector<Partition>> cuts{
        {{static_cast<int>(all.size()), 0}},
        {{0, 0}, {200, 0}, {1, 0}, {0, 0}, {static_cast<int>(all.size()) - 201, 0}}};
    for (const std::vector<Partition>& parts : cuts) {
      Cluster cl(c.data, all, parts, 1);
      ThreadCollectiveGroup group(1, kWait);
      ShuffleOptions options;
      options.batchBytes = c.batchBytes;
      ASSERT_EQ(cl.Shuffle(group, options), std::vector<int>{0});
      Rank& given = *cl.ranks[0];
      for (int view : given.SortedViews()) EXPECT_TRUE(given.Source().IsGiven(view));
      ASSERT_FALSE(GrowAll(given.Tree()).IsError());
      const double scale = RootScale(*local.Tree().GetRoot());
      EXPECT_EQ(TreeText(*local.Tree().GetRoot(), c.data.regression, scale),
                TreeText(*given.Tree().GetRoot(), c.data.regression, scale));
      // Whole weights and classes: every sum is exact in any order.
      if (!c.data.regression && !c.data.cw) {
        EXPECT_EQ(TreeText(*local.Tree().GetRoot(), false, 1.0),
                  TreeText(*given.Tree().GetRoot(), false, 1.0));
      }
      given.DeleteTree();
      EXPECT_TRUE(given.ScratchEmpty());
    }
  }
}

// --- failures

// Aborts the group at this rank's n-th exchange, which then fails as every
// other rank's does.
class AbortAt : public Collective {
 public:
  AbortAt(Collective& inner, ThreadCollectiveGroup& group, int n)
      : fInner(inner), fGroup(group), fLeft(n) {}
  int Rank() const override { return fInner.Rank(); }
  int Size() const override { return fInner.Size(); }
  int AllGather(const std::string& tag, const std::string& bytes,
                std::vector<std::string>& fromEach) override {
    Count();
    return fInner.AllGather(tag, bytes, fromEach);
  }
  int AllToAll(const std::string& tag, const std::vector<std::string>& toEach,
               std::vector<std::string>& fromEach) override {
    Count();
    return fInner.AllToAll(tag, toEach, fromEach);
  }
  int Send(const std::string& tag, int destination, const std::string& bytes) override {
    return fInner.Send(tag, destination, bytes);
  }
  int Receive(const std::string& tag, int source, std::string& bytes) override {
    return fInner.Receive(tag, source, bytes);
  }
  bool Stopped() const override { return fInner.Stopped(); }
  int Calls() const { return fCalls; }

 private:
  void Count() {
    ++fCalls;
    if (--fLeft == 0) fGroup.Abort("aborted by the test");
  }
  Collective& fInner;
  ThreadCollectiveGroup& fGroup;
  int fLeft;
  int fCalls = 0;
};

// Every rank ended with code, gave nothing, and left only the files its
// tree had before the shuffle; none once its tree is gone.
void ExpectCleanFailure(Cluster& cl, const std::vector<int>& codes, int code,
                        const std::vector<std::set<std::string>>& before) {
  for (std::size_t r = 0; r < cl.ranks.size(); ++r) {
    SCOPED_TRACE("rank " + std::to_string(r));
    EXPECT_EQ(codes[r], code);
    EXPECT_FALSE(cl.ranks[r]->AnyGiven());
    EXPECT_EQ(cl.ranks[r]->Files(), before[r]);
    cl.ranks[r]->DeleteTree();
    EXPECT_TRUE(cl.ranks[r]->ScratchEmpty());
  }
}

std::vector<std::set<std::string>> FilesOf(Cluster& cl) {
  std::vector<std::set<std::string>> files;
  for (auto& rank : cl.ranks) files.push_back(rank->Files());
  return files;
}

TEST(SliceShuffleTest, AnAbortedGroupEndsEveryRankAndLeavesNoFile) {
  const Data d = MakeData(false, true, false, 2, false, false);
  const Rows all = MakeRows(d, 29);
  const int size = 4;
  ShuffleOptions options;
  options.batchBytes = 400;
  // The exchanges of one undisturbed shuffle on the victim.
  int calls = 0;
  {
    Cluster cl(d, all, Uneven(static_cast<int>(all.size()), size), size);
    ThreadCollectiveGroup group(size, kWait);
    std::vector<std::unique_ptr<AbortAt>> wrapped;
    for (int r = 0; r < size; ++r) wrapped.emplace_back(new AbortAt(group.Member(r), group, -1));
    const std::vector<int> codes = cl.Shuffle(
        group, options, [&](Collective& c) -> Collective& { return *wrapped[c.Rank()]; });
    ASSERT_EQ(codes, std::vector<int>(size, 0));
    calls = wrapped[1]->Calls();
    ASSERT_GE(calls, 20);
  }
  // The setup, the first round, rounds in the stream, the last round, the
  // agreement.
  for (int at : {1, 2, 3, calls / 3, calls / 2, calls - 2, calls - 1, calls}) {
    SCOPED_TRACE("abort at exchange " + std::to_string(at));
    Cluster cl(d, all, Uneven(static_cast<int>(all.size()), size), size);
    const std::vector<std::set<std::string>> before = FilesOf(cl);
    ThreadCollectiveGroup group(size, kWait);
    std::vector<std::unique_ptr<AbortAt>> wrapped;
    for (int r = 0; r < size; ++r) {
      wrapped.emplace_back(new AbortAt(group.Member(r), group, r == 1 ? at : -1));
    }
    const std::vector<int> codes = cl.Shuffle(
        group, options, [&](Collective& c) -> Collective& { return *wrapped[c.Rank()]; });
    EXPECT_TRUE(group.Aborted());
    ExpectCleanFailure(cl, codes, VxTree_800::kCachingFailed, before);
  }
}

TEST(SliceShuffleTest, AFailedWriteOnOneRankEndsEveryRankAndLeavesNoFile) {
  const Data d = MakeData(true, false, true, 0, false, false);
  const Rows all = MakeRows(d, 31);
  for (int size : {1, 4}) {
    const int victim = size - 1;
    ShuffleOptions options;
    options.batchBytes = 600;
    // The victim's writes in an undisturbed shuffle: its entries appended
    // as they come (its own, then the rounds'), then its sorts.
    int writes = 0;
    {
      cartree_test::HostStorageProvider provider;
      Cluster cl(d, all, OnePerRank(static_cast<int>(all.size()), size), size, &provider, victim);
      ThreadCollectiveGroup group(size, kWait);
      ASSERT_EQ(cl.Shuffle(group, options), std::vector<int>(size, 0));
      ExpectRightSlices(cl, d, all, options);
      writes = provider.Plan().writes;
      ASSERT_GT(writes, 100);
      for (auto& rank : cl.ranks) rank->DeleteTree();
      EXPECT_EQ(provider.Plan().files, 0);
    }
    for (int at : {1, 2, writes / 10, writes / 4, writes / 2, 3 * writes / 4, writes - 1, writes}) {
      SCOPED_TRACE(std::to_string(size) + " ranks, write " + std::to_string(at) + " of " +
                   std::to_string(writes) + " fails");
      cartree_test::HostStorageProvider provider;
      provider.Plan().failWrite = at;
      Cluster cl(d, all, OnePerRank(static_cast<int>(all.size()), size), size, &provider, victim);
      const std::vector<std::set<std::string>> before = FilesOf(cl);
      ThreadCollectiveGroup group(size, kWait);
      const int files = provider.Plan().files;
      const std::vector<int> codes = cl.Shuffle(group, options);
      // Only the files the tree had before.
      EXPECT_EQ(provider.Plan().files, files);
      // Every rank learned it from the others, none by waiting in vain.
      EXPECT_FALSE(group.Aborted());
      ExpectCleanFailure(cl, codes, VxTree_800::kCachingFailed, before);
      EXPECT_EQ(provider.Plan().files, 0);
      EXPECT_EQ(provider.Plan().live, 0);
    }
  }
}

// Counts the questions and never stops.
class CountQuestions : public tree_800::InterruptPoller {
 public:
  bool ShouldStop() override {
    ++fAsked;
    return false;
  }
  int Asked() const { return fAsked; }

 private:
  int fAsked = 0;
};

TEST(SliceShuffleTest, AStopOnOneRankEndsEveryRankAndLeavesNoFile) {
  Data d = MakeData(false, true, true, 2, false, false);
  // Enough entries for the stop to be asked while a rank streams.
  d.rows = 6000;
  const Rows all = MakeRows(d, 37);
  const int size = 3;
  const int victim = 1;
  ShuffleOptions options;
  options.batchBytes = 20000;
  int questions = 0;
  {
    Cluster cl(d, all, OnePerRank(static_cast<int>(all.size()), size), size);
    CountQuestions poller;
    cl.ranks[victim]->Tree().SetInterruptPoller(&poller);
    ThreadCollectiveGroup group(size, kWait);
    ASSERT_EQ(cl.Shuffle(group, options), std::vector<int>(size, 0));
    ExpectRightSlices(cl, d, all, options);
    questions = poller.Asked();
    // Before the stream, while it runs, in the rounds after it, before
    // each sort.
    ASSERT_GE(questions, 6);
  }
  for (int at = 1; at <= questions + 1; ++at) {
    SCOPED_TRACE("stop at question " + std::to_string(at) + " of " + std::to_string(questions));
    Cluster cl(d, all, OnePerRank(static_cast<int>(all.size()), size), size);
    const std::vector<std::set<std::string>> before = FilesOf(cl);
    StopAt poller(at);
    cl.ranks[victim]->Tree().SetInterruptPoller(&poller);
    ThreadCollectiveGroup group(size, kWait);
    const std::vector<int> codes = cl.Shuffle(group, options);
    if (at > questions) {
      ASSERT_EQ(codes, std::vector<int>(size, 0));
      ExpectRightSlices(cl, d, all, options);
      continue;
    }
    // Every rank learned it from the others, none by waiting in vain.
    EXPECT_FALSE(group.Aborted());
    ExpectCleanFailure(cl, codes, VxTree_800::kInterrupted, before);
  }
  {
    // A stop requested before the shuffle, on one rank: it sends nothing,
    // and the others stop after their first round.
    Cluster cl(d, all, OnePerRank(static_cast<int>(all.size()), size), size);
    const std::vector<std::set<std::string>> before = FilesOf(cl);
    cl.ranks[victim]->Tree().RequestStop();
    ThreadCollectiveGroup group(size, kWait);
    const std::vector<int> codes = cl.Shuffle(group, options);
    EXPECT_EQ(cl.counts[victim].entryBytesSent, 0);
    for (const ShuffleCounts& c : cl.counts) EXPECT_EQ(c.rounds, 1);
    // Every rank learned it from the others, none by waiting in vain.
    EXPECT_FALSE(group.Aborted());
    ExpectCleanFailure(cl, codes, VxTree_800::kInterrupted, before);
  }
  for (int at : {2, questions / 2, questions}) {
    // A host that stops the group once a rank fails (as
    // ThreadCollectiveGroup::Run does): a peer still inside the last
    // exchange may then see the group's failure instead of the stop.
    SCOPED_TRACE("the group stopped on the failure, stop at " + std::to_string(at));
    Cluster cl(d, all, OnePerRank(static_cast<int>(all.size()), size), size);
    const std::vector<std::set<std::string>> before = FilesOf(cl);
    StopAt poller(at);
    cl.ranks[victim]->Tree().SetInterruptPoller(&poller);
    ThreadCollectiveGroup group(size, kWait);
    std::vector<int> codes = cl.Shuffle(group, options, nullptr, true);
    // The first rank to return had the whole last exchange.
    EXPECT_NE(std::count(codes.begin(), codes.end(), VxTree_800::kInterrupted), 0);
    for (int& code : codes) {
      EXPECT_TRUE(code == VxTree_800::kInterrupted || code == VxTree_800::kCachingFailed);
      code = VxTree_800::kInterrupted;
    }
    ExpectCleanFailure(cl, codes, VxTree_800::kInterrupted, before);
  }
}

// Ranks that do not fit together are refused by every rank alike, before
// any entry moves.
TEST(SliceShuffleTest, RanksThatDoNotFitTogetherAreRefusedByEveryRank) {
  const Data d = MakeData(false, false, false, 0, false, false);
  const Rows all = MakeRows(d, 41);
  const int size = 3;
  const auto n = static_cast<int>(all.size());
  struct Fault {
    const char* name;
    void (*apply)(std::vector<RankRecords>& records);
  };
  const Fault faults[] = {
      {"overlapping ids",
       [](std::vector<RankRecords>& r) {
         r[2].idRuns = {{0, 0}};
       }},
      {"a gap in the ids",
       [](std::vector<RankRecords>& r) {
         r[1].idRuns = {{0, r[1].idRuns[0].firstId + 1}};
       }},
      {"ids beyond the total", [](std::vector<RankRecords>& r) { r[2].total = 10; }},
      {"counts that miss the total",
       [](std::vector<RankRecords>& r) {
         for (RankRecords& x : r) ++x.total;
       }},
      {"a record too short", [](std::vector<RankRecords>& r) { r[0].width = 3; }},
      {"rows not given", [](std::vector<RankRecords>& r) { r[1].values = nullptr; }},
      {"runs that do not ascend",
       [](std::vector<RankRecords>& r) {
         r[0].idRuns = {{0, 0}, {50, 50}, {40, 40}};
       }},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    Cluster cl(d, all, OnePerRank(n, size), size);
    const std::vector<std::set<std::string>> before = FilesOf(cl);
    std::vector<RankRecords> records;
    for (int r = 0; r < size; ++r) {
      records.push_back(
          cl.ranks[static_cast<std::size_t>(r)]->Records(cl.runs[static_cast<std::size_t>(r)], n));
    }
    fault.apply(records);
    ThreadCollectiveGroup group(size, kWait);
    std::vector<ShuffleCounts> counts(static_cast<std::size_t>(size));
    const std::vector<int> codes = RunRanks(group, [&](Collective& c) {
      const auto r = static_cast<std::size_t>(c.Rank());
      return ShuffleToSlices(cl.ranks[r]->Tree(), c, records[r], ShuffleOptions(), &counts[r]);
    });
    for (const ShuffleCounts& c : counts) EXPECT_EQ(c.rounds, 0);
    // Every rank learned it from the others, none by waiting in vain.
    EXPECT_FALSE(group.Aborted());
    ExpectCleanFailure(cl, codes, VxTree_800::kInvalidArgument, before);
  }
  // A tree whose root has its views already: refused too.
  Cluster cl(d, all, OnePerRank(n, 1), 1);
  ThreadCollectiveGroup group(1, kWait);
  ASSERT_EQ(cl.Shuffle(group, ShuffleOptions()), std::vector<int>{0});
  ThreadCollectiveGroup again(1, kWait);
  EXPECT_EQ(cl.Shuffle(again, ShuffleOptions()), std::vector<int>{VxTree_800::kInvalidArgument});
}

}  // namespace
