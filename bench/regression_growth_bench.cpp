// Whole-tree regression growth for thread counts: Grow plus GrowBranch(null)
// on the records of the growth benchmark with a continuous target in place
// of the class (a smooth function of x1..x3 plus noise, so the target's sums
// are of doubles of every bit, not whole numbers), the default stop rules, 5
// surrogates. Arguments: records and thread count (0: the machine's).
//
// Counters: seconds, the seconds of Grow and of GrowBranch, the nodes and
// the cores of the machine. The tree's digest (a hash of every node's
// statistics, splits and surrogates, their doubles bit for bit) goes to
// standard error, so that two builds can be shown to grow the same tree.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "bench_support.h"
#include "cartree/alg_settings.h"
#include "cartree/core_settings.h"
#include "cartree/environment.h"
#include "cartree/factory.h"
#include "cartree/node.h"
#include "cartree/records.h"
#include "cartree/split_rule.h"
#include "cartree/status.h"
#include "cartree/stop_rule.h"
#include "cartree/summaries.h"
#include "cartree/tree_algorithm.h"
#include "cartree/variable_settings.h"
#include "growth_records.h"

namespace {

using cartree_bench::Clock;
using cartree_bench::Seconds;

// The growth benchmark's record with the class replaced by a continuous
// target: a smooth function of x1..x3 (a missing one counts as 0.5) plus the
// class and a uniform noise, drawn after the predictors, so those are the
// same as the growth benchmark's.
void FillRegressionRecord(double* r, std::uint64_t& s) {
  cartree_bench::FillGrowthRecord(r, s);
  const double x1 = r[1] == tree_800::SystemMissing() ? 0.5 : r[1];
  const double x2 = r[2] == tree_800::SystemMissing() ? 0.5 : r[2];
  const double x3 = r[3] == tree_800::SystemMissing() ? 0.5 : r[3];
  r[0] = 10.0 * x1 + 6.0 * x2 * x2 + 3.0 * std::sin(6.0 * x3) + r[0] +
         2.0 * (cartree_bench::Uniform(s) - 0.5);
}

// FNV-1a over the bytes of doubles and ints.
struct Digest {
  std::uint64_t h = 0xcbf29ce484222325ull;
  void Bytes(const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) {
      h ^= b[i];
      h *= 0x100000001b3ull;
    }
  }
  void Add(double x) { Bytes(&x, sizeof x); }
  void Add(int x) { Bytes(&x, sizeof x); }
};

void AddRule(Digest& d, const tree_800::SplitRule* rule, int kind) {
  if (rule == nullptr) return;
  d.Add(rule->GetVariable());
  d.Add(rule->GetChildCount());
  d.Add(rule->GetMissingChild());
  double value = 0.0;
  if (rule->GetStatistic(kind, value)) d.Add(value);
  delete rule;
}

void AddNode(Digest& d, const tree_800::Node& node) {
  d.Add(node.GetNodeNumber());
  d.Add(node.GetPrediction());
  d.Add(node.GetCount(0));
  d.Add(node.GetRecordCount(0));
  if (const tree_800::RegInfo* info = node.GetRegInfo(0)) {
    d.Add(info->GetMean());
    d.Add(info->GetMin());
    d.Add(info->GetMax());
    d.Add(info->GetSpread());
    d.Add(info->GetPrediction());
  }
  for (int i = 0; i < node.GetSplitCount(); ++i) {
    AddRule(d, node.GetSplit(i), tree_800::ImprovementStatistic);
  }
  for (int i = 0; i < node.GetSurrogateCount(); ++i) {
    AddRule(d, node.GetSurrogate(i), tree_800::AssociationStatistic);
  }
  for (int i = 0; i < node.GetChildCount(); ++i) AddNode(d, *node.GetChild(i));
}

void RegressionGrowth(benchmark::State& state) {
  const long n = state.range(0);
  const int threads = static_cast<int>(state.range(1));
  std::unique_ptr<tree_800::CoreSettings> core(cart_800::AlgorithmFactory::CreateCoreSettings());
  core->GetTarget()->SetMeasurementLevel(tree_800::Continuous);
  for (int i = 0; i < 10; ++i) core->AddPredictor()->SetMeasurementLevel(tree_800::Continuous);
  for (int i = 0; i < 2; ++i) core->AddPredictor()->SetMeasurementLevel(tree_800::Nominal);
  std::unique_ptr<tree_800::AlgSettings> settings(
      cart_800::AlgorithmFactory::CreateAlgSettings(*core));
  auto& cart = dynamic_cast<tree_800::CartSettings&>(*settings);
  cart.SetMaxSurrogates(5);

  const cartree_bench::ScratchDir scratch("cartree_regression_bench");
  VxTree_800::EnvironmentSettings env;
  env.SetTempDirectory(scratch.Path().c_str());
  env.SetThreadCount(threads);

  double grow = 0.0, branch = 0.0;
  int nodes = 0;
  for (auto _ : state) {
    auto records =
        cartree_bench::MakeRecords(n, cartree_bench::kGrowthRecordWidth, FillRegressionRecord);
    const Clock::time_point start = Clock::now();
    std::unique_ptr<tree_800::TreeAlgorithm> tree(
        cart_800::AlgorithmFactory::CreateTree(*settings, records, nullptr, &env));
    VxTree_800::VxStatus grown = tree->Grow();
    grow = Seconds(start);
    const Clock::time_point mid = Clock::now();
    VxTree_800::VxStatus grew = tree->GrowBranch(nullptr);
    branch = Seconds(mid);
    if (grown.IsError() || grew.IsError() || tree->GetRoot() == nullptr) {
      state.SkipWithError("the growth failed");
      break;
    }
    Digest digest;
    AddNode(digest, *tree->GetRoot());
    nodes = cartree_bench::CountNodes(*tree->GetRoot());
    std::fprintf(stderr, "RegressionGrowth/%ld/%d digest %016llx nodes %d\n", n, threads,
                 static_cast<unsigned long long>(digest.h), nodes);
  }
  state.counters["seconds"] = grow + branch;
  state.counters["grow_s"] = grow;
  state.counters["branch_s"] = branch;
  state.counters["nodes"] = nodes;
  state.counters["cores"] = std::thread::hardware_concurrency();
}

BENCHMARK(RegressionGrowth)
    ->ArgsProduct({{100000, 1000000}, {1, 0}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
