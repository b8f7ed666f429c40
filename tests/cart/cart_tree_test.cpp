/*
 * Grows classification trees from in-memory tables and compares them with a reference, with
 * hand-worked numbers or with the text of another growth. A setup becomes settings, and Grown
 * joins these with the rows, a scratch directory and a thread count into a tree that exists but is
 * not yet grown. Grow then reads the records and makes the root with its candidate splits;
 * GrowBranch, GrowLevel and SplitByRule turn splits into children, so they come after a successful
 * Grow. The tables share one row layout: the target in column 0, then the predictors, then the
 * frequency weight and the case weight if the setup has them.
 */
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
#include "cart/gini_engine.h"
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
#include "cartree/version.h"
#include "foundation/growth_threads.h"
#include "foundation/scratch_dir.h"
#include "model/n_split_rule.h"
#include "model/o_split_rule.h"
#include "statcore/stat_node_imp.h"

namespace {

using cart_800::AlgorithmFactory;
using cartree_test::ReferenceSettings;
using cartree_test::ScratchDir;
using cartree_test::TableIterator;
using cartree_test::TreeReference;
using Rows = std::vector<std::vector<double>>;

const double kMiss = tree_800::SystemMissing();

// How a test tree is set up.
struct TreeSetup {
  // Steers the random data and the reference, but MakeSettings does not pass it on; the tree
  // learns its classes from the records.
  int classes = 2;
  int targetLevel = tree_800::Nominal;
  // One entry per predictor, in column order: entry v describes column v + 1 of a row.
  std::vector<int> levels{tree_800::Continuous, tree_800::Continuous};
  // Both weight flags promise an extra column at the end of each row; with both set, the frequency
  // weight comes before the case weight.
  bool fw = false;
  bool cw = false;
  int impurity = 0;
  int priors = tree_800::EqualPriors;
  int surrogates = 5;
  int depth = 5;
  int minParent = 100;
  int minChild = 50;
  double minChange = 1e-4;
  // 0 leaves the target's category count undeclared.
  int declaredCategories = 0;
};

// The core settings have to be complete before CreateAlgSettings, which builds the result from
// them. They are released on return, and later changes go through the returned object, which the
// caller owns.
std::unique_ptr<tree_800::AlgSettings> MakeSettings(const TreeSetup& s) {
  std::unique_ptr<tree_800::CoreSettings> core(AlgorithmFactory::CreateCoreSettings());
  core->GetTarget()->SetMeasurementLevel(s.targetLevel);
  if (s.declaredCategories > 0) core->GetTarget()->SetCategoryCount(s.declaredCategories);
  for (int level : s.levels) core->AddPredictor()->SetMeasurementLevel(level);
  core->SetHasFrequencyWeight(s.fw);
  core->SetHasCaseWeight(s.cw);
  std::unique_ptr<tree_800::AlgSettings> settings(AlgorithmFactory::CreateAlgSettings(*core));
  // Null for any other settings class; the CART options are then skipped, while the stop rule
  // below is still set.
  auto* cart = dynamic_cast<tree_800::CCartSettings*>(settings.get());
  if (cart != nullptr) {
    cart->SetMaxSurrogates(s.surrogates);
    cart->SetImpurityMeasure(s.impurity);
    // Equal priors are not written at all, so the type the settings start with stands in that
    // case.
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
  // The iterator points at this object's own copy of the rows, so the caller's table may go away.
  // Settings, scratch directory and thread count must be in place before CreateTree, which
  // receives them; the tree may be null, which the tests check for where it matters.
  Grown(const TreeSetup& setup, const Rows& rows, int iteratorStatus = 0)
      : fSetup(setup), fRows(rows), fIterator(&fRows, iteratorStatus) {
    fSettings = MakeSettings(setup);
    fEnvironment.SetTempDirectory(fScratch.Path().c_str());
    fEnvironment.SetThreadCount(cartree_test::kGrowthThreads);
    fTree.reset(AlgorithmFactory::CreateTree(*fSettings, fIterator, nullptr, &fEnvironment));
  }
  // Members are destroyed after this body has run, so the explicit reset is what lets the tree
  // give up its files before the directory is inspected.
  ~Grown() {
    fTree.reset();
    EXPECT_TRUE(fScratch.Entries().empty()) << "temporary files left behind";
  }
  tree_800::TreeAlgorithm* Tree() const { return fTree.get(); }
  // Null if there is no tree or it is of another class. Reference uses the result directly and so
  // needs a CART tree.
  cart_800::CartTreeAlgorithm* Cart() const {
    return dynamic_cast<cart_800::CartTreeAlgorithm*>(fTree.get());
  }
  const Rows& GetRows() const { return fRows; }
  const TreeSetup& GetSetup() const { return fSetup; }
  void Drop() { fTree.reset(); }
  // Counts the entries at any depth below the scratch directory; subdirectories count as well as
  // files.
  std::size_t FilesNow() const {
    std::size_t n = 0;
    for (auto it = std::filesystem::recursive_directory_iterator(fScratch.Path());
         it != std::filesystem::recursive_directory_iterator(); ++it) {
      ++n;
    }
    return n;
  }

  // Translates setup and tree into what the reference needs. The priors are taken from the engine,
  // so the reference scores with the same priors as the tree and would not notice if these were
  // wrong. The tests call it after Grow.
  ReferenceSettings Reference() const {
    ReferenceSettings r;
    r.classes = fSetup.classes;
    for (int level : fSetup.levels) {
      r.continuous.push_back(level == tree_800::Continuous);
      r.nominal.push_back(level == tree_800::Nominal);
    }
    r.frequencyWeight = fSetup.fw;
    r.caseWeight = fSetup.cw;
    r.impurity = fSetup.impurity;
    // Impurity code 2 applies to ordinal targets; for another target level the reference has to
    // score with code 0 to match the tree.
    if (r.impurity == 2 && fSetup.targetLevel != tree_800::Ordinal) r.impurity = 0;
    const cart_800::ClsEngine* engine = Cart()->GetEngine();
    r.priors.assign(engine->Priors(), engine->Priors() + engine->ClassCount());
    r.maxDepth = fSetup.depth;
    r.minParent = fSetup.minParent;
    r.minChild = fSetup.minChild;
    r.minChange = fSetup.minChange;
    // GetSettings hands over an object to be freed, hence the unique_ptr. The competitor and
    // surrogate limits are read back from the tree, so they are the ones in force rather than the
    // ones asked for.
    std::unique_ptr<tree_800::AlgSettings> settings(fTree->GetSettings());
    r.maxCompetitors = settings->GetMaxCompetitors();
    r.maxSurrogates = dynamic_cast<tree_800::CartSettings&>(*settings).GetMaxSurrogates();
    return r;
  }

 private:
  // The order of the members matters: fRows must exist before fIterator takes its address, and
  // fTree stands last so that it is built after, and destroyed before, the things it was given.
  TreeSetup fSetup;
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
Rows RandomRows(std::mt19937& rng, const TreeSetup& s, int n, double missingRate) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const int p = static_cast<int>(s.levels.size());
  Rows rows;
  for (int i = 0; i < n; ++i) {
    // Column 0 is filled last, once the predictors are known; weights are appended behind the
    // predictors.
    std::vector<double> row(1 + p);
    double signal = 0.0;
    for (int v = 0; v < p; ++v) {
      // Gives one of 20 values, 0 to 9.5 in steps of 0.5. It is drawn even when the copy below is
      // taken instead.
      const double x = std::floor(unit(rng) * 20.0) / 2.0;
      // Later predictors partly copy earlier ones: surrogates have something to find.
      row[1 + v] = (v > 0 && unit(rng) < 0.5) ? row[v] : x;
      // Predictor v weighs v + 1, so later columns say more about the class than earlier ones.
      signal += (v + 1) * row[1 + v];
    }
    // Dividing by the sum of the weights gives a weighted mean below 10, which is scaled to a
    // class. With p = 2, three classes and values 4 and 9: (4 + 18) / 3 / 10 * 3 = 2.2, so class
    // 2.
    int cls = static_cast<int>(signal / (p * (p + 1) / 2.0) / 10.0 * s.classes);
    // One record in five, on average, gets a class drawn without regard to its predictors, so the
    // classes cannot be separated perfectly by the signal.
    if (unit(rng) < 0.2) cls = static_cast<int>(unit(rng) * s.classes);
    row[0] = std::min(std::max(cls, 0), s.classes - 1);
    // A nominal predictor holds a few category codes that follow its value.
    for (int v = 0; v < p; ++v) {
      // Turns 0 to 9.5 into the codes 0 to 4. This comes after the class was derived, so the class
      // follows the finer value.
      if (s.levels[v] == tree_800::Nominal) row[1 + v] = std::floor(row[1 + v] / 2.0);
    }
    // Values are blanked last, so the class still depends on the value that is now hidden. The
    // draw is made even at rate 0, which keeps the random sequence the same length for any rate.
    for (int v = 0; v < p; ++v) {
      if (unit(rng) < missingRate) row[1 + v] = kMiss;
    }
    // Whole frequency weights 1, 2 or 3, then a case weight from 0.5 up to 1.5. The order of the
    // two pushes is the column order.
    if (s.fw) row.push_back(1.0 + std::floor(unit(rng) * 3.0));
    if (s.cw) row.push_back(0.5 + unit(rng));
    rows.push_back(row);
  }
  return rows;
}

// The record set of the root, from which the reference starts its walk down the tree.
std::vector<int> AllRows(const Rows& rows) {
  std::vector<int> index(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) index[i] = static_cast<int>(i);
  return index;
}

// --- the whole growth against the reference ---------------------------------------

struct DifferentialCase {
  // Serves as the test's name suffix and as the seed of its data, so it must be unique among the
  // cases, use letters and digits, and renaming a case changes its records.
  const char* name;
  TreeSetup setup;
  int rows;
  double missing;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it the
// struct would be shown as raw bytes.
void PrintTo(const DifferentialCase& c, std::ostream* os) {
  *os << c.name;
}

class GrowthAgainstReference : public ::testing::TestWithParam<DifferentialCase> {};

// Grows a whole tree on random records and lets the reference walk it from the root with the
// records that belong to each node.
TEST_P(GrowthAgainstReference, EveryNodeMatchesItsRecords) {
  const DifferentialCase& c = GetParam();
  // The seed follows from the name, so a case repeats its data from run to run with the same
  // standard library; another library may hash differently.
  std::mt19937 rng(static_cast<unsigned>(std::hash<std::string>()(c.name)));
  for (int trial = 0; trial < 3; ++trial) {
    SCOPED_TRACE(trial);
    // The generator runs on between trials, so the three tables differ and a later one depends on
    // those before it.
    Rows rows = RandomRows(rng, c.setup, c.rows, c.missing);
    Grown g(c.setup, rows);
    ASSERT_NE(g.Tree(), nullptr);
    VxTree_800::VxStatus grown = g.Tree()->Grow();
    ASSERT_FALSE(grown.IsError()) << grown.GetCode();
    VxTree_800::VxStatus branch = g.Tree()->GrowBranch(nullptr);
    ASSERT_FALSE(branch.IsError()) << branch.GetCode();
    TreeReference reference(g.GetRows(), g.Reference());
    reference.Check(*g.Tree()->GetRoot(), AllRows(g.GetRows()), 0, "r");
    // A tree that stayed a bare root would pass the walk with almost nothing compared.
    EXPECT_GT(reference.NodesChecked(), 1);
  }
}

// Limits suited to tables of 250 to 300 rows: with the default minimum of 50 records per child
// such a table could split into at most six leaves.
TreeSetup With(int classes, std::vector<int> levels, bool fw, bool cw, int impurity, int priors,
               int surrogates, int targetLevel = tree_800::Nominal) {
  TreeSetup s;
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
const int N = tree_800::Nominal;

// After the levels come frequency weight, case weight, impurity code, priors type and surrogate
// limit. TwoingWeights, for example, has both weights, impurity 1, priors 0 and up to five
// surrogates. The cases with missing values and a limit of 0 matter on their own, since no
// surrogate can then place a record whose primary value is missing.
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
        DifferentialCase{"OneSurrogate", With(2, {C, C, C, C}, true, false, 0, 1, 1), 300, 0.2},
        DifferentialCase{"NominalPredictors", With(3, {C, N, C, N}, false, false, 0, 0, 5), 300,
                         0.1},
        DifferentialCase{"NominalOnly", With(2, {N, N}, true, true, 1, 1, 1), 250, 0.15},
        DifferentialCase{"NominalNoSurrogates", With(3, {N, C, O}, false, false, 0, 0, 0), 300,
                         0.15}),
    [](const ::testing::TestParamInfo<DifferentialCase>& info) { return info.param.name; });

}  // namespace

// --- growth outcomes of the Part's edge cases ---------------------------------------

// A text for the shape of a tree: per node its count, its primary split and
// surrogates; equal texts mean equal trees.
std::string Describe(const tree_800::Node& node) {
  // Leaving out trailing zeros, a root split once reads "(200 v0<=4.75 s1(90)(110))"; a leaf is
  // just its count in brackets.
  std::string out = "(" + std::to_string(node.GetCount(0));
  if (node.GetChildCount() > 0) {
    std::unique_ptr<tree_800::SplitRule> split(node.GetSplit(0));
    // The cast is unchecked, so the primary split must be an ordered one. Trees with nominal
    // predictors must not be passed here; the setups used with this function have continuous and
    // ordinal predictors.
    const auto& o = static_cast<const tree_800::OSplitRule&>(*split->GetImp());
    // std::to_string keeps six decimals, so cuts that differ by less than that give equal texts.
    out += " v" + std::to_string(o.GetVariable()) + "<=" + std::to_string(o.GetFirstBound());
    // Surrogates enter by variable and rank, not by their cuts; two trees that differ in a
    // surrogate's cut alone read the same.
    for (int i = 0; i < node.GetSurrogateCount(); ++i) {
      std::unique_ptr<tree_800::SplitRule> s(node.GetSurrogate(i));
      out += " s" + std::to_string(s->GetVariable());
    }
    for (int c = 0; c < node.GetChildCount(); ++c) out += Describe(*node.GetChild(c));
  }
  return out + ")";
}

// The flags are on the implementation class, not on the public node. They form a bit set, so test
// them with & and not for equality.
int StopFlags(const tree_800::Node* node) {
  return static_cast<const statcom_800::StatNodeImp*>(node)->GetStopFlags();
}

// Lets tables of a handful of records split: two records are enough for a parent and one for a
// child. The minimum impurity change of 1e-4 and the depth of 5 stay in force.
TreeSetup Small() {
  TreeSetup s;
  s.minParent = 2;
  s.minChild = 1;
  return s;
}

// With the default setup a row is the target and two predictors, plus a weight as fourth value
// when fw is set.
Rows Table(std::initializer_list<std::vector<double>> rows) {
  return Rows(rows);
}

// Samples that cannot give a classification tree make Grow fail with a code of their own and leave
// no root. The class limit is tested on both sides: 1000 classes grow, 1001 do not.
TEST(CartTreeGrowth, TargetChecksRefuseUnusableSamples) {
  struct Case {
    const char* name;
    TreeSetup setup;
    Rows rows;
    int code;
  };
  TreeSetup weighted = Small();
  weighted.fw = true;
  Rows manyClasses, thousandClasses;
  // Record j is the single member of class j, so the number of rows equals the number of classes.
  for (int j = 0; j < 1001; ++j) manyClasses.push_back({double(j), double(j % 7), double(j % 5)});
  for (int j = 0; j < 1000; ++j)
    thousandClasses.push_back({double(j), double(j % 7), double(j % 5)});
  // In the first table the weight 0.4 rounds to 0 like its neighbours, so the total is 0 although
  // one raw weight is positive. An empty table ends with the same code.
  const Case cases[] = {
      {"all weights 0", weighted, Table({{0, 1, 2, 0}, {1, 2, 3, 0.4}, {0, 3, 1, 0}}),
       VxTree_800::kZeroTotalWeight},
      {"no record", Small(), Rows(), VxTree_800::kZeroTotalWeight},
      {"one class", Small(), Table({{1, 1, 2}, {1, 2, 3}, {1, 3, 1}}), VxTree_800::kConstantTarget},
      {"1001 classes", Small(), manyClasses, VxTree_800::kTooManyTargetCategories},
      {"1000 classes", Small(), thousandClasses, VxTree_800::kSuccess},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Grown g(c.setup, c.rows);
    ASSERT_NE(g.Tree(), nullptr);
    VxTree_800::VxStatus status = g.Tree()->Grow();
    EXPECT_EQ(status.GetCode(), c.code);
    if (c.code == VxTree_800::kSuccess) {
      EXPECT_FALSE(status.IsError());
      ASSERT_NE(g.Tree()->GetRoot(), nullptr);
      EXPECT_EQ(g.Tree()->GetRoot()->GetClsInfo(0)->GetClassNumber(), 1000);
      continue;
    }
    EXPECT_TRUE(status.IsError());
    EXPECT_EQ(g.Tree()->GetRoot(), nullptr);
    // A failed growth leaves a dead object.
    EXPECT_EQ(g.Tree()->Grow().GetCode(), VxTree_800::kGrowAfterFailure);
  }
}

// Three categories are declared but the records hold classes 0 to 3. Grow answers with a warning,
// not an error, and the tree stays usable.
TEST(CartTreeGrowth, MoreClassesThanDeclaredAreAdaptedAndTheTreeGrows) {
  TreeSetup s = Small();
  s.declaredCategories = 3;
  Rows rows = Table({{0, 1, 1}, {1, 2, 1}, {2, 3, 2}, {3, 4, 2}, {0, 1, 3}, {3, 4, 3}});
  Grown g(s, rows);
  VxTree_800::VxStatus status = g.Tree()->Grow();
  EXPECT_EQ(status.GetCode(), VxTree_800::kCategoriesAdapted);
  EXPECT_TRUE(status.IsWarning());
  // The adapted count of 4 is found in the settings the tree returns after Grow.
  std::unique_ptr<tree_800::AlgSettings> settings(g.Tree()->GetSettings());
  EXPECT_EQ(settings->GetCoreSettings()->GetTarget()->GetCategoryCount(), 4);
  EXPECT_FALSE(g.Tree()->GrowBranch(nullptr).IsError());
  ASSERT_GT(g.Tree()->GetRoot()->GetChildCount(), 0);
  // Class 3, beyond the declared count, is searched and counted like the others.
  EXPECT_EQ(g.Tree()->GetRoot()->GetClsInfo(0)->GetClassCount(3), 2.0);
  // The setup still says two classes, so the reference would miss classes 2 and 3 without the
  // count set here.
  ReferenceSettings r = g.Reference();
  r.classes = 4;
  TreeReference four(g.GetRows(), r);
  four.Check(*g.Tree()->GetRoot(), AllRows(rows), 0, "r");
}

// The iterator's status 2 surfaces as an interrupt. Inside Grow that is an error, as there is no
// root to resume from, and the next Grow reports a different code than after a failed target
// check.
TEST(CartTreeGrowth, AnInterruptedDataSourceKillsTheGrowth) {
  Grown g(Small(), Table({{0, 1, 1}, {1, 2, 2}, {0, 3, 1}}), /*iteratorStatus=*/2);
  VxTree_800::VxStatus status = g.Tree()->Grow();
  EXPECT_EQ(status.GetCode(), VxTree_800::kInterrupted);
  EXPECT_TRUE(status.IsError());
  EXPECT_EQ(g.Tree()->GetRoot(), nullptr);
  EXPECT_EQ(g.Tree()->Grow().GetCode(), VxTree_800::kGrowAfterInterrupt);
}

// Code 7 has already given way to 0 in the settings, and the Gini engine is in place, once the
// tree exists; no growth is needed to see it.
TEST(CartTreeGrowth, AnUnknownImpurityCodeGrowsWithGini) {
  TreeSetup s = Small();
  s.impurity = 7;
  Grown g(s, Table({{0, 1, 1}, {1, 2, 2}, {0, 3, 1}}));
  ASSERT_NE(g.Tree(), nullptr);
  std::unique_ptr<tree_800::AlgSettings> settings(g.Tree()->GetSettings());
  EXPECT_EQ(dynamic_cast<tree_800::CCartSettings&>(*settings).GetImpurityMeasure(), 0);
  EXPECT_NE(dynamic_cast<const cart_800::GiniEngine*>(g.Cart()->GetEngine()), nullptr);
}

TEST(CartTreeGrowth, SettingsOfTheWrongClassMakeNoTree) {
  // Regression settings whose target was made nominal afterwards.
  std::unique_ptr<tree_800::CoreSettings> core(AlgorithmFactory::CreateCoreSettings());
  core->AddPredictor();
  std::unique_ptr<tree_800::AlgSettings> settings(AlgorithmFactory::CreateAlgSettings(*core));
  // The class of the settings was fixed when they were created, so changing the level now leaves
  // settings and target in disagreement. CreateTree must answer with null and leave nothing in the
  // scratch directory.
  settings->GetCoreSettings()->GetTarget()->SetMeasurementLevel(tree_800::Nominal);
  ScratchDir scratch;
  VxTree_800::EnvironmentSettings env;
  env.SetTempDirectory(scratch.Path().c_str());
  Rows rows = Table({{0, 1}, {1, 2}});
  TableIterator it(&rows);
  std::unique_ptr<tree_800::TreeAlgorithm> tree(
      AlgorithmFactory::CreateTree(*settings, it, nullptr, &env));
  EXPECT_EQ(tree, nullptr);
  EXPECT_TRUE(scratch.Entries().empty());
}

// Before Grow there are no nodes, so root and node lookups give null, while the kind of tree and
// the version can already be read.
TEST(CartTreeGrowth, ReadsAreSafeBeforeGrowth) {
  Grown g(Small(), Table({{0, 1, 1}, {1, 2, 2}}));
  EXPECT_EQ(g.Tree()->GetRoot(), nullptr);
  EXPECT_EQ(g.Tree()->GetNode(0), nullptr);
  EXPECT_TRUE(g.Tree()->IsClassification());
  const VxTree_800::VxVersion* version = g.Tree()->GetVersion();
  ASSERT_NE(version, nullptr);
  // Pins the fourth version number; raising it means changing this line as well.
  EXPECT_EQ(version->GetFourthNumber(), 39);
}

TEST(CartTreeGrowth, APrimaryAtTheMinimumImpurityChangeIsStillUseful) {
  // Classes 0 0 1 1 at 1 2 3 4: the cut 2.5 is the only useful one.
  Rows rows = Table({{0, 1, 5}, {0, 2, 5}, {1, 3, 5}, {1, 4, 5}});
  // Filled by the first growth and used as the threshold of the next two, so the comparison is
  // with the exact double the tree computed and not with the literal 0.5.
  double improvement = 0.0;
  {
    Grown g(Small(), rows);
    ASSERT_FALSE(g.Tree()->Grow().IsError());
    std::unique_ptr<tree_800::SplitRule> split(g.Tree()->GetRoot()->GetSplit(0));
    ASSERT_TRUE(split->GetStatistic(257, improvement));
    EXPECT_DOUBLE_EQ(improvement, 0.5);  // p(t) i(t) = 0.5 removed entirely
  }
  for (bool above : {false, true}) {
    TreeSetup s = Small();
    // nextafter gives the smallest double above the improvement. An improvement equal to the
    // minimum must still split, and one a single step below it must not; a strict comparison in
    // the tree would fail the first round.
    s.minChange = above ? std::nextafter(improvement, 1.0) : improvement;
    Grown g(s, rows);
    ASSERT_FALSE(g.Tree()->Grow().IsError());
    // The flag is set by Grow already, before any attempt to split the root.
    EXPECT_EQ((StopFlags(g.Tree()->GetRoot()) & statcom_800::NoUsefulSplit) != 0, above);
    VxTree_800::VxStatus status = g.Tree()->GrowBranch(nullptr);
    EXPECT_EQ(g.Tree()->GetRoot()->GetChildCount(), above ? 0 : 2);
    EXPECT_EQ(status.GetCode(), above ? VxTree_800::kNothingSplit : VxTree_800::kSuccess);
  }
}

// The size of the children is checked when the best split is applied, not while it is searched.
// The split therefore stays listed as the primary, and the node becomes terminal instead of
// falling back on another predictor.
TEST(CartTreeGrowth, ABestSplitWithATooSmallChildMakesTheNodeTerminal) {
  // On x1 the best cut isolates the one record of class 1; x2 splits 3 / 3.
  Rows rows = Table({{0, 1, 1}, {0, 2, 1}, {0, 3, 1}, {0, 4, 2}, {0, 5, 2}, {1, 6, 2}});
  TreeSetup s = Small();
  // The cut between 5 and 6 on x1 leaves one record on the right, below this minimum. With equal
  // priors it gains 1/2, against 1/2 - 2/7 = 3/14 for the 3 / 3 split on x2, so x1 is the primary
  // all the same.
  s.minChild = 2;
  Grown g(s, rows);
  ASSERT_FALSE(g.Tree()->Grow().IsError());
  std::unique_ptr<tree_800::SplitRule> split(g.Tree()->GetRoot()->GetSplit(0));
  EXPECT_EQ(split->GetVariable(), 0);
  VxTree_800::VxStatus status = g.Tree()->GrowBranch(nullptr);
  EXPECT_EQ(status.GetCode(), VxTree_800::kNothingSplit);
  EXPECT_EQ(g.Tree()->GetRoot()->GetChildCount(), 0);
  EXPECT_NE(StopFlags(g.Tree()->GetRoot()) & statcom_800::ChildTooFewCases, 0);
  // A second sweep does not try the competitor either.
  EXPECT_EQ(g.Tree()->GrowBranch(nullptr).GetCode(), VxTree_800::kNothingSplit);
}

TEST(CartTreeGrowth, FrequencyWeightsAreRoundedToWholeRecords) {
  TreeSetup s = Small();
  s.fw = true;
  // Halves round up: 2.6 becomes 3, 2.4 becomes 2, 0.5 becomes 1 and 1.49 becomes 1. Class 0 thus
  // counts 3 + 1 and class 1 counts 2 + 1.
  Rows rows = Table({{0, 1, 1, 2.6}, {1, 2, 2, 2.4}, {0, 3, 1, 0.5}, {1, 4, 2, 1.49}});
  Grown g(s, rows);
  ASSERT_FALSE(g.Tree()->Grow().IsError());
  const tree_800::ClsInfo* info = g.Tree()->GetRoot()->GetClsInfo(0);
  EXPECT_EQ(info->GetClassCount(0), 3.0 + 1.0);
  EXPECT_EQ(info->GetClassCount(1), 2.0 + 1.0);
  // The host's records are left as they were.
  EXPECT_EQ(g.GetRows()[0][3], 2.6);
}

TEST(CartTreeGrowth, RecordsWithoutAUsableTargetOrWeightAreLeftOut) {
  TreeSetup s = Small();
  s.fw = true;
  const double nan = std::nan("");
  // The first, second and last rows stay, which gives the count of 3. The others drop out for a
  // missing, negative or NaN target, or for a negative or NaN weight.
  Rows rows = Table({{0, 1, 1, 1},
                     {1, 2, 2, 1},
                     {kMiss, 3, 1, 1},
                     {-1, 3, 1, 1},
                     {nan, 3, 1, 1},
                     {1, 4, 2, -2},
                     {0, 4, 2, nan},
                     {1, 5, 3, 1}});
  Grown g(s, rows);
  ASSERT_FALSE(g.Tree()->Grow().IsError());
  EXPECT_EQ(g.Tree()->GetRoot()->GetCount(0), 3.0);
}

// --- interrupts ------------------------------------------------------------------

class CountingPoller : public tree_800::InterruptPoller {
 public:
  // stopAt counts from 1. With -1 the comparison never holds, which makes the poller a plain
  // counter of polls.
  explicit CountingPoller(int stopAt) : fStopAt(stopAt) {}
  // True at one call alone, because the count moves on; a growth resumed with the same poller is
  // not stopped again.
  bool ShouldStop() override { return ++fCalls == fStopAt; }
  int Calls() const { return fCalls; }

 private:
  int fStopAt;
  int fCalls = 0;
};

// The predictors are all ordered, as Describe requires, and the limits are low enough for tables
// of 80 to 200 rows to grow several levels.
TreeSetup Interruptible() {
  TreeSetup s;
  s.levels = {C, C, O};
  s.classes = 3;
  s.depth = 3;
  s.minParent = 10;
  s.minChild = 3;
  return s;
}

// A first growth without a stop records the expected tree and the number of polls; then a new tree
// is grown for each poll and stopped exactly there. Raising the rows or the depth raises both the
// polls and the cost of each round.
TEST(CartTreeInterrupts, AStopAtAnyPollEndsCleanlyAndResumingGivesTheSameTree) {
  std::mt19937 rng(7);
  TreeSetup s = Interruptible();
  s.depth = 2;
  const Rows rows = RandomRows(rng, s, 80, 0.1);
  std::string expected;
  int polls = 0;
  {
    Grown g(s, rows);
    CountingPoller counter(-1);
    g.Tree()->SetInterruptPoller(&counter);
    ASSERT_FALSE(g.Tree()->Grow().IsError());
    ASSERT_FALSE(g.Tree()->GrowBranch(nullptr).IsError());
    expected = Describe(*g.Tree()->GetRoot());
    polls = counter.Calls();
  }
  // Guards against a loop that runs hardly at all because the tree seldom polls.
  ASSERT_GT(polls, 10);
  for (int k = 1; k <= polls; ++k) {
    SCOPED_TRACE(k);
    Grown g(s, rows);
    CountingPoller poller(k);
    g.Tree()->SetInterruptPoller(&poller);
    VxTree_800::VxStatus grown = g.Tree()->Grow();
    // Early polls fall into Grow, later ones into GrowBranch, and the two differ: the first loses
    // the tree, the second is a warning that leaves it ready to grow on.
    if (grown.GetCode() == VxTree_800::kInterrupted) {
      // Inside the growth of the root: a dead object without a tree.
      EXPECT_TRUE(grown.IsError());
      EXPECT_EQ(g.Tree()->GetRoot(), nullptr);
      EXPECT_EQ(g.Tree()->Grow().GetCode(), VxTree_800::kGrowAfterInterrupt);
      continue;
    }
    ASSERT_EQ(grown.GetCode(), VxTree_800::kSuccess);
    VxTree_800::VxStatus branch = g.Tree()->GrowBranch(nullptr);
    if (branch.GetCode() == VxTree_800::kInterrupted) {
      EXPECT_TRUE(branch.IsWarning());
      // The tree holds no half-made split, and growing on completes it.
      ASSERT_FALSE(g.Tree()->GrowBranch(nullptr).IsError());
    }
    EXPECT_EQ(Describe(*g.Tree()->GetRoot()), expected);
  }
}

// Asks for the stop from a second thread, as a host's other thread would.
class CrossThreadPoller : public tree_800::InterruptPoller {
 public:
  // Returns false at all times, so a stop seen by the test can have come through RequestStop
  // alone.
  CrossThreadPoller(tree_800::TreeAlgorithm** tree, int at) : fpTree(tree), fAt(at) {}
  bool ShouldStop() override {
    if (++fCalls == fAt) {
      std::thread other([this] { (*fpTree)->RequestStop(); });
      // Joining here makes sure the request has been made before this poll returns, so the test
      // does not depend on thread timing.
      other.join();
    }
    return false;
  }

 private:
  tree_800::TreeAlgorithm** fpTree;
  int fAt;
  int fCalls = 0;
};

TEST(CartTreeInterrupts, RequestStopFromAnotherThreadStopsGrowBranch) {
  std::mt19937 rng(8);
  const TreeSetup s = Interruptible();
  Grown g(s, RandomRows(rng, s, 120, 0.1));
  tree_800::TreeAlgorithm* tree = g.Tree();
  ASSERT_FALSE(tree->Grow().IsError());
  // Installed after Grow, so the count starts with GrowBranch and the request falls on its third
  // poll.
  CrossThreadPoller poller(&tree, 3);
  tree->SetInterruptPoller(&poller);
  VxTree_800::VxStatus status = tree->GrowBranch(nullptr);
  EXPECT_EQ(status.GetCode(), VxTree_800::kInterrupted);
  EXPECT_TRUE(status.IsWarning());
  // The request must not linger: a second call grows on. The poller's count is past 3 by then and
  // asks for no further stop.
  EXPECT_FALSE(tree->GrowBranch(nullptr).IsError());
}

// --- progress ------------------------------------------------------------------

class RecordingListener : public tree_800::ProgressListener {
 public:
  // Copies the numbers out during the callback. One entry goes into each vector per report, so
  // equal indexes belong to the same report.
  void OnProgress(VxTree_800::ProgressReport* report) override {
    root.push_back(report->GetDoubleValue("root node"));
    node.push_back(report->GetDoubleValue("current node"));
    nodes.push_back(report->GetIntValue("nodes"));
  }
  std::vector<double> root, node;
  std::vector<int> nodes;
};

// Counts the nodes that have children: a leaf gives 0, a root with one split child and one leaf
// gives 2.
int InternalNodes(const tree_800::Node& node) {
  if (node.GetChildCount() == 0) return 0;
  int n = 1;
  for (int c = 0; c < node.GetChildCount(); ++c) n += InternalNodes(*node.GetChild(c));
  return n;
}

TEST(CartTreeProgress, ListenerSeesRootPreparationNodeProgressAndExpansions) {
  std::mt19937 rng(9);
  const TreeSetup s = Interruptible();
  Grown g(s, RandomRows(rng, s, 120, 0.1));
  RecordingListener listener;
  g.Tree()->SetProgressListener(&listener);
  ASSERT_FALSE(g.Tree()->Grow().IsError());
  ASSERT_FALSE(listener.root.empty());
  // After Grow the preparation of the root stands at its full value and the node counter at 1, for
  // the root itself.
  EXPECT_EQ(listener.root.back(), 1.0);
  EXPECT_EQ(listener.nodes.back(), 1);
  ASSERT_FALSE(g.Tree()->GrowBranch(nullptr).IsError());
  for (double x : listener.node) {
    EXPECT_GE(x, 0.0);
    EXPECT_LE(x, 1.0);
  }
  for (std::size_t i = 1; i < listener.nodes.size(); ++i) {
    EXPECT_GE(listener.nodes[i], listener.nodes[i - 1]);
  }
  // The counter begins at 1 and must cover each expanded node, so it ends at least at one more
  // than the number of splits.
  EXPECT_GE(listener.nodes.back(), 1 + InternalNodes(*g.Tree()->GetRoot()));
  // With a single split the checks on the rising counter would say little.
  EXPECT_GT(InternalNodes(*g.Tree()->GetRoot()), 1);
}

// --- interactive growth ----------------------------------------------------------

TEST(CartTreeEditing, HostRulesSplitOrAreRefused) {
  // x1 informative, x2 constant.
  Rows rows;
  // Class 1 goes to the even i below 30, 15 records; the other 25 are class 0. x1 is i itself, so
  // a cut of 9.5 sends ten records left.
  for (int i = 0; i < 40; ++i) rows.push_back({double(i % 2 == 0 && i < 30), double(i), 7.0});
  TreeSetup s = Small();
  s.minChild = 2;
  Grown g(s, rows);
  ASSERT_FALSE(g.Tree()->Grow().IsError());
  tree_800::Node* root = g.Tree()->GetRoot();

  // A rule on variable 1 is refused for its predictor, which has the value 7 throughout, before
  // the cut could matter.
  tree_800::OSplitRule constant(kMiss, 1);
  constant.SetCut(7.0);
  EXPECT_EQ(g.Tree()->SplitByRule(tree_800::SplitRule(&constant), root).GetCode(),
            VxTree_800::kPredictorNotUsable);
  tree_800::OSplitRule outside(kMiss, 0);
  // x1 runs from 0 to 39, so a cut at 40 would leave the right side empty.
  outside.SetCut(40.0);
  EXPECT_EQ(g.Tree()->SplitByRule(tree_800::SplitRule(&outside), root).GetCode(),
            VxTree_800::kInvalidSplitRule);
  // A refused rule must leave the node untouched, since the same root takes a valid rule next.
  EXPECT_EQ(root->GetChildCount(), 0);

  tree_800::OSplitRule cut(kMiss, 0);
  cut.SetCut(9.5);
  VxTree_800::VxStatus status = g.Tree()->SplitByRule(tree_800::SplitRule(&cut), root);
  ASSERT_EQ(status.GetCode(), VxTree_800::kSuccess);
  ASSERT_EQ(root->GetChildCount(), 2);
  EXPECT_EQ(root->GetChild(0)->GetCount(0), 10.0);
  EXPECT_EQ(root->GetChild(1)->GetCount(0), 30.0);
  // Read back from the node: after the split, the host's rule stands in first place with its
  // origin marked and its cut unchanged.
  std::unique_ptr<tree_800::SplitRule> applied(root->GetSplit(0));
  EXPECT_TRUE(applied->HasOrigin(tree_800::GivenByHost));
  EXPECT_EQ(static_cast<const tree_800::OSplitRule*>(applied->GetImp())->GetFirstBound(), 9.5);
  // The host's cut is scored as given. Equal priors, N = (25, 15); left 5
  // and 5, right 20 and 10: p(left) = 4/15 with Gini 15/32, p(right) = 11/15
  // with Gini 60/121, so 1/2 - 1/8 - 4/11 = 1/88.
  double improvement = 0.0;
  ASSERT_TRUE(applied->GetStatistic(257, improvement));
  EXPECT_NEAR(improvement, 1.0 / 88.0, 1e-12);
  // The rule itself is valid, but a node that already has children takes no second split.
  EXPECT_EQ(g.Tree()->SplitByRule(tree_800::SplitRule(&cut), root).GetCode(),
            VxTree_800::kNodeHasChildren);
  // The children search their own splits and can be grown on.
  EXPECT_FALSE(g.Tree()->GrowBranch(nullptr).IsError());
}

// Putting category 0 alone on the left would separate the classes fully and gain 1/2. The expected
// gain of 1/4 therefore shows that the host's grouping was applied and not replaced by a better
// one.
TEST(CartTreeEditing, AHostGroupingOfCategoriesSplitsAsGiven) {
  // Categories 0..3 of a nominal predictor, ten records each; class 1 is
  // category 0. The host puts {0, 3} left.
  Rows rows;
  for (int i = 0; i < 40; ++i) rows.push_back({double(i % 4 == 0), double(i % 4), double(i)});
  TreeSetup s = Small();
  s.levels = {N, C};
  Grown g(s, rows);
  ASSERT_FALSE(g.Tree()->Grow().IsError());
  tree_800::Node* root = g.Tree()->GetRoot();
  // The rule is for variable 0 with four categories; each assignment pairs a category with a
  // child, 0 for left and 1 for right.
  tree_800::NSplitRule grouping(0, 4);
  grouping.AssignCategory(0, 0);
  grouping.AssignCategory(1, 1);
  grouping.AssignCategory(2, 1);
  grouping.AssignCategory(3, 0);
  ASSERT_EQ(g.Tree()->SplitByRule(tree_800::SplitRule(&grouping), root).GetCode(),
            VxTree_800::kSuccess);
  ASSERT_EQ(root->GetChildCount(), 2);
  std::unique_ptr<tree_800::SplitRule> applied(root->GetSplit(0));
  EXPECT_TRUE(applied->HasOrigin(tree_800::GivenByHost));
  const tree_800::SplitRuleImp& imp = *applied->GetImp();
  // Routes each category through the rule stored in the node, which must send 0 and 3 left.
  for (int c = 0; c < 4; ++c) EXPECT_EQ(imp.Route(c), c == 0 || c == 3 ? 0 : 1) << c;
  const tree_800::ClsInfo* left = root->GetChild(0)->GetClsInfo(0);
  const tree_800::ClsInfo* right = root->GetChild(1)->GetClsInfo(0);
  EXPECT_EQ(left->GetClassCount(0), 10.0);
  EXPECT_EQ(left->GetClassCount(1), 10.0);
  EXPECT_EQ(right->GetClassCount(0), 20.0);
  EXPECT_EQ(right->GetClassCount(1), 0.0);
  // Equal priors, N = (30, 10): p(left) = 1/6 + 1/2 with Gini 3/8, the right
  // side pure: 1/2 - (2/3)(3/8) = 1/4.
  double improvement = -1.0;
  ASSERT_TRUE(applied->GetStatistic(257, improvement));
  EXPECT_NEAR(improvement, 0.25, 1e-12);
}

// Growing in one call, growing level by level and growing again after a collapse must all give the
// same text, so the result may not depend on the order of expansion or on remains of an earlier
// growth.
TEST(CartTreeEditing, LevelByLevelCollapseAndRegrowthGiveTheSameTree) {
  std::mt19937 rng(10);
  TreeSetup s = Interruptible();
  s.depth = 4;
  const Rows rows = RandomRows(rng, s, 200, 0.1);
  std::string full;
  {
    Grown g(s, rows);
    ASSERT_FALSE(g.Tree()->Grow().IsError());
    ASSERT_FALSE(g.Tree()->GrowBranch(nullptr).IsError());
    full = Describe(*g.Tree()->GetRoot());
  }
  Grown g(s, rows);
  ASSERT_FALSE(g.Tree()->Grow().IsError());
  tree_800::Node* root = g.Tree()->GetRoot();
  int depth = 0;
  for (;;) {
    VxTree_800::VxStatus level = g.Tree()->GrowLevel(nullptr);
    if (level.GetCode() == VxTree_800::kNothingSplit) break;
    ASSERT_EQ(level.GetCode(), VxTree_800::kSuccess);
    ++depth;
    // Also ends the loop if GrowLevel should keep reporting success past the depth limit.
    ASSERT_LE(depth, s.depth);
  }
  EXPECT_GE(depth, 2);
  EXPECT_EQ(Describe(*root), full);
  // Taken while the full tree stands, as the bound for the entries after the regrowth.
  const std::size_t filesGrown = g.FilesNow();

  // Collapsing removes what lies below a node and keeps the node itself as a leaf.
  ASSERT_TRUE(g.Tree()->CollapseNode(root->GetChild(0)).IsOK());
  EXPECT_EQ(root->GetChild(0)->GetChildCount(), 0);
  // Null stands for the root. The root pointer taken earlier stays in use afterwards, and the node
  // keeps its count of 200 records.
  ASSERT_TRUE(g.Tree()->CollapseNode(nullptr).IsOK());
  EXPECT_EQ(root->GetChildCount(), 0);
  EXPECT_EQ(root->GetCount(0), 200.0);
  ASSERT_FALSE(g.Tree()->GrowBranch(nullptr).IsError());
  EXPECT_EQ(Describe(*root), full);
  // Regrowth leaves no more files behind than the first growth.
  EXPECT_LE(g.FilesNow(), filesGrown);
  // Equal texts leave out the surrogates' cuts, so the regrown tree is also checked against its
  // records.
  TreeReference reference(g.GetRows(), g.Reference());
  reference.Check(*root, AllRows(rows), 0, "r");
}
