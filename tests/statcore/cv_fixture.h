// Cross-validation fixtures shared by the validation and subtree-table
// tests: small two-predictor settings, noisy records, the fold of every
// weight unit worked out from the generator's definition, and a tree grown
// in a scratch directory of its own.
#ifndef CARTREE_TESTS_STATCORE_CV_FIXTURE_H
#define CARTREE_TESTS_STATCORE_CV_FIXTURE_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <vector>

#include "cart/tree_reference.h"
#include "cartree/alg_settings.h"
#include "cartree/core_settings.h"
#include "cartree/environment.h"
#include "cartree/factory.h"
#include "cartree/missing.h"
#include "cartree/priors.h"
#include "cartree/status.h"
#include "cartree/stop_rule.h"
#include "cartree/tree_algorithm.h"
#include "cartree/variable_settings.h"
#include "foundation/growth_threads.h"
#include "foundation/scratch_dir.h"

namespace cartree_test {

using Row = std::vector<double>;
using Rows = std::vector<Row>;
using cart_800::AlgorithmFactory;

inline const double kMissing = tree_800::SystemMissing();

struct CvSetup {
  int priors = tree_800::EqualPriors;
  bool fw = false;
  int folds = 5;
  int seed = 2000000;
  bool regression = false;
  int surrogates = 1;
};

// Two classes, two continuous predictors, small size rules so that the
// trees have a few levels.
inline std::unique_ptr<tree_800::AlgSettings> CvSettings(const CvSetup& s, int method) {
  std::unique_ptr<tree_800::CoreSettings> core(AlgorithmFactory::CreateCoreSettings());
  core->GetTarget()->SetMeasurementLevel(s.regression ? tree_800::Continuous : tree_800::Nominal);
  core->AddPredictor()->SetMeasurementLevel(tree_800::Continuous);
  core->AddPredictor()->SetMeasurementLevel(tree_800::Continuous);
  core->SetHasFrequencyWeight(s.fw);
  std::unique_ptr<tree_800::AlgSettings> settings(AlgorithmFactory::CreateAlgSettings(*core));
  dynamic_cast<tree_800::CartSettings&>(*settings).SetMaxSurrogates(s.surrogates);
  auto* cart = dynamic_cast<tree_800::CCartSettings*>(settings.get());
  if (cart != nullptr && s.priors != tree_800::EqualPriors) cart->GetPriors()->SetType(s.priors);
  tree_800::StopRule* stop = settings->GetStopRule();
  stop->SetMaxDepth(3);
  stop->SetMinParentCases(4);
  stop->SetMinChildCases(2);
  settings->GetValidationSpec()->SetMethod(method);
  settings->GetValidationSpec()->SetFoldCount(s.folds);
  settings->GetValidationSpec()->SetSeed(s.seed);
  return settings;
}

// Noisy two-class data: the class follows x0 > 0.5, with one label in five
// flipped; x1 is noise; frequency weights 1 to 3 when asked. For regression
// the target is a step in x0 plus noise.
inline Rows NoisyRows(int count, bool fw, unsigned seed, bool regression = false) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Rows rows;
  for (int i = 0; i < count; ++i) {
    double x0 = std::round(u(rng) * 100) / 100;
    double x1 = std::round(u(rng) * 100) / 100;
    double y = x0 > 0.5 ? 1 : 0;
    if (u(rng) < 0.2) y = 1 - y;
    if (regression) y = (x0 > 0.5 ? 3.0 : 1.0) + std::round(u(rng) * 10) / 10;
    Row row{y, x0, x1};
    if (fw) row.push_back(1 + static_cast<int>(u(rng) * 3));
    rows.push_back(row);
  }
  return rows;
}

// The folds of every weight unit of every record, in record order, from the
// generator's definition (direct modular arithmetic) and the quota rule.
inline std::vector<std::vector<int>> ReferenceFolds(const Rows& rows, bool fw, int folds,
                                                    std::int64_t seed) {
  double total = 0;
  for (const Row& r : rows) total += fw ? r[3] : 1.0;
  std::vector<double> quota(static_cast<std::size_t>(folds));
  const double q = std::floor(total / folds);
  for (int f = 0; f < folds; ++f) quota[f] = q + (total - folds * q > f ? 1 : 0);
  std::int64_t s1 = 314159, s2 = seed;
  std::vector<std::vector<int>> out;
  for (const Row& r : rows) {
    std::vector<int> units;
    for (int c = 0; c < (fw ? r[3] : 1.0); ++c) {
      s1 = 40014 * s1 % 2147483563;
      s2 = 40692 * s2 % 2147483399;
      std::int64_t z = s1 - s2;
      if (z < 1) z += 2147483562;
      int f = static_cast<int>(folds * (static_cast<double>(z) / 2147483563.0));
      while (quota[f] <= 0) f = (f + 1) % folds;
      quota[f] -= 1;
      units.push_back(f);
    }
    out.push_back(units);
  }
  return out;
}

// The training units (outside `fold`) and held-out units of every record,
// as records of those weights; a record without units on a side is left out.
inline void SplitByFold(const Rows& rows, const std::vector<std::vector<int>>& folds, bool fw,
                        int fold, Rows& train, Rows& test) {
  train.clear();
  test.clear();
  for (std::size_t k = 0; k < rows.size(); ++k) {
    double in = 0, held = 0;
    for (int f : folds[k]) (f == fold ? held : in) += 1;
    Row r = rows[k];
    if (in > 0) {
      if (fw) r[3] = in;
      train.push_back(r);
    }
    if (held > 0) {
      if (fw) r[3] = held;
      test.push_back(r);
    }
  }
}

// The learning sample's total weight and, for two classes, its class weights.
inline double SampleWeights(const Rows& rows, bool fw, bool regression, double classWeight[2]) {
  double total = 0;
  classWeight[0] = classWeight[1] = 0;
  for (const Row& r : rows) {
    const double w = fw ? r[3] : 1.0;
    total += w;
    if (!regression) classWeight[static_cast<int>(r[0])] += w;
  }
  return total;
}

// Records whose first unit falls into the last fold are of class 1, all
// others of class 0: the last fold tree sees one class and cannot grow.
inline Rows OnlyTheLastFoldInClassOne(const CvSetup& setup, int count = 24) {
  Rows rows = NoisyRows(count, false, 8);
  const auto folds = ReferenceFolds(rows, false, setup.folds, setup.seed);
  for (std::size_t k = 0; k < rows.size(); ++k) rows[k][0] = folds[k][0] == setup.folds - 1 ? 1 : 0;
  return rows;
}

// Ten records for hand-worked cross-validated risks: the records listed in
// classOne are of class 1, those in xOne have x0 = 1 (the others class 0 and
// x0 = 0), and x1 is constant. Seed 2000000 with 5 folds puts records 0 to 9
// into folds 4, 1, 3, 3, 1, 4, 2, 2, 0, 0, and every tree is the root or one
// split on x0.
inline Rows HandWorkedCvRows(const std::vector<int>& classOne, const std::vector<int>& xOne) {
  Rows rows(10, Row{0.0, 0.0, 0.5});
  for (int k : classOne) rows[static_cast<std::size_t>(k)][0] = 1.0;
  for (int k : xOne) rows[static_cast<std::size_t>(k)][1] = 1.0;
  return rows;
}

inline void ExpectCode(const VxTree_800::VxStatus& status, int code) {
  EXPECT_EQ(status.GetCode(), code);
  EXPECT_TRUE(status.IsError()) << code;
}

// A tree grown in a scratch directory of its own, with cross-validation set.
class CvTree {
 public:
  CvTree(const CvSetup& setup, const Rows& rows, int method = 2)
      : CvTree(CvSettings(setup, method), rows) {}
  // With settings of the caller's making, test records when given, and a
  // thread count (by default two; 0: the machine's).
  CvTree(std::unique_ptr<tree_800::AlgSettings> settings, const Rows& rows,
         const Rows* test = nullptr, int threads = kGrowthThreads)
      : fRows(rows),
        fTestRows(test != nullptr ? *test : Rows()),
        fIterator(&fRows),
        fTestIterator(&fTestRows),
        fSettings(std::move(settings)) {
    fEnvironment.SetTempDirectory(fScratch.Path().c_str());
    fEnvironment.SetThreadCount(threads);
    fTree.reset(AlgorithmFactory::CreateTree(
        *fSettings, fIterator, test != nullptr ? &fTestIterator : nullptr, &fEnvironment));
  }
  ~CvTree() {
    fTree.reset();
    EXPECT_TRUE(fScratch.Entries().empty()) << "temporary files left behind";
  }
  tree_800::TreeAlgorithm& Tree() { return *fTree; }
  void GrowFully() {
    ASSERT_FALSE(fTree->Grow().IsError());
    fTree->GrowBranch(nullptr);
  }
  std::size_t Files() const {
    std::size_t n = 0;
    for (auto it = std::filesystem::recursive_directory_iterator(fScratch.Path());
         it != std::filesystem::recursive_directory_iterator(); ++it) {
      ++n;
    }
    return n;
  }

 private:
  cartree_test::ScratchDir fScratch;
  Rows fRows;
  Rows fTestRows;
  cartree_test::TableIterator fIterator;
  cartree_test::TableIterator fTestIterator;
  std::unique_ptr<tree_800::AlgSettings> fSettings;
  VxTree_800::EnvironmentSettings fEnvironment;
  std::unique_ptr<tree_800::TreeAlgorithm> fTree;
};

}  // namespace cartree_test

#endif
