// The same tree for every thread count: whole trees grown with 1, 2, 3 and 16
// threads must agree bit for bit in every split, competitor, surrogate,
// statistic, summary, pruned tree, cross-validated risk and gains table;
// interrupted and failing growths must end alike and leave nothing behind;
// trees grown side by side in threads of one process, sharing one temporary
// directory, must equal the trees grown one after the other. The same holds
// for every memory budget: data held in memory, spilled to files part of the
// way, or on files alone.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cart/cart_node.h"
#include "cart/tree_reference.h"
#include "cart/tree_text.h"
#include "cartree/alg_settings.h"
#include "cartree/core_settings.h"
#include "cartree/environment.h"
#include "cartree/exceptions.h"
#include "cartree/factory.h"
#include "cartree/gains.h"
#include "cartree/left_out.h"
#include "cartree/missing.h"
#include "cartree/node.h"
#include "cartree/priors.h"
#include "cartree/progress.h"
#include "cartree/split_rule.h"
#include "cartree/statistics.h"
#include "cartree/status.h"
#include "cartree/stop_rule.h"
#include "cartree/summaries.h"
#include "cartree/tree_algorithm.h"
#include "cartree/variable_settings.h"
#include "foundation/file_size_limit.h"
#include "foundation/scratch_dir.h"
#include "model/n_split_rule.h"
#include "model/o_split_rule.h"
#include "storage/host_storage.h"

namespace {

using cart_800::AlgorithmFactory;
using cartree_test::ScratchDir;
using cartree_test::TableIterator;
using Rows = std::vector<std::vector<double>>;

const int C = tree_800::Continuous;
const int O = tree_800::Ordinal;
const int N = tree_800::Nominal;
const int kThreadCounts[] = {2, 3, 16};

struct GrowthCase {
  const char* name;
  bool regression = false;
  std::vector<int> levels;
  bool fw = false;
  bool cw = false;
  int impurity = 0;
  bool dataPriors = false;
  double missing = 0.1;
  bool byLevel = false;        // GrowLevel until nothing splits, not GrowBranch
  bool crossValidate = false;  // 3 folds
  bool hostSplit = false;      // the root split by a rule of the host's
  bool badRows = false;        // some records with a missing target or a negative weight
  int rows = 500;
};

void PrintTo(const GrowthCase& s, std::ostream* os) {
  *os << s.name;
}

// Records whose target follows the first predictors through noisy
// thresholds; later predictors partly copy earlier ones (surrogates), values
// come from a grid (ties), nominal predictors hold a few codes.
Rows MakeRows(const GrowthCase& s, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const int p = static_cast<int>(s.levels.size());
  Rows rows;
  for (int i = 0; i < s.rows; ++i) {
    std::vector<double> row(1 + p);
    double signal = 0.0;
    for (int v = 0; v < p; ++v) {
      const double x = std::floor(unit(rng) * 40.0) / 4.0;
      row[1 + v] = (v > 0 && unit(rng) < 0.4) ? row[v] : x;
      signal += (p - v) * row[1 + v];
    }
    signal /= p * (p + 1) / 2.0;
    if (s.regression) {
      row[0] = signal * signal + unit(rng) * 3.0;
    } else {
      int cls = static_cast<int>(signal / 10.0 * 3.0);
      if (unit(rng) < 0.2) cls = static_cast<int>(unit(rng) * 3.0);
      row[0] = std::min(std::max(cls, 0), 2);
    }
    for (int v = 0; v < p; ++v) {
      if (s.levels[static_cast<std::size_t>(v)] == N) row[1 + v] = std::floor(row[1 + v] / 2.0);
      if (unit(rng) < s.missing) row[1 + v] = tree_800::SystemMissing();
    }
    if (s.fw) row.push_back(1.0 + std::floor(unit(rng) * 3.0));
    if (s.cw) row.push_back(0.5 + unit(rng));
    if (s.badRows && i % 101 == 7) row[0] = tree_800::SystemMissing();
    if (s.badRows && s.fw && i % 103 == 5) row[1 + static_cast<std::size_t>(p)] = -1.0;
    rows.push_back(row);
  }
  return rows;
}

std::unique_ptr<tree_800::AlgSettings> MakeSettings(const GrowthCase& s) {
  std::unique_ptr<tree_800::CoreSettings> core(AlgorithmFactory::CreateCoreSettings());
  core->GetTarget()->SetMeasurementLevel(s.regression ? C : N);
  for (int level : s.levels) core->AddPredictor()->SetMeasurementLevel(level);
  core->SetHasFrequencyWeight(s.fw);
  core->SetHasCaseWeight(s.cw);
  std::unique_ptr<tree_800::AlgSettings> settings(AlgorithmFactory::CreateAlgSettings(*core));
  dynamic_cast<tree_800::CartSettings&>(*settings).SetMaxSurrogates(4);
  auto* cls = dynamic_cast<tree_800::CCartSettings*>(settings.get());
  if (cls != nullptr) {
    cls->SetImpurityMeasure(s.impurity);
    if (s.dataPriors) cls->GetPriors()->SetType(tree_800::DataPriors);
  }
  tree_800::StopRule* stop = settings->GetStopRule();
  stop->SetMaxDepth(5);
  stop->SetMinParentCases(20);
  stop->SetMinChildCases(7);
  if (s.crossValidate) {
    settings->GetValidationSpec()->SetMethod(2);
    settings->GetValidationSpec()->SetFoldCount(3);
  }
  return settings;
}

using cartree_test::GainsText;
using cartree_test::Hex;
using cartree_test::NodeText;
using cartree_test::StatisticsText;

// How one growth went, as text: equal texts mean equal results.
struct Result {
  std::string text;
  bool leftovers = false;
  bool resumed = false;  // a branch growth was stopped and grown on
  // With a memory budget: the files left once growing returned (those of
  // the leaves that spilled), which the text then leaves out, and the most
  // memory of the budget ever in use.
  std::size_t files = 0;
  std::int64_t memoryPeak = 0;
};

// Grows, validates, prunes and reads one tree with the given thread count in
// dir (a fresh scratch directory when null).
Result Grow(const GrowthCase& s, const Rows& rows, int threads, const std::string* dir = nullptr,
            tree_800::InterruptPoller* poller = nullptr, std::int64_t budget = 0) {
  ScratchDir own;
  const std::string& where = dir != nullptr ? *dir : own.Path();
  std::unique_ptr<tree_800::AlgSettings> settings = MakeSettings(s);
  TableIterator train(&rows);
  VxTree_800::EnvironmentSettings env;
  env.SetTempDirectory(where.c_str());
  env.SetThreadCount(threads);
  // A sort memory of a few records: every sorted view goes through several
  // runs and merge phases.
  env.SetSortMemoryKB(8);
  env.SetMemoryBudget(budget);
  Result result;
  {
    std::unique_ptr<tree_800::TreeAlgorithm> tree(
        AlgorithmFactory::CreateTree(*settings, train, nullptr, &env));
    if (tree == nullptr) return {"no tree", false};
    tree->SetInterruptPoller(poller);
    std::string& out = result.text;
    VxTree_800::VxStatus status = tree->Grow();
    out += "grow " + std::to_string(status.GetCode()) + ";";
    tree_800::LeftOutRecords left;
    if (s.badRows && tree_800::GetLeftOutRecords(*tree, left)) {
      out += "left " + std::to_string(left.missingTarget) + "," +
             std::to_string(left.unusableTarget) + "," + std::to_string(left.frequencyWeight) +
             "," + std::to_string(left.caseWeight) + ";";
    }
    if (tree->GetRoot() != nullptr) {
      if (s.hostSplit) {
        tree_800::OSplitRule cut(tree_800::SystemMissing(), 1);
        cut.SetCut(4.5);
        status = tree->SplitByRule(tree_800::SplitRule(&cut), nullptr);
        out += "host " + std::to_string(status.GetCode()) + ";";
      }
      // A stopped branch growth is resumed once: it must end in the same tree.
      bool resumed = false;
      for (int level = 0; level < 8; ++level) {
        status = s.byLevel ? tree->GrowLevel(nullptr) : tree->GrowBranch(nullptr);
        if (status.GetCode() == VxTree_800::kInterrupted && !resumed) {
          EXPECT_TRUE(status.IsWarning());
          result.resumed = resumed = true;
          --level;
          continue;
        }
        out += "branch " + std::to_string(status.GetCode()) + ";";
        if (!s.byLevel || status.GetCode() != VxTree_800::kSuccess) break;
      }
      // The files a growth leaves behind, in a directory of its own: those
      // of the leaves, whatever the thread count, once the growing
      // operation has returned.
      if (dir == nullptr) {
        std::size_t files = 0;
        for (const auto& e : std::filesystem::recursive_directory_iterator(where)) {
          if (e.is_regular_file()) ++files;
        }
        if (budget == 0) {
          out += "files " + std::to_string(files) + ";";
        } else {
          result.files = files;
        }
      }
      tree->RenumberNodes();
      NodeText(*tree->GetRoot(), out);
      out += StatisticsText(*tree, 0);
      if (s.crossValidate) {
        status = tree->CrossValidate();
        out += " cv " + std::to_string(status.GetCode()) + StatisticsText(*tree, 2);
      }
      status = tree->Prune();
      out += " prune " + std::to_string(status.GetCode()) + " ";
      tree->RenumberNodes();
      NodeText(*tree->GetRoot(), out);
      out += GainsText(*tree);
    }
  }
  if (dir == nullptr) result.leftovers = !own.Entries().empty();
  result.memoryPeak = env.GetMemoryPeak();
  // Every depot and sort run gave its memory back.
  if (env.GetMemoryInUse() != 0) result.text += " memory still in use";
  return result;
}

// One tree of a growth case in a scratch directory of its own, for the given
// thread count; its environment can be changed before the tree is made.
class TreeInDir {
 public:
  TreeInDir(const GrowthCase& s, const Rows& rows, int threads)
      : fSettings(MakeSettings(s)), fTrain(&rows) {
    fEnvironment.SetTempDirectory(fDir.Path().c_str());
    fEnvironment.SetThreadCount(threads);
  }
  VxTree_800::EnvironmentSettings& Environment() { return fEnvironment; }
  tree_800::TreeAlgorithm* Make() {
    fTree.reset(AlgorithmFactory::CreateTree(*fSettings, fTrain, nullptr, &fEnvironment));
    return fTree.get();
  }
  tree_800::TreeAlgorithm* Tree() const { return fTree.get(); }
  // Deletes the tree; true when it left nothing in the directory.
  bool DropLeavesNothing() {
    fTree.reset();
    return fDir.Entries().empty();
  }

 private:
  ScratchDir fDir;
  std::unique_ptr<tree_800::AlgSettings> fSettings;
  TableIterator fTrain;
  VxTree_800::EnvironmentSettings fEnvironment;
  std::unique_ptr<tree_800::TreeAlgorithm> fTree;
};

class ParallelGrowth : public ::testing::TestWithParam<GrowthCase> {};

TEST_P(ParallelGrowth, EveryThreadCountGrowsTheSameTree) {
  const GrowthCase& s = GetParam();
  const Rows rows = MakeRows(s, 11);
  const Result serial = Grow(s, rows, 1);
  ASSERT_FALSE(serial.leftovers);
  // A tree worth comparing: several levels, surrogates, competitors.
  ASSERT_GT(serial.text.size(), 3000u) << serial.text;
  ASSERT_EQ(serial.text.find("nostat"), std::string::npos) << serial.text;
  for (int threads : kThreadCounts) {
    SCOPED_TRACE(threads);
    const Result parallel = Grow(s, rows, threads);
    EXPECT_EQ(parallel.text, serial.text);
    EXPECT_FALSE(parallel.leftovers);
  }
}

// The whole-view scans are fast forms of the general walk of one
// observation: with them switched off every view goes through the walk, and
// every thread count must grow the tree grown with them.
TEST_P(ParallelGrowth, TheGeneralWalkAloneGrowsTheSameTree) {
  const GrowthCase& s = GetParam();
  const Rows rows = MakeRows(s, 11);
  const Result scanned = Grow(s, rows, 1);
  struct Restore {
    ~Restore() { cart_800::SetWholeViewScans(true); }
  } restore;
  cart_800::SetWholeViewScans(false);
  for (int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    const Result walked = Grow(s, rows, threads);
    EXPECT_EQ(walked.text, scanned.text);
    EXPECT_FALSE(walked.leftovers);
  }
}

// Budgets too small for the root's views (they spill while loading), big
// enough for the root but not for its children (spills in the middle of the
// growth, sorts in memory with runs that spill), and one that holds it all.
const std::int64_t kSmallBudget = 24 * 1024;
const std::int64_t kMiddleBudget = 160 * 1024;
const std::int64_t kLargeBudget = std::int64_t{1} << 30;

TEST_P(ParallelGrowth, EveryMemoryBudgetGrowsTheSameTree) {
  const GrowthCase& s = GetParam();
  const Rows rows = MakeRows(s, 11);
  Result files = Grow(s, rows, 1);
  ASSERT_FALSE(files.leftovers);
  // The same text but for the count of files the leaves hold.
  const std::size_t at = files.text.find("files ");
  ASSERT_NE(at, std::string::npos);
  files.text.erase(at, files.text.find(';', at) + 1 - at);
  for (int threads : {1, 2, 3}) {
    for (std::int64_t budget : {kSmallBudget, kMiddleBudget, kLargeBudget}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, budget " + std::to_string(budget));
      const Result memory = Grow(s, rows, threads, nullptr, nullptr, budget);
      EXPECT_EQ(memory.text, files.text);
      EXPECT_FALSE(memory.leftovers);
      EXPECT_GT(memory.memoryPeak, 0);
      EXPECT_LE(memory.memoryPeak, budget);
      if (budget == kLargeBudget) {
        EXPECT_EQ(memory.files, 0u);
      } else {
        // Spilled: the budget ran out, and leaves hold files.
        EXPECT_GT(memory.memoryPeak, budget - 4 * 4096);
        EXPECT_GT(memory.files, 0u);
      }
    }
  }
}

GrowthCase Case(const char* name, std::vector<int> levels) {
  GrowthCase s;
  s.name = name;
  s.levels = std::move(levels);
  return s;
}

std::vector<GrowthCase> Cases() {
  std::vector<GrowthCase> cases;
  cases.push_back(Case("GiniOrderedAndNominal", {C, C, N, O, C, N}));
  GrowthCase weights = Case("TwoingWeightsDataPriors", {C, O, C, N, C});
  weights.fw = weights.cw = true;
  weights.impurity = 1;
  weights.dataPriors = true;
  cases.push_back(weights);
  GrowthCase regression = Case("Regression", {C, C, N, C, O});
  regression.regression = true;
  regression.missing = 0.15;
  cases.push_back(regression);
  GrowthCase level = Case("GrowLevelNoMissing", {C, C, C, C});
  level.byLevel = true;
  level.missing = 0.0;
  cases.push_back(level);
  GrowthCase cv = Case("CrossValidated", {C, N, C, O});
  cv.crossValidate = true;
  cases.push_back(cv);
  GrowthCase host = Case("HostSplitRegression", {C, C, C, N});
  host.regression = true;
  host.hostSplit = true;
  host.cw = true;
  cases.push_back(host);
  // Loaded in several blocks of records, with records left out on the way.
  GrowthCase many = Case("ManyRecordsWeightsLeftOutCrossValidated", {C, N, C, O, C});
  many.rows = 9000;
  many.fw = true;
  many.badRows = true;
  many.crossValidate = true;
  many.dataPriors = true;
  cases.push_back(many);
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Trees, ParallelGrowth, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<GrowthCase>& info) {
                           return info.param.name;
                         });

// --- interrupts --------------------------------------------------------------

// Stops at the k-th question, on the thread that grows; remembers whether it
// was ever asked elsewhere.
class StopAt : public tree_800::InterruptPoller {
 public:
  explicit StopAt(int at) : fAt(at), fOwner(std::this_thread::get_id()) {}
  bool ShouldStop() override {
    if (std::this_thread::get_id() != fOwner) fElsewhere = true;
    return ++fCalls == fAt;
  }
  int Calls() const { return fCalls; }
  bool AskedElsewhere() const { return fElsewhere; }

 private:
  int fAt;
  int fCalls = 0;
  std::thread::id fOwner;
  bool fElsewhere = false;
};

// A stop at the poller's k-th question: inside Grow (the root alone) the
// poller is asked as often for any thread count, so the growth ends at the
// same step; inside a branch growth, whose leaves may be split side by side,
// the growth stops, and grown on it gives the tree grown without a stop.
TEST(ParallelGrowthInterrupts, AStopAtAnyPollEndsAsSeriallyAndLeavesNothing) {
  GrowthCase s = Case("Interrupted", {C, C, O, C, N});
  s.rows = 200;
  const Rows rows = MakeRows(s, 5);
  StopAt never(-1);
  const Result full = Grow(s, rows, 1, nullptr, &never);
  const int polls = never.Calls();
  ASSERT_GT(polls, 5);
  for (int k : {1, 2, 3, 5, polls / 3, polls / 2, polls - 1, polls}) {
    StopAt serialPoller(k);
    const Result serial = Grow(s, rows, 1, nullptr, &serialPoller);
    const bool inGrow = serial.text == "grow 1;";
    EXPECT_TRUE(inGrow || serial.resumed) << k;
    // The codes of the growth grown on may differ (nothing left to split).
    const auto tree = [](const std::string& text) { return text.substr(text.find('(')); };
    if (!inGrow) {
      EXPECT_EQ(tree(serial.text), tree(full.text)) << k;
    }
    for (int threads : {3, 16}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, stop at poll " + std::to_string(k));
      StopAt poller(k);
      const Result stopped = Grow(s, rows, threads, nullptr, &poller);
      EXPECT_FALSE(poller.AskedElsewhere());
      EXPECT_FALSE(stopped.leftovers);
      if (inGrow) {
        EXPECT_EQ(stopped.text, serial.text);
        EXPECT_EQ(poller.Calls(), serialPoller.Calls());
      } else if (stopped.text != "grow 1;") {
        EXPECT_EQ(tree(stopped.text), tree(full.text));
      }
    }
  }
  for (int threads : {3, 16}) {
    StopAt counting(-1);
    EXPECT_EQ(Grow(s, rows, threads, nullptr, &counting).text, full.text);
    EXPECT_EQ(counting.Calls(), polls) << threads;
  }
}

TEST(ParallelGrowthInterrupts, RequestStopFromAnotherThreadEndsTheSortsAndLeavesNothing) {
  GrowthCase s = Case("StoppedSorts", {C, C, C, C, C, C, C, C});
  s.rows = 3000;
  const Rows rows = MakeRows(s, 6);
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    TreeInDir made(s, rows, threads);
    made.Environment().SetSortMemoryKB(1);
    tree_800::TreeAlgorithm* tree = made.Make();
    ASSERT_NE(tree, nullptr);
    // The stop arrives while the root's views are sorted: the listener sees
    // the first sorted view and a host thread asks for the stop.
    struct Stopper : tree_800::ProgressListener {
      tree_800::TreeAlgorithm* tree = nullptr;
      bool asked = false;
      void OnProgress(VxTree_800::ProgressReport* report) override {
        if (!asked && report->GetDoubleValue("root node") > 0.0) {
          asked = true;
          std::thread other([t = tree] { t->RequestStop(); });
          other.join();
        }
      }
    } stopper;
    stopper.tree = tree;
    tree->SetProgressListener(&stopper);
    VxTree_800::VxStatus status = tree->Grow();
    EXPECT_TRUE(stopper.asked);
    EXPECT_EQ(status.GetCode(), VxTree_800::kInterrupted);
    EXPECT_TRUE(status.IsError());
    EXPECT_EQ(tree->GetRoot(), nullptr);
    EXPECT_TRUE(made.DropLeavesNothing());
  }
}

// The listener hears the growth on the calling thread only, its node count
// only grows, and it ends at the count of a serial growth.
TEST(ParallelGrowthProgress, TheListenerHearsTheCallingThreadAndCountsTheSameNodes) {
  GrowthCase s = Case("Progress", {C, C, O, C, N});
  const Rows rows = MakeRows(s, 12);
  struct Listener : tree_800::ProgressListener {
    std::thread::id owner = std::this_thread::get_id();
    bool elsewhere = false;
    std::vector<int> nodes;
    std::vector<double> root;
    void OnProgress(VxTree_800::ProgressReport* report) override {
      if (std::this_thread::get_id() != owner) elsewhere = true;
      nodes.push_back(report->GetIntValue("nodes"));
      root.push_back(report->GetDoubleValue("root node"));
    }
  };
  int serialNodes = -1;
  for (int threads : {1, 3, 16}) {
    SCOPED_TRACE(threads);
    TreeInDir made(s, rows, threads);
    tree_800::TreeAlgorithm* tree = made.Make();
    ASSERT_NE(tree, nullptr);
    Listener listener;
    tree->SetProgressListener(&listener);
    ASSERT_TRUE(tree->Grow().IsOK());
    ASSERT_FALSE(tree->GrowBranch(nullptr).IsError());
    EXPECT_FALSE(listener.elsewhere);
    ASSERT_FALSE(listener.nodes.empty());
    for (std::size_t i = 1; i < listener.nodes.size(); ++i) {
      EXPECT_GE(listener.nodes[i], listener.nodes[i - 1]) << i;
      EXPECT_GE(listener.root[i], listener.root[i - 1]) << i;
    }
    if (threads == 1) serialNodes = listener.nodes.back();
    EXPECT_EQ(listener.nodes.back(), serialNodes);
    EXPECT_GT(serialNodes, 3);
    EXPECT_TRUE(made.DropLeavesNothing());
  }
}

// --- failures ------------------------------------------------------------------

// A merge width the sort refuses: every sort of the root's views fails, in
// whichever worker runs it; the growth must end as the serial one does.
TEST(ParallelGrowthFailures, AFailingSortEndsAsSeriallyAndLeavesNothing) {
  GrowthCase s = Case("FailingSorts", {C, C, O, C});
  s.rows = 300;
  const Rows rows = MakeRows(s, 8);
  std::string serialMessage;
  for (int threads : {1, 2, 3, 16}) {
    SCOPED_TRACE(threads);
    TreeInDir made(s, rows, threads);
    made.Environment().SetMergeWidth(2);
    tree_800::TreeAlgorithm* tree = made.Make();
    ASSERT_NE(tree, nullptr);
    std::string message = "none";
    try {
      tree->Grow();
    } catch (const dqg_800::DqUtilsException& e) {
      message = e.what();
    }
    if (threads == 1) serialMessage = message;
    EXPECT_NE(message, "none");
    EXPECT_EQ(message, serialMessage);
    // As serially, the root made so far stays: a later Grow answers 10003.
    EXPECT_EQ(tree->Grow().GetCode(), VxTree_800::kAlreadyDone);
    EXPECT_TRUE(made.DropLeavesNothing());
  }
}

// Files that cannot grow past a few blocks once the root is grown: the first
// routing pass cannot write its children's views, on whichever worker it
// writes them, and the branch growth must end as it does serially.
TEST(ParallelGrowthFailures, AWriteFailingInANodePassEndsAsSeriallyAndLeavesNothing) {
  GrowthCase s = Case("FailingWrites", {C, C, O, C, N, N, N});
  s.rows = 3000;
  s.missing = 0.0;
  const Rows rows = MakeRows(s, 10);
  // Limits below a child's sorted views, and between those and its main
  // view (which holds every predictor), so that the failing write is the
  // start view's or one of a worker's.
  for (rlim_t kb : {16, 96}) {
    std::string serial;
    for (int threads : {1, 2, 3, 16}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, limit " + std::to_string(kb) + " KB");
      TreeInDir made(s, rows, threads);
      tree_800::TreeAlgorithm* tree = made.Make();
      ASSERT_NE(tree, nullptr);
      ASSERT_TRUE(tree->Grow().IsOK());
      std::string text;
      {
        FileSizeLimit limit(kb * 1024);
        const VxTree_800::VxStatus status = tree->GrowBranch(nullptr);
        text = std::to_string(status.GetCode()) + (status.IsError() ? " error " : " ");
      }
      NodeText(*tree->GetRoot(), text);
      if (threads == 1) serial = text;
      EXPECT_EQ(text, serial);
      EXPECT_TRUE(made.DropLeavesNothing());
    }
    // The growth failed on the write, as a failure of the data (10031), not
    // as an interrupt.
    EXPECT_EQ(serial.rfind("10031 error ", 0), 0u) << serial.substr(0, 40);
  }
}

// A host storage failing at its k-th write: with a provider the growth stays
// serial, so every thread count ends the same way.
TEST(ParallelGrowthFailures, AFailingHostStorageEndsTheSameForEveryThreadCount) {
  GrowthCase s = Case("FailingHost", {C, C, O});
  s.rows = 60;
  const Rows rows = MakeRows(s, 9);
  for (int k : {1, 3, 7, 15, 40}) {
    std::string first;
    for (int threads : {1, 2, 16}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, failing write " + std::to_string(k));
      ScratchDir store;
      cartree_test::HostStorageProvider provider(store.Path());
      provider.Plan().failWrite = k;
      std::unique_ptr<tree_800::AlgSettings> settings = MakeSettings(s);
      TableIterator train(&rows);
      VxTree_800::EnvironmentSettings env;
      env.SetStorageProvider(&provider);
      env.SetThreadCount(threads);
      std::string text;
      {
        std::unique_ptr<tree_800::TreeAlgorithm> tree(
            AlgorithmFactory::CreateTree(*settings, train, nullptr, &env));
        if (tree == nullptr) {
          text = "no tree";
        } else {
          try {
            text = "grow " + std::to_string(tree->Grow().GetCode());
            if (tree->GetRoot() != nullptr) {
              text += " branch " + std::to_string(tree->GrowBranch(nullptr).GetCode());
              NodeText(*tree->GetRoot(), text);
            }
          } catch (const std::exception& e) {
            text = std::string("thrown ") + e.what();
          }
        }
      }
      if (threads == 1) first = text;
      EXPECT_EQ(text, first);
      EXPECT_EQ(provider.Plan().live, 0);
      EXPECT_EQ(provider.Plan().files, 0);
    }
  }
}

// --- memory budgets: interrupts and faults --------------------------------------

std::string WithoutFileCount(std::string text) {
  const std::size_t at = text.find("files ");
  if (at != std::string::npos) text.erase(at, text.find(';', at) + 1 - at);
  return text;
}

// A stop at any poll ends a growth in memory as it ends one on files.
TEST(ParallelMemoryBudget, AStopAtAnyPollEndsAsOnFilesAndLeavesNothing) {
  GrowthCase s = Case("InterruptedInMemory", {C, C, O, C, N});
  s.rows = 200;
  const Rows rows = MakeRows(s, 5);
  StopAt never(-1);
  Grow(s, rows, 1, nullptr, &never);
  const int polls = never.Calls();
  for (int k : {1, 2, 3, polls / 3, polls / 2, polls - 1}) {
    StopAt onFiles(k);
    const std::string files = WithoutFileCount(Grow(s, rows, 1, nullptr, &onFiles).text);
    for (int threads : {1, 2}) {
      for (std::int64_t budget : {kSmallBudget, kLargeBudget}) {
        SCOPED_TRACE(std::to_string(threads) + " threads, budget " + std::to_string(budget) +
                     ", stop at poll " + std::to_string(k));
        StopAt poller(k);
        const Result memory = Grow(s, rows, threads, nullptr, &poller, budget);
        EXPECT_EQ(memory.text, files);
        EXPECT_FALSE(memory.leftovers);
      }
    }
  }
}

// Spills into a host storage that fails at its k-th write: the growth ends in
// a reported failure, alike for every thread count, and leaves no storage; a
// budget that holds everything never asks the host for one and grows the
// tree grown without faults.
TEST(ParallelMemoryBudget, AFailingSpillIsReportedAndABudgetThatHoldsAllNeverSpills) {
  GrowthCase s = Case("FailingSpill", {C, C, O, N});
  s.rows = 400;
  const Rows rows = MakeRows(s, 9);
  const auto grow = [&](std::int64_t budget, int threads, int failWrite, int* made) {
    ScratchDir store;
    cartree_test::HostStorageProvider provider(store.Path());
    provider.Plan().failWrite = failWrite;
    std::unique_ptr<tree_800::AlgSettings> settings = MakeSettings(s);
    TableIterator train(&rows);
    VxTree_800::EnvironmentSettings env;
    env.SetStorageProvider(&provider);
    env.SetThreadCount(threads);
    env.SetMemoryBudget(budget);
    std::string text;
    {
      std::unique_ptr<tree_800::TreeAlgorithm> tree(
          AlgorithmFactory::CreateTree(*settings, train, nullptr, &env));
      if (tree == nullptr) return std::string("no tree");
      try {
        VxTree_800::VxStatus status = tree->Grow();
        text = "grow " + std::to_string(status.GetCode()) + (status.IsError() ? "e" : "");
        if (tree->GetRoot() != nullptr) {
          status = tree->GrowBranch(nullptr);
          text += " branch " + std::to_string(status.GetCode()) + (status.IsError() ? "e" : "");
          NodeText(*tree->GetRoot(), text);
        }
      } catch (const std::exception& e) {
        text = std::string("thrown ") + e.what();
      }
    }
    EXPECT_EQ(provider.Plan().live, 0);
    EXPECT_EQ(provider.Plan().files, 0);
    EXPECT_EQ(env.GetMemoryInUse(), 0);
    if (made != nullptr) *made = provider.Plan().made;
    return text;
  };
  const std::string sound = grow(0, 1, 0, nullptr);
  ASSERT_EQ(sound.rfind("grow 0 branch 0", 0), 0u) << sound.substr(0, 40);
  for (int threads : {1, 2}) {
    int made = -1;
    EXPECT_EQ(grow(kLargeBudget, threads, 1, &made), sound);
    EXPECT_EQ(made, 0);
  }
  for (int k : {1, 2, 5, 20}) {
    std::string first;
    for (int threads : {1, 2}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, failing write " + std::to_string(k));
      int made = -1;
      const std::string text = grow(kSmallBudget, threads, k, &made);
      EXPECT_GT(made, 0);
      EXPECT_NE(text, sound);
      if (threads == 1) first = text;
      EXPECT_EQ(text, first);
    }
  }
}

// Files that cannot grow at all: a budget that holds the tree grows it
// unhindered, one that does not ends the growth in a reported failure, and
// neither leaves a file.
TEST(ParallelMemoryBudget, AFullDiskHindersOnlyWhatSpills) {
  GrowthCase s = Case("FullDiskInMemory", {C, C, O, C, N});
  s.rows = 2000;
  const Rows rows = MakeRows(s, 10);
  std::string sound;
  for (std::int64_t budget : {kLargeBudget, kSmallBudget}) {
    for (int threads : {1, 2}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, budget " + std::to_string(budget));
      TreeInDir made(s, rows, threads);
      made.Environment().SetMemoryBudget(budget);
      tree_800::TreeAlgorithm* tree = made.Make();
      ASSERT_NE(tree, nullptr);
      std::string text;
      {
        FileSizeLimit limit(0);
        VxTree_800::VxStatus status = tree->Grow();
        text = std::to_string(status.GetCode()) + (status.IsError() ? "e " : " ");
        if (tree->GetRoot() != nullptr) {
          status = tree->GrowBranch(nullptr);
          text += std::to_string(status.GetCode()) + (status.IsError() ? "e " : " ");
          NodeText(*tree->GetRoot(), text);
        }
      }
      if (budget == kLargeBudget) {
        if (sound.empty()) sound = text;
        EXPECT_EQ(text, sound);
        EXPECT_EQ(text.rfind("0 0 ", 0), 0u) << text.substr(0, 40);
      } else {
        EXPECT_NE(text.rfind("0 0 ", 0), 0u) << text.substr(0, 40);
      }
      EXPECT_TRUE(made.DropLeavesNothing());
    }
  }
}

// --- several trees in one process ----------------------------------------------

TEST(ParallelGrowthTrees, TreesGrownSideBySideEqualTreesGrownOneAfterTheOther) {
  GrowthCase a = Case("SideBySideA", {C, N, C, O});
  a.rows = 300;
  GrowthCase b = a;
  b.name = "SideBySideB";
  b.regression = true;
  std::vector<Rows> data;
  std::vector<GrowthCase> setups;
  for (int i = 0; i < 16; ++i) {
    setups.push_back(i % 2 == 0 ? a : b);
    data.push_back(MakeRows(setups.back(), 100 + static_cast<unsigned>(i)));
  }
  std::vector<std::string> serial;
  for (std::size_t i = 0; i < data.size(); ++i) {
    ScratchDir own;
    serial.push_back(Grow(setups[i], data[i], 1, &own.Path()).text);
  }
  for (std::size_t trees : {std::size_t(2), std::size_t(16)}) {
    SCOPED_TRACE(trees);
    ScratchDir shared;
    std::vector<std::string> together(trees);
    std::vector<std::thread> hosts;
    for (std::size_t i = 0; i < trees; ++i) {
      hosts.emplace_back(
          [&, i] { together[i] = Grow(setups[i], data[i], 0, &shared.Path()).text; });
    }
    for (std::thread& t : hosts) t.join();
    for (std::size_t i = 0; i < trees; ++i) EXPECT_EQ(together[i], serial[i]) << i;
    EXPECT_TRUE(shared.Entries().empty());
  }
}

}  // namespace
