// A real full disk: the process may not write files beyond a size limit
// (RLIMIT_FSIZE), so that a write past it fails as on a full file system.
// Growths with staged views, a sort heap of a few records and a
// cross-validation run under limits from a few hundred bytes up to one the
// whole run fits in: each ends either with the tree of the unlimited run or
// with a failure it reports as a failure of the data (never as an
// interrupt), and leaves no file behind.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "cart/tree_reference.h"
#include "cartree/alg_settings.h"
#include "cartree/core_settings.h"
#include "cartree/environment.h"
#include "cartree/exceptions.h"
#include "cartree/factory.h"
#include "cartree/node.h"
#include "cartree/progress.h"
#include "cartree/split_rule.h"
#include "cartree/statistics.h"
#include "cartree/status.h"
#include "cartree/stop_rule.h"
#include "cartree/tree_algorithm.h"
#include "cartree/variable_settings.h"
#include "foundation/file_size_limit.h"
#include "foundation/scratch_dir.h"
#include "statcore/tree_text.h"

namespace {

using Rows = std::vector<std::vector<double>>;

Rows NoisyRows(int n) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Rows rows;
  for (int i = 0; i < n; ++i) {
    const double x0 = std::floor(u(rng) * 40), x1 = std::floor(u(rng) * 12), x2 = u(rng);
    double y = x0 < 15 ? 0 : (x1 < 6 ? 1 : 2);
    if (u(rng) < 0.15) y = std::floor(u(rng) * 3);
    rows.push_back({y, x0, x1, x2});
  }
  return rows;
}

std::unique_ptr<tree_800::AlgSettings> Settings() {
  std::unique_ptr<tree_800::CoreSettings> core(cart_800::AlgorithmFactory::CreateCoreSettings());
  core->GetTarget()->SetMeasurementLevel(tree_800::Nominal);
  for (int j = 0; j < 3; ++j) core->AddPredictor()->SetMeasurementLevel(tree_800::Continuous);
  std::unique_ptr<tree_800::AlgSettings> settings(
      cart_800::AlgorithmFactory::CreateAlgSettings(*core));
  tree_800::StopRule* stop = settings->GetStopRule();
  stop->SetMaxDepth(3);
  stop->SetMinParentCases(10);
  stop->SetMinChildCases(4);
  settings->GetValidationSpec()->SetMethod(2);
  settings->GetValidationSpec()->SetFoldCount(3);
  return settings;
}

// Where the limit holds: from the start (the staging file fills first), from
// the first sorted view on (the later sorts fill their run files), for
// GrowBranch (the children's views), for CrossValidate (the fold trees') or
// from the first fold tree's root on (its children's views).
enum class Phase { kLoadAndStaging, kSort, kGrowth, kCrossValidation, kFoldGrowth };

struct Outcome {
  bool complete = false;
  std::string text;
  double cvRisk = 0.0;
};

// Starts the limit at the first view the root has sorted.
class LimitAtFirstSort : public tree_800::ProgressListener {
 public:
  explicit LimitAtFirstSort(rlim_t bytes) : fBytes(bytes) {}
  void OnProgress(VxTree_800::ProgressReport* report) override {
    if (fBytes > 0 && fLimit == nullptr && report->GetDoubleValue("root node") > 0.0) {
      fLimit.reset(new FileSizeLimit(fBytes));
    }
  }
  void Lift() { fLimit.reset(); }

 private:
  rlim_t fBytes;
  std::unique_ptr<FileSizeLimit> fLimit;
};

// A failure a full disk causes: an error of code 10031 (the data could not
// be cached), never an interrupt.
void ExpectDiskFailure(const VxTree_800::VxStatus& status, const char* operation) {
  EXPECT_TRUE(status.IsError()) << operation << " answered " << status.GetCode();
  EXPECT_EQ(status.GetCode(), VxTree_800::kCachingFailed) << operation;
}

// Starts the limit once the first fold tree has its root: its children's
// views are the first files the limit holds for.
class LimitAtFoldGrowth : public tree_800::ProgressListener {
 public:
  explicit LimitAtFoldGrowth(rlim_t bytes) : fBytes(bytes) {}
  void OnProgress(VxTree_800::ProgressReport* report) override {
    if (fBytes > 0 && fLimit == nullptr && report->GetIntValue("fold") >= 1 &&
        report->GetDoubleValue("root node") >= 1.0) {
      fLimit.reset(new FileSizeLimit(fBytes));
    }
  }
  void Lift() { fLimit.reset(); }

 private:
  rlim_t fBytes;
  std::unique_ptr<FileSizeLimit> fLimit;
};

// Grow, GrowBranch (or GrowLevel until nothing splits) and CrossValidate with
// the limit (0: none) in the given phase; a failure any of them reports ends
// the run. A cross-validation that failed is asked again without the limit:
// it must give the unlimited estimate.
Outcome GrowAndValidate(const Rows& rows, const std::string& temp, Phase phase, rlim_t limit,
                        double retryRisk, int threads, bool byLevel) {
  Outcome out;
  std::unique_ptr<tree_800::AlgSettings> settings = Settings();
  cartree_test::TableIterator train(&rows);
  VxTree_800::EnvironmentSettings env;
  env.SetTempDirectory(temp.c_str());
  env.SetSortMemoryKB(1);
  // With one thread the sorts run one after another, so that the limit set
  // after the first holds for all the others.
  env.SetThreadCount(threads);
  std::unique_ptr<tree_800::TreeAlgorithm> tree(
      cart_800::AlgorithmFactory::CreateTree(*settings, train, nullptr, &env));
  if (tree == nullptr) return out;
  LimitAtFirstSort sorts(limit);
  LimitAtFoldGrowth folds(limit);
  std::unique_ptr<FileSizeLimit> full;
  try {
    if (limit > 0 && phase == Phase::kLoadAndStaging) full.reset(new FileSizeLimit(limit));
    if (phase == Phase::kSort) tree->SetProgressListener(&sorts);
    VxTree_800::VxStatus status = tree->Grow();
    sorts.Lift();
    tree->SetProgressListener(nullptr);
    if (!status.IsOK()) {
      ExpectDiskFailure(status, "Grow");
      return out;
    }
    if (limit > 0 && phase == Phase::kGrowth) full.reset(new FileSizeLimit(limit));
    if (byLevel) {
      for (int level = 0; status.IsOK() && level < 10; ++level) status = tree->GrowLevel(nullptr);
      if (status.GetCode() == VxTree_800::kNothingSplit) status = VxTree_800::VxStatus();
    } else {
      status = tree->GrowBranch(nullptr);
    }
    full.reset();
    if (!status.IsOK()) {
      ExpectDiskFailure(status, byLevel ? "GrowLevel" : "GrowBranch");
      return out;
    }
    const std::string grown = cartree_test::TreeText(*tree->GetRoot());
    if (limit > 0 && phase == Phase::kCrossValidation) full.reset(new FileSizeLimit(limit));
    if (phase == Phase::kFoldGrowth) tree->SetProgressListener(&folds);
    bool validated = false;
    try {
      status = tree->CrossValidate();
      validated = status.IsOK();
      if (!validated) ExpectDiskFailure(status, "CrossValidate");
    } catch (const dqg_800::DqUtilsException&) {
    } catch (const CacheException&) {
    }
    full.reset();
    folds.Lift();
    tree->SetProgressListener(nullptr);
    if (!validated) {
      EXPECT_EQ(cartree_test::TreeText(*tree->GetRoot()), grown);
      EXPECT_TRUE(tree->CrossValidate().IsOK());
      tree_800::TreeStatistics statistics;
      tree->ComputeStatistics(2, statistics);
      EXPECT_EQ(statistics.GetRisk(), retryRisk);
      return out;
    }
  } catch (const CacheException&) {
    return out;
  } catch (const dqg_800::DqUtilsException&) {
    return out;
  }
  tree_800::TreeStatistics statistics;
  tree->ComputeStatistics(2, statistics);
  out.cvRisk = statistics.GetRisk();
  out.text = cartree_test::TreeText(*tree->GetRoot());
  out.complete = true;
  return out;
}

// The phase, the thread count and whether the tree grows level by level.
using FullDiskCase = std::tuple<Phase, int, bool>;

class FullDisk : public ::testing::TestWithParam<FullDiskCase> {};

TEST_P(FullDisk, EveryLimitEndsInTheTreeOrAReportedFailureAndLeavesNoFile) {
  const Phase phase = std::get<0>(GetParam());
  const int threads = std::get<1>(GetParam());
  const bool byLevel = std::get<2>(GetParam());
  const Rows rows = NoisyRows(150);
  cartree_test::ScratchDir cwd;
  cartree_test::CurrentDirectory here(cwd.Path());
  // One view gets a file of its own; the others are staged.
  std::ofstream("usersettings.stg") << 1;
  cartree_test::ScratchDir temp;
  const Outcome unlimited = GrowAndValidate(rows, temp.Path(), phase, 0, 0.0, threads, byLevel);
  ASSERT_TRUE(unlimited.complete);
  ASSERT_TRUE(temp.Entries().empty());
  int failed = 0;
  bool reached = false;
  for (rlim_t limit = 256; limit <= (rlim_t{1} << 24) && !reached; limit += limit / 2) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    const Outcome run =
        GrowAndValidate(rows, temp.Path(), phase, limit, unlimited.cvRisk, threads, byLevel);
    if (run.complete) {
      EXPECT_EQ(run.text, unlimited.text);
      EXPECT_EQ(run.cvRisk, unlimited.cvRisk);
      reached = true;
    } else {
      ++failed;
    }
    EXPECT_TRUE(temp.Entries().empty());
    EXPECT_EQ(cwd.Entries(), std::vector<std::string>{"usersettings.stg"});
  }
  EXPECT_TRUE(reached);
  EXPECT_GT(failed, 0);
}

// A host split that cannot write its children's views answers 10031 and
// leaves the node a leaf; a stop the host asks for during a growth still
// answers 1 (interrupted), and without the limit the same split then works.
TEST(FullDiskSplit, AHostSplitThatCannotWriteFailsAndAStopIsStillAnInterrupt) {
  for (int threads : {1, 2}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    const Rows rows = NoisyRows(150);
    cartree_test::ScratchDir temp;
    std::unique_ptr<tree_800::AlgSettings> settings = Settings();
    cartree_test::TableIterator train(&rows);
    VxTree_800::EnvironmentSettings env;
    env.SetTempDirectory(temp.Path().c_str());
    env.SetThreadCount(threads);
    std::unique_ptr<tree_800::TreeAlgorithm> tree(
        cart_800::AlgorithmFactory::CreateTree(*settings, train, nullptr, &env));
    ASSERT_TRUE(tree->Grow().IsOK());
    const std::unique_ptr<tree_800::SplitRule> primary(tree->GetRoot()->GetSplit(0));
    ASSERT_NE(primary, nullptr);
    const tree_800::SplitRule& rule = *primary;
    {
      FileSizeLimit full(0);
      ExpectDiskFailure(tree->SplitByRule(rule, nullptr), "SplitByRule");
    }
    EXPECT_EQ(tree->GetRoot()->GetChildCount(), 0);
    tree->RequestStop();
    const VxTree_800::VxStatus stopped = tree->GrowBranch(nullptr);
    EXPECT_EQ(stopped.GetCode(), VxTree_800::kInterrupted);
    EXPECT_EQ(tree->GetRoot()->GetChildCount(), 0);
    EXPECT_TRUE(tree->SplitByRule(rule, nullptr).IsOK());
    EXPECT_EQ(tree->GetRoot()->GetChildCount(), 2);
    EXPECT_TRUE(tree->GrowBranch(nullptr).IsOK());
  }
}

std::string CaseName(const ::testing::TestParamInfo<FullDiskCase>& info) {
  std::string name;
  switch (std::get<0>(info.param)) {
    case Phase::kLoadAndStaging:
      name = "LoadAndStaging";
      break;
    case Phase::kSort:
      name = "Sort";
      break;
    case Phase::kGrowth:
      name = "Growth";
      break;
    case Phase::kCrossValidation:
      name = "CrossValidation";
      break;
    default:
      name = "FoldGrowth";
  }
  name += std::get<1>(info.param) == 1 ? "OneThread" : "TwoThreads";
  if (std::get<2>(info.param)) name += "ByLevel";
  return name;
}

// Two threads read the views side by side, split the leaves of a sweep side
// by side and grow the fold trees side by side; level by level is a
// different public operation on the same sweeps.
INSTANTIATE_TEST_SUITE_P(Phases, FullDisk,
                         ::testing::Values(FullDiskCase{Phase::kLoadAndStaging, 1, false},
                                           FullDiskCase{Phase::kSort, 1, false},
                                           FullDiskCase{Phase::kGrowth, 1, false},
                                           FullDiskCase{Phase::kGrowth, 1, true},
                                           FullDiskCase{Phase::kGrowth, 2, false},
                                           FullDiskCase{Phase::kGrowth, 2, true},
                                           FullDiskCase{Phase::kCrossValidation, 1, false},
                                           FullDiskCase{Phase::kCrossValidation, 2, false},
                                           FullDiskCase{Phase::kFoldGrowth, 1, false}),
                         CaseName);

}  // namespace
