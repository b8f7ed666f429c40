// Small and wide data: Grow plus GrowBranch(null) with the library's default
// settings on records of `columns` continuous predictors, of which the first
// five carry the target (a class band or a noisy sum) and the rest are noise.
// Arguments: rows, columns, regression (0/1), memory budget in MB (0: every
// view and sort run on temporary files) and thread count (0: the machine's).
// Here the cost is per view: each node writes, reads and removes one view
// per ordered predictor.
//
// Counters: seconds, the same with the tree's deletion (its files go with
// it), the user and system CPU seconds of the process during
// the growth, its peak resident memory (MB), the most of the memory budget
// in use (MB), the bytes the process wrote during the growth (MB) and the
// cores of the machine. Run one case per process for a meaningful peak
// memory, for instance
//   wide_data_bench --benchmark_filter='WideData/2000/1000/0/0/'
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "bench_support.h"
#include "cartree/alg_settings.h"
#include "cartree/core_settings.h"
#include "cartree/environment.h"
#include "cartree/factory.h"
#include "cartree/records.h"
#include "cartree/status.h"
#include "cartree/tree_algorithm.h"
#include "cartree/variable_settings.h"

namespace {

using cartree_bench::Clock;
using cartree_bench::Seconds;

double WrittenBytes() {
  std::ifstream io("/proc/self/io");
  std::string key;
  double value = 0.0;
  while (io >> key >> value) {
    if (key == "wchar:") return value;
  }
  return 0.0;
}

double CpuSeconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

void WideData(benchmark::State& state) {
  const long rows = state.range(0);
  const int columns = static_cast<int>(state.range(1));
  const bool regression = state.range(2) != 0;
  const std::int64_t budgetMB = state.range(3);
  const int threads = static_cast<int>(state.range(4));

  std::unique_ptr<tree_800::CoreSettings> core(cart_800::AlgorithmFactory::CreateCoreSettings());
  core->GetTarget()->SetMeasurementLevel(regression ? tree_800::Continuous : tree_800::Nominal);
  for (int i = 0; i < columns; ++i) {
    core->AddPredictor()->SetMeasurementLevel(tree_800::Continuous);
  }
  std::unique_ptr<tree_800::AlgSettings> settings(
      cart_800::AlgorithmFactory::CreateAlgSettings(*core));

  const cartree_bench::ScratchDir scratch("cartree_wide_bench");
  VxTree_800::EnvironmentSettings env;
  env.SetTempDirectory(scratch.Path().c_str());
  env.SetThreadCount(threads);
  env.SetMemoryBudget(budgetMB * 1024 * 1024);

  const auto fill = [columns, regression](double* r, std::uint64_t& s) {
    double signal = 0.0;
    for (int v = 1; v <= columns; ++v) {
      r[v] = cartree_bench::Uniform(s);
      if (v <= 5) signal += r[v] * (6 - v);
    }
    const double noise = cartree_bench::Uniform(s);
    if (regression) {
      r[0] = signal + noise;
    } else {
      r[0] = signal + noise < 6.0 ? 0 : (signal + noise < 9.0 ? 1 : 2);
    }
  };

  double seconds = 0.0, total = 0.0, written = 0.0, user = 0.0, system = 0.0;
  int nodes = 0;
  for (auto _ : state) {
    auto records = cartree_bench::MakeRecords(rows, columns + 1, fill);
    struct rusage before, after;
    getrusage(RUSAGE_SELF, &before);
    const double writtenBefore = WrittenBytes();
    const Clock::time_point start = Clock::now();
    std::unique_ptr<tree_800::TreeAlgorithm> tree(
        cart_800::AlgorithmFactory::CreateTree(*settings, records, nullptr, &env));
    const VxTree_800::VxStatus grown = tree->Grow();
    const VxTree_800::VxStatus grew = tree->GrowBranch(nullptr);
    seconds = Seconds(start);
    getrusage(RUSAGE_SELF, &after);
    written = WrittenBytes() - writtenBefore;
    user = CpuSeconds(after.ru_utime) - CpuSeconds(before.ru_utime);
    system = CpuSeconds(after.ru_stime) - CpuSeconds(before.ru_stime);
    if (grown.IsError() || grew.IsError() || tree->GetRoot() == nullptr) {
      state.SkipWithError("the growth failed");
      break;
    }
    nodes = cartree_bench::CountNodes(*tree->GetRoot());
    tree.reset();
    total = Seconds(start);
  }

  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  state.counters["seconds"] = seconds;
  state.counters["with_delete_s"] = total;
  state.counters["user_s"] = user;
  state.counters["system_s"] = system;
  state.counters["peak_rss_MB"] = usage.ru_maxrss / 1024.0;
  state.counters["budget_peak_MB"] = static_cast<double>(env.GetMemoryPeak()) / (1024.0 * 1024.0);
  state.counters["written_MB"] = written / (1024.0 * 1024.0);
  state.counters["nodes"] = nodes;
  state.counters["cores"] = std::thread::hardware_concurrency();
}

// Budget 0 (files only) against a budget that holds everything (4 GB).
BENCHMARK(WideData)
    ->ArgsProduct({{2000}, {1000}, {0, 1}, {0, 4096}, {1, 0}})
    ->ArgsProduct({{20000}, {500}, {0, 1}, {0, 4096}, {1, 0}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
