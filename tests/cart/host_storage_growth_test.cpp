// Whole trees grown through the factory with a host provider of temporary
// storages: the tree must be the one grown on the library's own files, the
// host's files must all be gone once the tree is deleted, and a host storage
// failing at any open or write must end the growth with a reported failure
// and leave nothing behind.
#include <gtest/gtest.h>

#include <cmath>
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
#include "cartree/missing.h"
#include "cartree/node.h"
#include "cartree/split_rule.h"
#include "cartree/statistics.h"
#include "cartree/status.h"
#include "cartree/stop_rule.h"
#include "cartree/summaries.h"
#include "cartree/tree_algorithm.h"
#include "cartree/variable_settings.h"
#include "foundation/scratch_dir.h"
#include "model/o_split_rule.h"
#include "storage/host_storage.h"

namespace {

using cart_800::AlgorithmFactory;
using cartree_test::HostStorageProvider;
using cartree_test::ScratchDir;
using Rows = std::vector<std::vector<double>>;

const char kViewLimitFile[] = "usersettings.stg";

// Three classes that follow x0 and x1 through noisy thresholds; x2 copies x0
// half of the time and x3 is noise, so that surrogates have something to
// find; one value in eight is missing.
Rows NoisyRows(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Rows rows;
  for (int i = 0; i < n; ++i) {
    const double x0 = std::floor(u(rng) * 40.0), x1 = std::floor(u(rng) * 12.0);
    const double x2 = u(rng) < 0.5 ? x0 : std::floor(u(rng) * 40.0);
    const double x3 = std::floor(u(rng) * 5.0);
    int cls = x0 < 15 ? 0 : (x1 < 6 ? 1 : 2);
    if (u(rng) < 0.15) cls = static_cast<int>(u(rng) * 3.0);
    std::vector<double> row{double(cls), x0, x1, x2, x3};
    for (std::size_t v = 1; v < row.size(); ++v) {
      if (u(rng) < 0.125) row[v] = tree_800::SystemMissing();
    }
    rows.push_back(row);
  }
  return rows;
}

std::unique_ptr<tree_800::AlgSettings> Settings(int depth, bool crossValidate) {
  std::unique_ptr<tree_800::CoreSettings> core(AlgorithmFactory::CreateCoreSettings());
  core->GetTarget()->SetMeasurementLevel(tree_800::Nominal);
  for (int level :
       {tree_800::Continuous, tree_800::Ordinal, tree_800::Continuous, tree_800::Continuous}) {
    core->AddPredictor()->SetMeasurementLevel(level);
  }
  std::unique_ptr<tree_800::AlgSettings> settings(AlgorithmFactory::CreateAlgSettings(*core));
  dynamic_cast<tree_800::CartSettings&>(*settings).SetMaxSurrogates(3);
  tree_800::StopRule* stop = settings->GetStopRule();
  stop->SetMaxDepth(depth);
  stop->SetMinParentCases(10);
  stop->SetMinChildCases(4);
  if (crossValidate) {
    settings->GetValidationSpec()->SetMethod(2);
    settings->GetValidationSpec()->SetFoldCount(3);
  }
  return settings;
}

std::string Rule(const tree_800::SplitRule& rule) {
  const auto& o = static_cast<const tree_800::OSplitRule&>(*rule.GetImp());
  return "v" + std::to_string(rule.GetVariable()) + "<=" + std::to_string(o.GetFirstBound());
}

// Equal texts mean equal trees: per node its class counts, its primary split
// and its surrogates, in pre-order.
std::string Shape(const tree_800::Node& node) {
  std::string out = "(";
  const tree_800::ClsInfo* info = node.GetClsInfo(0);
  for (int j = 0; j < info->GetClassNumber(); ++j) {
    out += std::to_string(info->GetClassCount(j)) + " ";
  }
  if (node.GetChildCount() > 0) {
    std::unique_ptr<tree_800::SplitRule> split(node.GetSplit(0));
    out += Rule(*split);
    for (int i = 0; i < node.GetSurrogateCount(); ++i) {
      std::unique_ptr<tree_800::SplitRule> s(node.GetSurrogate(i));
      out += " s" + Rule(*s);
    }
    for (int c = 0; c < node.GetChildCount(); ++c) out += Shape(*node.GetChild(c));
  }
  return out + ")";
}

int SurrogatesIn(const tree_800::Node& node) {
  int n = node.GetSurrogateCount();
  for (int c = 0; c < node.GetChildCount(); ++c) n += SurrogatesIn(*node.GetChild(c));
  return n;
}

// The current directory of the test, with the view file limit written into
// it when one is given (0: none, so every view gets a file of its own).
class Workplace {
 public:
  explicit Workplace(int viewLimit) : fHere(fCwd.Path()) {
    if (viewLimit > 0) std::ofstream(kViewLimitFile) << viewLimit;
  }
  // What the growth left in the current directory.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> left;
    for (const std::string& e : fCwd.Entries()) {
      if (e != kViewLimitFile) left.push_back(e);
    }
    return left;
  }

 private:
  ScratchDir fCwd;
  cartree_test::CurrentDirectory fHere;
};

struct Outcome {
  std::string shape;
  int surrogates = 0;
  double cvRisk = 0.0;
  std::size_t hostFilesWhileAlive = 0;
};

// Grows, and cross-validates when the settings ask for it, one tree whose
// temporary storages come from provider (the library's own files when null).
Outcome GrowTree(const Rows& rows, const tree_800::AlgSettings& settings,
                 HostStorageProvider* provider, const ScratchDir* store) {
  Outcome out;
  cartree_test::TableIterator train(&rows);
  VxTree_800::EnvironmentSettings env;
  env.SetStorageProvider(provider);
  // A sort heap of a few records: the sorted views go through several runs
  // and merge phases, and the result is found again through the registry.
  env.SetSortMemoryKB(1);
  std::unique_ptr<tree_800::TreeAlgorithm> tree(
      AlgorithmFactory::CreateTree(settings, train, nullptr, &env));
  EXPECT_NE(tree, nullptr);
  if (tree == nullptr) return out;
  VxTree_800::VxStatus status = tree->Grow();
  EXPECT_TRUE(status.IsOK()) << status.GetCode();
  status = tree->GrowBranch(nullptr);
  EXPECT_TRUE(status.IsOK()) << status.GetCode();
  // A node made a leaf again gets its data back from its leaves' views.
  tree_800::Node* first = tree->GetRoot()->GetChild(0);
  if (first != nullptr && first->GetChildCount() > 0) {
    EXPECT_TRUE(tree->CollapseNode(first).IsOK());
    status = tree->GrowBranch(first);
    EXPECT_TRUE(status.IsOK()) << status.GetCode();
  }
  if (settings.GetValidationSpec()->GetMethod() == 2) {
    status = tree->CrossValidate();
    EXPECT_TRUE(status.IsOK()) << status.GetCode();
    tree_800::TreeStatistics statistics;
    EXPECT_TRUE(tree->ComputeStatistics(2, statistics).IsOK());
    out.cvRisk = statistics.GetRisk();
  }
  out.shape = Shape(*tree->GetRoot());
  out.surrogates = SurrogatesIn(*tree->GetRoot());
  if (store != nullptr) out.hostFilesWhileAlive = store->Entries().size();
  return out;
}

struct ProviderCase {
  const char* name;
  int viewLimit;  // 0: every view has a file of its own; 1: sorted views are staged
  bool crossValidate;
};

void PrintTo(const ProviderCase& c, std::ostream* os) {
  *os << c.name;
}

class HostStorageGrowth : public ::testing::TestWithParam<ProviderCase> {};

TEST_P(HostStorageGrowth, GrowsTheSameTreeAndLeavesNoFileBehind) {
  const ProviderCase& c = GetParam();
  const Rows rows = NoisyRows(400, 7);
  std::unique_ptr<tree_800::AlgSettings> settings = Settings(4, c.crossValidate);

  Outcome own;
  {
    Workplace work(c.viewLimit);
    own = GrowTree(rows, *settings, nullptr, nullptr);
    EXPECT_TRUE(work.Leftovers().empty());
  }
  ASSERT_GT(own.surrogates, 0);
  ASSERT_GT(own.shape.size(), 200u);

  Workplace work(c.viewLimit);
  ScratchDir store;
  HostStorageProvider provider(store.Path());
  const Outcome hosted = GrowTree(rows, *settings, &provider, &store);
  EXPECT_EQ(hosted.shape, own.shape);
  EXPECT_EQ(hosted.cvRisk, own.cvRisk);
  // The host's files held the data, in the host's own place.
  EXPECT_GT(hosted.hostFilesWhileAlive, 0u);
  EXPECT_GT(provider.Plan().made, 0);
  EXPECT_EQ(provider.Plan().live, 0);
  EXPECT_EQ(provider.Plan().files, 0);
  EXPECT_TRUE(store.Entries().empty());
  EXPECT_TRUE(work.Leftovers().empty());
}

INSTANTIATE_TEST_SUITE_P(Paths, HostStorageGrowth,
                         ::testing::Values(ProviderCase{"ViewsWithFilesOfTheirOwn", 0, false},
                                           ProviderCase{"StagedSortedViews", 1, false},
                                           ProviderCase{"CrossValidated", 0, true}),
                         [](const ::testing::TestParamInfo<ProviderCase>& info) {
                           return info.param.name;
                         });

// How a growth through a failing host storage ended.
enum class End { kNoTree, kThrown, kError, kInterrupted, kComplete };

End GrowWithFaults(const Rows& rows, const tree_800::AlgSettings& settings,
                   HostStorageProvider& provider, std::string* shape) {
  cartree_test::TableIterator train(&rows);
  VxTree_800::EnvironmentSettings env;
  env.SetStorageProvider(&provider);
  std::unique_ptr<tree_800::TreeAlgorithm> tree(
      AlgorithmFactory::CreateTree(settings, train, nullptr, &env));
  if (tree == nullptr) return End::kNoTree;
  VxTree_800::VxStatus status;
  try {
    status = tree->Grow();
  } catch (const CacheException&) {
    return End::kThrown;
  } catch (const dqg_800::DqUtilsException&) {
    return End::kThrown;
  }
  if (status.IsError()) return End::kError;
  if (status.GetCode() == VxTree_800::kInterrupted) return End::kInterrupted;
  status = tree->GrowBranch(nullptr);
  if (status.IsError()) return End::kError;
  if (status.GetCode() == VxTree_800::kInterrupted) return End::kInterrupted;
  *shape = Shape(*tree->GetRoot());
  return End::kComplete;
}

// Every open and every write that a small growth asks of the host's
// storages is failed in turn: the growth must report it (no tree, a
// data-layer exception from Grow, an error status, or a write failure that
// stopped the growth as interrupted) and, once the tree is deleted, every
// storage and file of the host must be gone.
class HostStorageFaults : public ::testing::TestWithParam<int> {};

TEST_P(HostStorageFaults, EveryFailedOpenOrWriteIsReportedAndLeavesNothing) {
  const int viewLimit = GetParam();
  const Rows rows = NoisyRows(20, 3);
  std::unique_ptr<tree_800::AlgSettings> settings = Settings(2, false);
  std::string full;
  int opens = 0, writes = 0;
  {
    Workplace work(viewLimit);
    ScratchDir store;
    HostStorageProvider provider(store.Path());
    ASSERT_EQ(GrowWithFaults(rows, *settings, provider, &full), End::kComplete);
    opens = provider.Plan().opens;
    writes = provider.Plan().writes;
  }
  for (int kind = 0; kind < 2; ++kind) {
    const int calls = kind == 0 ? opens : writes;
    for (int k = 1; k <= calls; ++k) {
      SCOPED_TRACE((kind == 0 ? "open " : "write ") + std::to_string(k));
      Workplace work(viewLimit);
      ScratchDir store;
      HostStorageProvider provider(store.Path());
      (kind == 0 ? provider.Plan().failOpen : provider.Plan().failWrite) = k;
      std::string shape;
      const End end = GrowWithFaults(rows, *settings, provider, &shape);
      EXPECT_NE(end, End::kComplete) << shape;
      EXPECT_EQ(provider.Plan().live, 0);
      EXPECT_EQ(provider.Plan().files, 0);
      EXPECT_TRUE(store.Entries().empty());
      EXPECT_TRUE(work.Leftovers().empty());
    }
  }
}

// 0: every view has a file of its own; 1: the sorted views are staged.
INSTANTIATE_TEST_SUITE_P(ViewLimits, HostStorageFaults, ::testing::Values(0, 1));

struct ReadEnd {
  End end = End::kNoTree;
  int code = 0;
  std::string shape;
  bool wholeSplits = true;
};

// Every split node's children hold all of its records: no half-made split.
bool WholeSplits(const tree_800::Node& node) {
  if (node.GetChildCount() == 0) return true;
  double sum = 0.0;
  for (int c = 0; c < node.GetChildCount(); ++c) {
    if (!WholeSplits(*node.GetChild(c))) return false;
    sum += node.GetChild(c)->GetCount(0);
  }
  return sum == node.GetCount(0);
}

// A growth with staged views and a sort heap of a few records, so that
// reads go through the staging file, the sort's runs and every node pass.
ReadEnd GrowWithReadFaults(const Rows& rows, const tree_800::AlgSettings& settings,
                           HostStorageProvider& provider) {
  ReadEnd out;
  cartree_test::TableIterator train(&rows);
  VxTree_800::EnvironmentSettings env;
  env.SetStorageProvider(&provider);
  env.SetSortMemoryKB(1);
  std::unique_ptr<tree_800::TreeAlgorithm> tree(
      AlgorithmFactory::CreateTree(settings, train, nullptr, &env));
  if (tree == nullptr) return out;
  VxTree_800::VxStatus status;
  try {
    status = tree->Grow();
    if (!status.IsError() && status.GetCode() != VxTree_800::kInterrupted) {
      status = tree->GrowBranch(nullptr);
    }
  } catch (const CacheException&) {
    out.end = End::kThrown;
    return out;
  } catch (const dqg_800::DqUtilsException&) {
    out.end = End::kThrown;
    return out;
  }
  out.code = status.GetCode();
  if (status.IsError()) {
    out.end = End::kError;
    // A failed growth keeps no half-made split.
    if (tree->GetRoot() != nullptr) out.wholeSplits = WholeSplits(*tree->GetRoot());
  } else if (status.GetCode() == VxTree_800::kInterrupted) {
    out.end = End::kInterrupted;
  } else {
    out.end = End::kComplete;
    out.shape = Shape(*tree->GetRoot());
  }
  return out;
}

// Every read of a small growth is made short once, short from then on, or
// empty in turn. The growth asks again after a short read, so it grows the
// tree of the full data; a read that hands back nothing before the end of a
// file is a failed read, never a tree of fewer records: in Grow the data
// layer's exception, as for any failed read there, in GrowBranch a caching
// failure.
class HostStorageReads : public ::testing::TestWithParam<cartree_test::ReadFault> {};

TEST_P(HostStorageReads, ShortReadsAreRetriedAndLostRecordsFailTheGrowth) {
  const cartree_test::ReadFault fault = GetParam();
  const Rows rows = NoisyRows(12, 3);
  std::unique_ptr<tree_800::AlgSettings> settings = Settings(2, false);
  settings->GetStopRule()->SetMinParentCases(4);
  settings->GetStopRule()->SetMinChildCases(2);
  std::string full;
  int reads = 0;
  {
    Workplace work(1);
    ScratchDir store;
    HostStorageProvider provider(store.Path());
    const ReadEnd end = GrowWithReadFaults(rows, *settings, provider);
    ASSERT_EQ(end.end, End::kComplete);
    full = end.shape;
    reads = provider.Plan().reads;
  }
  ASSERT_GT(reads, 50);
  int failed = 0;
  for (int k = 1; k <= reads; ++k) {
    SCOPED_TRACE("read " + std::to_string(k));
    Workplace work(1);
    ScratchDir store;
    HostStorageProvider provider(store.Path());
    provider.Plan().failRead = k;
    provider.Plan().readFault = fault;
    const ReadEnd end = GrowWithReadFaults(rows, *settings, provider);
    if (fault == cartree_test::ReadFault::kNothing && end.end != End::kComplete) {
      if (end.end != End::kThrown) {
        EXPECT_EQ(end.end, End::kError);
        EXPECT_EQ(end.code, VxTree_800::kCachingFailed);
        EXPECT_TRUE(end.wholeSplits);
      }
      ++failed;
    } else {
      EXPECT_EQ(end.end, End::kComplete);
      EXPECT_EQ(end.shape, full);
    }
    EXPECT_EQ(provider.Plan().live, 0);
    EXPECT_EQ(provider.Plan().files, 0);
    EXPECT_TRUE(store.Entries().empty());
    EXPECT_TRUE(work.Leftovers().empty());
  }
  // Most reads are not the last of their file: an empty answer there loses data.
  if (fault == cartree_test::ReadFault::kNothing) {
    EXPECT_GT(failed, reads / 2);
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, HostStorageReads,
                         ::testing::Values(cartree_test::ReadFault::kShortOnce,
                                           cartree_test::ReadFault::kShortFromThenOn,
                                           cartree_test::ReadFault::kNothing),
                         [](const ::testing::TestParamInfo<cartree_test::ReadFault>& info) {
                           switch (info.param) {
                             case cartree_test::ReadFault::kShortOnce:
                               return std::string("ShortOnce");
                             case cartree_test::ReadFault::kShortFromThenOn:
                               return std::string("ShortFromThenOn");
                             default:
                               return std::string("Nothing");
                           }
                         });

}  // namespace
