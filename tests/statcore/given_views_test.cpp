// The root's data source over given sorted views: a worker's slices of the
// sorted views, made by the slice depots from entries that arrive in any
// order and sorted by (value, id), given to the root before the loading,
// which then writes only the row view. With one worker, which holds every
// row and the one slice of every predictor, the library's growth from the
// given views must give the tree of the ordinary growth from the same
// records. Nothing may be left on disk after a growth, a stop or a failed
// write.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "cartree/alg_settings.h"
#include "cartree/core_settings.h"
#include "cartree/environment.h"
#include "cartree/exceptions.h"
#include "cartree/factory.h"
#include "cartree/missing.h"
#include "cartree/node.h"
#include "cartree/progress.h"
#include "cartree/records.h"
#include "cartree/split_rule.h"
#include "cartree/status.h"
#include "cartree/stop_rule.h"
#include "cartree/summaries.h"
#include "cartree/tree_algorithm.h"
#include "cartree/value_sets.h"
#include "cartree/variable_settings.h"
#include "foundation/file_size_limit.h"
#include "foundation/scratch_dir.h"
#include "statcore/cache_data.h"
#include "statcore/common_tree_algorithm.h"
#include "statcore/node_data_source.h"
#include "statcore/node_data_view_iterator.h"
#include "storage/dq_file.h"
#include "storage/observation.h"
#include "storage/slice_depots.h"
#include "storage/slice_splitters.h"

namespace {

using cart_800::AlgorithmFactory;
using cartree_test::ScratchDir;
using dqg_800::NodeDataSource;
using dqg_800::Observation;
using dqg_800::SliceDepots;
using dqg_800::SliceSplitters;
using dqg_800::ViewTemplate;
using Rows = std::vector<std::vector<double>>;

const double kMiss = tree_800::SystemMissing();

class RowIterator : public VxTree_800::AIterator<VxTree_800::TRecord<double>> {
 public:
  explicit RowIterator(const Rows* rows) : fpRows(rows) {}
  int Next() override {
    if (fNext >= fpRows->size()) return 1;
    const std::vector<double>& row = (*fpRows)[fNext++];
    fRecord.fpData = const_cast<double*>(row.data());
    fRecord.fSize = static_cast<std::int32_t>(row.size());
    return 0;
  }
  VxTree_800::TRecord<double>* Current() override { return &fRecord; }
  int Status() override { return 0; }

 private:
  const Rows* fpRows;
  std::size_t fNext = 0;
  VxTree_800::TRecord<double> fRecord;
};

struct Case {
  const char* name;
  bool regression;
  int surrogates;
  bool fw;
  bool cw;
  int threads;
  // Views staged in one shared file while loading (a view file limit of 1).
  bool staged;
  std::int64_t budget;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// Predictors: a continuous one with ties, an ordinal one of ten values, a
// nominal one of four categories, a continuous one, and a copy of the
// first (a tie across predictors). About 8% of each is missing; the target
// follows the first three with noise. Weights as the case asks: whole
// frequency weights 1 to 3, case weights in [0.5, 1.5).
Rows MakeRows(const Case& c, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Rows rows;
  for (int i = 0; i < 700; ++i) {
    const double a = std::floor(unit(rng) * 400.0) / 4.0;
    const double b = std::floor(unit(rng) * 10.0);
    const double cat = std::floor(unit(rng) * 4.0);
    const double d = std::floor(unit(rng) * 1e6) / 1e3;
    const double signal = a / 100.0 + b / 10.0 + (cat == 2.0 ? 0.6 : 0.0) + 0.6 * unit(rng);
    const double target = c.regression ? 10.0 * signal : std::min(2.0, std::floor(signal));
    std::vector<double> row{target, a, b, cat, d, a};
    for (int v = 1; v <= 4; ++v) {
      if (unit(rng) < 0.08) row[static_cast<std::size_t>(v)] = kMiss;
    }
    row[5] = row[1];
    if (c.fw) row.push_back(1.0 + std::floor(unit(rng) * 3.0));
    if (c.cw) row.push_back(0.5 + unit(rng));
    rows.push_back(row);
  }
  return rows;
}

// Stops the growth at the n-th question.
class StopAt : public tree_800::InterruptPoller {
 public:
  explicit StopAt(int n) : fLeft(n) {}
  bool ShouldStop() override { return --fLeft <= 0; }

 private:
  int fLeft;
};

// A tree in a scratch directory of its own, grown either the ordinary way
// or from given views.
class Growth {
 public:
  Growth(const Case& c, const Rows& rows) : fRows(rows), fIterator(&fRows) {
    std::unique_ptr<tree_800::CoreSettings> core(AlgorithmFactory::CreateCoreSettings());
    core->GetTarget()->SetMeasurementLevel(c.regression ? tree_800::Continuous : tree_800::Nominal);
    for (int level : {tree_800::Continuous, tree_800::Ordinal, tree_800::Nominal,
                      tree_800::Continuous, tree_800::Continuous}) {
      core->AddPredictor()->SetMeasurementLevel(level);
    }
    core->SetHasFrequencyWeight(c.fw);
    core->SetHasCaseWeight(c.cw);
    fSettings.reset(AlgorithmFactory::CreateAlgSettings(*core));
    dynamic_cast<tree_800::CartSettings&>(*fSettings).SetMaxSurrogates(c.surrogates);
    tree_800::StopRule* stop = fSettings->GetStopRule();
    stop->SetMaxDepth(5);
    stop->SetMinParentCases(20);
    stop->SetMinChildCases(7);
    fEnvironment.SetTempDirectory(fScratch.Path().c_str());
    fEnvironment.SetThreadCount(c.threads);
    // Small sorts: many runs and merge phases for the views sorted here.
    fEnvironment.SetSortMemoryKB(4);
    fEnvironment.SetMergeWidth(3);
    if (c.budget > 0) fEnvironment.SetMemoryBudget(c.budget);
    if (c.staged) {
      fScratch.WriteFile("usersettings.stg", "1");
      fHere.reset(new cartree_test::CurrentDirectory(fScratch.Path()));
    }
    fTree.reset(AlgorithmFactory::CreateTree(*fSettings, fIterator, nullptr, &fEnvironment));
  }

  statcom_800::CommonTreeAlgorithm& Algorithm() {
    return dynamic_cast<statcom_800::CommonTreeAlgorithm&>(*fTree);
  }
  NodeDataSource& Source() { return *Algorithm().GetCache()->GetTrainSource(); }

  // The root's sorted views: indices and templates.
  std::vector<int> SortedViews() {
    std::vector<int> views;
    for (int i = 0; i < Source().GetViewCount(); ++i) {
      if (Source().GetTemplates()[static_cast<std::size_t>(i)]->GetSortPosition() >= 0) {
        views.push_back(i);
      }
    }
    return views;
  }

  // The slices of the one worker: every record's entry of every sorted view,
  // sent in a random order, routed by the splitters of one slice, appended
  // to the slice depots in the source's environment (its working directory)
  // and sorted there. Ids are the load numbers the loader will give.
  std::unique_ptr<SliceDepots> MakeSlices(unsigned arrivalSeed) {
    const std::vector<int> views = SortedViews();
    std::vector<const ViewTemplate*> templates;
    for (int i : views) templates.push_back(Source().GetTemplates()[static_cast<std::size_t>(i)]);
    std::unique_ptr<SliceDepots> slices(new SliceDepots(templates, Source().GetEnvironment()));
    const auto n = static_cast<std::int32_t>(fRows.size());
    std::vector<std::int32_t> order(fRows.size());
    for (std::int32_t id = 0; id < n; ++id) order[static_cast<std::size_t>(id)] = id;
    std::mt19937 rng(arrivalSeed);
    std::shuffle(order.begin(), order.end(), rng);
    for (std::size_t k = 0; k < views.size(); ++k) {
      Observation entry(templates[k]);
      std::vector<dqg_800::SliceKey> sample;
      const std::int64_t size = SliceSplitters::SampleSize(n, 1);
      for (std::int32_t id = 0; id < n; ++id) {
        if (!SliceSplitters::InSample(id, n, size)) continue;
        Source().FillObservation(views[k], fRows[static_cast<std::size_t>(id)].data(),
                                 Source().IdOf(id), entry);
        sample.push_back({entry.GetKey(), entry.GetID()});
      }
      const SliceSplitters splitters(sample, 1);
      for (std::int32_t id : order) {
        Source().FillObservation(views[k], fRows[static_cast<std::size_t>(id)].data(),
                                 Source().IdOf(id), entry);
        EXPECT_EQ(splitters.SliceOf(entry), 0);
        slices->Append(static_cast<int>(k), entry);
      }
    }
    slices->SortAll();
    return slices;
  }

  void Give(SliceDepots& slices) {
    const std::vector<int> views = SortedViews();
    for (std::size_t k = 0; k < views.size(); ++k) {
      Source().GiveSortedView(views[k], slices.Take(static_cast<int>(k)));
      EXPECT_TRUE(Source().IsGiven(views[k]));
    }
  }

  VxTree_800::VxStatus GrowAll() {
    VxTree_800::VxStatus status = fTree->Grow();
    if (status.IsError()) return status;
    return fTree->GrowBranch(nullptr);
  }

  const tree_800::Node& Root() const { return *fTree->GetRoot(); }
  tree_800::TreeAlgorithm& Tree() { return *fTree; }
  // The scratch directory's entries but the settings file.
  std::vector<std::string> Files() const {
    std::vector<std::string> names = fScratch.Entries();
    names.erase(std::remove(names.begin(), names.end(), "usersettings.stg"), names.end());
    return names;
  }
  void DeleteTree() { fTree.reset(); }

 private:
  ScratchDir fScratch;
  std::unique_ptr<cartree_test::CurrentDirectory> fHere;
  Rows fRows;
  RowIterator fIterator;
  std::unique_ptr<tree_800::AlgSettings> fSettings;
  VxTree_800::EnvironmentSettings fEnvironment;
  std::unique_ptr<tree_800::TreeAlgorithm> fTree;
};

// --- comparing two trees

std::string Exact(double x) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", x);
  return text;
}

// Until the engine's sums stop depending on the order of the records,
// views whose equal values come in another order (here by id, there in the
// sort's own order) may give statistics that differ in their last bits; the
// comparison is then to 1e-12 relative, and tightens to == once sums do not
// depend on order. Everything else is compared exactly. A statistic formed
// as a difference of larger terms (an improvement, an association) carries
// the terms' rounding: it is held to 1e-12 of the terms' scale.
void ExpectClose(double a, double b, const std::string& what, double scale = 0.0) {
  EXPECT_LE(std::fabs(a - b), 1e-12 * std::max({std::fabs(a), std::fabs(b), scale})) << what;
}

std::string ValueSetText(const tree_800::SplitRule& rule) {
  std::string out;
  for (int c = 0; c < rule.GetChildCount(); ++c) {
    std::unique_ptr<tree_800::ValueSet> set(rule.GetValueSet(c));
    out += " [";
    if (set == nullptr) {
      out += "none";
    } else if (set->IsNominal()) {
      const auto& n = dynamic_cast<const tree_800::NValueSet&>(*set);
      std::unique_ptr<tree_800::NValueSetIter> it(n.CreateIterator());
      while (it->Next()) out += std::to_string(it->GetValue()) + ",";
    } else {
      const auto& o = dynamic_cast<const tree_800::OValueSet&>(*set);
      if (o.HasLower()) out += (o.IsLowerExcluded() ? "(" : "[") + Exact(o.GetLower());
      out += ":";
      if (o.HasUpper()) out += Exact(o.GetUpper()) + (o.IsUpperExcluded() ? ")" : "]");
    }
    out += "]";
  }
  return "v" + std::to_string(rule.GetVariable()) + out + " missing " +
         std::to_string(rule.GetMissingChild());
}

// improvementScale: the root's best improvement, of the units every
// improvement is in; associations are at most 1.
void ExpectSameRules(const tree_800::Node& a, const tree_800::Node& b, bool surrogates,
                     double improvementScale, const std::string& where) {
  const int n = surrogates ? a.GetSurrogateCount() : a.GetSplitCount();
  ASSERT_EQ(n, surrogates ? b.GetSurrogateCount() : b.GetSplitCount()) << where;
  for (int i = 0; i < n; ++i) {
    const std::string what = where + (surrogates ? " surrogate " : " split ") + std::to_string(i);
    std::unique_ptr<tree_800::SplitRule> x(surrogates ? a.GetSurrogate(i) : a.GetSplit(i));
    std::unique_ptr<tree_800::SplitRule> y(surrogates ? b.GetSurrogate(i) : b.GetSplit(i));
    ASSERT_EQ(ValueSetText(*x), ValueSetText(*y)) << what;
    for (int kind : {tree_800::ImprovementStatistic, tree_800::AssociationStatistic}) {
      double u = 0.0;
      double v = 0.0;
      ASSERT_EQ(x->GetStatistic(kind, u), y->GetStatistic(kind, v)) << what;
      const double scale = kind == tree_800::ImprovementStatistic ? improvementScale : 1.0;
      ExpectClose(u, v, what + " statistic " + std::to_string(kind), scale);
    }
  }
}

// exactWeights: whole-number weights, whose sums are exact in any order.
int ExpectSameTree(const tree_800::Node& a, const tree_800::Node& b, bool regression,
                   bool exactWeights, double improvementScale, const std::string& where) {
  EXPECT_EQ(a.GetNodeNumber(), b.GetNodeNumber()) << where;
  EXPECT_EQ(a.GetRecordCount(0), b.GetRecordCount(0)) << where;
  if (exactWeights) {
    EXPECT_EQ(a.GetCount(0), b.GetCount(0)) << where;
  } else {
    ExpectClose(a.GetCount(0), b.GetCount(0), where + " count");
  }
  if (regression) {
    ExpectClose(a.GetPrediction(), b.GetPrediction(), where + " prediction");
    const tree_800::RegInfo* x = a.GetRegInfo(0);
    const tree_800::RegInfo* y = b.GetRegInfo(0);
    EXPECT_EQ(x->GetMin(), y->GetMin()) << where;
    EXPECT_EQ(x->GetMax(), y->GetMax()) << where;
    ExpectClose(x->GetSpread(), y->GetSpread(), where + " spread");
  } else {
    EXPECT_EQ(a.GetPrediction(), b.GetPrediction()) << where;
    const tree_800::ClsInfo* x = a.GetClsInfo(0);
    const tree_800::ClsInfo* y = b.GetClsInfo(0);
    EXPECT_EQ(x->GetClassNumber(), y->GetClassNumber()) << where;
    for (int j = 0; j < x->GetClassNumber(); ++j) {
      if (exactWeights) {
        EXPECT_EQ(x->GetClassCount(j), y->GetClassCount(j)) << where << " class " << j;
      } else {
        ExpectClose(x->GetClassCount(j), y->GetClassCount(j), where + " class count");
      }
      ExpectClose(x->GetClassProbability(j), y->GetClassProbability(j), where + " probability");
    }
  }
  for (int v = 0; v < a.GetPredictorCount(); ++v) {
    bool ma = false;
    bool mb = false;
    EXPECT_EQ(a.GetPredictorHasMissing(v, ma), b.GetPredictorHasMissing(v, mb)) << where;
    EXPECT_EQ(ma, mb) << where << " predictor " << v;
  }
  EXPECT_EQ(a.GetMajorityChild(), b.GetMajorityChild()) << where;
  ExpectSameRules(a, b, false, improvementScale, where);
  ExpectSameRules(a, b, true, improvementScale, where);
  EXPECT_EQ(a.GetChildCount(), b.GetChildCount()) << where;
  int nodes = 1;
  for (int i = 0; i < std::min(a.GetChildCount(), b.GetChildCount()); ++i) {
    nodes += ExpectSameTree(*a.GetChild(i), *b.GetChild(i), regression, exactWeights,
                            improvementScale, where + "/" + std::to_string(i));
  }
  return nodes;
}

int ExpectSameTree(const tree_800::Node& a, const tree_800::Node& b, bool regression,
                   bool exactWeights) {
  double scale = 0.0;
  if (a.GetSplitCount() > 0) {
    std::unique_ptr<tree_800::SplitRule> primary(a.GetSplit(0));
    primary->GetStatistic(tree_800::ImprovementStatistic, scale);
  }
  return ExpectSameTree(a, b, regression, exactWeights, std::fabs(scale), "root");
}

const Case kCases[] = {
    {"classification_surrogates_weights", false, 3, true, true, 2, false, 0},
    {"classification_no_surrogates", false, 0, false, false, 1, false, 0},
    {"classification_frequency_weights", false, 2, true, false, 1, false, 0},
    {"regression_surrogates", true, 3, false, true, 2, false, 0},
    {"regression_no_surrogates_weights", true, 0, true, true, 2, false, 0},
    {"regression_surrogates_unit", true, 2, false, false, 1, false, 0},
    {"classification_staged", false, 2, true, false, 2, true, 0},
    {"regression_staged_no_surrogates", true, 0, false, true, 1, true, 0},
    {"classification_in_memory", false, 2, false, true, 2, false, 1 << 20},
};

class GivenViews : public ::testing::TestWithParam<Case> {};

TEST_P(GivenViews, OneWorkerGrowsTheTreeOfTheOrdinaryGrowth) {
  const Case& c = GetParam();
  const Rows rows = MakeRows(c, 41);
  Growth local(c, rows);
  ASSERT_FALSE(local.GrowAll().IsError());

  Growth given(c, rows);
  EXPECT_EQ(given.Source().HasStagingFile(), c.staged);
  {
    std::unique_ptr<SliceDepots> slices = given.MakeSlices(7);
    given.Give(*slices);
  }
  ASSERT_FALSE(given.GrowAll().IsError());
  const int nodes = ExpectSameTree(local.Root(), given.Root(), c.regression, !c.cw);
  // A tree of some depth, or the comparison shows little.
  EXPECT_GE(nodes, 15);
  local.DeleteTree();
  given.DeleteTree();
  EXPECT_TRUE(local.Files().empty());
  EXPECT_TRUE(given.Files().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, GivenViews, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

// A worker's rows carry global ids, here three runs of them with gaps
// between (partitions whose rows other workers hold): the loader gives each
// record the id of its load number, the slices hold the same ids, and the
// tree is the one of the ordinary growth, whose ids are the load numbers.
TEST(GivenViewsTest, GlobalIdsFromRunsGrowTheSameTree) {
  for (const Case& c : {kCases[0], kCases[1], kCases[4]}) {
    SCOPED_TRACE(c.name);
    const Rows rows = MakeRows(c, 43);
    Growth local(c, rows);
    ASSERT_FALSE(local.GrowAll().IsError());
    Growth given(c, rows);
    given.Source().SetIdRuns({{0, 1000}, {250, 5000}, {600, 90000}});
    EXPECT_EQ(given.Source().IdOf(0), 1000);
    EXPECT_EQ(given.Source().IdOf(249), 1249);
    EXPECT_EQ(given.Source().IdOf(250), 5000);
    EXPECT_EQ(given.Source().IdOf(699), 90099);
    {
      std::unique_ptr<SliceDepots> slices = given.MakeSlices(9);
      given.Give(*slices);
    }
    ASSERT_FALSE(given.GrowAll().IsError());
    EXPECT_GE(ExpectSameTree(local.Root(), given.Root(), c.regression, !c.cw), 15);
  }
  // Runs that do not start at 0, or do not ascend, are refused.
  const Rows rows = MakeRows(kCases[0], 44);
  Growth g(kCases[0], rows);
  using Runs = std::vector<NodeDataSource::IdRun>;
  EXPECT_THROW(g.Source().SetIdRuns(Runs{{1, 0}}), CacheException);
  EXPECT_THROW(g.Source().SetIdRuns(Runs{{0, 0}, {5, 10}, {5, 20}}), CacheException);
  EXPECT_THROW(g.Source().SetIdRuns(Runs{{0, -1}}), CacheException);
  EXPECT_EQ(g.Source().IdOf(7), 7);
}

// The loading writes the row view with the ids it is given and leaves the
// given views as they were; the observations of the given views are the
// records' entries.
TEST(GivenViewsTest, LoadWithGlobalIdsWritesOnlyTheRowView) {
  const Case c{"load", false, 2, true, false, 1, false, 0};
  const Rows rows = MakeRows(c, 5);
  Growth g(c, rows);
  NodeDataSource& source = g.Source();
  const std::vector<int> sorted = g.SortedViews();
  ASSERT_FALSE(sorted.empty());
  ASSERT_LT(sorted.front(), source.GetViewCount());
  ASSERT_EQ(source.GetTemplates()[0]->GetSortPosition(), -1);
  std::vector<const ViewTemplate*> templates{
      source.GetTemplates()[static_cast<std::size_t>(sorted[0])]};
  SliceDepots slices(templates, source.GetEnvironment());
  Observation entry(templates[0]);
  source.FillObservation(sorted[0], rows[0].data(), 1000, entry);
  slices.Append(0, entry);
  slices.Sort(0);
  source.GiveSortedView(sorted[0], slices.Take(0));

  // A worker's rows with their global ids, not its load numbers.
  const std::vector<std::int32_t> ids{1000, 1001, 1002, 4000, 4001};
  source.OpenForLoading();
  for (std::size_t r = 0; r < ids.size(); ++r) {
    VxTree_800::TRecord<double> record;
    record.fpData = const_cast<double*>(rows[r].data());
    record.fSize = static_cast<std::int32_t>(rows[r].size());
    const std::vector<Observation*>& written = source.Load(record, ids[r]);
    for (Observation* o : written) EXPECT_EQ(o->GetID(), ids[r]);
    EXPECT_EQ(written[static_cast<std::size_t>(sorted[0])]->GetKey(), rows[r][1]);
  }
  EXPECT_EQ(source.CloseAfterLoading(), 0);
  EXPECT_EQ(source.GetLoadedCount(), 5);

  const auto read = [&](int view) {
    std::vector<std::int32_t> seen;
    dqg_800::NodeDataView* v = source.GetView(view);
    std::unique_ptr<dqg_800::NodeDataViewIterator> it(v->NewIterator());
    while (it->Next() == 0) seen.push_back(it->Current()->GetID());
    it.reset();
    v->Close();
    return seen;
  };
  EXPECT_EQ(read(0), ids);
  // The given view holds its one entry, untouched by the loading.
  EXPECT_EQ(read(sorted[0]), std::vector<std::int32_t>{1000});
  // The other sorted views were loaded as usual.
  if (sorted.size() > 1) {
    EXPECT_EQ(read(sorted[1]), ids);
  }
}

TEST(GivenViewsTest, RefusesWhatCannotBeGiven) {
  const Case c{"refuse", false, 2, false, false, 1, false, 0};
  const Rows rows = MakeRows(c, 6);
  Growth g(c, rows);
  NodeDataSource& source = g.Source();
  const std::vector<int> sorted = g.SortedViews();
  ASSERT_GE(sorted.size(), 2u);
  const ViewTemplate* first = source.GetTemplates()[static_cast<std::size_t>(sorted[0])];
  const ViewTemplate* second = source.GetTemplates()[static_cast<std::size_t>(sorted[1])];
  const auto depotOf = [&](const ViewTemplate* t, bool sort) {
    SliceDepots slices({t}, source.GetEnvironment());
    if (sort) slices.Sort(0);
    // Unsorted: taken over raw, as a caller might hand any file.
    if (!sort) {
      dqg_800::DqFile* raw = new dqg_800::DqFile(t, source.GetEnvironment());
      return raw;
    }
    return slices.Take(0);
  };
  // The main view is not sorted; a depot of another template, or unsorted,
  // does not fit; each refused depot is deleted with its file.
  EXPECT_THROW(source.GiveSortedView(0, depotOf(first, true)), CacheException);
  EXPECT_THROW(source.GiveSortedView(sorted[1], depotOf(first, true)), CacheException);
  EXPECT_THROW(source.GiveSortedView(sorted[0], depotOf(first, false)), CacheException);
  EXPECT_THROW(source.GiveSortedView(source.GetViewCount(), depotOf(second, true)), CacheException);
  EXPECT_FALSE(source.IsGiven(sorted[0]));
  EXPECT_FALSE(source.IsGiven(sorted[1]));
  // A child is no root to give views to.
  std::unique_ptr<NodeDataSource> child(source.MakeChild());
  EXPECT_THROW(child->GiveSortedView(sorted[0], depotOf(first, true)), CacheException);
  // Nor a root that loaded records already.
  source.OpenForLoading();
  VxTree_800::TRecord<double> record;
  record.fpData = const_cast<double*>(rows[0].data());
  record.fSize = static_cast<std::int32_t>(rows[0].size());
  source.Load(record, 0);
  source.CloseAfterLoading();
  EXPECT_THROW(source.GiveSortedView(sorted[0], depotOf(first, true)), CacheException);
  child.reset();
  g.DeleteTree();
  EXPECT_TRUE(g.Files().empty());
}

// A stop at any question of the growth, from the first to one past the
// last, and a disk that fills during it: the tree object goes and leaves
// no file, with the given views it owned.
TEST(GivenViewsTest, LeavesNoFileAfterAStopOrAFailedWrite) {
  const Case c{"stop", false, 2, true, true, 2, false, 0};
  const Rows rows = MakeRows(c, 8);
  for (int at : {1, 2, 3, 5, 8, 13, 40, 100000}) {
    SCOPED_TRACE("stop at " + std::to_string(at));
    Growth g(c, rows);
    {
      std::unique_ptr<SliceDepots> slices = g.MakeSlices(3);
      g.Give(*slices);
    }
    StopAt poller(at);
    g.Tree().SetInterruptPoller(&poller);
    const VxTree_800::VxStatus status = g.GrowAll();
    if (at == 100000) {
      EXPECT_FALSE(status.IsError());
    }
    g.DeleteTree();
    EXPECT_TRUE(g.Files().empty());
  }
  {
    // Slices made, never given: they go with the depots.
    Growth g(c, rows);
    { std::unique_ptr<SliceDepots> slices = g.MakeSlices(4); }
    g.DeleteTree();
    EXPECT_TRUE(g.Files().empty());
  }
  for (rlim_t limit : {4096, 30000}) {
    SCOPED_TRACE("file size limit " + std::to_string(limit));
    Growth g(c, rows);
    {
      std::unique_ptr<SliceDepots> slices = g.MakeSlices(5);
      g.Give(*slices);
    }
    VxTree_800::VxStatus status;
    {
      FileSizeLimit cap(limit);
      status = g.GrowAll();
    }
    EXPECT_TRUE(status.IsError());
    g.DeleteTree();
    EXPECT_TRUE(g.Files().empty());
  }
}

}  // namespace
