#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cart/cart_tree_algorithm.h"
#include "cart/cls_engine.h"
#include "cart/tree_reference.h"
#include "cartree/alg_settings.h"
#include "cartree/core_settings.h"
#include "cartree/environment.h"
#include "cartree/factory.h"
#include "cartree/missing.h"
#include "cartree/node.h"
#include "cartree/priors.h"
#include "cartree/progress.h"
#include "cartree/split_rule.h"
#include "cartree/status.h"
#include "cartree/stop_rule.h"
#include "cartree/summaries.h"
#include "cartree/tree_algorithm.h"
#include "cartree/value_sets.h"
#include "cartree/variable_settings.h"
#include "foundation/scratch_dir.h"

namespace {

using cart_800::AlgorithmFactory;
using cartree_test::ReferenceSettings;
using cartree_test::ScratchDir;
using cartree_test::TableIterator;
using cartree_test::TreeReference;
using Rows = std::vector<std::vector<double>>;

const double kMiss = tree_800::SystemMissing();

// How a test tree is set up.
struct Setup {
  int classes = 2;
  int targetLevel = tree_800::Nominal;
  std::vector<int> levels{tree_800::Continuous, tree_800::Continuous};
  bool fw = false;
  bool cw = false;
  int impurity = 0;
  int priors = tree_800::EqualPriors;
  int surrogates = 5;
  int depth = 5;
  int minParent = 100;
  int minChild = 50;
  double minChange = 1e-4;
  int declaredCategories = 0;
};

std::unique_ptr<tree_800::AlgSettings> MakeSettings(const Setup& s) {
  std::unique_ptr<tree_800::CoreSettings> core(AlgorithmFactory::CreateCoreSettings());
  core->GetTarget()->SetMeasurementLevel(s.targetLevel);
  if (s.declaredCategories > 0) core->GetTarget()->SetCategoryCount(s.declaredCategories);
  for (int level : s.levels) core->AddPredictor()->SetMeasurementLevel(level);
  core->SetHasFrequencyWeight(s.fw);
  core->SetHasCaseWeight(s.cw);
  std::unique_ptr<tree_800::AlgSettings> settings(AlgorithmFactory::CreateAlgSettings(*core));
  auto* cart = dynamic_cast<tree_800::CCartSettings*>(settings.get());
  if (cart != nullptr) {
    cart->SetMaxSurrogates(s.surrogates);
    cart->SetImpurityMeasure(s.impurity);
    if (s.priors != tree_800::EqualPriors) cart->GetPriors()->SetType(s.priors);
  }
  tree_800::StopRule* stop = settings->GetStopRule();
  stop->SetMaxDepth(s.depth);
  stop->SetMinParentCases(s.minParent);
  stop->SetMinChildCases(s.minChild);
  stop->SetMinImpurityChange(s.minChange);
  return settings;
}

// One tree grown in a scratch directory of its own; on destruction the tree
// goes first and the directory must then be empty.
class Grown {
 public:
  Grown(const Setup& setup, const Rows& rows, int iteratorStatus = 0)
      : fSetup(setup), fRows(rows), fIterator(&fRows, iteratorStatus) {
    fSettings = MakeSettings(setup);
    fEnvironment.SetTempDirectory(fScratch.Path().c_str());
    fTree.reset(AlgorithmFactory::CreateTree(*fSettings, fIterator, nullptr, &fEnvironment));
  }
  ~Grown() {
    fTree.reset();
    EXPECT_TRUE(fScratch.Entries().empty()) << "temporary files left behind";
  }
  tree_800::TreeAlgorithm* Tree() const { return fTree.get(); }
  cart_800::CartTreeAlgorithm* Cart() const {
    return dynamic_cast<cart_800::CartTreeAlgorithm*>(fTree.get());
  }
  const Rows& GetRows() const { return fRows; }
  const Setup& GetSetup() const { return fSetup; }
  void Drop() { fTree.reset(); }
  std::size_t FilesNow() const {
    std::size_t n = 0;
    for (auto it = std::filesystem::recursive_directory_iterator(fScratch.Path());
         it != std::filesystem::recursive_directory_iterator(); ++it) {
      ++n;
    }
    return n;
  }

  ReferenceSettings Reference() const {
    ReferenceSettings r;
    r.classes = fSetup.classes;
    for (int level : fSetup.levels) r.continuous.push_back(level == tree_800::Continuous);
    r.frequencyWeight = fSetup.fw;
    r.caseWeight = fSetup.cw;
    r.impurity = fSetup.impurity;
    if (r.impurity == 2 && fSetup.targetLevel != tree_800::Ordinal) r.impurity = 0;
    const cart_800::ClsEngine* engine = Cart()->GetEngine();
    r.priors.assign(engine->Priors(), engine->Priors() + engine->ClassCount());
    r.maxDepth = fSetup.depth;
    r.minParent = fSetup.minParent;
    r.minChild = fSetup.minChild;
    r.minChange = fSetup.minChange;
    std::unique_ptr<tree_800::AlgSettings> settings(fTree->GetSettings());
    r.maxCompetitors = settings->GetMaxCompetitors();
    r.maxSurrogates = dynamic_cast<tree_800::CartSettings&>(*settings).GetMaxSurrogates();
    return r;
  }

 private:
  Setup fSetup;
  ScratchDir fScratch;
  Rows fRows;
  TableIterator fIterator;
  std::unique_ptr<tree_800::AlgSettings> fSettings;
  VxTree_800::EnvironmentSettings fEnvironment;
  std::unique_ptr<tree_800::TreeAlgorithm> fTree;
};

// Random classification data: the class depends on the first predictors
// through noisy thresholds, so that trees grow several levels; values come
// from a small grid so that ties are common; some values are missing.
Rows RandomRows(std::mt19937& rng, const Setup& s, int n, double missingRate) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const int p = static_cast<int>(s.levels.size());
  Rows rows;
  for (int i = 0; i < n; ++i) {
    std::vector<double> row(1 + p);
    double signal = 0.0;
    for (int v = 0; v < p; ++v) {
      const double x = std::floor(unit(rng) * 20.0) / 2.0;
      // Later predictors partly copy earlier ones: surrogates have something to find.
      row[1 + v] = (v > 0 && unit(rng) < 0.5) ? row[v] : x;
      signal += (v + 1) * row[1 + v];
    }
    int cls = static_cast<int>(signal / (p * (p + 1) / 2.0) / 10.0 * s.classes);
    if (unit(rng) < 0.2) cls = static_cast<int>(unit(rng) * s.classes);
    row[0] = std::min(std::max(cls, 0), s.classes - 1);
    for (int v = 0; v < p; ++v) {
      if (unit(rng) < missingRate) row[1 + v] = kMiss;
    }
    if (s.fw) row.push_back(1.0 + std::floor(unit(rng) * 3.0));
    if (s.cw) row.push_back(0.5 + unit(rng));
    rows.push_back(row);
  }
  return rows;
}

std::vector<int> AllRows(const Rows& rows) {
  std::vector<int> index(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) index[i] = static_cast<int>(i);
  return index;
}

// --- the whole growth against the reference ---------------------------------------

struct DifferentialCase {
  const char* name;
  Setup setup;
  int rows;
  double missing;
};

void PrintTo(const DifferentialCase& c, std::ostream* os) {
  *os << c.name;
}

class GrowthAgainstReference : public ::testing::TestWithParam<DifferentialCase> {};

TEST_P(GrowthAgainstReference, EveryNodeMatchesItsRecords) {
  const DifferentialCase& c = GetParam();
  std::mt19937 rng(static_cast<unsigned>(std::hash<std::string>()(c.name)));
  for (int trial = 0; trial < 3; ++trial) {
    SCOPED_TRACE(trial);
    Rows rows = RandomRows(rng, c.setup, c.rows, c.missing);
    Grown g(c.setup, rows);
    ASSERT_NE(g.Tree(), nullptr);
    VxTree_800::VxStatus grown = g.Tree()->Grow();
    ASSERT_FALSE(grown.IsError()) << grown.GetCode();
    VxTree_800::VxStatus branch = g.Tree()->GrowBranch(nullptr);
    ASSERT_FALSE(branch.IsError()) << branch.GetCode();
    TreeReference reference(g.GetRows(), g.Reference());
    reference.Check(*g.Tree()->GetRoot(), AllRows(g.GetRows()), 0, "r");
    EXPECT_GT(reference.NodesChecked(), 1);
  }
}

Setup With(int classes, std::vector<int> levels, bool fw, bool cw, int impurity, int priors,
           int surrogates, int targetLevel = tree_800::Nominal) {
  Setup s;
  s.classes = classes;
  s.levels = std::move(levels);
  s.fw = fw;
  s.cw = cw;
  s.impurity = impurity;
  s.priors = priors;
  s.surrogates = surrogates;
  s.targetLevel = targetLevel;
  s.depth = 4;
  s.minParent = 20;
  s.minChild = 6;
  return s;
}

const int C = tree_800::Continuous;
const int O = tree_800::Ordinal;

INSTANTIATE_TEST_SUITE_P(
    Trees, GrowthAgainstReference,
    ::testing::Values(
        DifferentialCase{"GiniTwoClasses", With(2, {C, C, O}, false, false, 0, 0, 5), 300, 0.0},
        DifferentialCase{"GiniMissingSurrogates", With(3, {C, C, C}, false, false, 0, 0, 5), 300,
                         0.15},
        DifferentialCase{"GiniMissingNoSurrogates", With(3, {C, O, C}, false, false, 0, 0, 0), 300,
                         0.15},
        DifferentialCase{"TwoingWeights", With(4, {C, C, O, C}, true, true, 1, 0, 5), 250, 0.1},
        DifferentialCase{"OrderedTwoing", With(4, {C, C, C}, true, false, 2, 0, 2, O), 250, 0.1},
        DifferentialCase{"DataPriorsCaseWeights", With(3, {O, C, C}, false, true, 0, 1, 5), 300,
                         0.1},
        DifferentialCase{"OneSurrogate", With(2, {C, C, C, C}, true, false, 0, 1, 1), 300, 0.2}),
    [](const ::testing::TestParamInfo<DifferentialCase>& info) { return info.param.name; });

}  // namespace
