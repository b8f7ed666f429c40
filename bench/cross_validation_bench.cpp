// Ten-fold cross-validation of a grown classification tree with the subtree
// table: the fold trees (each grown on nine folds from the cached records and
// scored on the tenth, pruned on paper at every complexity value of the
// main tree's sequence) and the table read afterwards. The main tree is
// grown once per run, timed as the baseline the cross-validation is set
// against (ten fold trees of nine tenths of the data each: about nine
// growths), on n records of 10 continuous predictors and 3 classes with the
// depth limit 10 and minimum parent and child cases 20 and 10, on one thread
// (the fold trees one after another) and on every core (the fold trees at
// once): compare the two runs of one n for what the workers gain.
//
// Counters: seconds of the growth, of the cross-validation and of the table,
// the cross-validation's multiple of the growth, the rows of the table, and
// the process's peak resident memory in MB after the run (a peak over the
// runs so far: the one-thread runs go first).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <memory>
#include <string>

#include "bench_support.h"
#include "cartree/alg_settings.h"
#include "cartree/core_settings.h"
#include "cartree/environment.h"
#include "cartree/factory.h"
#include "cartree/status.h"
#include "cartree/stop_rule.h"
#include "cartree/subtrees.h"
#include "cartree/tree_algorithm.h"
#include "cartree/variable_settings.h"

namespace {

using cartree_bench::Clock;
using cartree_bench::Seconds;

void FillRecord(double* r, std::uint64_t& s) {
  cartree_bench::FillObliqueBands(r, s, 0.0);
}

double PeakMegabytes() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void CrossValidation(benchmark::State& state) {
  const long n = state.range(0);
  const int threads = static_cast<int>(state.range(1));
  std::unique_ptr<tree_800::AlgSettings> settings =
      cartree_bench::ObliqueBandSettings(tree_800::CrossValidation);
  settings->GetValidationSpec()->SetFoldCount(10);

  const cartree_bench::ScratchDir scratch("cartree_cv_bench");
  VxTree_800::EnvironmentSettings env;
  env.SetTempDirectory(scratch.Path().c_str());
  env.SetThreadCount(threads);

  double grow = 0.0, cv = 0.0, table = 0.0;
  int rows = 0;
  for (auto _ : state) {
    auto train = cartree_bench::MakeRecords(n, 11, FillRecord);
    Clock::time_point start = Clock::now();
    std::unique_ptr<tree_800::TreeAlgorithm> tree(
        cart_800::AlgorithmFactory::CreateTree(*settings, train, nullptr, &env));
    if (tree == nullptr || tree->Grow().IsError() || tree->GrowBranch(nullptr).IsError()) {
      state.SkipWithError("the growth failed");
      break;
    }
    grow = Seconds(start);
    start = Clock::now();
    if (!tree->CrossValidate().IsOK()) {
      state.SkipWithError("the cross-validation failed");
      break;
    }
    cv = Seconds(start);
    start = Clock::now();
    tree_800::SubtreeTable subtrees;
    if (!tree_800::ComputeSubtrees(*tree, subtrees).IsOK()) {
      state.SkipWithError("the table failed");
      break;
    }
    table = Seconds(start);
    rows = subtrees.GetSubtreeCount();
    benchmark::DoNotOptimize(subtrees.GetChosen());
  }
  state.counters["grow_s"] = grow;
  state.counters["cv_s"] = cv;
  state.counters["cv_per_growth"] = grow > 0.0 ? cv / grow : 0.0;
  state.counters["table_s"] = table;
  state.counters["rows"] = rows;
  state.counters["peak_MB"] = PeakMegabytes();
}

BENCHMARK(CrossValidation)
    ->ArgNames({"records", "threads"})
    ->Args({100000, 1})
    ->Args({1000000, 1})
    ->Args({100000, 0})
    ->Args({1000000, 0})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
