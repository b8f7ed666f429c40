// The per-observation paths of an ordered classification predictor: the
// tally, the search sweep and the surrogate sweep over N sorted observations
// of K classes, driven through Accept as a node drives them. Reported as
// observations per second; the sweeps should stay linear in N and K.
//
//   ordered_search_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "cart/cart_predictor.h"
#include "cart/class_count_table.h"
#include "cart/cls_ord_predictor.h"
#include "cart/gini_engine.h"
#include "cart/twoing_engine.h"
#include "cartree/alg_settings.h"
#include "cartree/core_settings.h"
#include "cartree/factory.h"
#include "cartree/variable_settings.h"
#include "model/o_split_rule.h"
#include "storage/observation.h"
#include "storage/view_template.h"

namespace {

using statcom_800::StatPredictor;

// Times three passes over one ordered predictor on synthetic data held in memory. The constructor
// builds what the passes share: settings, a class count table filled from the records, a twoing or
// Gini engine, a view and a primary rule. It then sorts its own copy of the records, so each pass
// replays them in ascending order of the first predictor. The benchmark function makes a new
// predictor per iteration and sends it through tally, search and surrogate in that order, the last
// with the primary rule.
struct Fixture {
  Fixture(int n, int k, bool twoing) {
    std::unique_ptr<tree_800::CoreSettings> core(cart_800::AlgorithmFactory::CreateCoreSettings());
    core->GetTarget()->SetMeasurementLevel(tree_800::Nominal);
    core->GetTarget()->SetCategoryCount(k);
    core->AddPredictor()->SetMeasurementLevel(tree_800::Continuous);
    core->AddPredictor()->SetMeasurementLevel(tree_800::Continuous);
    settings.reset(cart_800::AlgorithmFactory::CreateAlgSettings(*core));
    table.Setup(*settings->GetCoreSettings());
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int i = 0; i < n; ++i) {
      // The class is a whole number from 0 to k-1. The first predictor takes about n/4 distinct
      // values, so with n = 10000 it runs from 0 to 2499 and each value is shared by about four
      // records, which gives the sweeps ties to handle.
      const double r[] = {static_cast<double>(static_cast<int>(unit(rng) * k)),
                          std::floor(unit(rng) * n / 4.0), unit(rng)};
      table.AddRecord(r);
      records.push_back({r[0], r[1], r[2]});
    }
    // Pass feeds the records in this order, and the sweeps expect sorted input. Whole rows move,
    // so each class and second value stays with its key.
    std::sort(
        records.begin(), records.end(),
        [](const std::vector<double>& a, const std::vector<double>& b) { return a[1] < b[1]; });
    std::vector<double> priors(static_cast<std::size_t>(k), 1.0 / k);
    if (twoing) {
      engine.reset(new cart_800::TwoingEngine());
    } else {
      engine.reset(new cart_800::GiniEngine());
    }
    engine->SetUp(priors.data(), k, k);
    view.reset(new dqg_800::ViewTemplate({-1, 0, 1}, 2, 1));
    primary.reset(new tree_800::OSplitRule(-1.7976931348623157e308, 1));
    primary->SetCut(0.5);
    primary->SetMajority(0, 0.5);
  }

  void Pass(StatPredictor& p, int role, tree_800::SplitRuleImp* rule) {
    p.BeginPass(view.get(), role, rule, false);
    dqg_800::Observation obs(view.get());
    for (const auto& r : records) {
      obs.SetTarget(r[0]);
      obs.SetPredictor(r[1], 0);
      // The child number repeats the primary rule's cut of 0.5 on the second predictor. That value
      // is drawn independently of the first, so about half the records go to each side.
      p.Accept(obs, r[2] <= 0.5 ? 0 : 1);
    }
    // The caller owns the result. It is taken before EndPass and dropped, since only the work of
    // producing it matters here.
    delete p.TakeResult(view.get());
    p.EndPass(view.get());
  }

  std::unique_ptr<tree_800::AlgSettings> settings;
  cart_800::ClassCountTable table;
  std::unique_ptr<cart_800::ClsEngine> engine;
  std::unique_ptr<dqg_800::ViewTemplate> view;
  std::unique_ptr<tree_800::OSplitRule> primary;
  std::vector<std::vector<double>> records;
};

void BM_OrderedSweeps(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int k = static_cast<int>(state.range(1));
  // Built outside the loop, so generating and sorting the records is not timed. It must outlive
  // the predictors, which are given pointers to its table and engine.
  Fixture f(n, k, state.range(2) != 0);
  for (auto _ : state) {
    std::unique_ptr<cart_800::CartPredictor> p(
        cart_800::CartPredictor::Create(*f.settings, 0, &f.table, f.engine.get()));
    f.Pass(*p, StatPredictor::Bit::RoleTally, nullptr);
    f.Pass(*p, StatPredictor::Bit::RoleSearch, nullptr);
    f.Pass(*p, StatPredictor::Bit::RoleSurrogate, f.primary.get());
    benchmark::ClobberMemory();
  }
  // Three passes see each record once, so n = 10000 counts as 30000 items per iteration.
  state.SetItemsProcessed(state.iterations() * n * 3);
}

BENCHMARK(BM_OrderedSweeps)
    ->ArgNames({"n", "classes", "twoing"})
    ->Args({10000, 2, 0})
    ->Args({10000, 10, 0})
    ->Args({100000, 2, 0})
    ->Args({100000, 10, 0})
    ->Args({100000, 10, 1});

}  // namespace

BENCHMARK_MAIN();
