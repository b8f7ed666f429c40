// Nominal predictors whose values are not all category codes (fractional,
// negative or beyond the code range): the split rules send such values to the
// missing child, so the search, the tally and the surrogates must treat them
// as missing too. Every node of a grown tree must hold exactly the records its
// ancestors' rules send it.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cart/cat_predictor.h"
#include "cart/tree_reference.h"
#include "cartree/alg_settings.h"
#include "cartree/core_settings.h"
#include "cartree/environment.h"
#include "cartree/factory.h"
#include "cartree/missing.h"
#include "cartree/node.h"
#include "cartree/split_rule.h"
#include "cartree/status.h"
#include "cartree/stop_rule.h"
#include "cartree/summaries.h"
#include "cartree/tree_algorithm.h"
#include "cartree/variable_settings.h"
#include "foundation/growth_threads.h"
#include "foundation/scratch_dir.h"
#include "model/n_split_rule.h"
#include "model/split_rule_imp.h"

namespace cart_800 {
namespace {

using Rows = std::vector<std::vector<double>>;
const double kMiss = tree_800::SystemMissing();

TEST(NominalCodes, OnlyWholeCodesInRangeAreCategories) {
  struct Case {
    double x;
    int category;
  };
  const Case cases[] = {{0.0, 0},
                        {2.0, 2},
                        {2.5, -1},
                        {0.25, -1},
                        {-1.0, -1},
                        {-0.5, -1},
                        {3e9, -1},
                        {std::nan(""), -1},
                        {24.0, 24},
                        {kMiss, -1},
                        {2147483646.0, 2147483646}};
  tree_800::NSplitRule rule(0, 25);
  for (int c = 0; c < 25; ++c) rule.AssignCategory(c, c % 2);
  rule.SetMissingChild(true);
  const int missingChild = rule.GetMissingChild();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(CatPredictor::CategoryOf(c.x), c.category);
    // Whatever the predictor does not count, the rule does not place.
    if (c.category < 0) {
      EXPECT_EQ(rule.Route(c.x), missingChild);
    }
  }
}

struct GrowthCase {
  const char* name;
  bool regression;
  int surrogates;
  double missing;  // share of values set to the missing code
};

void PrintTo(const GrowthCase& s, std::ostream* os) {
  *os << s.name;
}

// Predictor 0: nominal codes 0..5 that decide the target, with odd values
// mixed in; 1: continuous, mostly following predictor 0; 2: nominal, a coarse
// copy of predictor 0 with odd values of its own.
Rows MakeRows(std::mt19937& rng, const GrowthCase& s, int n) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double odd[] = {2.5, 0.5, -1.0, 4e9, 5.75};
  const double effect[] = {0.0, 6.0, 1.0, 7.0, 5.0, 0.5};
  Rows rows;
  for (int i = 0; i < n; ++i) {
    const int c = static_cast<int>(unit(rng) * 6.0);
    std::vector<double> row(4);
    if (s.regression) {
      row[0] = effect[c] + std::floor(unit(rng) * 4.0) * 0.5;
    } else {
      row[0] = (c == 1 || c == 3 || c == 4) == (unit(rng) < 0.85) ? 1.0 : 0.0;
    }
    row[1] = unit(rng) < 0.2 ? odd[static_cast<int>(unit(rng) * 5.0)] : c;
    row[2] = unit(rng) < 0.8 ? c : std::floor(unit(rng) * 6.0);
    row[3] = unit(rng) < 0.15 ? odd[static_cast<int>(unit(rng) * 5.0)] : std::floor(c / 2.0);
    for (int v = 1; v <= 3; ++v) {
      if (unit(rng) < s.missing) row[static_cast<std::size_t>(v)] = kMiss;
    }
    rows.push_back(row);
  }
  return rows;
}

class NominalCodesGrowth : public ::testing::TestWithParam<GrowthCase> {
 protected:
  // The records of `index` that each child of `node` gets: the primary's
  // branch, else the first surrogate that places the record, else the
  // majority child. A value the rule does not place (the missing code or
  // no category code) gives no branch.
  static std::vector<std::vector<int>> Route(const Rows& rows, const tree_800::Node& node,
                                             const std::vector<int>& index) {
    std::unique_ptr<tree_800::SplitRule> primary(node.GetSplit(0));
    std::vector<std::unique_ptr<tree_800::SplitRule>> surrogates;
    for (int i = 0; i < node.GetSurrogateCount(); ++i)
      surrogates.emplace_back(node.GetSurrogate(i));
    auto branch = [&](const tree_800::SplitRuleImp& rule, const std::vector<double>& row) {
      const double x = row[static_cast<std::size_t>(1 + rule.GetVariable())];
      return x == kMiss ? -1 : rule.Route(x);
    };
    std::vector<std::vector<int>> parts(static_cast<std::size_t>(node.GetChildCount()));
    for (int i : index) {
      const auto& row = rows[static_cast<std::size_t>(i)];
      int b = branch(*primary->GetImp(), row);
      for (std::size_t s = 0; b < 0 && s < surrogates.size(); ++s) {
        b = branch(*surrogates[s]->GetImp(), row);
      }
      if (b < 0) b = primary->GetImp()->GetMajorityChild();
      EXPECT_GE(b, 0);
      if (b >= 0 && b < node.GetChildCount()) parts[static_cast<std::size_t>(b)].push_back(i);
    }
    return parts;
  }

  // The improvement of `rule` at the root: Gini with equal priors over the
  // class totals of the records not missing the variable, or the decrease of
  // the sum of squares relative to the root's weight.
  double RootScore(const Rows& rows, const tree_800::SplitRuleImp& rule) const {
    const auto v = static_cast<std::size_t>(1 + rule.GetVariable());
    double n[2] = {0.0, 0.0}, w[2] = {0.0, 0.0}, s[2] = {0.0, 0.0}, q[2] = {0.0, 0.0};
    double sides[2][2] = {{0.0, 0.0}, {0.0, 0.0}};
    for (const auto& row : rows) {
      if (row[v] == kMiss) continue;
      const int j = row[0] > 0.5 ? 1 : 0;
      n[j] += 1.0;
      const int b = rule.Route(row[v]);
      if (b != 0 && b != 1) continue;
      sides[b][j] += 1.0;
      w[b] += 1.0;
      s[b] += row[0];
      q[b] += row[0] * row[0];
    }
    if (GetParam().regression) {
      auto squares = [](double count, double sum, double sumSq) {
        return count > 0.0 ? sumSq - sum * sum / count : 0.0;
      };
      const double node = squares(w[0] + w[1], s[0] + s[1], q[0] + q[1]);
      return (node - squares(w[0], s[0], q[0]) - squares(w[1], s[1], q[1])) /
             static_cast<double>(rows.size());
    }
    auto weighted = [](const double* p) {  // P G(p, P)
      const double total = p[0] + p[1];
      return total > 0.0 ? total - (p[0] * p[0] + p[1] * p[1]) / total : 0.0;
    };
    double left[2], right[2], both[2];
    for (int j = 0; j < 2; ++j) {
      left[j] = 0.5 * sides[0][j] / n[j];
      right[j] = 0.5 * sides[1][j] / n[j];
      both[j] = left[j] + right[j];
    }
    return weighted(both) - weighted(left) - weighted(right);
  }

  void Check(const Rows& rows, const tree_800::Node& node, const std::vector<int>& index,
             const std::string& path) {
    SCOPED_TRACE("node " + path);
    ++fNodes;
    ASSERT_NEAR(node.GetCount(0), static_cast<double>(index.size()), 1e-9);
    if (GetParam().regression) {
      const tree_800::RegInfo* info = node.GetRegInfo(0);
      ASSERT_NE(info, nullptr);
      double sum = 0.0;
      for (int i : index) sum += rows[static_cast<std::size_t>(i)][0];
      EXPECT_NEAR(info->GetMean(), sum / static_cast<double>(index.size()), 1e-9);
    } else {
      const tree_800::ClsInfo* info = node.GetClsInfo(0);
      ASSERT_NE(info, nullptr);
      double ones = 0.0;
      for (int i : index) ones += rows[static_cast<std::size_t>(i)][0];
      EXPECT_NEAR(info->GetClassCount(1), ones, 1e-9);
      EXPECT_NEAR(info->GetClassCount(0), static_cast<double>(index.size()) - ones, 1e-9);
    }
    if (node.GetChildCount() == 0) return;
    const std::vector<std::vector<int>> parts = Route(rows, node, index);
    for (int c = 0; c < node.GetChildCount(); ++c) {
      Check(rows, *node.GetChild(c), parts[static_cast<std::size_t>(c)], path + std::to_string(c));
    }
  }

  int fNodes = 0;
};

TEST_P(NominalCodesGrowth, EveryNodeHoldsTheRecordsItsRulesSendIt) {
  const GrowthCase& s = GetParam();
  std::mt19937 rng(static_cast<unsigned>(std::hash<std::string>()(s.name)));
  const Rows rows = MakeRows(rng, s, 600);
  cartree_test::ScratchDir scratch;
  {
    std::unique_ptr<tree_800::CoreSettings> core(AlgorithmFactory::CreateCoreSettings());
    core->GetTarget()->SetMeasurementLevel(s.regression ? tree_800::Continuous : tree_800::Nominal);
    core->AddPredictor()->SetMeasurementLevel(tree_800::Nominal);
    core->AddPredictor()->SetMeasurementLevel(tree_800::Continuous);
    core->AddPredictor()->SetMeasurementLevel(tree_800::Nominal);
    std::unique_ptr<tree_800::AlgSettings> settings(AlgorithmFactory::CreateAlgSettings(*core));
    ASSERT_NE(settings, nullptr);
    auto* cart = dynamic_cast<tree_800::CartSettings*>(settings.get());
    ASSERT_NE(cart, nullptr);
    cart->SetMaxSurrogates(s.surrogates);
    tree_800::StopRule* stop = settings->GetStopRule();
    stop->SetMaxDepth(4);
    stop->SetMinParentCases(40);
    stop->SetMinChildCases(10);
    cartree_test::TableIterator records(&rows);
    VxTree_800::EnvironmentSettings environment;
    environment.SetTempDirectory(scratch.Path().c_str());
    environment.SetThreadCount(cartree_test::kGrowthThreads);
    std::unique_ptr<tree_800::TreeAlgorithm> tree(
        AlgorithmFactory::CreateTree(*settings, records, nullptr, &environment));
    ASSERT_NE(tree, nullptr);
    VxTree_800::VxStatus status = tree->Grow();
    ASSERT_FALSE(status.IsError()) << status.GetCode();
    status = tree->GrowBranch(nullptr);
    ASSERT_FALSE(status.IsError()) << status.GetCode();

    const tree_800::Node& root = *tree->GetRoot();
    ASSERT_GT(root.GetChildCount(), 0);
    // The nominal predictor with the odd values decides the first split, and
    // the node must know that its rule leaves records unplaced.
    std::unique_ptr<tree_800::SplitRule> primary(root.GetSplit(0));
    ASSERT_EQ(primary->GetImp()->GetVariable(), 0);
    bool hasMissing = false;
    ASSERT_TRUE(root.GetPredictorHasMissing(0, hasMissing));
    EXPECT_TRUE(hasMissing);
    // Its score is that of the records its rule places, worked out directly.
    EXPECT_NEAR(primary->GetImp()->GetStatistic(257), RootScore(rows, *primary->GetImp()), 1e-12);
    std::vector<int> all(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) all[i] = static_cast<int>(i);
    Check(rows, root, all, "r");
    EXPECT_GT(fNodes, 3);
  }
  EXPECT_TRUE(scratch.Entries().empty()) << "temporary files left behind";
}

INSTANTIATE_TEST_SUITE_P(Trees, NominalCodesGrowth,
                         ::testing::Values(GrowthCase{"Classification", false, 5, 0.0},
                                           GrowthCase{"ClassificationWithMissing", false, 5, 0.1},
                                           GrowthCase{"ClassificationMajorityOnly", false, 0, 0.0},
                                           GrowthCase{"Regression", true, 5, 0.0},
                                           GrowthCase{"RegressionWithMissing", true, 5, 0.1},
                                           GrowthCase{"RegressionMajorityOnly", true, 0, 0.0}),
                         [](const ::testing::TestParamInfo<GrowthCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace cart_800
