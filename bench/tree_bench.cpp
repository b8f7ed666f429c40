// A whole classification tree grown through the factory: Grow plus
// GrowBranch(null) on records a host iterator makes on the fly (10 continuous
// predictors, 3 classes, default settings: depth 5, 5 surrogates, minimum
// parent and child cases 100 and 50), with and without surrogates.
//
// Counters: seconds, seconds per million records, the seconds of Grow (load,
// sort and the root's search) and of GrowBranch, the number of nodes, the
// peak resident memory of the process (MB) and the peak bytes of temporary
// files (MB) seen while growing. Run one size per process for a meaningful
// peak memory: --benchmark_filter='Tree/1000000/1'.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "bench_support.h"
#include "cartree/alg_settings.h"
#include "cartree/core_settings.h"
#include "cartree/environment.h"
#include "cartree/factory.h"
#include "cartree/node.h"
#include "cartree/progress.h"
#include "cartree/records.h"
#include "cartree/status.h"
#include "cartree/tree_algorithm.h"
#include "cartree/variable_settings.h"

namespace {

using cartree_bench::Clock;
using cartree_bench::CountNodes;
using cartree_bench::DiskWatcher;
using cartree_bench::Seconds;

// Records made on demand, none missing.
void FillRecord(double* r, std::uint64_t& s) {
  cartree_bench::FillObliqueBands(r, s, 0.0);
}

void Tree(benchmark::State& state) {
  const long n = state.range(0);
  const bool surrogates = state.range(1) != 0;
  std::unique_ptr<tree_800::CoreSettings> core(cart_800::AlgorithmFactory::CreateCoreSettings());
  core->GetTarget()->SetMeasurementLevel(tree_800::Nominal);
  for (int i = 0; i < 10; ++i) core->AddPredictor()->SetMeasurementLevel(tree_800::Continuous);
  std::unique_ptr<tree_800::AlgSettings> settings(
      cart_800::AlgorithmFactory::CreateAlgSettings(*core));
  dynamic_cast<tree_800::CartSettings&>(*settings).SetMaxSurrogates(surrogates ? 5 : 0);

  const cartree_bench::ScratchDir scratch("cartree_tree_bench");
  const std::string& dir = scratch.Path();
  VxTree_800::EnvironmentSettings env;
  env.SetTempDirectory(dir.c_str());

  double grow = 0.0, branch = 0.0;
  int nodes = 0;
  std::uintmax_t peakDisk = 0;
  for (auto _ : state) {
    auto records = cartree_bench::MakeRecords(n, 11, FillRecord);
    DiskWatcher watcher(dir);
    const Clock::time_point start = Clock::now();
    std::unique_ptr<tree_800::TreeAlgorithm> tree(
        cart_800::AlgorithmFactory::CreateTree(*settings, records, nullptr, &env));
    tree->SetProgressListener(&watcher);
    VxTree_800::VxStatus grown = tree->Grow();
    grow = Seconds(start);
    const Clock::time_point mid = Clock::now();
    VxTree_800::VxStatus grew = tree->GrowBranch(nullptr);
    branch = Seconds(mid);
    if (grown.IsError() || grew.IsError()) {
      state.SkipWithError("the growth failed");
      break;
    }
    nodes = CountNodes(*tree->GetRoot());
    peakDisk = watcher.Peak();
  }

  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  const double total = grow + branch;
  state.counters["seconds"] = total;
  state.counters["s_per_M"] = total / (n / 1e6);
  state.counters["grow_s"] = grow;
  state.counters["branch_s"] = branch;
  state.counters["nodes"] = nodes;
  state.counters["peak_rss_MB"] = usage.ru_maxrss / 1024.0;
  state.counters["peak_tmp_MB"] = static_cast<double>(peakDisk) / (1024.0 * 1024.0);
}

BENCHMARK(Tree)
    ->ArgsProduct({{100000, 1000000, 10000000}, {1, 0}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
