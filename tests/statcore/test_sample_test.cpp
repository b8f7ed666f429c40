// The test-sample pass: records routed down hand-built trees land in the
// test summaries of exactly the nodes whose range holds them; the faults of
// the test iterator and of the calling order give their status codes.
#include "statcore/test_sample.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <stdexcept>

#include "cartree/missing.h"
#include "cartree/statistics.h"
#include "hand_tree.h"

namespace {

using handtree::HandAlgorithm;
using handtree::Options;
using handtree::Row;
using handtree::RowIterator;
using handtree::Shape;
using statcom_800::StatNodeImp;
using tree_800::Node;
using tree_800::SystemMissing;
using Record = VxTree_800::TRecord<double>;

// Bit in a node's flags that is set once a test pass has filled its test summary; children made by
// a later split start without it.
constexpr int kTestFinal = statcom_800::kTestFinal;

// Builds unit-weight rows from a table indexed as counts[x][y], so the outer index is the
// predictor cell and the inner one the class. Cells({{3, 0}, {0, 1}}) gives three rows of class 0
// at x = 0 and one row of class 1 at x = 1.
std::vector<Row> Cells(const std::vector<std::vector<int>>& counts) {
  std::vector<Row> rows;
  for (std::size_t x = 0; x < counts.size(); ++x) {
    for (std::size_t y = 0; y < counts[x].size(); ++y) {
      for (int i = 0; i < counts[x][y]; ++i) {
        // A Row lists the target first, then the predictor, then the weight, the reverse of the x,
        // y nesting of the loops.
        rows.push_back({static_cast<double>(y), static_cast<double>(x), 1.0});
      }
    }
  }
  return rows;
}

// Validation 1 is the setting under which a test sample is accepted; the fault table below shows 0
// and 2 being refused.
Options TestSampleOptions() {
  Options options;
  options.validation = 1;
  return options;
}

// Checks every node's test counts against the rows whose x lies in the
// node's range of cells, walking the shape alongside the tree.
void ExpectRouted(const Node* node, const Shape& shape, double lo, double hi,
                  const std::vector<Row>& rows, int classes) {
  std::vector<double> expected(static_cast<std::size_t>(classes), 0.0);
  for (const Row& row : rows) {
    // The missing target has to be skipped before y is used as an index. The range is open at lo
    // and closed at hi, so a row lying exactly on a cut belongs to the left child only and is
    // never expected twice.
    if (row.y == SystemMissing() || row.x <= lo || row.x > hi) continue;
    expected[static_cast<std::size_t>(row.y)] += row.w;
  }
  // Index 1 selects the test sample here, as it does in GetCount, GetProportion and
  // ComputeStatistics.
  const tree_800::ClsInfo* info = node->GetClsInfo(1);
  // A failed ASSERT leaves only this call; the callers up the recursion carry on with their other
  // nodes.
  ASSERT_NE(info, nullptr);
  for (int j = 0; j < classes; ++j) {
    EXPECT_DOUBLE_EQ(info->GetClassCount(j), expected[j]) << "node " << node->GetNodeNumber();
  }
  // Checked before the leaf return, so inner nodes must be marked final as well as leaves.
  EXPECT_NE(static_cast<const StatNodeImp*>(node)->GetFlags() & kTestFinal, 0);
  if (shape.IsLeaf()) {
    EXPECT_EQ(node->GetChildCount(), 0);
    return;
  }
  // The cut divides (lo, hi] into (lo, cut] and (cut, hi], so the children's expected counts add
  // up to the parent's.
  ExpectRouted(node->GetChild(0), *shape.left, lo, shape.cut, rows, classes);
  ExpectRouted(node->GetChild(1), *shape.right, shape.cut, hi, rows, classes);
}

TEST(TestSample, RecordsReachExactlyTheNodesOfTheirRange) {
  std::mt19937 rng(5);
  for (int round = 0; round < 30; ++round) {
    Options options = TestSampleOptions();
    options.classes = 3;
    options.withFrequencyWeight = true;
    // Runs through 2 to 9 cells, so that trees of different sizes are tried.
    const int cells = 2 + round % 8;
    auto shape = handtree::RandomShape(0, cells, 0.85, rng);
    std::uniform_int_distribution<int> cls(0, 2);
    std::uniform_int_distribution<int> cell(0, cells - 1);
    std::uniform_int_distribution<int> weight(1, 4);
    std::vector<Row> train;
    std::vector<Row> test;
    for (int i = 0; i < 8 * cells; ++i) {
      train.push_back({static_cast<double>(cls(rng)), static_cast<double>(cell(rng)), 1.0});
      // Every seventh test row, starting with the first, has no target. With 2 cells there are 16
      // rows, and rows 0, 7 and 14 must not be counted.
      double y = i % 7 == 0 ? SystemMissing() : cls(rng);
      // Training rows all weigh 1 but test rows weigh 1 to 4, so a pass that counted records
      // instead of adding weights would miss the expected sums.
      test.push_back({y, static_cast<double>(cell(rng)), static_cast<double>(weight(rng))});
    }
    HandAlgorithm algorithm(options, *shape, train);
    ASSERT_TRUE(algorithm.Grow().IsOK());
    RowIterator iterator(test, true);
    ASSERT_TRUE(algorithm.ApplyTestSample(&iterator).IsOK());
    EXPECT_EQ(iterator.resets, 0);  // the first record was ready
    // The bounds are wide enough for the root to claim every row with a target.
    ExpectRouted(algorithm.GetRoot(), *shape, -1e300, 1e300, test, 3);
  }
}

TEST(TestSample, DataPriorsTakeTheTestSharesAsTheirTestSet) {
  for (int type : {tree_800::EqualPriors, tree_800::DataPriors}) {
    Options options = TestSampleOptions();
    options.priorsType = type;
    auto shape = handtree::Split(0.5, handtree::Leaf(), handtree::Leaf());
    // Training holds six records of each class, so shares taken from it would be 0.5 each and
    // could not be mistaken for the test shares of 3/4 and 1/4.
    HandAlgorithm algorithm(options, *shape, Cells({{5, 1}, {1, 5}}));
    ASSERT_TRUE(algorithm.Grow().IsOK());
    RowIterator iterator(Cells({{3, 0}, {0, 1}}), false);
    ASSERT_TRUE(algorithm.ApplyTestSample(&iterator).IsOK());
    tree_800::PriorsImp* priors = algorithm.Priors();
    if (type == tree_800::DataPriors) {
      ASSERT_TRUE(priors->HasSet(3));
      EXPECT_DOUBLE_EQ(priors->GetSet(3)[0], 0.75);
      EXPECT_DOUBLE_EQ(priors->GetSet(3)[1], 0.25);
      // p(t) of the left leaf on the test sample: all of class 0's share.
      EXPECT_DOUBLE_EQ(algorithm.GetRoot()->GetChild(0)->GetProportion(1), 0.75);
    } else {
      EXPECT_FALSE(priors->HasSet(3));
      // The left leaf receives 3 of 3 class-0 test records and none of class 1, so p(t) = 0.5 x
      // 3/3 + 0.5 x 0 = 0.5.
      EXPECT_DOUBLE_EQ(algorithm.GetRoot()->GetChild(0)->GetProportion(1), 0.5);
    }
  }
}

TEST(TestSample, RegressionKeepsPredictingTheTrainingMean) {
  Options options = TestSampleOptions();
  // Zero classes makes the target continuous, and y is then a value rather than a class index.
  options.classes = 0;
  auto shape = handtree::Split(0.5, handtree::Leaf(), handtree::Leaf());
  HandAlgorithm algorithm(options, *shape,
                          {{1, 0, 1}, {2, 0, 1}, {3, 0, 1}, {10, 1, 1}, {14, 1, 1}});
  ASSERT_TRUE(algorithm.Grow().IsOK());
  RowIterator iterator({{0, 0, 1}, {4, 0, 1}, {12, 1, 1}, {SystemMissing(), 1, 1}}, false);
  ASSERT_TRUE(algorithm.ApplyTestSample(&iterator).IsOK());
  tree_800::TreeStatistics out;
  ASSERT_TRUE(algorithm.ComputeStatistics(1, out).IsOK());
  // Left: {0, 4} about the training mean 2; right: {12} about 12.
  EXPECT_NEAR(out.GetRisk(), 2.0 / 3 * 4.0, 1e-12);
  // Four rows were supplied; the one without a target adds nothing to the root's count.
  EXPECT_DOUBLE_EQ(algorithm.GetRoot()->GetCount(1), 3.0);
}

// Records the tree cannot use leave no trace: a missing or NaN target, a
// negative or NaN frequency weight. Only {0, 4} and {12} count, as above.
TEST(TestSample, UnusableTestRecordsAreLeftOut) {
  Options options = TestSampleOptions();
  options.classes = 0;
  options.withFrequencyWeight = true;
  auto shape = handtree::Split(0.5, handtree::Leaf(), handtree::Leaf());
  HandAlgorithm algorithm(options, *shape,
                          {{1, 0, 1}, {2, 0, 1}, {3, 0, 1}, {10, 1, 1}, {14, 1, 1}});
  ASSERT_TRUE(algorithm.Grow().IsOK());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  RowIterator iterator({{0, 0, 1},
                        {SystemMissing(), 0, 1},
                        {nan, 1, 1},
                        {4, 0, 1},
                        {7, 0, -2},
                        {7, 1, nan},
                        {12, 1, 1}},
                       true);
  ASSERT_TRUE(algorithm.ApplyTestSample(&iterator).IsOK());
  // Adding the weight of -2 would pull this count down, and a NaN let through would turn it into
  // NaN, so exactly 3 shows that all four bad rows were dropped.
  EXPECT_DOUBLE_EQ(algorithm.GetRoot()->GetCount(1), 3.0);
  tree_800::TreeStatistics out;
  ASSERT_TRUE(algorithm.ComputeStatistics(1, out).IsOK());
  EXPECT_NEAR(out.GetRisk(), 2.0 / 3 * 4.0, 1e-12);
}

// An iterator that has nothing left and may or may not rewind.
class Exhausted : public VxTree_800::AIterator<Record> {
 public:
  // A nonzero return means there is no further record; zero means Current() can be read. This
  // class has no Reset(), so the pass cannot start it again.
  int Next() override { return 1; }
  Record* Current() override { return nullptr; }
  int Status() override { return 0; }
};

// Also has nothing left, but offers Reset(), which fails in one of two ways. The two lead to
// different status codes in the table below.
class Rewinder : public VxTree_800::AMultiPassIterator<Record> {
 public:
  enum Mode { kThrow, kRefuse };
  explicit Rewinder(Mode mode) : fMode(mode) {}
  int Next() override { return 1; }
  Record* Current() override { return nullptr; }
  int Status() override { return 0; }
  bool Reset() override {
    // The exception must not leave ApplyTestSample: the test expects a status code in its place.
    if (fMode == kThrow) throw std::runtime_error("tape jammed");
    return false;
  }

 private:
  Mode fMode;
};

// A record with only the target: the predictor column is not there.
class ShortRecords : public VxTree_800::AIterator<Record> {
 public:
  int Next() override {
    if (fDone) return 1;
    fDone = true;
    fRecord.Resize(1);
    // Class 0 is a valid target, which leaves the absent predictor column as the only fault in the
    // record.
    fRecord.fpData[0] = 0.0;
    return 0;
  }
  Record* Current() override { return &fRecord; }
  int Status() override { return 0; }

 private:
  bool fDone = false;
  Record fRecord;
};

TEST(TestSample, FaultsOfTheIteratorAndTheCallingOrder) {
  Exhausted exhausted;
  Rewinder thrower(Rewinder::kThrow);
  Rewinder refuser(Rewinder::kRefuse);
  // Delivers its single record once and keeps that state across the loop, so a second case using
  // it would see an exhausted iterator instead of a short record.
  ShortRecords shortRecords;
  RowIterator good(Cells({{1, 1}, {1, 1}}), false);
  struct Case {
    const char* what;
    int validation;
    bool grow;
    // The iterator registered through SetTestIterator, which is used when ApplyTestSample is given
    // null; the next field is the one passed to that call.
    VxTree_800::AIterator<Record>* creation;
    VxTree_800::AIterator<Record>* given;
    int code;
  };
  const Case cases[] = {
      {"exhausted, no rewind", 1, true, nullptr, &exhausted, VxTree_800::kTestSampleUnusable},
      {"rewind throws", 1, true, nullptr, &thrower, VxTree_800::kTestSampleUnusable},
      {"rewind refused", 1, true, nullptr, &refuser, VxTree_800::kNotTestSampleValidation},
      {"short record", 1, true, nullptr, &shortRecords, VxTree_800::kTestSampleUnusable},
      {"no creation iterator", 1, true, nullptr, nullptr, VxTree_800::kNotTestSampleValidation},
      {"not test validation", 0, true, &good, &good, VxTree_800::kNotTestSampleValidation},
      {"cross-validation", 2, true, &good, nullptr, VxTree_800::kNotTestSampleValidation},
      {"no tree", 1, false, &good, &good, VxTree_800::kNoTree},
  };
  for (const Case& c : cases) {
    Options options;
    options.validation = c.validation;
    auto shape = handtree::Split(0.5, handtree::Leaf(), handtree::Leaf());
    HandAlgorithm algorithm(options, *shape, Cells({{3, 1}, {1, 3}}));
    algorithm.SetTestIterator(c.creation);
    if (c.grow) {
      ASSERT_TRUE(algorithm.Grow().IsOK());
    }
    VxTree_800::VxStatus status = algorithm.ApplyTestSample(c.given);
    EXPECT_EQ(status.GetCode(), c.code) << c.what;
    EXPECT_TRUE(status.IsError()) << c.what;
    // After a failed pass the test figures stay unavailable, whichever code the pass itself gave.
    // The other cases are left out because there ComputeStatistics refuses for another reason: no
    // tree, or a sample that does not fit the validation method.
    if (c.grow && c.validation == 1) {
      tree_800::TreeStatistics out;
      EXPECT_EQ(algorithm.ComputeStatistics(1, out).GetCode(), VxTree_800::kTestSampleUnusable)
          << c.what;
    }
  }
}

TEST(TestSample, NewNodesAfterAPassAreNotFinalUntilTheNextPass) {
  Options options = TestSampleOptions();
  auto shape = handtree::Split(0.5, handtree::Leaf(), handtree::Leaf());
  // Cell 2 shares the right leaf with cell 1 until the later cut at 1.5 separates them.
  std::vector<Row> train = Cells({{3, 1}, {1, 3}, {0, 4}});
  HandAlgorithm algorithm(options, *shape, train);
  ASSERT_TRUE(algorithm.Grow().IsOK());
  RowIterator creation(Cells({{2, 0}, {0, 1}, {1, 2}}), false);
  algorithm.SetTestIterator(&creation);
  ASSERT_TRUE(algorithm.ApplyTestSample(nullptr).IsOK());
  // The first pass reads the iterator from where it stands, without a rewind.
  EXPECT_EQ(creation.resets, 0);
  // Everything is final: nothing to do, the iterator is not touched.
  ASSERT_TRUE(algorithm.ApplyTestSample(nullptr).IsOK());
  EXPECT_EQ(creation.resets, 0);

  auto* right = static_cast<StatNodeImp*>(algorithm.GetRoot()->GetChild(1));
  algorithm.SplitLeaf(right, 1.5);
  auto* newLeft = static_cast<StatNodeImp*>(right->GetChild(0));
  EXPECT_EQ(newLeft->GetFlags() & kTestFinal, 0);
  tree_800::TreeStatistics out;
  // A single node that is not final is enough to withhold the test statistics of the whole tree.
  EXPECT_EQ(algorithm.ComputeStatistics(1, out).GetCode(), VxTree_800::kTestSampleUnusable);

  // The creation-time records pass again, from a rewind this time.
  ASSERT_TRUE(algorithm.ApplyTestSample(nullptr).IsOK());
  // The first pass used up the records, so filling the new leaves needs one rewind.
  EXPECT_EQ(creation.resets, 1);
  EXPECT_TRUE(statcom_800::TestSummariesFinal(*algorithm.Root()));
  // Of the four test records in the right node, the one in cell 1 goes left and the three in cell
  // 2 go right.
  EXPECT_DOUBLE_EQ(newLeft->GetCount(1), 1.0);
  EXPECT_DOUBLE_EQ(right->GetChild(1)->GetCount(1), 3.0);
  // The root was already final and stays at 2 + 1 + 3 = 6; counting the records again on the
  // second pass would have made it 12.
  EXPECT_DOUBLE_EQ(algorithm.GetRoot()->GetCount(1), 6.0);
  ASSERT_TRUE(algorithm.ComputeStatistics(1, out).IsOK());
}

}  // namespace
