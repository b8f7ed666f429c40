// The data cache's three passes over 1e6 host records with 10 continuous and
// 2 nominal predictors, laid out by the CART templates: the load into the
// root's views, the sort of the sorted views, and one routing pass that reads
// every view and writes each observation to one of two children. Each is set
// against plain file I/O of the same bytes in the same run: the load against
// writing them, the routing against a sequential copy of the root's files.
//
// Counters: seconds per million records of each pass and baseline, the bytes
// the load wrote, and the two ratios (load/write, route/copy).
// CARTREE_BENCH_RECORDS overrides the record count. Dirty pages are flushed
// before each timed pass, so that no pass pays for an earlier one's writes.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cart/cart_cache_data.h"
#include "cartree/alg_settings.h"
#include "cartree/environment.h"
#include "cartree/factory.h"
#include "foundation/progress_report.h"
#include "statcore/node_data_source.h"
#include "statcore/node_data_view_iterator.h"
#include "statcore/stop_state.h"
#include "storage/dq_file.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

long RecordCount() {
  const char* text = std::getenv("CARTREE_BENCH_RECORDS");
  return text != nullptr ? std::atol(text) : 1000000L;
}

std::unique_ptr<tree_800::AlgSettings> Settings() {
  std::unique_ptr<tree_800::CoreSettings> core(cart_800::AlgorithmFactory::CreateCoreSettings());
  core->GetTarget()->SetMeasurementLevel(tree_800::Nominal);
  for (int i = 0; i < 10; ++i) core->AddPredictor()->SetMeasurementLevel(tree_800::Continuous);
  for (int i = 0; i < 2; ++i) core->AddPredictor()->SetMeasurementLevel(tree_800::Nominal);
  core->SetHasFrequencyWeight(true);
  return std::unique_ptr<tree_800::AlgSettings>(
      cart_800::AlgorithmFactory::CreateAlgSettings(*core));
}

// Writes each file's bytes to a fresh file in the same directory, in large
// sequential pieces; returns the seconds taken.
double CopyFiles(const std::vector<std::string>& files, const std::string& dir) {
  std::vector<char> buffer(1 << 16);
  const Clock::time_point start = Clock::now();
  int k = 0;
  for (const std::string& name : files) {
    std::FILE* in = std::fopen(name.c_str(), "rb");
    std::FILE* out = std::fopen((dir + "/copy" + std::to_string(k++)).c_str(), "wb");
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0)
      std::fwrite(buffer.data(), 1, n, out);
    std::fclose(in);
    std::fclose(out);
  }
  return Seconds(start);
}

// Writes `bytes` bytes to one file per view, record by record as the load
// does, through a buffered stream; returns the seconds taken.
double WriteSameBytes(const std::vector<int>& recordLengths, long records, const std::string& dir) {
  std::vector<double> record(64, 1.5);
  std::vector<std::FILE*> out;
  for (std::size_t v = 0; v < recordLengths.size(); ++v) {
    out.push_back(std::fopen((dir + "/plain" + std::to_string(v)).c_str(), "wb"));
  }
  const Clock::time_point start = Clock::now();
  for (long r = 0; r < records; ++r) {
    for (std::size_t v = 0; v < out.size(); ++v)
      std::fwrite(record.data(), recordLengths[v], 1, out[v]);
  }
  for (std::FILE* f : out) std::fclose(f);
  return Seconds(start);
}

void DataCachePasses(benchmark::State& state) {
  const long records = RecordCount();
  std::string pattern = (fs::temp_directory_path() / "cartree-bench-XXXXXX").string();
  const std::string dir = mkdtemp(pattern.data());
  std::unique_ptr<tree_800::AlgSettings> settings = Settings();
  const int n = settings->GetCoreSettings()->GetPredictorCount();

  for (auto _ : state) {
    VxTree_800::EnvironmentSettings env;
    env.SetTempDirectory(dir.c_str());
    cart_800::CartCacheData cache;
    cache.Build(*settings, env);
    dqg_800::NodeDataSource& root = *cache.GetTrainSource();

    // Load. The records are made beforehand, so that only the cache is timed.
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> value(0.0, 1000.0);
    const int width = n + 2;
    std::vector<double> data(static_cast<std::size_t>(records) * width);
    for (long r = 0; r < records; ++r) {
      double* row = data.data() + r * width;
      row[0] = static_cast<double>(rng() % 3);
      for (int i = 1; i <= 10; ++i) row[i] = value(rng);
      row[11] = static_cast<double>(rng() % 8);
      row[12] = static_cast<double>(rng() % 20);
      row[13] = 1.0;
    }
    VxTree_800::TRecord<double> record;
    record.fSize = width;
    ::sync();
    Clock::time_point start = Clock::now();
    root.OpenAll(true);
    for (long r = 0; r < records; ++r) {
      record.fpData = data.data() + r * width;
      root.Load(record);
    }
    root.CloseAll();
    const double load = Seconds(start);
    record.fpData = nullptr;
    data.clear();
    data.shrink_to_fit();

    std::vector<int> recordLengths;
    std::int64_t bytes = 0;
    for (const dqg_800::ViewTemplate* t : root.GetTemplates()) {
      recordLengths.push_back(t->GetRecordLength());
      bytes += static_cast<std::int64_t>(t->GetRecordLength()) * records;
    }
    ::sync();
    const double write = WriteSameBytes(recordLengths, records, dir);
    ::sync();

    // Sort.
    statcom_800::TreeProgressReport report;
    statcom_800::StopState stop;
    start = Clock::now();
    root.SortAll(nullptr, &report, &stop);
    const double sort = Seconds(start);

    // Routing: each record goes left or right by a coin fixed per id.
    std::vector<char> left(static_cast<std::size_t>(records));
    for (auto& l : left) l = static_cast<char>(rng() & 1);
    std::unique_ptr<dqg_800::NodeDataSource> a(root.MakeChild());
    std::unique_ptr<dqg_800::NodeDataSource> b(root.MakeChild());
    ::sync();
    start = Clock::now();
    for (int v = 0; v < root.GetViewCount(); ++v) {
      a->Open(v, true);
      b->Open(v, true);
      std::unique_ptr<dqg_800::NodeDataViewIterator> it(root.GetView(v)->NewIterator());
      dqg_800::NodeDataView* va = a->GetView(v);
      dqg_800::NodeDataView* vb = b->GetView(v);
      while (it->Next() == 0) {
        const dqg_800::Observation& o = *it->Current();
        (left[static_cast<std::size_t>(o.GetID())] ? va : vb)->Write(o);
      }
      it.reset();
      root.Close(v);
      a->Close(v);
      b->Close(v);
    }
    const double route = Seconds(start);

    std::vector<std::string> files;
    for (dqg_800::NodeDataView* view : root.GetViews()) {
      files.push_back(static_cast<dqg_800::DqFile*>(view->GetDepot())->GetFileName());
    }
    ::sync();
    const double copy = CopyFiles(files, dir);

    const double perMillion = 1e6 / static_cast<double>(records);
    state.SetIterationTime(load + sort + route);
    state.counters["views"] = root.GetViewCount();
    state.counters["bytes_written"] = static_cast<double>(bytes);
    state.counters["load_s_per_M"] = load * perMillion;
    state.counters["write_s_per_M"] = write * perMillion;
    state.counters["sort_s_per_M"] = sort * perMillion;
    state.counters["route_s_per_M"] = route * perMillion;
    state.counters["copy_s_per_M"] = copy * perMillion;
    state.counters["load_over_write"] = load / write;
    state.counters["route_over_copy"] = route / copy;
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.path().filename().string().rfind("copy", 0) == 0 ||
          entry.path().filename().string().rfind("plain", 0) == 0) {
        fs::remove(entry.path());
      }
    }
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

BENCHMARK(DataCachePasses)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
