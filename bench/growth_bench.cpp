// Whole-tree growth for thread counts: Grow plus GrowBranch(null) on records
// of 10 continuous and 2 nominal predictors (6 categories each), 3 classes,
// 5% of every predictor missing, depth 5, minimum parent and child cases 100
// and 50, 5 surrogates, priors from the data. Arguments: records, thread
// count (0: the machine's), sort memory in KB and merge width (the library's
// defaults are 4000 and 5: a wider merge takes fewer phases, so fewer bytes).
//
// GrowthBudget takes a fifth argument, the memory budget in MB: 0 for
// temporary files only (the library's default), -1 for the budget the
// command and the Python module give by default (a share of the memory
// available when the growth starts).
//
// Counters: seconds, the seconds of Grow (load, sorts, the root's search) and
// of GrowBranch, the peak resident memory of the process (MB), the peak bytes
// of temporary files seen while growing (MB), the bytes the process passed to
// write calls during the growth (GB), the bytes of them the kernel sent to
// the disk (GB: files removed before their pages were written back cost
// none), the memory budget (MB) and the peak of it used, and the cores of the
// machine. Run one case per process for a meaningful peak memory, for
// instance
//   growth_bench --benchmark_filter='Growth/1000000/0/4000/5/'
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "bench_support.h"
#include "cartree/alg_settings.h"
#include "cartree/core_settings.h"
#include "cartree/environment.h"
#include "cartree/factory.h"
#include "cartree/missing.h"
#include "cartree/node.h"
#include "cartree/priors.h"
#include "cartree/progress.h"
#include "cartree/records.h"
#include "cartree/status.h"
#include "cartree/tree_algorithm.h"
#include "cartree/variable_settings.h"
#include "growth_records.h"
#include "memory_share.h"

namespace {

using cartree_bench::Clock;
using cartree_bench::DiskWatcher;
using cartree_bench::Seconds;

// A figure of the process's I/O so far from the kernel's accounting ("wchar:"
// the bytes passed to write calls, "write_bytes:" those sent to the disk); 0
// when it cannot be read.
double IoFigure(const char* name) {
  std::ifstream io("/proc/self/io");
  std::string key;
  double value = 0.0;
  while (io >> key >> value) {
    if (key == name) return value;
  }
  return 0.0;
}

void Grow(benchmark::State& state, std::int64_t budgetBytes) {
  const long n = state.range(0);
  const int threads = static_cast<int>(state.range(1));
  const int sortMemoryKB = static_cast<int>(state.range(2));
  const int mergeWidth = static_cast<int>(state.range(3));
  std::unique_ptr<tree_800::CoreSettings> core(cart_800::AlgorithmFactory::CreateCoreSettings());
  core->GetTarget()->SetMeasurementLevel(tree_800::Nominal);
  for (int i = 0; i < 10; ++i) core->AddPredictor()->SetMeasurementLevel(tree_800::Continuous);
  for (int i = 0; i < 2; ++i) core->AddPredictor()->SetMeasurementLevel(tree_800::Nominal);
  std::unique_ptr<tree_800::AlgSettings> settings(
      cart_800::AlgorithmFactory::CreateAlgSettings(*core));
  auto& cart = dynamic_cast<tree_800::CCartSettings&>(*settings);
  cart.SetMaxSurrogates(5);
  cart.GetPriors()->SetType(tree_800::DataPriors);

  const cartree_bench::ScratchDir scratch("cartree_growth_bench");
  const std::string& dir = scratch.Path();
  VxTree_800::EnvironmentSettings env;
  env.SetTempDirectory(dir.c_str());
  env.SetSortMemoryKB(sortMemoryKB);
  env.SetMergeWidth(mergeWidth);
  env.SetThreadCount(threads);
  env.SetMemoryBudget(budgetBytes);

  double grow = 0.0, branch = 0.0, written = 0.0, disk = 0.0;
  std::uintmax_t peakDisk = 0;
  for (auto _ : state) {
    auto records = cartree_bench::MakeRecords(n, cartree_bench::kGrowthRecordWidth,
                                              cartree_bench::FillGrowthRecord);
    DiskWatcher watcher(dir);
    const double writtenBefore = IoFigure("wchar:");
    const double diskBefore = IoFigure("write_bytes:");
    const Clock::time_point start = Clock::now();
    std::unique_ptr<tree_800::TreeAlgorithm> tree(
        cart_800::AlgorithmFactory::CreateTree(*settings, records, nullptr, &env));
    tree->SetProgressListener(&watcher);
    VxTree_800::VxStatus grown = tree->Grow();
    grow = Seconds(start);
    const Clock::time_point mid = Clock::now();
    VxTree_800::VxStatus grew = tree->GrowBranch(nullptr);
    branch = Seconds(mid);
    written = IoFigure("wchar:") - writtenBefore;
    disk = IoFigure("write_bytes:") - diskBefore;
    if (grown.IsError() || grew.IsError()) {
      state.SkipWithError("the growth failed");
      break;
    }
    peakDisk = watcher.Peak();
  }

  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  state.counters["seconds"] = grow + branch;
  state.counters["grow_s"] = grow;
  state.counters["branch_s"] = branch;
  state.counters["peak_rss_MB"] = usage.ru_maxrss / 1024.0;
  state.counters["peak_tmp_MB"] = static_cast<double>(peakDisk) / (1024.0 * 1024.0);
  state.counters["written_GB"] = written / 1e9;
  state.counters["disk_GB"] = disk / 1e9;
  state.counters["budget_MB"] = static_cast<double>(env.GetMemoryBudget()) / (1024.0 * 1024.0);
  state.counters["budget_peak_MB"] = static_cast<double>(env.GetMemoryPeak()) / (1024.0 * 1024.0);
  state.counters["cores"] = std::thread::hardware_concurrency();
}

void Growth(benchmark::State& state) {
  Grow(state, 0);
}

void GrowthBudget(benchmark::State& state) {
  const std::int64_t mb = state.range(4);
  Grow(state, mb < 0 ? cartree_growth::DefaultMemoryBudget() : mb << 20);
}

BENCHMARK(Growth)
    ->ArgsProduct({{1000000, 10000000}, {1, 2, 4, 8, 0}, {4000}, {5}})
    ->ArgsProduct({{1000000, 10000000}, {1, 0}, {2000, 8000, 16000, 32000}, {5}})
    ->ArgsProduct({{1000000, 10000000}, {1, 0}, {4000, 8000}, {9, 17, 33}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

BENCHMARK(GrowthBudget)
    ->ArgsProduct({{100000, 1000000, 10000000}, {0}, {4000}, {5}, {0, -1}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// A small case, to check a comparison with a peer tool quickly.
BENCHMARK(Growth)
    ->ArgsProduct({{100000}, {1, 0}, {4000}, {5}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
