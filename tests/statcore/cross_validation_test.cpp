// The fold record iterator over cached views, and cross-validation of grown
// trees against fold trees rebuilt in the test from the fold assignment.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "cartree/environment.h"
#include "foundation/scratch_dir.h"
#include "statcore/cv_sampler_imp.h"
#include "statcore/node_data_source.h"
#include "statcore/node_data_view.h"
#include "statcore/node_data_view_iterator.h"
#include "statcore/rec_view_iterator.h"
#include "statcore/view_template.h"

namespace {

using dqg_800::NodeDataSource;
using dqg_800::NodeDataView;
using dqg_800::NodeDataViewIterator;
using dqg_800::ViewTemplate;
using statcom_800::CVSampler;
using statcom_800::CVSamplerImp;
using statcom_800::RecViewIterator;
using Row = std::vector<double>;

// Hands out scripted counts, one per call, and records what it was asked.
class ScriptedSampler : public CVSampler {
 public:
  explicit ScriptedSampler(std::vector<double> counts) : fCounts(std::move(counts)) {}
  double Assign(double weight, int position, int part) override {
    weights.push_back(weight);
    positions.push_back(position);
    parts.push_back(part);
    std::size_t i = positions.size() - 1;
    return i < fCounts.size() ? fCounts[i] : 0.0;
  }
  double Recall(double, int, int) override { return 0.0; }
  std::vector<double> weights;
  std::vector<int> positions;
  std::vector<int> parts;

 private:
  std::vector<double> fCounts;
};

// One cached view of records [t, x1, x2, (fw), (cw)] in a fresh directory.
class CachedView {
 public:
  CachedView(const std::vector<std::int32_t>& codes, int n, bool fw, bool cw,
             const std::vector<Row>& rows)
      : fTemplate(codes, -1, 0), fTemplates{&fTemplate} {
    VxTree_800::EnvironmentSettings env;
    env.SetTempDirectory(fScratch.Path().c_str());
    fSource.reset(new NodeDataSource(fTemplates, n, fw, cw, env));
    fSource->OpenAll(true);
    for (const Row& row : rows) {
      VxTree_800::TRecord<double> record;
      record.Resize(static_cast<int>(row.size()));
      std::copy(row.begin(), row.end(), record.fpData);
      fSource->Load(record);
    }
    fSource->CloseAll();
  }

  // Every record one pass of the fold iterator hands out.
  std::vector<Row> Pass(int n, bool fw, bool cw, CVSampler* sampler, int part) {
    NodeDataView* view = fSource->GetView(0);
    std::unique_ptr<NodeDataViewIterator> source(view->NewIterator());
    RecViewIterator records(source.get(), n, fw, cw, sampler, part);
    std::vector<Row> out;
    while (records.Next() == 0) {
      VxTree_800::TRecord<double>* record = records.Current();
      if (record == nullptr) break;
      out.emplace_back(record->fpData, record->fpData + record->fSize);
    }
    EXPECT_NE(records.Status(), 0);
    source.reset();
    view->Close();
    return out;
  }

 private:
  cartree_test::ScratchDir fScratch;
  ViewTemplate fTemplate;
  std::vector<ViewTemplate*> fTemplates;
  std::unique_ptr<NodeDataSource> fSource;
};

TEST(RecViewIterator, WithoutASamplerGivesBackEveryRecordInHostLayout) {
  struct Case {
    const char* name;
    std::vector<std::int32_t> codes;
    bool fw;
    bool cw;
    std::vector<Row> rows;
    std::vector<Row> expected;
  };
  const Case cases[] = {
      {"id and both weights",
       {-1, 0, 1, 2, -2, -3},
       true,
       true,
       {{1, 0.5, 7, 2, 0.25}, {0, -3, 8, 1, 4}},
       {{1, 0.5, 7, 2, 0.25}, {0, -3, 8, 1, 4}}},
      {"no id, frequency weight only",
       {0, 1, 2, -2},
       true,
       false,
       {{2, 1, 1, 3}, {1, 2, 2, 5}},
       {{2, 1, 1, 3}, {1, 2, 2, 5}}},
      {"case weight only", {0, 1, 2, -3}, false, true, {{1, 4, 5, 0.5}}, {{1, 4, 5, 0.5}}},
      {"no weights", {-1, 0, 1, 2}, false, false, {{3, 9, -1}}, {{3, 9, -1}}},
  };
  for (const Case& c : cases) {
    CachedView view(c.codes, 2, c.fw, c.cw, c.rows);
    EXPECT_EQ(view.Pass(2, c.fw, c.cw, nullptr, 0), c.expected) << c.name;
  }
}

TEST(RecViewIterator, SamplerCountsOverrideTheFrequencyWeightAndZeroSkips) {
  const std::vector<Row> rows = {
      {0, 1, 1, 3, 1}, {1, 2, 2, 1, 1}, {0, 3, 3, 2, 0.5}, {1, 4, 4, 1, 1}};
  CachedView view({-1, 0, 1, 2, -2, -3}, 2, true, true, rows);
  ScriptedSampler sampler({2, 0, 2, 1});
  std::vector<Row> got = view.Pass(2, true, true, &sampler, 1);
  const std::vector<Row> expected = {{0, 1, 1, 2, 1}, {0, 3, 3, 2, 0.5}, {1, 4, 4, 1, 1}};
  EXPECT_EQ(got, expected);
  EXPECT_EQ(sampler.weights, (std::vector<double>{3, 1, 2, 1}));
  EXPECT_EQ(sampler.positions, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(sampler.parts, (std::vector<int>{1, 1, 1, 1}));

  ScriptedSampler nothing({});
  EXPECT_TRUE(view.Pass(2, true, true, &nothing, 0).empty());
  EXPECT_EQ(nothing.positions.size(), rows.size());
}

// With seed 2000000 and 5 folds the first units fall into folds 4, 1, 3, 3,
// 1: a first record of weight 3 with fold 3 held out keeps 2 units for
// training and 1 for testing.
TEST(RecViewIterator, TrainingAndHeldOutPassesDivideEveryUnit) {
  const std::vector<Row> rows = {{0, 1, 10, 3}, {1, 2, 20, 1}, {0, 3, 30, 1}, {1, 4, 40, 2},
                                 {0, 5, 50, 5}, {1, 6, 60, 1}, {0, 7, 70, 10}};
  double total = 0;
  for (const Row& row : rows) total += row[3];
  CachedView view({0, 1, 2, -2}, 2, true, false, rows);
  for (int held = 0; held < 5; ++held) {
    CVSamplerImp trainSampler(total, 7, 2000000, 5, held, false, true);
    CVSamplerImp testSampler(total, 7, 2000000, 5, held, false, true);
    std::vector<Row> train = view.Pass(2, true, false, &trainSampler, 0);
    std::vector<Row> test = view.Pass(2, true, false, &testSampler, 1);
    if (held == 3) {
      ASSERT_FALSE(train.empty());
      ASSERT_FALSE(test.empty());
      EXPECT_EQ(train.front(), (Row{0, 1, 10, 2}));
      EXPECT_EQ(test.front(), (Row{0, 1, 10, 1}));
    }
    // Weights per record, joined on the distinct x1 values.
    std::vector<double> units(rows.size(), 0.0);
    for (const Row& r : train) units[static_cast<std::size_t>(r[1]) - 1] += r[3];
    for (const Row& r : test) units[static_cast<std::size_t>(r[1]) - 1] += r[3];
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(units[i], rows[i][3]) << held;
  }
}

TEST(RecViewIterator, WithoutAFrequencyWeightAHeldOutRecordIsSkippedForTraining) {
  std::vector<Row> rows;
  for (int i = 0; i < 10; ++i) rows.push_back({double(i % 2), double(i), 0});
  CachedView view({0, 1, 2}, 2, false, false, rows);
  // Quotas of 2 per fold; the draws 0.956, 0.287, 0.653, 0.727, 0.261, 0.949,
  // 0.275, 0.202, 0.326, 0.374 give folds 4, 1, 3, 3, 1, 4, then 2 for the
  // seventh (fold 1 is full), 2, 0, 0.
  CVSamplerImp trainSampler(10, 10, 2000000, 5, 2, false, false);
  CVSamplerImp testSampler(10, 10, 2000000, 5, 2, false, false);
  std::vector<Row> train = view.Pass(2, false, false, &trainSampler, 0);
  std::vector<Row> test = view.Pass(2, false, false, &testSampler, 1);
  EXPECT_EQ(test, (std::vector<Row>{rows[6], rows[7]}));
  EXPECT_EQ(train, (std::vector<Row>{rows[0], rows[1], rows[2], rows[3], rows[4], rows[5], rows[8],
                                     rows[9]}));
}

}  // namespace
