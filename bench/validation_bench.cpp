// Validation of a grown classification tree: the test-sample pass (every
// test record routed from the root to a leaf, with the surrogates where the
// split variable is missing), the cost-complexity pruning by the test sample
// (removal of useless splits, the weakest-link sequence, the selection and
// the collapse) and the statistics of the pruned tree. The tree is grown
// once per run (not timed) on n records of 10 continuous predictors and 3
// classes with the depth limit 10 and minimum parent and child cases 20 and
// 10, so that it has many nodes to prune; the test sample has n records.
//
// Counters: seconds of each step, test-pass seconds per million records, the
// number of nodes before and after pruning.
#include <benchmark/benchmark.h>
#include <stdlib.h>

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
#include "cartree/missing.h"
#include "cartree/node.h"
#include "cartree/records.h"
#include "cartree/statistics.h"
#include "cartree/status.h"
#include "cartree/stop_rule.h"
#include "cartree/tree_algorithm.h"
#include "cartree/variable_settings.h"

namespace {

using cartree_bench::Clock;
using cartree_bench::CountNodes;
using cartree_bench::Seconds;

// 5% of x1 missing. The records are made again from the start on a rewind,
// so that the test pass can read them.
void FillRecord(double* r, std::uint64_t& s) {
  cartree_bench::FillObliqueBands(r, s, 0.05);
}

void Validation(benchmark::State& state) {
  const long n = state.range(0);
  std::unique_ptr<tree_800::AlgSettings> settings =
      cartree_bench::ObliqueBandSettings(tree_800::TestSample);

  const cartree_bench::ScratchDir scratch("cartree_validation_bench");
  const std::string& dir = scratch.Path();
  VxTree_800::EnvironmentSettings env;
  env.SetTempDirectory(dir.c_str());

  double pass = 0.0, prune = 0.0, statistics = 0.0;
  int before = 0, after = 0;
  for (auto _ : state) {
    auto train = cartree_bench::MakeRecords(n, 11, FillRecord, 0x9E3779B97F4A7C15ull);
    auto test = cartree_bench::MakeRecords(n, 11, FillRecord, 0xD1B54A32D192ED03ull);
    std::unique_ptr<tree_800::TreeAlgorithm> tree(
        cart_800::AlgorithmFactory::CreateTree(*settings, train, &test, &env));
    if (tree == nullptr || tree->Grow().IsError() || tree->GrowBranch(nullptr).IsError()) {
      state.SkipWithError("the growth failed");
      break;
    }
    before = CountNodes(*tree->GetRoot());
    Clock::time_point start = Clock::now();
    VxTree_800::VxStatus applied = tree->ApplyTestSample(nullptr);
    pass = Seconds(start);
    start = Clock::now();
    VxTree_800::VxStatus pruned = tree->Prune();
    prune = Seconds(start);
    start = Clock::now();
    tree_800::TreeStatistics out;
    VxTree_800::VxStatus computed = tree->ComputeStatistics(1, out);
    statistics = Seconds(start);
    if (!applied.IsOK() || !pruned.IsOK() || !computed.IsOK()) {
      state.SkipWithError("the validation failed");
      break;
    }
    after = CountNodes(*tree->GetRoot());
    benchmark::DoNotOptimize(out.GetRisk());
  }

  state.counters["test_pass_s"] = pass;
  state.counters["test_pass_s_per_M"] = pass / (n / 1e6);
  state.counters["prune_s"] = prune;
  state.counters["statistics_s"] = statistics;
  state.counters["nodes_grown"] = before;
  state.counters["nodes_pruned"] = after;
}

BENCHMARK(Validation)
    ->Arg(100000)
    ->Arg(1000000)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
