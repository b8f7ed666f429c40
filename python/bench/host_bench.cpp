// The C++ host of the Python module's benchmark: grows a tree from rows held
// in memory (read from a raw file of doubles, target first), as a host program
// would, reads what the module's fit reads of it (the subtree sequence and
// the pruning steps, the learning sample's statistics, the importances, the
// scoring snapshot), and scores the same rows with the library's scorer. It
// prints the seconds of each step as JSON, for bench_fit.py to set beside the
// module's.
//
//   python_bench_host FILE ROWS PREDICTORS CLASSIFICATION MAX_DEPTH MIN_PARENT MIN_CHILD THREADS
//   TEMP_DIR MEMORY_BUDGET RUNS
//
// MEMORY_BUDGET is in bytes, 0 for temporary files only (the library's
// default). The tree is grown RUNS times in the one process, as the module's
// fits are in the benchmark's, and the best time of each step is printed:
// the first growth of a process also pays for the memory it maps first.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cartree/cartree.h"

namespace {

// Hands out the rows one record at a time, as a copy (the library may write
// into a record), like any host iterator over its own rows.
class RowIterator : public VxTree_800::AIterator<VxTree_800::TRecord<double>> {
 public:
  RowIterator(const std::vector<double>& rows, std::size_t width)
      : fRows(rows), fWidth(width), fCopy(width) {}
  ~RowIterator() override {
    fRecord.fpData = nullptr;
    fRecord.fOwner = false;
  }
  int Next() override {
    if ((fNext + 1) * fWidth > fRows.size()) return 1;
    std::copy(fRows.begin() + static_cast<std::ptrdiff_t>(fNext * fWidth),
              fRows.begin() + static_cast<std::ptrdiff_t>((fNext + 1) * fWidth), fCopy.begin());
    fRecord.fpData = fCopy.data();
    fRecord.fSize = static_cast<std::int32_t>(fWidth);
    ++fNext;
    return 0;
  }
  VxTree_800::TRecord<double>* Current() override { return &fRecord; }
  int Status() override { return 0; }

 private:
  const std::vector<double>& fRows;
  std::size_t fWidth;
  std::vector<double> fCopy;
  VxTree_800::TRecord<double> fRecord;
  std::size_t fNext = 0;
};

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

struct Settings {
  bool classification = false;
  int classes = 0;
  int predictors = 0;
  int maxDepth = 0, minParent = 0, minChild = 0, threads = 0;
  const char* tempDir = "";
  std::int64_t budget = 0;
};

struct Fitted {
  double fit = 0, grow = 0, cpu = 0, risk = 0, importance = 0;
  std::unique_ptr<tree_800::TreeScorer> scorer;
};

// One fit as the module's: the growth, then what the module reads of the
// grown tree, in the same order, then the tree and its files gone.
bool Fit(const Settings& s, const std::vector<double>& data, Fitted& out) {
  const auto start = std::chrono::steady_clock::now();
  const std::clock_t cpuStart = std::clock();
  std::unique_ptr<tree_800::CoreSettings> core(cart_800::AlgorithmFactory::CreateCoreSettings());
  core->GetTarget()->SetMeasurementLevel(s.classification ? tree_800::Nominal
                                                          : tree_800::Continuous);
  if (s.classification) core->GetTarget()->SetCategoryCount(s.classes);
  for (int j = 0; j < s.predictors; ++j)
    core->AddPredictor()->SetMeasurementLevel(tree_800::Continuous);
  std::unique_ptr<tree_800::AlgSettings> settings(
      cart_800::AlgorithmFactory::CreateAlgSettings(*core));
  settings->GetStopRule()->SetMaxDepth(s.maxDepth);
  settings->GetStopRule()->SetMinParentCases(s.minParent);
  settings->GetStopRule()->SetMinChildCases(s.minChild);
  VxTree_800::EnvironmentSettings env;
  env.SetThreadCount(s.threads);
  env.SetTempDirectory(s.tempDir);
  env.SetMemoryBudget(s.budget);
  RowIterator train(data, static_cast<std::size_t>(s.predictors) + 1);
  std::unique_ptr<tree_800::TreeAlgorithm> tree(
      cart_800::AlgorithmFactory::CreateTree(*settings, train, nullptr, &env));
  if (!tree || tree->Grow().IsError()) {
    std::fprintf(stderr, "the tree could not be grown\n");
    return false;
  }
  tree->GrowBranch(nullptr);
  out.grow = Seconds(start);
  tree_800::SubtreeTable subtrees, sequence;
  std::vector<std::pair<const tree_800::Node*, int>> steps;
  tree_800::TreeStatistics statistics;
  if (tree_800::ComputeSubtrees(*tree, subtrees).IsError() ||
      tree_800::ComputePruningSteps(*tree, steps).IsError() ||
      tree_800::ComputeSubtrees(*tree, tree_800::SubtreeTable::kLearningSample, sequence)
          .IsError()) {
    std::fprintf(stderr, "the subtree sequence could not be read\n");
    return false;
  }
  tree->RenumberNodes();
  if (tree->ComputeStatistics(0, statistics).IsError()) {
    std::fprintf(stderr, "the statistics could not be read\n");
    return false;
  }
  const std::vector<double> importance = tree_800::ComputeImportance(*tree);
  out.scorer.reset(new tree_800::TreeScorer(*tree));
  tree.reset();  // the temporary files go
  out.fit = Seconds(start);
  out.cpu = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
  out.risk = statistics.GetRisk();
  out.importance = importance.empty() ? 0.0 : importance[0];
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 12) {
    std::fprintf(stderr,
                 "usage: %s FILE ROWS PREDICTORS CLASSIFICATION MAX_DEPTH MIN_PARENT MIN_CHILD "
                 "THREADS TEMP_DIR MEMORY_BUDGET RUNS\n",
                 argv[0]);
    return 2;
  }
  Settings s;
  const std::size_t rows = std::strtoull(argv[2], nullptr, 10);
  s.predictors = std::atoi(argv[3]);
  s.classification = std::atoi(argv[4]) != 0;
  s.maxDepth = std::atoi(argv[5]);
  s.minParent = std::atoi(argv[6]);
  s.minChild = std::atoi(argv[7]);
  s.threads = std::atoi(argv[8]);
  s.tempDir = argv[9];
  s.budget = std::strtoll(argv[10], nullptr, 10);
  const int runs = std::max(1, std::atoi(argv[11]));
  const std::size_t width = static_cast<std::size_t>(s.predictors) + 1;
  std::vector<double> data(rows * width);
  std::ifstream in(argv[1], std::ios::binary);
  in.read(reinterpret_cast<char*>(data.data()),
          static_cast<std::streamsize>(data.size() * sizeof(double)));
  if (!in) {
    std::fprintf(stderr, "%s: cannot read %zu rows\n", argv[1], rows);
    return 1;
  }
  if (s.classification) {
    for (std::size_t i = 0; i < rows; ++i)
      s.classes = std::max(s.classes, 1 + static_cast<int>(data[i * width]));
  }

  Fitted best;
  for (int run = 0; run < runs; ++run) {
    Fitted f;
    if (!Fit(s, data, f)) return 1;
    if (run == 0 || f.fit < best.fit) best.fit = f.fit;
    if (run == 0 || f.grow < best.grow) best.grow = f.grow;
    if (run == 0 || f.cpu < best.cpu) best.cpu = f.cpu;
    best.risk = f.risk;
    best.importance = f.importance;
    best.scorer = std::move(f.scorer);
  }
  const tree_800::TreeScorer& scorer = *best.scorer;
  const int nodes = static_cast<int>(scorer.GetModel().nodes.size());

  const auto scoring = std::chrono::steady_clock::now();
  double sum = 0;
  for (std::size_t i = 0; i < rows; ++i) {
    sum += scorer.Score(data.data() + i * width, static_cast<int>(width), true).prediction;
  }
  const double predict = Seconds(scoring);
  std::printf(
      "{\"fit\": %.6f, \"grow\": %.6f, \"fit_cpu\": %.6f, \"predict\": %.6f, \"nodes\": %d, "
      "\"checksum\": %.17g, \"risk\": %.17g, \"importance\": %.17g}\n",
      best.fit, best.grow, best.cpu, predict, nodes, sum, best.risk, best.importance);
  return 0;
}
