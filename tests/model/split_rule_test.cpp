/*
 * Checks where a split rule sends a value, for ordered rules that hold cuts and for nominal rules
 * that hold a table from category to child. Rules are built with setters such as SetCut and
 * AssignCategory, or by offering value sets one at a time, where each accepted set becomes the
 * next child. The tests then read the partition back through Route, GetValueSet, Compare and
 * equality. Refusals are checked against a clone taken beforehand, so a change applied halfway
 * would show. What Clone, NewEmpty and GetValueSet return belongs to the caller and goes into a
 * unique_ptr. The SplitRule tests repeat this through a handle that holds its own copy of a rule,
 * or none.
 */
#include "cartree/split_rule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <vector>

#include "cartree/missing.h"
#include "cartree/value_sets.h"
#include "model/n_split_rule.h"
#include "model/o_split_rule.h"
#include "model/variable_settings_imp.h"

using tree_800::NSplitRule;
using tree_800::NValueSet;
using tree_800::OSplitRule;
using tree_800::OValueSet;
using tree_800::SplitRule;
using tree_800::SplitRuleImp;
using tree_800::SystemMissing;
using tree_800::ValueSet;

namespace {

// Has two jobs here: a value to route, and the mark for an open side in Interval, Routed, Piece
// and ExpectInterval.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// One SetCut on a new rule is enough to make two children, 0 up to and including the cut and 1
// above it. The constructor takes the missing code first and the variable second, the reverse of
// this helper's order.
OSplitRule BinaryAt(double cut, int variable = 0, double missingCode = SystemMissing()) {
  OSplitRule rule(missingCode, variable);
  rule.SetCut(cut);
  return rule;
}

// An interval as the tests write it; a NaN end means no bound on that side.
OValueSet Interval(double lower, bool lowerExcluded, double upper, bool upperExcluded) {
  // An end is set only when given, so an open side has no bound at all. The exclusion flags are
  // set even then; ExpectInterval reads a flag only where there is a bound.
  OValueSet s;
  if (!std::isnan(lower)) s.SetLower(lower);
  if (!std::isnan(upper)) s.SetUpper(upper);
  s.SetLowerExcluded(lowerExcluded);
  s.SetUpperExcluded(upperExcluded);
  return s;
}

// (lower, upper] in the way routing reads intervals; NaN for an open side.
OValueSet Routed(double lower, double upper) {
  // With the upper end included and the lower excluded, neighbouring pieces meet without sharing a
  // value: Routed(1, 3) holds 3 but not 1, and Routed(3, NaN) begins just above 3.
  return Interval(lower, true, upper, false);
}

NValueSet Codes(std::initializer_list<int> codes) {
  NValueSet s;
  for (int c : codes) s.Add(c);
  return s;
}

// The missing code is looked at before the cut: -99 lies below 2.5 and still gives -1, because no
// missing child is set yet. The cut itself goes left, and the next double above it goes right.
TEST(OSplitRule, BinarySplitRoutesAtTheBound) {
  OSplitRule rule = BinaryAt(2.5, 3, -99.0);
  struct {
    double x;
    int child;
  } cases[] = {{2.5, 0},
               {std::nextafter(2.5, kInf), 1},
               {std::nextafter(2.5, -kInf), 0},
               {2.6, 1},
               {-kInf, 0},
               {kInf, 1},
               {kNaN, 1},  // NaN is never <= a bound
               {-99.0, -1},
               {SystemMissing(), 0}};  // not this variable's missing code
  for (const auto& c : cases) EXPECT_EQ(rule.Route(c.x), c.child) << c.x;
  EXPECT_EQ(rule.GetChildCount(), 2);
  EXPECT_EQ(rule.GetFirstBound(), 2.5);
  EXPECT_EQ(rule.GetVariable(), 3);

  // With false, missing values join the last child of the partition, here 1, and the count stays
  // at 2. With true they get a child of their own, numbered after the partition's children, so the
  // count becomes 3.
  rule.SetMissingChild(false);
  EXPECT_EQ(rule.Route(-99.0), 1);
  EXPECT_EQ(rule.GetChildCount(), 2);
  rule.SetMissingChild(true);
  EXPECT_EQ(rule.Route(-99.0), 2);
  EXPECT_EQ(rule.GetChildCount(), 3);
}

TEST(OSplitRule, MissingCodeComesFromTheVariable) {
  tree_800::VariableSettingsImp settings;
  settings.SetMissingValue(1.0);
  OSplitRule rule(settings, 4);
  rule.SetCut(2.0);
  rule.SetMissingChild(true);
  EXPECT_EQ(rule.Route(1.0), 2);  // below the cut, yet missing
  EXPECT_EQ(rule.Route(1.5), 0);
  EXPECT_EQ(rule.GetMissingCode(), 1.0);
  // A rule without cuts has no first bound and answers with the system missing value, not with its
  // own missing code of 1.0.
  EXPECT_EQ(OSplitRule(1.0, 0).GetFirstBound(), SystemMissing());
}

// The number for missing values is derived from the partition's children alone. With two of them a
// separate child is 2 however often it is asked for; a count that included the missing child would
// give 3 on the second call. Going back to false gives 2 - 1 = 1.
TEST(OSplitRule, SetMissingChildCountsThePartitionOnly) {
  OSplitRule rule = BinaryAt(1.0);
  rule.SetMissingChild(true);
  rule.SetMissingChild(true);
  EXPECT_EQ(rule.GetMissingChild(), 2);
  EXPECT_EQ(rule.GetChildCount(), 3);
  rule.SetMissingChild(false);
  EXPECT_EQ(rule.GetMissingChild(), 1);
  EXPECT_EQ(rule.GetChildCount(), 2);

  // The same arithmetic on a rule without children gives 0 - 1 = -1, which is also the mark for no
  // missing child. A separate child becomes number 0, the only one.
  OSplitRule empty(0.0, 0);
  empty.SetMissingChild(false);
  EXPECT_EQ(empty.GetMissingChild(), -1);
  empty.SetMissingChild(true);
  EXPECT_EQ(empty.GetMissingChild(), 0);
  EXPECT_EQ(empty.GetChildCount(), 1);
}

TEST(OSplitRule, SetCutMovesTheFirstCutAndSwapActsOnBinarySplitsOnly) {
  OSplitRule rule = BinaryAt(2.5);
  // A second SetCut replaces the cut and adds none: 3.0 now lies below 4.0 and goes to child 0,
  // while the old cut at 2.5 would have sent it to child 1.
  rule.SetCut(4.0);
  EXPECT_EQ(rule.GetCutCount(), 1);
  EXPECT_EQ(rule.Route(3.0), 0);
  rule.SwapChildren();
  EXPECT_EQ(rule.Route(3.0), 1);
  EXPECT_EQ(rule.Route(5.0), 0);
  rule.UnswapChildren();
  EXPECT_EQ(rule.Route(3.0), 0);
  EXPECT_EQ(rule.Route(5.0), 1);

  OSplitRule three(0.0, 0);
  ASSERT_TRUE(three.SetFromValueSet(Routed(kNaN, 1.0)));
  ASSERT_TRUE(three.SetFromValueSet(Routed(1.0, 2.0)));
  ASSERT_TRUE(three.SetFromValueSet(Routed(2.0, kNaN)));
  std::unique_ptr<SplitRuleImp> before(three.Clone());
  three.SwapChildren();
  three.UnswapChildren();
  EXPECT_TRUE(three == *before);

  OSplitRule none(0.0, 0);
  none.SwapChildren();
  EXPECT_EQ(none.GetChildCount(), 0);
}

// A failed ASSERT in a void helper leaves only the helper, so a null or nominal set never reaches
// the cast, while the calling test goes on.
void ExpectInterval(const ValueSet* set, double lower, bool lowerExcluded, double upper,
                    bool upperExcluded) {
  ASSERT_NE(set, nullptr);
  ASSERT_FALSE(set->IsNominal());
  const auto& s = static_cast<const OValueSet&>(*set);
  EXPECT_EQ(s.HasLower(), !std::isnan(lower));
  if (s.HasLower()) {
    EXPECT_EQ(s.GetLower(), lower);
    EXPECT_EQ(s.IsLowerExcluded(), lowerExcluded);
  }
  EXPECT_EQ(s.HasUpper(), !std::isnan(upper));
  if (s.HasUpper()) {
    EXPECT_EQ(s.GetUpper(), upper);
    EXPECT_EQ(s.IsUpperExcluded(), upperExcluded);
  }
}

// The described sets must agree with Route: the cut is included on the left and excluded on the
// right, so exactly one child claims 2.5. Child numbers outside the rule give null.
TEST(OSplitRule, ValueSetsOfABinaryCut) {
  OSplitRule rule = BinaryAt(2.5);
  std::unique_ptr<ValueSet> left(rule.GetValueSet(0));
  std::unique_ptr<ValueSet> right(rule.GetValueSet(1));
  ExpectInterval(left.get(), kNaN, false, 2.5, false);
  ExpectInterval(right.get(), 2.5, true, kNaN, false);
  EXPECT_TRUE(left->Contains(2.5));
  EXPECT_FALSE(right->Contains(2.5));
  EXPECT_TRUE(right->Contains(2.6));
  EXPECT_EQ(rule.GetValueSet(2), nullptr);
  EXPECT_EQ(rule.GetValueSet(-1), nullptr);

  // The sets follow the child numbers and not the position on the line, so after the swap child 0
  // describes the upper side.
  rule.SwapChildren();
  std::unique_ptr<ValueSet> swapped(rule.GetValueSet(0));
  ExpectInterval(swapped.get(), 2.5, true, kNaN, false);

  // A rule with no child to the right of its cuts, or a gap, is not described.
  OSplitRule partial(0.0, 0);
  // Values above 1 have no child here. That gap leaves even child 0 without a description,
  // although its own interval is known.
  ASSERT_TRUE(partial.SetFromValueSet(Routed(kNaN, 1.0)));
  EXPECT_EQ(partial.GetValueSet(0), nullptr);
}

// Three-way rules built from value sets in every order: each value goes to
// the child whose set holds it, and each child describes its set.
TEST(OSplitRule, ThreeWayRuleFromValueSetsInAnyOrder) {
  std::vector<OValueSet> sets = {Routed(kNaN, 1.0), Routed(1.0, 3.0), Routed(3.0, kNaN)};
  // Starts in ascending order, which next_permutation needs to run through all six orders before
  // it returns false.
  std::vector<int> order = {0, 1, 2};
  do {
    // The missing code -1 lies inside the first set. The check on Route(-1.0) below shows that it
    // stays out of the partition even where a child's interval covers it.
    OSplitRule rule(-1.0, 2);
    // Children are numbered by arrival. With the order 2, 0, 1 the set above 3 comes first, so
    // 100.0 must route to child 0.
    for (int k : order) ASSERT_TRUE(rule.SetFromValueSet(sets[k]));
    EXPECT_EQ(rule.GetChildCount(), 3);
    // The four finite ends of the three sets make only two cuts, 1 and 3, since neighbours share
    // them.
    EXPECT_EQ(rule.GetCutCount(), 2);
    // child c was made from sets[order[c]]
    for (double x : {-5.0, 0.0, 1.0, 1.5, 3.0, 3.0001, 100.0}) {
      int child = rule.Route(x);
      ASSERT_GE(child, 0);
      EXPECT_TRUE(sets[order[child]].Contains(x)) << x;
    }
    EXPECT_EQ(rule.Route(-1.0), -1);
    for (int c = 0; c < 3; ++c) {
      std::unique_ptr<ValueSet> got(rule.GetValueSet(c));
      const OValueSet& want = sets[order[c]];
      ExpectInterval(got.get(), want.HasLower() ? want.GetLower() : kNaN, true,
                     want.HasUpper() ? want.GetUpper() : kNaN, false);
    }
  } while (std::next_permutation(order.begin(), order.end()));
}

// The two sets meet at 2 with the marks turned round, excluded above in the first and included
// below in the second. GetValueSet must give the marks back as they were offered, not in the form
// that Routed uses.
TEST(OSplitRule, SetFromValueSetKeepsTheHostsUpperEndMarks) {
  OSplitRule rule(0.0, 0);
  ASSERT_TRUE(rule.SetFromValueSet(Interval(kNaN, false, 2.0, true)));
  ASSERT_TRUE(rule.SetFromValueSet(Interval(2.0, false, kNaN, false)));
  std::unique_ptr<ValueSet> left(rule.GetValueSet(0));
  std::unique_ptr<ValueSet> right(rule.GetValueSet(1));
  ExpectInterval(left.get(), kNaN, false, 2.0, true);
  ExpectInterval(right.get(), 2.0, false, kNaN, false);
}

// A rule made of value sets (lower, upper] given in turn; NaN for an open side.
struct Piece {
  double lower;
  double upper;
};

// The sets in made must all be accepted, in their order, before offered is turned down.
struct RefusalCase {
  const char* why;
  std::vector<Piece> made;
  OValueSet offered;
};

// GoogleTest finds this overload through the argument's namespace and prints the text in place of
// the raw bytes of the struct.
void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.why;
}

class OSplitRuleRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(OSplitRuleRefusal, RefusedSetsChangeNothing) {
  const RefusalCase& c = GetParam();
  OSplitRule rule(0.0, 1);
  for (const Piece& p : c.made) ASSERT_TRUE(rule.SetFromValueSet(Routed(p.lower, p.upper)));
  // Taken after the setup and before the refused call: a refusal that had already stored a cut or
  // used up a child number would make the rule unequal to this clone.
  std::unique_ptr<SplitRuleImp> before(rule.Clone());
  EXPECT_FALSE(rule.SetFromValueSet(c.offered)) << c.why;
  EXPECT_TRUE(rule == *before) << c.why;
}

// Some cases traced: once (-inf, 2] is taken, (1, 3] is refused because the cut 2 lies inside it.
// Once (2, inf) is taken, (5, inf) asks for the open-ended child a second time. After (-inf, 1]
// and (1, 3], offering (1, 3] again finds its values already assigned. The whole-line rules have
// no cut, so their refusals cannot rest on cut positions and must look at the right child.
INSTANTIATE_TEST_SUITE_P(
    Cases, OSplitRuleRefusal,
    ::testing::Values(
        RefusalCase{"equal bounds", {}, Interval(2.0, false, 2.0, false)},
        RefusalCase{
            "no upper bound once the right child is taken", {{2.0, kNaN}}, Routed(5.0, kNaN)},
        RefusalCase{"upper bound below an assigned first cut", {{kNaN, 2.0}}, Routed(kNaN, 1.0)},
        RefusalCase{"lower bound above the last cut with the right child taken",
                    {{kNaN, 2.0}, {2.0, kNaN}},
                    Routed(3.0, 4.0)},
        RefusalCase{
            "lower bound with the right child taken and no cut", {{kNaN, kNaN}}, Routed(3.0, 4.0)},
        RefusalCase{"a cut inside the set", {{kNaN, 2.0}}, Routed(1.0, 3.0)},
        RefusalCase{"upper bound inside an assigned interval",
                    {{kNaN, 1.0}, {1.0, 3.0}},
                    Routed(kNaN, 2.0)},
        RefusalCase{"upper bound on an assigned cut", {{kNaN, 1.0}, {1.0, 3.0}}, Routed(1.0, 3.0)},
        RefusalCase{"an unbounded side over an assigned cut", {{kNaN, 3.0}}, Routed(1.0, kNaN)},
        RefusalCase{"an upper bound while the right child has the whole line",
                    {{kNaN, kNaN}},
                    Routed(kNaN, 1.0)},
        RefusalCase{
            "reaching down into the right child's interval", {{1.0, kNaN}}, Routed(kNaN, 3.0)},
        RefusalCase{"reversed bounds", {}, Routed(3.0, 1.0)}));

// A set without bounds takes the open-ended child, numbered 0 as the first one accepted, and
// leaves no value for a later set.
TEST(OSplitRule, WholeLineTakesTheRightChildThenRefusesEverything) {
  OSplitRule rule(0.0, 0);
  ASSERT_TRUE(rule.SetFromValueSet(OValueSet()));
  EXPECT_EQ(rule.Route(5.0), 0);
  EXPECT_FALSE(rule.SetFromValueSet(Routed(1.0, 2.0)));
  EXPECT_FALSE(rule.SetFromValueSet(Codes({1})));
}

// NaN fails every ordering comparison, so a test for reversed or overlapping ends alone could let
// it through. The cut count shows that nothing was stored.
TEST(OSplitRule, NaNBoundIsRefused) {
  OValueSet set;
  set.SetUpper(kNaN);
  OSplitRule rule(0.0, 0);
  EXPECT_FALSE(rule.SetFromValueSet(set));
  EXPECT_EQ(rule.GetCutCount(), 0);
}

// Random sequences of intervals on a small grid against a direct model: a
// set is taken exactly when it is not empty, holds no cut made so far inside,
// and shares no value with a set taken before; a value goes to the set
// holding it, else to the open-ended set when there is one.
TEST(OSplitRule, AcceptsAndRoutesLikeADirectModelOnRandomSequences) {
  // The fixed seed repeats the same trials on each run with a given standard library, so a trial
  // number in a failure can be found again.
  std::mt19937 rng(20261222);
  std::uniform_int_distribution<int> bound(-1, 5);  // -1: no bound on that side
  for (int trial = 0; trial < 400; ++trial) {
    // The missing code lies outside the probed range from -2 to 7, so no probe is taken for a
    // missing value; it is checked by itself after the loop.
    OSplitRule rule(-7.0, 0);
    struct Taken {
      double lo, hi;
      bool hasLower, hasUpper;
    };
    std::vector<Taken> taken;
    std::vector<double> cuts;
    for (int step = 0; step < 6; ++step) {
      int a = bound(rng);
      int b = bound(rng);
      bool hasLower = a >= 0;
      bool hasUpper = b >= 0;
      double lo = hasLower ? a : -kInf;
      double hi = hasUpper ? b : kInf;
      OValueSet set = Routed(hasLower ? a : kNaN, hasUpper ? b : kNaN);

      // Open sides are infinities here, so one comparison refuses both equal and reversed ends.
      // Say (1, 3] is taken: (3, 5] fits, as the cut 3 is not strictly inside and max(1, 3) <
      // min(3, 5) is false. (0, 4] fails twice, with the cuts 1 and 3 inside it and an overlap
      // from 1 to 3.
      bool fits = lo < hi;
      for (double c : cuts) fits = fits && !(c > lo && c < hi);
      for (const Taken& t : taken) fits = fits && !(std::max(t.lo, lo) < std::min(t.hi, hi));
      // Asserted and not merely expected, because once the rule and the model disagree on one set,
      // their child numbers and cuts differ and later checks mean nothing.
      ASSERT_EQ(rule.SetFromValueSet(set), fits) << "trial " << trial << " step " << step;
      if (!fits) continue;
      // The position in taken is the child number, so a refused set must not be recorded. A shared
      // end enters cuts twice, which does no harm, as cuts is only scanned.
      taken.push_back({lo, hi, hasLower, hasUpper});
      if (hasLower) cuts.push_back(lo);
      if (hasUpper) cuts.push_back(hi);
    }
    // At most one set taken can lack an upper bound, since two would overlap. It also receives
    // values that no set holds: with only (3, inf) taken, 1.0 is still expected in that child.
    // Without such a set they are expected to give -1.
    int openEnded = -1;
    for (std::size_t k = 0; k < taken.size(); ++k) {
      if (!taken[k].hasUpper) openEnded = static_cast<int>(k);
    }
    // Halves are exact in binary, so the probes hit each grid point exactly and also fall midway
    // between them.
    for (double x = -2.0; x <= 7.0; x += 0.5) {
      int want = openEnded;
      for (std::size_t k = 0; k < taken.size(); ++k) {
        if (x > taken[k].lo && x <= taken[k].hi) want = static_cast<int>(k);
      }
      ASSERT_EQ(rule.Route(x), want) << "trial " << trial << " x " << x;
    }
    EXPECT_EQ(rule.Route(-7.0), -1);
    EXPECT_EQ(rule.GetChildCount(), static_cast<int>(taken.size()));
    // Once nothing is left without a child, every child describes its set.
    std::unique_ptr<ValueSet> first(rule.GetValueSet(0));
    // Children are described all together or not at all, so child 0 answers for the rest.
    if (first == nullptr) continue;
    for (std::size_t k = 0; k < taken.size(); ++k) {
      std::unique_ptr<ValueSet> got(rule.GetValueSet(static_cast<int>(k)));
      ExpectInterval(got.get(), taken[k].hasLower ? taken[k].lo : kNaN, true,
                     taken[k].hasUpper ? taken[k].hi : kNaN, false);
    }
  }
}

struct CompareCase {
  const char* what;
  double otherCut;
  int otherVariable;
  double otherMissingCode;
  bool otherSeparateMissing;
  int expected;
};

void PrintTo(const CompareCase& c, std::ostream* os) {
  *os << c.what;
}

class OSplitRuleCompare : public ::testing::TestWithParam<CompareCase> {};

// The result is graded: 0 for the same partition, 1 for the same variable split another way, 2 for
// another variable and 3 for another missing code. Another variable outweighs another cut. The
// result must be the same with the two rules exchanged.
TEST_P(OSplitRuleCompare, AgainstABinarySplitAtTwo) {
  const CompareCase& c = GetParam();
  OSplitRule rule = BinaryAt(2.0, 1, -1.0);
  OSplitRule other = BinaryAt(c.otherCut, c.otherVariable, c.otherMissingCode);
  if (c.otherSeparateMissing) other.SetMissingChild(true);
  EXPECT_EQ(rule.Compare(other), c.expected) << c.what;
  EXPECT_EQ(other.Compare(rule), c.expected) << c.what;
}

// Bounds are compared with a tolerance: near 2, a gap of 1e-13 still counts as equal and one of
// 1e-11 does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, OSplitRuleCompare,
    ::testing::Values(CompareCase{"identical", 2.0, 1, -1.0, false, 0},
                      CompareCase{"bounds 1e-13 apart", 2.0 + 1e-13, 1, -1.0, false, 0},
                      CompareCase{"bounds 1e-11 apart", 2.0 + 1e-11, 1, -1.0, false, 1},
                      CompareCase{"another cut", 3.0, 1, -1.0, false, 1},
                      CompareCase{"another missing child", 2.0, 1, -1.0, true, 1},
                      CompareCase{"another variable", 2.0, 2, -1.0, false, 2},
                      CompareCase{"another variable and cut", 3.0, 2, -1.0, false, 2},
                      CompareCase{"another missing code", 2.0, 1, -2.0, false, 3}));

// All rules here split variable 0. The swapped one has the same cut with the sides exchanged, and
// the three-way one has two cuts against one, so both give 1. The nominal rule gives 3 because its
// kind differs.
TEST(OSplitRule, CompareSeesChildrenAndCutCount) {
  OSplitRule rule = BinaryAt(2.0);
  OSplitRule swapped = BinaryAt(2.0);
  swapped.SwapChildren();
  EXPECT_EQ(rule.Compare(swapped), 1);
  OSplitRule three(SystemMissing(), 0);
  ASSERT_TRUE(three.SetFromValueSet(Routed(kNaN, 2.0)));
  ASSERT_TRUE(three.SetFromValueSet(Routed(2.0, 4.0)));
  ASSERT_TRUE(three.SetFromValueSet(Routed(4.0, kNaN)));
  EXPECT_EQ(rule.Compare(three), 1);
  EXPECT_EQ(three.Compare(rule), 1);
  EXPECT_EQ(rule.Compare(NSplitRule(0, 3)), 3);
}

// A key is a bit mask in which the low bits choose the slot and the higher bits the kind: 257 is
// 256 + 1 and uses slot 0, while 4098 is 4096 + 2 and uses slot 1. A slot holds one value, and a
// read must name the kind stored there.
TEST(SplitRuleStatistics, SlotsAndMasks) {
  OSplitRule rule = BinaryAt(1.0);
  EXPECT_EQ(rule.GetStatistic(257), SystemMissing());
  EXPECT_FALSE(rule.HasStatistic(257));

  rule.SetStatistic(257, 0.3);
  EXPECT_EQ(rule.GetStatistic(257), 0.3);
  EXPECT_EQ(rule.GetStatistic(4098), SystemMissing());
  EXPECT_TRUE(rule.HasStatistic(257));
  EXPECT_TRUE(rule.HasStatistic(1));  // the slot bit alone is part of the mask
  // All bits of the key must be in the mask. 513 is 512 + 1 and shares bit 1 with the stored 257,
  // but bit 512 is absent.
  EXPECT_FALSE(rule.HasStatistic(513));

  // 513 names slot 0 as well, which 257 holds: refused.
  rule.SetStatistic(513, 0.9);
  EXPECT_EQ(rule.GetStatistic(257), 0.3);
  EXPECT_EQ(rule.GetStatistic(513), SystemMissing());
  EXPECT_EQ(rule.GetStatisticMask(), 257);

  rule.SetStatistic(257, 0.4);  // the same kind again replaces its value
  rule.SetStatistic(4098, 0.7);
  // 8194 is 8192 + 2 and wants slot 1, which 4098 now holds, so neither the value nor the mask
  // changes.
  rule.SetStatistic(8194, 0.1);
  EXPECT_EQ(rule.GetStatistic(257), 0.4);
  EXPECT_EQ(rule.GetStatistic(4098), 0.7);
  EXPECT_EQ(rule.GetStatistic(8194), SystemMissing());
  EXPECT_EQ(rule.GetStatisticMask(), 257 | 4098);

  // Slot bits above the last slot, or none at all, enter the mask only.
  rule.SetStatistic(16, 5.0);
  rule.SetStatistic(2048, 6.0);
  EXPECT_TRUE(rule.HasStatistic(16));
  EXPECT_TRUE(rule.HasStatistic(2048));
  // HasStatistic is true for both keys although neither has a value. Only the two-argument
  // GetStatistic tells whether there is one to read.
  EXPECT_EQ(rule.GetStatistic(16), SystemMissing());
  EXPECT_EQ(rule.GetStatistic(2048), SystemMissing());
  double value = 0.0;
  EXPECT_FALSE(rule.GetStatistic(16, value));
  ASSERT_TRUE(rule.GetStatistic(4098, value));
  EXPECT_EQ(value, 0.7);

  // Slot 3.
  OSplitRule other = BinaryAt(1.0);
  other.SetStatistic(8 | 256, 2.5);
  EXPECT_EQ(other.GetStatistic(8 | 256), 2.5);
}

// Bits 1 and 2 replace each other, while bit 4 stays beside either. A new rule starts with 1, and
// the calls then give 2, 2 | 4 and 1 | 4.
TEST(SplitRuleOrigin, SearchAndHostExcludeEachOther) {
  NSplitRule rule(0, 2);
  EXPECT_TRUE(rule.HasOrigin(1));
  EXPECT_FALSE(rule.HasOrigin(2));
  rule.SetOrigin(2);
  EXPECT_FALSE(rule.HasOrigin(1));
  EXPECT_TRUE(rule.HasOrigin(2));
  rule.SetOrigin(4);
  EXPECT_TRUE(rule.HasOrigin(2));
  EXPECT_TRUE(rule.HasOrigin(4));
  rule.SetOrigin(1);
  EXPECT_EQ(rule.GetOrigin(), 1 | 4);
  // Any one of the bits is enough here, unlike in HasStatistic: of 3 = 1 | 2 only bit 1 is set.
  EXPECT_TRUE(rule.HasOrigin(3));
}

// Equality includes the mark and Compare leaves it out. A new rule starts out proven, Clone copies
// the mark, and NewEmpty returns to the starting value even when its source has false.
TEST(SplitRuleProvenBest, TravelsWithCopiesAndTellsRulesApart) {
  NSplitRule rule(0, 3);
  rule.AssignCategory(0, 0);
  rule.AssignCategory(1, 1);
  EXPECT_TRUE(rule.IsProvenBest());
  std::unique_ptr<SplitRuleImp> proven(rule.Clone());
  rule.SetProvenBest(false);
  std::unique_ptr<SplitRuleImp> copy(rule.Clone());
  EXPECT_FALSE(copy->IsProvenBest());
  EXPECT_TRUE(*copy == rule);
  EXPECT_FALSE(*proven == rule);
  // The partition compares alike: the mark says how it was found, not where
  // it sends a value.
  EXPECT_EQ(proven->Compare(rule), 0);
  const SplitRule handle(&rule);
  EXPECT_FALSE(handle.IsProvenBest());
  EXPECT_TRUE(SplitRule(proven.get()).IsProvenBest());
  // A handle without a rule answers false, although a newly made rule answers true.
  EXPECT_FALSE(SplitRule(nullptr).IsProvenBest());
  std::unique_ptr<SplitRuleImp> empty(rule.NewEmpty());
  EXPECT_TRUE(empty->IsProvenBest());
}

TEST(NSplitRule, RoutesWholeAssignedCodesOnly) {
  NSplitRule rule(0, 4);
  rule.AssignCategory(0, 1);
  rule.AssignCategory(2, 0);
  rule.AssignCategory(6, 1);  // grows the table; 4 and 5 stay unassigned
  rule.SetMissingChild(true);
  ASSERT_EQ(rule.GetMissingChild(), 2);
  // A value needs a whole code with an assigned entry in the table; otherwise it goes to the
  // missing child 2. The range must be checked before converting to an integer: 4294967298 is 2^32
  // + 2 and would become code 2, thus child 0, if cut to 32 bits. NaN, infinity and 1e300 fit no
  // int, and converting them is undefined behaviour.
  struct {
    double x;
    int child;
  } cases[] = {{0.0, 1},
               {-0.0, 1},
               {2.0, 0},
               {6.0, 1},
               {2.5, 2},
               {-1.0, 2},
               {1.0, 2},
               {5.0, 2},
               {7.0, 2},
               {1e300, 2},
               {kNaN, 2},
               {kInf, 2},
               {SystemMissing(), 2},
               {4294967298.0, 2}};
  for (const auto& c : cases) EXPECT_EQ(rule.Route(c.x), c.child) << c.x;
  EXPECT_EQ(rule.GetCategoryCount(), 7);
  EXPECT_EQ(rule.GetChildCount(), 3);
  // A negative code is ignored, so the table keeps the seven entries, 0 to 6, that assigning code
  // 6 gave it.
  rule.AssignCategory(-3, 0);
  EXPECT_EQ(rule.GetCategoryCount(), 7);
}

// Next comes before the first GetValue, as the iterator starts ahead of the first code. A null or
// ordered set gives an empty list, just like a set without codes.
std::vector<int> CodesOf(const ValueSet* set) {
  std::vector<int> out;
  if (set == nullptr || !set->IsNominal()) return out;
  std::unique_ptr<tree_800::NValueSetIter> it(static_cast<const NValueSet*>(set)->CreateIterator());
  while (it->Next()) out.push_back(it->GetValue());
  return out;
}

// Negative codes are dropped as long as another code remains: {0, -3, 2} becomes child 1 with 0
// and 2. A set of negative codes only is refused, like an empty one.
TEST(NSplitRule, ValueSetsAndSetFromValueSet) {
  NSplitRule rule(5, 0);
  ASSERT_TRUE(rule.SetFromValueSet(Codes({4, 1})));
  ASSERT_TRUE(rule.SetFromValueSet(Codes({0, -3, 2})));
  EXPECT_EQ(rule.GetChildCount(), 2);
  std::unique_ptr<ValueSet> first(rule.GetValueSet(0));
  std::unique_ptr<ValueSet> second(rule.GetValueSet(1));
  EXPECT_EQ(CodesOf(first.get()), (std::vector<int>{1, 4}));  // ascending
  EXPECT_EQ(CodesOf(second.get()), (std::vector<int>{0, 2}));
  EXPECT_EQ(rule.GetValueSet(2), nullptr);
  EXPECT_EQ(rule.GetValueSet(-1), nullptr);
  EXPECT_EQ(rule.Route(3.0), -1);

  std::unique_ptr<SplitRuleImp> before(rule.Clone());
  // Code 3 is free and code 4 is taken, so the whole set has to be checked before any entry is
  // written; otherwise 3 would stay assigned after the refusal.
  EXPECT_FALSE(rule.SetFromValueSet(Codes({3, 4})));  // 4 belongs to child 0
  EXPECT_FALSE(rule.SetFromValueSet(Codes({})));
  EXPECT_FALSE(rule.SetFromValueSet(Codes({-1, -2})));
  EXPECT_FALSE(rule.SetFromValueSet(OValueSet()));
  EXPECT_TRUE(rule == *before);

  // The refusals used up no child number, so this set becomes child 2.
  ASSERT_TRUE(rule.SetFromValueSet(Codes({3})));
  EXPECT_EQ(rule.Route(3.0), 2);
}

TEST(NSplitRule, Compare) {
  NSplitRule rule(1, 0);
  rule.AssignCategory(0, 0);
  rule.AssignCategory(1, 1);
  rule.AssignCategory(2, 1);

  NSplitRule same(1, 5);  // a longer table of unassigned entries is no difference
  same.AssignCategory(0, 0);
  same.AssignCategory(1, 1);
  same.AssignCategory(2, 1);
  EXPECT_EQ(rule.Compare(same), 0);

  NSplitRule moved(same);
  moved.AssignCategory(2, 0);
  EXPECT_EQ(rule.Compare(moved), 1);

  NSplitRule missing(same);
  missing.SetMissingChild(true);
  EXPECT_EQ(rule.Compare(missing), 1);

  NSplitRule fewer(1, 0);
  fewer.AssignCategory(0, 0);
  fewer.AssignCategory(1, 1);
  EXPECT_EQ(rule.Compare(fewer), 3);  // category 2 known on one side only
  EXPECT_EQ(fewer.Compare(rule), 3);
  // A rule without children knows no category either, yet the answer is 1 and not the 3 given for
  // a category known on one side only.
  EXPECT_EQ(rule.Compare(NSplitRule(1, 0)), 1);  // against a rule without children

  EXPECT_EQ(rule.Compare(NSplitRule(2, 0)), 2);
  EXPECT_EQ(rule.Compare(BinaryAt(1.0, 1)), 3);
}

// The vector is indexed by the old child and holds the new one: {2, 0, 1} turns 0 into 2, 1 into 0
// and 2 into 1. The missing child and the majority child go through the same map as the partition.
TEST(SplitRuleImp, RenumberMapsEveryChild) {
  OSplitRule rule = BinaryAt(2.0);
  rule.SetMissingChild(true);
  rule.SetMajority(0, 0.75);
  rule.Renumber({2, 0, 1});
  EXPECT_EQ(rule.Route(1.0), 2);
  EXPECT_EQ(rule.Route(3.0), 0);
  EXPECT_EQ(rule.GetMissingChild(), 1);
  EXPECT_EQ(rule.GetMajorityChild(), 2);
  EXPECT_TRUE(rule.HasOrigin(4));
  EXPECT_TRUE(rule.HasOrigin(1));

  NSplitRule nominal(0, 3);
  nominal.AssignCategory(0, 1);
  nominal.AssignCategory(2, 0);
  nominal.Renumber({1, 0});
  EXPECT_EQ(nominal.Route(0.0), 0);
  EXPECT_EQ(nominal.Route(2.0), 1);
  // Category 1 has no child. Its -1 is not a child number and must not be looked up in the map.
  EXPECT_EQ(nominal.Route(1.0), -1);

  // A map that does not reach every child would leave a half-renumbered rule.
  std::unique_ptr<SplitRuleImp> before(rule.Clone());
  // The rule has three children, counting the one for missing values. Two entries leave child 2
  // without a new number, so the whole call is ignored.
  rule.Renumber({0, 1});
  EXPECT_TRUE(rule == *before);
  std::unique_ptr<SplitRuleImp> nominalBefore(nominal.Clone());
  nominal.Renumber({0});
  EXPECT_TRUE(nominal == *nominalBefore);
}

TEST(SplitRuleImp, CloneAssignNewEmptyAndEquality) {
  OSplitRule rule = BinaryAt(2.0, 3, -5.0);
  rule.SetStatistic(257, 0.25);
  rule.SetMajority(1, 0.6);
  rule.SetMissingChild(false);
  rule.SetOrigin(2);

  std::unique_ptr<SplitRuleImp> clone(rule.Clone());
  EXPECT_TRUE(*clone == rule);
  EXPECT_EQ(clone->Compare(rule), 0);
  static_cast<OSplitRule&>(*clone).SetCut(2.5);
  EXPECT_TRUE(*clone != rule);
  EXPECT_EQ(rule.GetFirstBound(), 2.0);

  // Keeps the kind, the variable and the missing code, and puts the rest back to the state of a
  // new rule, as the comparison with OSplitRule(-5.0, 3) confirms.
  std::unique_ptr<SplitRuleImp> empty(rule.NewEmpty());
  ASSERT_TRUE(empty->IsOrdered());
  EXPECT_EQ(empty->GetVariable(), 3);
  EXPECT_EQ(static_cast<OSplitRule&>(*empty).GetMissingCode(), -5.0);
  EXPECT_EQ(empty->GetChildCount(), 0);
  EXPECT_EQ(empty->Route(1.0), -1);
  EXPECT_EQ(empty->GetStatistic(257), SystemMissing());
  EXPECT_EQ(empty->GetMajorityChild(), -1);
  EXPECT_EQ(empty->GetMajorityShare(), -1.0);
  EXPECT_TRUE(empty->HasOrigin(1));
  EXPECT_TRUE(*empty == OSplitRule(-5.0, 3));

  // Assign takes the partition and the missing child, nothing else.
  ASSERT_TRUE(empty->Assign(rule));
  EXPECT_EQ(empty->Compare(rule), 0);
  EXPECT_EQ(empty->GetMissingChild(), 1);
  EXPECT_EQ(empty->GetStatistic(257), SystemMissing());
  EXPECT_TRUE(*empty != rule);
  // A rule of the other kind is refused before anything is touched, so the partition assigned
  // earlier still compares equal.
  EXPECT_FALSE(empty->Assign(NSplitRule(3, 2)));
  EXPECT_EQ(empty->Compare(rule), 0);

  NSplitRule nominal(3, 2);
  nominal.AssignCategory(1, 0);
  nominal.AssignCategory(0, 1);
  std::unique_ptr<SplitRuleImp> nominalEmpty(nominal.NewEmpty());
  EXPECT_FALSE(nominalEmpty->IsOrdered());
  EXPECT_EQ(nominalEmpty->GetChildCount(), 0);
  EXPECT_FALSE(nominalEmpty->Assign(rule));
  ASSERT_TRUE(nominalEmpty->Assign(nominal));
  // The nominal source carries no statistic, majority or changed origin, so here Assign alone is
  // enough for full equality.
  EXPECT_TRUE(*nominalEmpty == nominal);
  EXPECT_FALSE(*nominalEmpty == rule);
  EXPECT_FALSE(rule == *nominalEmpty);

  // Doubles are compared exactly: a NaN statistic makes a rule unequal to its copy.
  OSplitRule withNaN = BinaryAt(1.0);
  withNaN.SetStatistic(257, kNaN);
  std::unique_ptr<SplitRuleImp> nanClone(withNaN.Clone());
  EXPECT_FALSE(*nanClone == withNaN);
}

// The measurement level chooses the kind of rule: 1 gives an ordered one and 0 a nominal one.
TEST(SplitRule, HostBuildsARuleFromTheVariable) {
  tree_800::VariableSettingsImp ordinal;
  ordinal.SetMeasurementLevel(1);
  ordinal.SetMissingValue(-9.0);
  SplitRule rule(ordinal, 2);
  ASSERT_NE(rule.GetImp(), nullptr);
  EXPECT_TRUE(rule.GetImp()->IsOrdered());
  EXPECT_EQ(rule.GetVariable(), 2);
  EXPECT_EQ(rule.GetChildCount(), 0);
  // The rule is still empty, so only the kind of the set can be the reason for this refusal.
  EXPECT_FALSE(rule.SetFromValueSet(Codes({1})));
  ASSERT_TRUE(rule.SetFromValueSet(Routed(kNaN, 4.0)));
  ASSERT_TRUE(rule.SetFromValueSet(Routed(4.0, kNaN)));
  rule.SetMissingChild(true);
  EXPECT_EQ(rule.GetChildCount(), 3);
  EXPECT_EQ(rule.GetImp()->Route(-9.0), 2);
  EXPECT_TRUE(rule.HasOrigin(1));
  EXPECT_FALSE(rule.HasStatistic(257));
  double value = 1.0;
  EXPECT_FALSE(rule.GetStatistic(257, value));
  std::unique_ptr<ValueSet> right(rule.GetValueSet(1));
  ExpectInterval(right.get(), 4.0, true, kNaN, false);

  tree_800::VariableSettingsImp nominal;
  nominal.SetMeasurementLevel(0);
  SplitRule categories(nominal, 0);
  ASSERT_FALSE(categories.GetImp()->IsOrdered());
  EXPECT_EQ(static_cast<const NSplitRule*>(categories.GetImp())->GetCategoryCount(), 0);
  EXPECT_TRUE(categories.SetFromValueSet(Codes({0, 2})));
  EXPECT_EQ(categories.GetChildCount(), 1);
}

// The handle copies the rule it is given, so moving the original's cut to 9.0 afterwards does not
// reach it. Copying a handle copies the rule as well: b gets a missing child and a does not.
TEST(SplitRule, HandlesOwnTheirOwnCopies) {
  OSplitRule imp = BinaryAt(2.0, 1);
  imp.SetStatistic(257, 0.5);
  SplitRule a(&imp);
  imp.SetCut(9.0);
  EXPECT_EQ(static_cast<const OSplitRule*>(a.GetImp())->GetFirstBound(), 2.0);
  double value = 0.0;
  ASSERT_TRUE(a.GetStatistic(257, value));
  EXPECT_EQ(value, 0.5);

  SplitRule b(a);
  b.SetMissingChild(true);
  EXPECT_EQ(a.GetMissingChild(), -1);
  EXPECT_EQ(b.GetMissingChild(), 2);

  tree_800::VariableSettingsImp nominal;
  nominal.SetMeasurementLevel(0);
  SplitRule c(nominal, 4);
  // Assignment also changes the kind: c held a nominal rule and now has its own copy of the
  // ordered one.
  c = b;
  EXPECT_TRUE(*c.GetImp() == *b.GetImp());
  EXPECT_NE(c.GetImp(), b.GetImp());
  // Self-assignment: deleting the old rule before cloning the source would clone a deleted object
  // here.
  c = c;
  EXPECT_TRUE(*c.GetImp() == *b.GetImp());

  // A handle may hold no rule; reads then give neutral answers and setters do nothing. The 0 from
  // GetVariable is also a real variable number, so only a null GetImp shows that the handle is
  // empty.
  SplitRule none(static_cast<const SplitRuleImp*>(nullptr));
  EXPECT_EQ(none.GetImp(), nullptr);
  EXPECT_EQ(none.GetChildCount(), 0);
  EXPECT_EQ(none.GetValueSet(0), nullptr);
  EXPECT_EQ(none.GetMissingChild(), -1);
  EXPECT_EQ(none.GetVariable(), 0);
  EXPECT_FALSE(none.GetStatistic(257, value));
  EXPECT_FALSE(none.HasOrigin(1));
  EXPECT_FALSE(none.HasStatistic(0));
  EXPECT_FALSE(none.SetFromValueSet(OValueSet()));
  none.SetMissingChild(true);
  SplitRule copyOfNone(none);
  EXPECT_EQ(copyOfNone.GetImp(), nullptr);
  b = none;
  EXPECT_EQ(b.GetImp(), nullptr);
}

}  // namespace
