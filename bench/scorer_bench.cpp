// Records scored per second by a TreeScorer on a depth-10 classification
// tree (10 continuous predictors, 3 classes, 5 surrogates, 10% of x1 missing
// so that surrogates route part of the records), grown once per process.
//
// Scoring: one thread, then every hardware thread scoring slices of the same
// records with one shared scorer. Counters: records per second on one thread
// (rec_per_s_1) and on all (rec_per_s_all), their ratio (scaling), the number
// of threads (nproc), and as a baseline measured in the same run the rate of
// routing the records node by node through the grown tree's own nodes
// (rec_per_s_nodes, and flat_vs_nodes = rec_per_s_1 / rec_per_s_nodes).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "cartree/alg_settings.h"
#include "cartree/core_settings.h"
#include "cartree/environment.h"
#include "cartree/factory.h"
#include "cartree/scorer.h"
#include "cartree/stop_rule.h"
#include "cartree/tree_algorithm.h"
#include "cartree/variable_settings.h"
#include "model/node_imp.h"

namespace {

using cartree_bench::Clock;
using cartree_bench::Seconds;

constexpr int kWidth = 11;  // target + 10 predictors
constexpr long kGrowRecords = 200000;
constexpr long kScoreRecords = 1000000;

void FillRecord(double* r, std::uint64_t& s) {
  cartree_bench::FillObliqueBands(r, s, 0.1);
}

struct Fixture {
  cartree_bench::ScratchDir scratch{"cartree_scorer_bench"};
  std::unique_ptr<tree_800::AlgSettings> settings;
  VxTree_800::EnvironmentSettings env;
  std::unique_ptr<tree_800::TreeAlgorithm> tree;
  std::unique_ptr<tree_800::TreeScorer> scorer;
  std::vector<double> records;  // kScoreRecords x kWidth, row-major
  int depth = 0;
  int nodes = 0;
  bool ok = false;

  Fixture() {
    std::unique_ptr<tree_800::CoreSettings> core(cart_800::AlgorithmFactory::CreateCoreSettings());
    core->GetTarget()->SetMeasurementLevel(tree_800::Nominal);
    for (int i = 0; i < 10; ++i) core->AddPredictor()->SetMeasurementLevel(tree_800::Continuous);
    settings.reset(cart_800::AlgorithmFactory::CreateAlgSettings(*core));
    dynamic_cast<tree_800::CartSettings&>(*settings).SetMaxSurrogates(5);
    tree_800::StopRule* stop = settings->GetStopRule();
    stop->SetMaxDepth(10);
    stop->SetMinParentCases(20);
    stop->SetMinChildCases(10);
    env.SetTempDirectory(scratch.Path().c_str());
    auto learn = cartree_bench::MakeRecords(kGrowRecords, kWidth, FillRecord);
    tree.reset(cart_800::AlgorithmFactory::CreateTree(*settings, learn, nullptr, &env));
    if (tree == nullptr || tree->Grow().IsError() || tree->GrowBranch(nullptr).IsError()) return;
    scorer.reset(new tree_800::TreeScorer(*tree));
    for (const tree_800::ScoringNode& n : scorer->GetModel().nodes) {
      int d = 0;
      for (int at = n.parent; at >= 0; at = scorer->GetModel().nodes[at].parent) ++d;
      depth = std::max(depth, d);
    }
    nodes = static_cast<int>(scorer->GetModel().nodes.size());
    // Fresh records from another seed.
    records.resize(static_cast<std::size_t>(kScoreRecords) * kWidth);
    std::uint64_t s = cartree_bench::kSeed ^ 0x5555;
    for (long i = 0; i < kScoreRecords; ++i) FillRecord(&records[i * kWidth], s);
    ok = true;
  }
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

// Scores records [begin, end); the sum of the leaves keeps the work observable.
long ScoreSlice(const tree_800::TreeScorer& scorer, const double* records, long begin, long end) {
  long sum = 0;
  for (long i = begin; i < end; ++i) sum += scorer.Score(records + i * kWidth, kWidth, true).leaf;
  return sum;
}

long RouteByNodes(const tree_800::Node& root, const double* records, long n) {
  long sum = 0;
  for (long i = 0; i < n; ++i) {
    const auto* node = static_cast<const tree_800::NodeImp*>(&root);
    for (;;) {
      const int branch = node->Route(records + i * kWidth + 1);
      if (branch < 0) break;
      node = static_cast<const tree_800::NodeImp*>(node->GetChild(branch));
    }
    sum += node->GetNodeNumber();
  }
  return sum;
}

void ScorerScaling(benchmark::State& state) {
  Fixture& f = Shared();
  if (!f.ok) {
    state.SkipWithError("the tree could not be grown");
    return;
  }
  const int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const double* records = f.records.data();
  double one = 0.0, all = 0.0, nodes = 0.0;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    benchmark::DoNotOptimize(ScoreSlice(*f.scorer, records, 0, kScoreRecords));
    one = kScoreRecords / Seconds(start);

    std::atomic<long> sink{0};
    std::vector<std::thread> workers;
    start = Clock::now();
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        const long begin = kScoreRecords * t / threads;
        const long end = kScoreRecords * (t + 1) / threads;
        sink += ScoreSlice(*f.scorer, records, begin, end);
      });
    }
    for (std::thread& w : workers) w.join();
    all = kScoreRecords / Seconds(start);
    benchmark::DoNotOptimize(sink.load());

    start = Clock::now();
    benchmark::DoNotOptimize(RouteByNodes(*f.tree->GetRoot(), records, kScoreRecords));
    nodes = kScoreRecords / Seconds(start);
  }
  state.counters["rec_per_s_1"] = one;
  state.counters["rec_per_s_all"] = all;
  state.counters["scaling"] = all / one;
  state.counters["nproc"] = threads;
  state.counters["rec_per_s_nodes"] = nodes;
  state.counters["flat_vs_nodes"] = one / nodes;
  state.counters["depth"] = f.depth;
  state.counters["nodes"] = f.nodes;
}

BENCHMARK(ScorerScaling)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// One record at a time, for the latency of a single Score call.
void ScoreOne(benchmark::State& state) {
  Fixture& f = Shared();
  if (!f.ok) {
    state.SkipWithError("the tree could not be grown");
    return;
  }
  long i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.scorer->Score(&f.records[i * kWidth], kWidth, true));
    if (++i == kScoreRecords) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(ScoreOne);

}  // namespace

BENCHMARK_MAIN();
