// The slices of a sorted view cut over several workers: the external sort
// told a tie column, the splitters and the slice of an entry against a
// brute-force sort of every entry, and the slice depots that the entries of
// random row partitions are routed to, whose concatenation in slice order
// must be the whole view sorted by (value, id). No file may be left behind,
// whatever ends the work.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cartree/environment.h"
#include "cartree/exceptions.h"
#include "cartree/missing.h"
#include "foundation/file_size_limit.h"
#include "foundation/scratch_dir.h"
#include "storage/dq_file.h"
#include "storage/observation.h"
#include "storage/slice_depots.h"
#include "storage/slice_splitters.h"
#include "storage/sort_job.h"
#include "storage/view_template.h"

namespace {

using cartree_test::ScratchDir;
using dqg_800::DqFile;
using dqg_800::Observation;
using dqg_800::SliceDepots;
using dqg_800::SliceKey;
using dqg_800::SliceSplitters;
using dqg_800::ViewTemplate;

const double kMiss = tree_800::SystemMissing();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The order of the test, written out apart from the library's images: the
// missing code below every number (it is the most negative double), -0
// equal to +0, every NaN equal to every other and above every number; then
// the id.
int CompareValues(double a, double b) {
  const bool na = std::isnan(a);
  const bool nb = std::isnan(b);
  if (na || nb) return na == nb ? 0 : (na ? 1 : -1);
  if (a < b) return -1;
  if (a > b) return 1;
  return 0;
}

bool EntryBelow(double va, std::int32_t ia, double vb, std::int32_t ib) {
  const int c = CompareValues(va, vb);
  return c != 0 ? c < 0 : ia < ib;
}

// Values of one predictor with the features that break a naive cut: a heavy
// value held by a third of the records, a block of missing values, -0 next
// to +0, a few NaNs, ties among small integers, and spread-out reals.
double DrawValue(std::mt19937& rng, int kind) {
  const int pick = static_cast<int>(rng() % 100);
  switch (kind) {
    case 0:  // heavy value and missing block
      if (pick < 33) return 5.0;
      if (pick < 50) return kMiss;
      return std::uniform_real_distribution<double>(-10.0, 10.0)(rng);
    case 1:  // small integers, signed zeros, NaNs
      if (pick < 5) return -0.0;
      if (pick < 10) return 0.0;
      if (pick < 12) return kNaN;
      return static_cast<double>(static_cast<int>(rng() % 7) - 3);
    case 2:  // nearly all missing
      return pick < 90 ? kMiss : static_cast<double>(pick);
    default:  // reals
      return std::uniform_real_distribution<double>(-1e6, 1e6)(rng);
  }
}

// --- the external sort told a tie column

// Records of (id, key, payload), key column 1, tie column 0.
std::vector<std::vector<double>> SortWithTies(const ScratchDir& dir,
                                              const std::vector<std::vector<double>>& records,
                                              int ways, int memory, int tieColumn) {
  {
    std::ofstream out(dir.Join("input"), std::ios::binary | std::ios::trunc);
    for (const auto& r : records) out.write(reinterpret_cast<const char*>(r.data()), 24);
  }
  VxTree_800::EnvironmentSettings env;
  env.SetTempDirectory(dir.Path().c_str());
  SortJob job;
  job.fInputName = dir.Join("input");
  job.fOutputName = dir.Join("input") + "out";
  job.fTempDir = dir.Path();
  job.fRecordLength = 24;
  job.fKeyColumn = 1;
  job.fTieColumn = tieColumn;
  job.fWays = ways;
  job.fMemory = memory;
  job.fIOSetting = 1;
  job.fpEnvironment = &env;
  job.Run();
  std::vector<std::vector<double>> sorted;
  std::ifstream in(job.fOutputName, std::ios::binary);
  std::vector<double> r(3);
  while (in.read(reinterpret_cast<char*>(r.data()), 24)) sorted.push_back(r);
  return sorted;
}

TEST(SortTieColumnTest, EqualKeysComeInIdOrderWhateverTheMemoryAndWidth) {
  std::mt19937 rng(3);
  for (int kind = 0; kind < 4; ++kind) {
    std::vector<std::vector<double>> records;
    // Ids in a random order, so that the input order tells nothing.
    std::vector<int> ids(3000);
    for (int i = 0; i < 3000; ++i) ids[static_cast<std::size_t>(i)] = i * 7 + 1;
    std::shuffle(ids.begin(), ids.end(), rng);
    for (int id : ids) records.push_back({static_cast<double>(id), DrawValue(rng, kind), 0.5});
    std::vector<std::vector<double>> expected = records;
    std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
      return EntryBelow(a[1], static_cast<std::int32_t>(a[0]), b[1],
                        static_cast<std::int32_t>(b[0]));
    });
    // Heaps of 10 to all records, widths 3 to 9: one run or many merge
    // phases, the same bytes.
    const int cases[][2] = {{3, 240}, {4, 240}, {9, 2400}, {5, 24 * 3000}};
    for (const auto& c : cases) {
      SCOPED_TRACE("kind " + std::to_string(kind) + " ways " + std::to_string(c[0]));
      ScratchDir dir;
      const auto sorted = SortWithTies(dir, records, c[0], c[1], 0);
      ASSERT_EQ(sorted.size(), expected.size());
      for (std::size_t i = 0; i < sorted.size(); ++i) {
        ASSERT_EQ(std::memcmp(sorted[i].data(), expected[i].data(), 24), 0) << i;
      }
    }
  }
}

TEST(SortTieColumnTest, ATieColumnOutsideTheRecordIsRefused) {
  ScratchDir dir;
  EXPECT_THROW(SortWithTies(dir, {{1.0, 2.0, 3.0}}, 3, 240, 3), dqg_800::DqUtilsException);
}

// --- splitters and the slice of an entry

struct Entry {
  double value;
  std::int32_t id;
};

// The brute-force slice: the splitters at or below the entry, counted one by one.
int BruteSlice(const std::vector<SliceKey>& splitters, const Entry& e) {
  int n = 0;
  for (const SliceKey& s : splitters) {
    if (!EntryBelow(e.value, e.id, s.value, s.id)) ++n;
  }
  return n;
}

TEST(SliceSplittersTest, MatchTheSampleRanksAndCutTheSortedEntriesIntoRanges) {
  std::mt19937 rng(17);
  for (int kind = 0; kind < 4; ++kind) {
    for (int p : {1, 2, 4, 7}) {
      SCOPED_TRACE("kind " + std::to_string(kind) + " P " + std::to_string(p));
      const std::int32_t n = 2000;
      std::vector<Entry> entries;
      for (std::int32_t id = 0; id < n; ++id) entries.push_back({DrawValue(rng, kind), id});
      const std::int64_t size = SliceSplitters::SampleSize(n, p);
      ASSERT_EQ(size, std::min<std::int64_t>(n, 32 * p));
      std::vector<SliceKey> sample;
      for (const Entry& e : entries) {
        if (SliceSplitters::InSample(e.id, n, size)) sample.push_back({e.value, e.id});
      }
      ASSERT_EQ(static_cast<std::int64_t>(sample.size()), size);

      // The same splitters from the sample in any order, as every worker
      // gathers it.
      std::vector<SliceKey> shuffled = sample;
      std::shuffle(shuffled.begin(), shuffled.end(), rng);
      const SliceSplitters splitters(sample, p);
      const SliceSplitters again(shuffled, p);
      ASSERT_EQ(splitters.GetSliceCount(), p);
      ASSERT_EQ(splitters.GetSplitters().size(), static_cast<std::size_t>(p - 1));
      std::vector<SliceKey> ranked = sample;
      std::sort(ranked.begin(), ranked.end(), [](const SliceKey& a, const SliceKey& b) {
        return EntryBelow(a.value, a.id, b.value, b.id);
      });
      for (int k = 1; k < p; ++k) {
        const SliceKey& s = splitters.GetSplitters()[static_cast<std::size_t>(k - 1)];
        const SliceKey& t = again.GetSplitters()[static_cast<std::size_t>(k - 1)];
        const SliceKey& r = ranked[static_cast<std::size_t>(k * size / p)];
        EXPECT_EQ(s.id, r.id);
        EXPECT_EQ(CompareValues(s.value, r.value), 0);
        EXPECT_EQ(s.id, t.id);
      }

      // Every entry's slice is the brute-force count, and along the entries
      // sorted by (value, id) the slices never go down: each slice is one
      // range of the order.
      std::vector<Entry> sorted = entries;
      std::sort(sorted.begin(), sorted.end(), [](const Entry& a, const Entry& b) {
        return EntryBelow(a.value, a.id, b.value, b.id);
      });
      int last = 0;
      std::vector<int> sizes(static_cast<std::size_t>(p), 0);
      for (const Entry& e : sorted) {
        const int s = splitters.SliceOf(e.value, e.id);
        ASSERT_EQ(s, BruteSlice(splitters.GetSplitters(), e)) << e.value << " " << e.id;
        ASSERT_EQ(s, again.SliceOf(e.value, e.id));
        ASSERT_GE(s, last);
        last = s;
        ++sizes[static_cast<std::size_t>(s)];
      }
      // A heavy value (a third of the records) or the missing block is cut
      // by the id when it holds more than a slice's share: no slice is
      // empty while every slice has its share of the sample.
      if (p > 1 && kind != 2) {
        for (int s = 0; s < p; ++s) EXPECT_GT(sizes[static_cast<std::size_t>(s)], 0) << s;
      }
    }
  }
}

TEST(SliceSplittersTest, AHeavyValueAndTheMissingBlockSpanSlices) {
  // Half the records missing (even ids), the other half one value: with 4
  // slices and a sample of as many of each, the splitters are the 51st
  // missing, the 1st and the 51st valued pair, so the missing block fills
  // slices 0 and 1 and the value slices 2 and 3, cut by id.
  const std::int32_t n = 800;
  std::vector<SliceKey> sample;
  for (std::int32_t id = 0; id < n; ++id) {
    if (id % 8 < 2) sample.push_back({id % 2 == 0 ? kMiss : 3.0, id});
  }
  const SliceSplitters splitters(sample, 4);
  std::vector<std::vector<int>> slicesOf(2);
  for (std::int32_t id = 0; id < n; ++id) {
    const double v = id % 2 == 0 ? kMiss : 3.0;
    slicesOf[static_cast<std::size_t>(id % 2)].push_back(splitters.SliceOf(v, id));
  }
  for (int half = 0; half < 2; ++half) {
    const std::vector<int>& s = slicesOf[static_cast<std::size_t>(half)];
    EXPECT_EQ(*std::min_element(s.begin(), s.end()), 2 * half);
    EXPECT_EQ(*std::max_element(s.begin(), s.end()), 2 * half + 1);
    // Within one value the slice follows the id.
    EXPECT_TRUE(std::is_sorted(s.begin(), s.end()));
  }
}

TEST(SliceSplittersTest, SmallAndEmptySamples) {
  // No sample (no record anywhere): everything in slice 0.
  const SliceSplitters none({}, 4);
  EXPECT_EQ(none.GetSliceCount(), 4);
  EXPECT_TRUE(none.GetSplitters().empty());
  EXPECT_EQ(none.SliceOf(kMiss, 0), 0);
  EXPECT_EQ(none.SliceOf(kNaN, std::numeric_limits<std::int32_t>::max()), 0);
  // One slice: no splitter, whatever the sample.
  const SliceSplitters one({{1.0, 2}, {3.0, 4}}, 1);
  EXPECT_TRUE(one.GetSplitters().empty());
  EXPECT_EQ(one.SliceOf(100.0, 9), 0);
  // Two pairs for 7 slices: ranks 0,0,0,1,1,1; slices 1 to 2 and 4 to 5 are
  // empty, by hand.
  const SliceSplitters few({{2.0, 5}, {1.0, 8}}, 7);
  ASSERT_EQ(few.GetSplitters().size(), 6u);
  EXPECT_EQ(few.SliceOf(0.5, 100), 0);
  EXPECT_EQ(few.SliceOf(1.0, 7), 0);
  EXPECT_EQ(few.SliceOf(1.0, 8), 3);
  EXPECT_EQ(few.SliceOf(2.0, 4), 3);
  EXPECT_EQ(few.SliceOf(2.0, 5), 6);
  EXPECT_EQ(few.SliceOf(kNaN, 0), 6);
  // -0 and +0 are one value: the id decides.
  const SliceSplitters zeros({{-0.0, 10}, {0.0, 20}}, 2);
  EXPECT_EQ(zeros.SliceOf(0.0, 19), 0);
  EXPECT_EQ(zeros.SliceOf(-0.0, 20), 1);
}

TEST(SliceSplittersTest, TheSampleTakesItsSizeSpreadEvenly) {
  for (std::int64_t total : {1, 2, 31, 32, 1000, 12345}) {
    for (int p : {1, 3, 64}) {
      const std::int64_t size = SliceSplitters::SampleSize(total, p);
      std::int64_t taken = 0;
      std::int64_t firstHalf = 0;
      for (std::int64_t id = 0; id < total; ++id) {
        if (!SliceSplitters::InSample(id, total, size)) continue;
        ++taken;
        if (id < total / 2) ++firstHalf;
      }
      EXPECT_EQ(taken, size) << total << " " << p;
      // Evenly: the first half of the ids holds half the sample, give or take one.
      EXPECT_LE(std::llabs(2 * firstHalf - size), 2) << total << " " << p;
    }
  }
  EXPECT_EQ(SliceSplitters::SampleSize(0, 4), 0);
  EXPECT_FALSE(SliceSplitters::InSample(0, 0, 0));
  EXPECT_FALSE(SliceSplitters::InSample(5, 5, 5));
}

// --- slice depots

// A sorted template as the growth lays it out: id, target, value, then the
// frequency and case weights.
ViewTemplate SortedTemplate(int variable) {
  return ViewTemplate({ViewTemplate::kIdCode, ViewTemplate::kTargetCode, variable + 1,
                       ViewTemplate::kFrequencyWeightCode, ViewTemplate::kCaseWeightCode},
                      2, variable + 1);
}

std::vector<std::vector<double>> ReadDepot(DqFile& depot) {
  std::vector<std::vector<double>> records;
  depot.OpenRead();
  const auto width = static_cast<std::size_t>(depot.GetTemplate()->GetColumnCount());
  while (const char* r = depot.NextRecord()) {
    std::vector<double> values(width);
    std::memcpy(values.data(), r, width * 8);
    records.push_back(values);
  }
  depot.Close();
  return records;
}

struct DepotCase {
  int p;
  int sortKB;
  int ways;
  std::int64_t budget;
};

TEST(SliceDepotsTest, SlicesOfRandomRowPartitionsConcatenateToTheSortedView) {
  const DepotCase cases[] = {
      {1, 1, 3, 0}, {2, 1, 3, 0}, {4, 4, 5, 0}, {7, 1, 4, 0}, {4, 1, 3, 20000}};
  std::mt19937 rng(29);
  for (const DepotCase& c : cases) {
    SCOPED_TRACE("P " + std::to_string(c.p) + " budget " + std::to_string(c.budget));
    ScratchDir dir;
    {
      VxTree_800::EnvironmentSettings env;
      env.SetTempDirectory(dir.Path().c_str());
      env.SetSortMemoryKB(c.sortKB);
      env.SetMergeWidth(c.ways);
      if (c.budget > 0) env.SetMemoryBudget(c.budget);
      const int predictors = 4;
      std::vector<ViewTemplate> layouts;
      for (int v = 0; v < predictors; ++v) layouts.push_back(SortedTemplate(v));
      std::vector<const ViewTemplate*> templates;
      for (const ViewTemplate& t : layouts) templates.push_back(&t);

      // Records with global ids 0..n-1, each on a random worker.
      const std::int32_t n = 1500;
      std::vector<std::vector<double>> rows;
      std::vector<int> owner;
      for (std::int32_t id = 0; id < n; ++id) {
        std::vector<double> row{static_cast<double>(rng() % 3)};
        for (int v = 0; v < predictors; ++v) row.push_back(DrawValue(rng, v));
        row.push_back(1.0 + static_cast<double>(rng() % 3));
        row.push_back(std::uniform_real_distribution<double>(0.5, 1.5)(rng));
        rows.push_back(row);
        owner.push_back(static_cast<int>(rng() % static_cast<unsigned>(c.p)));
      }
      const auto entryOf = [&](int v, std::int32_t id, Observation& o) {
        const std::vector<double>& row = rows[static_cast<std::size_t>(id)];
        o.SetID(id);
        o.SetTarget(row[0]);
        o.SetPredictor(row[static_cast<std::size_t>(v + 1)], 0);
        o.SetFrequencyWeight(row[predictors + 1]);
        o.SetCaseWeight(row[predictors + 2]);
      };

      // Each worker samples its own rows; the gathered sample gives every
      // worker the same splitters.
      const std::int64_t size = SliceSplitters::SampleSize(n, c.p);
      std::vector<SliceSplitters> splitters;
      for (int v = 0; v < predictors; ++v) {
        std::vector<SliceKey> gathered;
        for (int w = 0; w < c.p; ++w) {
          for (std::int32_t id = 0; id < n; ++id) {
            if (owner[static_cast<std::size_t>(id)] != w) continue;
            if (!SliceSplitters::InSample(id, n, size)) continue;
            gathered.push_back(
                {rows[static_cast<std::size_t>(id)][static_cast<std::size_t>(v + 1)], id});
          }
        }
        splitters.emplace_back(gathered, c.p);
      }

      // Every worker routes its entries to the slice holders, in batches of
      // a few entries, row by row in its own order.
      std::vector<std::unique_ptr<SliceDepots>> holders;
      for (int w = 0; w < c.p; ++w) holders.emplace_back(new SliceDepots(templates, env));
      for (int w = 0; w < c.p; ++w) {
        for (int v = 0; v < predictors; ++v) {
          std::vector<std::vector<double>> batches(static_cast<std::size_t>(c.p));
          Observation o(templates[static_cast<std::size_t>(v)]);
          for (std::int32_t id = n - 1; id >= 0; --id) {
            if (owner[static_cast<std::size_t>(id)] != w) continue;
            entryOf(v, id, o);
            const int s = splitters[static_cast<std::size_t>(v)].SliceOf(o);
            std::vector<double>& batch = batches[static_cast<std::size_t>(s)];
            batch.insert(batch.end(), o.GetValues(), o.GetValues() + 5);
            if (batch.size() >= 5 * 37) {
              holders[static_cast<std::size_t>(s)]->Append(
                  v, batch.data(), static_cast<std::int64_t>(batch.size() / 5));
              batch.clear();
            }
          }
          for (int s = 0; s < c.p; ++s) {
            std::vector<double>& batch = batches[static_cast<std::size_t>(s)];
            // One entry through the observation form, the rest raw.
            if (!batch.empty()) {
              Observation one(templates[static_cast<std::size_t>(v)]);
              std::memcpy(one.GetValues(), batch.data(), 40);
              holders[static_cast<std::size_t>(s)]->Append(v, one);
              holders[static_cast<std::size_t>(s)]->Append(
                  v, batch.data() + 5, static_cast<std::int64_t>(batch.size() / 5) - 1);
            }
          }
        }
      }

      for (int v = 0; v < predictors; ++v) {
        SCOPED_TRACE("predictor " + std::to_string(v));
        std::vector<std::vector<double>> all;
        Observation o(templates[static_cast<std::size_t>(v)]);
        for (std::int32_t id = 0; id < n; ++id) {
          entryOf(v, id, o);
          all.emplace_back(o.GetValues(), o.GetValues() + 5);
        }
        std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
          return EntryBelow(a[2], static_cast<std::int32_t>(a[0]), b[2],
                            static_cast<std::int32_t>(b[0]));
        });
        std::vector<std::vector<double>> concatenated;
        std::int64_t total = 0;
        for (int w = 0; w < c.p; ++w) {
          SliceDepots& h = *holders[static_cast<std::size_t>(w)];
          total += h.GetEntryCount(v);
          EXPECT_THROW(h.Take(v), CacheException);
          h.Sort(v);
          EXPECT_THROW(h.Append(v, all[0].data(), 1), CacheException);
          std::unique_ptr<DqFile> depot(h.Take(v));
          ASSERT_NE(depot, nullptr);
          EXPECT_EQ(h.Take(v), nullptr);
          EXPECT_TRUE(depot->IsSorted());
          const auto slice = ReadDepot(*depot);
          concatenated.insert(concatenated.end(), slice.begin(), slice.end());
        }
        EXPECT_EQ(total, n);
        ASSERT_EQ(concatenated.size(), all.size());
        for (std::size_t i = 0; i < all.size(); ++i) {
          ASSERT_EQ(std::memcmp(concatenated[i].data(), all[i].data(), 40), 0) << i;
        }
      }
    }
    EXPECT_TRUE(dir.Entries().empty());
  }
}

TEST(SliceDepotsTest, RefusesTemplatesASliceCannotUse) {
  ScratchDir dir;
  VxTree_800::EnvironmentSettings env;
  env.SetTempDirectory(dir.Path().c_str());
  const ViewTemplate good = SortedTemplate(0);
  const ViewTemplate unsorted({ViewTemplate::kIdCode, ViewTemplate::kTargetCode, 1}, -1, 0);
  const ViewTemplate noId({ViewTemplate::kTargetCode, 1}, 1, 1);
  EXPECT_THROW(SliceDepots({&good, &unsorted}, env), CacheException);
  EXPECT_THROW(SliceDepots({&noId}, env), CacheException);
  // What the first template made is gone with the refusal.
  EXPECT_TRUE(dir.Entries().empty());
  SliceDepots depots({&good}, env);
  Observation wrong(&unsorted);
  EXPECT_THROW(depots.Append(0, wrong), CacheException);
}

// Entries that stop arriving half-way (the growth stopped), a write that
// fails for a full disk, and a sort that fails for one: each leaves no file.
TEST(SliceDepotsTest, LeavesNoFileAfterAStopOrAFailedWrite) {
  const ViewTemplate t = SortedTemplate(0);
  std::vector<double> entries;
  for (int i = 0; i < 40000; ++i) {
    const double e[] = {static_cast<double>(i), 1.0, static_cast<double>(i % 101), 1.0, 1.0};
    entries.insert(entries.end(), e, e + 5);
  }
  {
    // Stopped before the sort, and after a sort with depots not taken.
    ScratchDir dir;
    {
      VxTree_800::EnvironmentSettings env;
      env.SetTempDirectory(dir.Path().c_str());
      SliceDepots first({&t, &t}, env);
      first.Append(0, entries.data(), 40000);
      SliceDepots second({&t}, env);
      second.Append(0, entries.data(), 40000);
      env.SetSortMemoryKB(1);
      second.SortAll();
      EXPECT_TRUE(second.IsSorted(0));
      EXPECT_FALSE(dir.Entries().empty());
    }
    EXPECT_TRUE(dir.Entries().empty());
  }
  {
    // The disk fills while the entries arrive.
    ScratchDir dir;
    {
      VxTree_800::EnvironmentSettings env;
      env.SetTempDirectory(dir.Path().c_str());
      SliceDepots depots({&t}, env);
      FileSizeLimit limit(100000);
      EXPECT_THROW(
          {
            for (int round = 0; round < 10; ++round) depots.Append(0, entries.data(), 40000);
            depots.Sort(0);
          },
          dqg_800::DqUtilsException);
    }
    EXPECT_TRUE(dir.Entries().empty());
  }
  {
    // The last entries, still in the block buffer, do not reach the file
    // when the slice is closed for its sort.
    ScratchDir dir;
    {
      VxTree_800::EnvironmentSettings env;
      env.SetTempDirectory(dir.Path().c_str());
      env.SetSortMemoryKB(1);
      SliceDepots depots({&t}, env);
      depots.Append(0, entries.data(), 2000);
      FileSizeLimit limit(2000 * 40 / 2);
      EXPECT_THROW(depots.Sort(0), dqg_800::DqUtilsException);
      EXPECT_FALSE(depots.IsSorted(0));
      EXPECT_THROW(depots.Take(0), CacheException);
    }
    EXPECT_TRUE(dir.Entries().empty());
  }
}

}  // namespace
