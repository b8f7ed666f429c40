// The C++ host of the Python module's benchmark: grows a tree from rows held
// in memory (read from a raw file of doubles, target first), as a host program
// would, reads what the module's fit reads of it (the subtree sequence and
// the pruning steps, the learning sample's statistics, the importances, the
// scoring snapshot), and scores the same rows with the library's scorer. It
// prints the seconds of each step as JSON, for bench_fit.py to set beside the
// module's.
//
//   python_bench_host FILE ROWS PREDICTORS CLASSIFICATION MAX_DEPTH MIN_PARENT MIN_CHILD THREADS
//   TEMP_DIR MEMORY_BUDGET
//
// MEMORY_BUDGET is in bytes, 0 for temporary files only (the library's
// default).
#include <algorithm>
#include <chrono>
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 11) {
    std::fprintf(stderr,
                 "usage: %s FILE ROWS PREDICTORS CLASSIFICATION MAX_DEPTH MIN_PARENT MIN_CHILD "
                 "THREADS TEMP_DIR MEMORY_BUDGET\n",
                 argv[0]);
    return 2;
  }
  const std::size_t rows = std::strtoull(argv[2], nullptr, 10);
  const int predictors = std::atoi(argv[3]);
  const bool classification = std::atoi(argv[4]) != 0;
  const std::size_t width = static_cast<std::size_t>(predictors) + 1;
  std::vector<double> data(rows * width);
  std::ifstream in(argv[1], std::ios::binary);
  in.read(reinterpret_cast<char*>(data.data()),
          static_cast<std::streamsize>(data.size() * sizeof(double)));
  if (!in) {
    std::fprintf(stderr, "%s: cannot read %zu rows\n", argv[1], rows);
    return 1;
  }
  int classes = 0;
  if (classification) {
    for (std::size_t i = 0; i < rows; ++i)
      classes = std::max(classes, 1 + static_cast<int>(data[i * width]));
  }

  const auto start = std::chrono::steady_clock::now();
  const std::clock_t cpuStart = std::clock();
  std::unique_ptr<tree_800::CoreSettings> core(cart_800::AlgorithmFactory::CreateCoreSettings());
  core->GetTarget()->SetMeasurementLevel(classification ? tree_800::Nominal : tree_800::Continuous);
  if (classification) core->GetTarget()->SetCategoryCount(classes);
  for (int j = 0; j < predictors; ++j)
    core->AddPredictor()->SetMeasurementLevel(tree_800::Continuous);
  std::unique_ptr<tree_800::AlgSettings> settings(
      cart_800::AlgorithmFactory::CreateAlgSettings(*core));
  settings->GetStopRule()->SetMaxDepth(std::atoi(argv[5]));
  settings->GetStopRule()->SetMinParentCases(std::atoi(argv[6]));
  settings->GetStopRule()->SetMinChildCases(std::atoi(argv[7]));
  VxTree_800::EnvironmentSettings env;
  env.SetThreadCount(std::atoi(argv[8]));
  env.SetTempDirectory(argv[9]);
  env.SetMemoryBudget(std::strtoll(argv[10], nullptr, 10));
  RowIterator train(data, width);
  std::unique_ptr<tree_800::TreeAlgorithm> tree(
      cart_800::AlgorithmFactory::CreateTree(*settings, train, nullptr, &env));
  if (!tree || tree->Grow().IsError()) {
    std::fprintf(stderr, "the tree could not be grown\n");
    return 1;
  }
  tree->GrowBranch(nullptr);
  const double grow = Seconds(start);
  // What the module's fit reads of the grown tree, in the same order.
  tree_800::SubtreeTable subtrees, sequence;
  std::vector<std::pair<const tree_800::Node*, int>> steps;
  tree_800::TreeStatistics statistics;
  if (tree_800::ComputeSubtrees(*tree, subtrees).IsError() ||
      tree_800::ComputePruningSteps(*tree, steps).IsError() ||
      tree_800::ComputeSubtrees(*tree, tree_800::SubtreeTable::kLearningSample, sequence)
          .IsError()) {
    std::fprintf(stderr, "the subtree sequence could not be read\n");
    return 1;
  }
  tree->RenumberNodes();
  if (tree->ComputeStatistics(0, statistics).IsError()) {
    std::fprintf(stderr, "the statistics could not be read\n");
    return 1;
  }
  const std::vector<double> importance = tree_800::ComputeImportance(*tree);
  tree_800::TreeScorer scorer(*tree);
  const int nodes = static_cast<int>(scorer.GetModel().nodes.size());
  tree.reset();  // the temporary files go
  const double fit = Seconds(start);
  const double fitCpu = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;

  const auto scoring = std::chrono::steady_clock::now();
  double sum = 0;
  for (std::size_t i = 0; i < rows; ++i) {
    sum += scorer.Score(data.data() + i * width, static_cast<int>(width), true).prediction;
  }
  const double predict = Seconds(scoring);
  std::printf(
      "{\"fit\": %.6f, \"grow\": %.6f, \"fit_cpu\": %.6f, \"predict\": %.6f, \"nodes\": %d, "
      "\"checksum\": %.17g, \"risk\": %.17g, \"importance\": %.17g}\n",
      fit, grow, fitCpu, predict, nodes, sum, statistics.GetRisk(),
      importance.empty() ? 0.0 : importance[0]);
  return 0;
}
