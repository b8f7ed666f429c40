/*
 * Checks the text made for split rules: numbers, intervals, category lists, missing-value
 * branches, labels and names. The fixture builds rules on two predictors, one ordered and one
 * nominal, and pairs each with a column that supplies the name and labels. Rules are filled one
 * value set at a time, and the order of filling gives the branch index that the expectations ask
 * for. Numbers, labels and names are also checked alone, without the fixture.
 */
#include "rule_format.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cartree/core_settings.h"
#include "cartree/factory.h"
#include "cartree/variable_settings.h"

namespace cartree_cli {
namespace {

// Rounding to six digits applies to fractions: 2.0 / 3 ends in a rounded 7, while the whole number
// 1234567 keeps all seven digits. Negative zero loses its sign here.
TEST(FormatNumber, KeepsSixSignificantDigitsWithoutNoise) {
  struct Case {
    double value;
    const char* text;
  };
  for (const Case& c :
       {Case{42.5, "42.5"}, Case{0.1 + 0.2, "0.3"}, Case{2.0 / 3, "0.666667"}, Case{-1.25, "-1.25"},
        Case{1234567, "1234567"}, Case{100, "100"}, Case{-0.0, "0"}, Case{-1e-9, "-1e-09"},
        Case{1e20, "1e+20"}, Case{0.000123456789, "0.000123457"}}) {
    EXPECT_EQ(FormatNumber(c.value), c.text) << c.value;
  }
}

class RuleFormat : public ::testing::Test {
 protected:
  RuleFormat() : core(cart_800::AlgorithmFactory::CreateCoreSettings()) {
    // The order of these two calls matters: the tests fetch the ordered predictor as 0 and the
    // nominal one as 1.
    core->AddPredictor()->SetMeasurementLevel(2);
    core->AddPredictor()->SetMeasurementLevel(0);
    size.name = "size";
    colour.name = "colour";
    colour.level = Level::Nominal;
    colour.coded = true;
    // A label's position is its category code: 0 is blue, 1 green, 2 light red.
    colour.labels = {"blue", "green", "light red"};
  }

  // Turns n ascending cuts into n + 1 adjoining branches, each open below and closed above. Cuts
  // 2.5 and 7 give up to 2.5, above 2.5 to 7, and above 7, so a value equal to a cut belongs to
  // the lower branch. At least one cut is needed, or the last set would start at 0.
  tree_800::SplitRule Ordered(std::initializer_list<double> cuts) {
    tree_800::SplitRule rule(*core->GetPredictor(0), 0);
    double previous = 0;
    bool first = true;
    for (double cut : cuts) {
      tree_800::OValueSet set;
      // The first set gets no lower end, which leaves it unbounded below.
      if (!first) {
        set.SetLower(previous);
        set.SetLowerExcluded(true);
      }
      set.SetUpper(cut);
      set.SetUpperExcluded(false);  // a new set marks both ends excluded
      EXPECT_TRUE(rule.SetFromValueSet(set));
      previous = cut;
      first = false;
    }
    tree_800::OValueSet last;
    last.SetLower(previous);
    last.SetLowerExcluded(true);
    EXPECT_TRUE(rule.SetFromValueSet(last));
    return rule;
  }

  std::unique_ptr<tree_800::CoreSettings> core;
  Column size;
  Column colour;
};

TEST_F(RuleFormat, NamesIntervalsOfAnOrderedRule) {
  tree_800::SplitRule binary = Ordered({2.5});
  EXPECT_EQ(DescribeBranch(binary, 0, size), "size <= 2.5");
  EXPECT_EQ(DescribeBranch(binary, 1, size), "size > 2.5");
  tree_800::SplitRule three = Ordered({2.5, 7});
  EXPECT_EQ(DescribeBranch(three, 1, size), "2.5 < size <= 7");
  EXPECT_EQ(DescribeBranch(three, 2, size), "size > 7");
  // Three branches have indices 0 to 2; an index past them gives an empty text.
  EXPECT_EQ(DescribeBranch(three, 3, size), "");

  // Ends that Ordered never makes: a closed lower one and an open upper one.
  tree_800::OValueSet atLeast;
  atLeast.SetLower(3);
  atLeast.SetLowerExcluded(false);
  EXPECT_EQ(DescribeValueSet(atLeast, size), "size >= 3");
  tree_800::OValueSet below;
  below.SetUpper(3);
  below.SetUpperExcluded(true);
  EXPECT_EQ(DescribeValueSet(below, size), "size < 3");
  EXPECT_EQ(DescribeValueSet(tree_800::OValueSet(), size), "any value of size");
}

TEST_F(RuleFormat, NamesWhereMissingValuesGo) {
  tree_800::SplitRule joined = Ordered({2.5});
  // With false, missing values share the last interval's branch; with true, below, they get a
  // branch of their own, at index 2 after the two intervals.
  joined.SetMissingChild(false);
  EXPECT_EQ(DescribeBranch(joined, 0, size), "size <= 2.5");
  EXPECT_EQ(DescribeBranch(joined, 1, size), "size > 2.5 or missing");
  tree_800::SplitRule separate = Ordered({2.5});
  separate.SetMissingChild(true);
  EXPECT_EQ(DescribeBranch(separate, 1, size), "size > 2.5");
  EXPECT_EQ(DescribeBranch(separate, 2, size), "size is missing");
}

TEST_F(RuleFormat, ShowsCategoriesByTheirLabelsInCodeOrder) {
  tree_800::SplitRule rule(*core->GetPredictor(1), 1);
  tree_800::NValueSet left;
  // Added as 2 then 0, to show that the text follows the codes and not the order of adding.
  left.Add(2);
  left.Add(0);
  tree_800::NValueSet right;
  right.Add(1);
  right.Add(5);  // no label: shown as its code
  ASSERT_TRUE(rule.SetFromValueSet(left));
  ASSERT_TRUE(rule.SetFromValueSet(right));
  EXPECT_EQ(DescribeBranch(rule, 0, colour), "colour in {blue, \"light red\"}");
  EXPECT_EQ(DescribeBranch(rule, 1, colour), "colour in {green, 5}");
}

TEST(FormatLabel, QuotesWhatTheSetNotationUsesAndEscapesControlBytes) {
  struct Case {
    std::string label;
    std::string shown;
  };
  // Bytes above 0x7f pass unquoted, so UTF-8 text stays readable. The label with a NUL needs its
  // length given, as a plain literal would end at that byte.
  const std::vector<Case> cases = {
      {"red", "red"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"a,b", "\"a,b\""},
      {"{x}", "\"{x}\""},
      {"light red", "\"light red\""},
      {"say \"x\"", "\"say \\\"x\\\"\""},
      {"", "\"\""},
      {"two\nlines", "\"two\\nlines\""},
      {"cr\rtab\t", "\"cr\\rtab\\t\""},
      {std::string("n\0l", 3), "\"n\\x00l\""},
      {"\x1b[31mred", "\"\\x1b[31mred\""},
      {"del\x7f", "\"del\\x7f\""},
      // A backslash is quoted too, so that an escape is never ambiguous.
      {"a\\x01", "\"a\\\\x01\""},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatLabel(c.label), c.shown) << c.shown;
}

TEST(FormatName, QuotesANameOnlyForItsControlBytes) {
  EXPECT_EQ(FormatName("monthly income"), "monthly income");
  EXPECT_EQ(FormatName("a,b\\c"), "a,b\\c");
  // The literal is split because "c" is a hex digit and would otherwise be read as part of the
  // escape.
  EXPECT_EQ(FormatName("in\x01"
                       "come"),
            "\"in\\x01come\"");
  EXPECT_EQ(FormatName("two\nlines"), "\"two\\nlines\"");
}

}  // namespace
}  // namespace cartree_cli
