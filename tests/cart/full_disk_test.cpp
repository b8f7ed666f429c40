// A real full disk: the process may not write files beyond a size limit
// (RLIMIT_FSIZE), so that a write past it fails as on a full file system.
// Growths with staged views, a sort heap of a few records and a
// cross-validation run under limits from a few hundred bytes up to one the
// whole run fits in: each ends either with the tree of the unlimited run or
// with a failure it reports, and leaves no file behind.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cart/tree_reference.h"
#include "cartree/alg_settings.h"
#include "cartree/core_settings.h"
#include "cartree/environment.h"
#include "cartree/exceptions.h"
#include "cartree/factory.h"
#include "cartree/progress.h"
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
// GrowBranch (the children's views) or for CrossValidate (the fold trees').
enum class Phase { kLoadAndStaging, kSort, kGrowth, kCrossValidation };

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

// Grow, GrowBranch and CrossValidate with the limit (0: none) in the given phase; a
// failure any of them reports ends the run. A cross-validation that failed
// is asked again without the limit: it must give the unlimited estimate.
Outcome GrowAndValidate(const Rows& rows, const std::string& temp, Phase phase, rlim_t limit,
                        double retryRisk) {
  Outcome out;
  std::unique_ptr<tree_800::AlgSettings> settings = Settings();
  cartree_test::TableIterator train(&rows);
  VxTree_800::EnvironmentSettings env;
  env.SetTempDirectory(temp.c_str());
  env.SetSortMemoryKB(1);
  // One sort after another, so that the limit set after the first holds for
  // all the others.
  env.SetThreadCount(1);
  std::unique_ptr<tree_800::TreeAlgorithm> tree(
      cart_800::AlgorithmFactory::CreateTree(*settings, train, nullptr, &env));
  if (tree == nullptr) return out;
  LimitAtFirstSort sorts(limit);
  std::unique_ptr<FileSizeLimit> full;
  try {
    if (limit > 0 && phase == Phase::kLoadAndStaging) full.reset(new FileSizeLimit(limit));
    if (phase == Phase::kSort) tree->SetProgressListener(&sorts);
    VxTree_800::VxStatus status = tree->Grow();
    sorts.Lift();
    tree->SetProgressListener(nullptr);
    if (status.IsError() || status.GetCode() == VxTree_800::kInterrupted) return out;
    if (limit > 0 && phase == Phase::kGrowth) full.reset(new FileSizeLimit(limit));
    status = tree->GrowBranch(nullptr);
    full.reset();
    // A write that fails in a node pass stops the growth as interrupted.
    if (!status.IsOK()) return out;
    const std::string grown = cartree_test::TreeText(*tree->GetRoot());
    if (limit > 0 && phase == Phase::kCrossValidation) full.reset(new FileSizeLimit(limit));
    bool validated = false;
    try {
      validated = tree->CrossValidate().IsOK();
    } catch (const dqg_800::DqUtilsException&) {
    } catch (const CacheException&) {
    }
    full.reset();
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

class FullDisk : public ::testing::TestWithParam<Phase> {};

TEST_P(FullDisk, EveryLimitEndsInTheTreeOrAReportedFailureAndLeavesNoFile) {
  const Rows rows = NoisyRows(150);
  cartree_test::ScratchDir cwd;
  cartree_test::CurrentDirectory here(cwd.Path());
  // One view gets a file of its own; the others are staged.
  std::ofstream("usersettings.stg") << 1;
  cartree_test::ScratchDir temp;
  const Outcome unlimited = GrowAndValidate(rows, temp.Path(), GetParam(), 0, 0.0);
  ASSERT_TRUE(unlimited.complete);
  ASSERT_TRUE(temp.Entries().empty());
  int failed = 0;
  bool reached = false;
  for (rlim_t limit = 256; limit <= (rlim_t{1} << 24) && !reached; limit += limit / 2) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    const Outcome run = GrowAndValidate(rows, temp.Path(), GetParam(), limit, unlimited.cvRisk);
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

std::string PhaseName(const ::testing::TestParamInfo<Phase>& info) {
  switch (info.param) {
    case Phase::kLoadAndStaging:
      return "LoadAndStaging";
    case Phase::kSort:
      return "Sort";
    case Phase::kGrowth:
      return "Growth";
    default:
      return "CrossValidation";
  }
}

INSTANTIATE_TEST_SUITE_P(Phases, FullDisk,
                         ::testing::Values(Phase::kLoadAndStaging, Phase::kSort, Phase::kGrowth,
                                           Phase::kCrossValidation),
                         PhaseName);

}  // namespace
