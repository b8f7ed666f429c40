// The Gray-code walk over the groupings of one nominal predictor, for a
// classification target with 3 classes (Gini) and for a regression target,
// with m = 12, 16, 20 and 24 present categories: each iteration fills the
// category table from a few records per category and walks all 2^(m-1) - 1
// groupings. Counter: groupings per second (items_per_second).
//
// And a whole regression tree grown through the factory on generated records
// (10 continuous predictors and 2 nominal ones of 8 categories, default
// settings, 5 surrogates): seconds, seconds per million records, nodes.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "cart/class_count_table.h"
#include "cart/cls_cat_predictor.h"
#include "cart/gini_engine.h"
#include "cart/reg_cat_predictor.h"
#include "cartree/alg_settings.h"
#include "cartree/core_settings.h"
#include "cartree/environment.h"
#include "cartree/factory.h"
#include "cartree/missing.h"
#include "cartree/node.h"
#include "cartree/records.h"
#include "cartree/status.h"
#include "cartree/tree_algorithm.h"
#include "cartree/variable_settings.h"
#include "model/reg_info_imp.h"
#include "model/split_rule_imp.h"
#include "statcore/stat_reg_info_imp.h"
#include "storage/observation.h"
#include "storage/view_template.h"

namespace {

using Bit = statcom_800::StatPredictor::Bit;

using cartree_bench::NextRandom;
using cartree_bench::Uniform;

// Records (class or target, category) with every category present.
struct Records {
  std::vector<double> target, category;
  Records(int m, bool classes) {
    std::uint64_t s = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < 4 * m; ++i) {
      category.push_back(i % m);
      target.push_back(classes ? static_cast<double>(NextRandom(s) % 3) : Uniform(s) * 10.0);
    }
  }
};

std::unique_ptr<tree_800::AlgSettings> Settings(int targetLevel) {
  std::unique_ptr<tree_800::CoreSettings> core(cart_800::AlgorithmFactory::CreateCoreSettings());
  core->GetTarget()->SetMeasurementLevel(targetLevel);
  if (targetLevel == tree_800::Nominal) core->GetTarget()->SetCategoryCount(3);
  core->AddPredictor()->SetMeasurementLevel(tree_800::Nominal);
  return std::unique_ptr<tree_800::AlgSettings>(
      cart_800::AlgorithmFactory::CreateAlgSettings(*core));
}

// One search pass of a nominal predictor over the records; the walk runs
// when the result is taken.
void SearchPass(statcom_800::StatPredictor& p, dqg_800::ViewTemplate& view, const Records& recs,
                benchmark::State& state) {
  p.ClearDone(Bit::RoleSearch);
  if (!p.BeginPass(&view, Bit::RoleSearch, nullptr, false)) {
    state.SkipWithError("the search pass was refused");
    return;
  }
  dqg_800::Observation obs(&view);
  for (std::size_t i = 0; i < recs.target.size(); ++i) {
    obs.SetTarget(recs.target[i]);
    obs.SetPredictor(recs.category[i], 0);
    p.Accept(obs, -1);
  }
  tree_800::SplitRuleImp* rule = p.TakeResult(&view);
  if (rule == nullptr) state.SkipWithError("no split found");
  delete rule;
  p.EndPass(&view);
}

void ClassificationWalk(benchmark::State& state) {
  const int m = static_cast<int>(state.range(0));
  const Records recs(m, true);
  std::unique_ptr<tree_800::AlgSettings> settings = Settings(tree_800::Nominal);
  cart_800::ClassCountTable table;
  table.Setup(*settings->GetCoreSettings());
  for (std::size_t i = 0; i < recs.target.size(); ++i) {
    const double raw[] = {recs.target[i], recs.category[i]};
    table.AddRecord(raw);
  }
  const double priors[] = {1.0 / 3, 1.0 / 3, 1.0 / 3};
  cart_800::GiniEngine engine;
  engine.SetUp(priors, 3, 3);
  engine.SetCosts(nullptr, false);
  dqg_800::ViewTemplate view({-1, 0, 1}, -1, 0);
  cart_800::ClsCatPredictor p;
  p.SetMissingValue(tree_800::SystemMissing());
  p.Bind(0, settings.get());
  p.SetCountTable(&table);
  p.SetEngine(&engine);
  for (auto _ : state) SearchPass(p, view, recs, state);
  state.SetItemsProcessed(state.iterations() * ((std::int64_t{1} << (m - 1)) - 1));
}

void RegressionWalk(benchmark::State& state) {
  const int m = static_cast<int>(state.range(0));
  const Records recs(m, false);
  std::unique_ptr<tree_800::AlgSettings> settings = Settings(tree_800::Continuous);
  statcom_800::StatRegInfoImp root;
  root.SetExtra(tree_800::WeightSum, static_cast<double>(recs.target.size()));
  dqg_800::ViewTemplate view({-1, 0, 1}, -1, 0);
  cart_800::RegCatPredictor p;
  p.SetMissingValue(tree_800::SystemMissing());
  p.Bind(0, settings.get());
  p.SetRootSummary(&root);
  for (auto _ : state) SearchPass(p, view, recs, state);
  state.SetItemsProcessed(state.iterations() * ((std::int64_t{1} << (m - 1)) - 1));
}

BENCHMARK(ClassificationWalk)->Arg(12)->Arg(16)->Arg(20)->Arg(24)->Unit(benchmark::kMillisecond);
BENCHMARK(RegressionWalk)->Arg(12)->Arg(16)->Arg(20)->Arg(24)->Unit(benchmark::kMillisecond);

// Regression records made on demand: x1..x10 uniform on [0, 1), c1 and c2
// categories 0..7; the target is a step function of x1, x2 and the two
// categories plus noise.
void FillRecord(double* r, std::uint64_t& s) {
  for (int v = 1; v <= 10; ++v) r[v] = Uniform(s);
  r[11] = static_cast<double>(NextRandom(s) % 8);
  r[12] = static_cast<double>(NextRandom(s) % 8);
  static const double effect[] = {0.0, 2.0, -1.0, 3.0, 1.0, -2.0, 0.5, 1.5};
  r[0] = (r[1] > 0.5 ? 4.0 : 0.0) + 2.0 * r[2] + effect[static_cast<int>(r[11])] +
         0.5 * effect[static_cast<int>(r[12])] + Uniform(s);
}

void RegressionTree(benchmark::State& state) {
  const long n = state.range(0);
  std::unique_ptr<tree_800::CoreSettings> core(cart_800::AlgorithmFactory::CreateCoreSettings());
  core->GetTarget()->SetMeasurementLevel(tree_800::Continuous);
  for (int i = 0; i < 10; ++i) core->AddPredictor()->SetMeasurementLevel(tree_800::Continuous);
  for (int i = 0; i < 2; ++i) core->AddPredictor()->SetMeasurementLevel(tree_800::Nominal);
  std::unique_ptr<tree_800::AlgSettings> settings(
      cart_800::AlgorithmFactory::CreateAlgSettings(*core));

  const cartree_bench::ScratchDir scratch("cartree_regression_bench");
  const std::string& dir = scratch.Path();
  VxTree_800::EnvironmentSettings env;
  env.SetTempDirectory(dir.c_str());
  double seconds = 0.0;
  int nodes = 0;
  for (auto _ : state) {
    auto records = cartree_bench::MakeRecords(n, 13, FillRecord);
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<tree_800::TreeAlgorithm> tree(
        cart_800::AlgorithmFactory::CreateTree(*settings, records, nullptr, &env));
    if (tree == nullptr || tree->Grow().IsError() || tree->GrowBranch(nullptr).IsError()) {
      state.SkipWithError("the growth failed");
      break;
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    nodes = cartree_bench::CountNodes(*tree->GetRoot());
  }
  state.counters["seconds"] = seconds;
  state.counters["s_per_M"] = seconds / (n / 1e6);
  state.counters["nodes"] = nodes;
}

BENCHMARK(RegressionTree)
    ->Arg(100000)
    ->Arg(1000000)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
