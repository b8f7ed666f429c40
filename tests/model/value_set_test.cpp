/*
 * Checks two kinds of value set: an interval on the real line whose ends may be missing, included
 * or excluded, and a set of int codes kept in insertion order. The interval cases are written as
 * flag-and-value literals that Make turns into a set through its setters, so the tables and
 * several hand-written tests share one way of building. Bounds are compared with a tolerance of
 * 1e-12, and the tables probe both sides of it. Code sets are read back through their iterator by
 * Walk, which also checks that an exhausted iterator stays exhausted.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <ostream>
#include <vector>

#include "cartree/value_sets.h"

using tree_800::NValueSet;
using tree_800::NValueSetIter;
using tree_800::OValueSet;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Shorthand for an interval: a side is present when its flag says so.
struct Interval {
  bool hasLower;
  double lower;
  bool lowerExcluded;
  bool hasUpper;
  double upper;
  bool upperExcluded;
};

// A bound value reaches the set only when its side is present, so the number written for an absent
// side is a filler. The exclusion flags are passed on in either case.
OValueSet Make(const Interval& i) {
  OValueSet s;
  if (i.hasLower) s.SetLower(i.lower);
  if (i.hasUpper) s.SetUpper(i.upper);
  s.SetLowerExcluded(i.lowerExcluded);
  s.SetUpperExcluded(i.upperExcluded);
  return s;
}

TEST(OValueSet, NewSetIsTheWholeLine) {
  OValueSet s;
  EXPECT_FALSE(s.HasLower());
  EXPECT_FALSE(s.HasUpper());
  EXPECT_TRUE(s.IsLowerExcluded());
  EXPECT_TRUE(s.IsUpperExcluded());
  EXPECT_FALSE(s.IsEmpty());
  EXPECT_FALSE(s.IsNominal());
  // With neither end present there is nothing to compare against, so even NaN is a member; one
  // bound is enough to shut it out, as the table below shows.
  for (double x : {-1e300, -1.0, 0.0, 2.5, 1e300, kNaN}) EXPECT_TRUE(s.Contains(x)) << x;
}

struct ContainsCase {
  Interval set;
  double x;
  bool expected;
};

// An absent side prints as an open infinite end whatever its flag says: {false, 5, false, true, 1,
// false} becomes (-inf, 1].
std::ostream& operator<<(std::ostream& os, const Interval& i) {
  os << (i.hasLower ? (i.lowerExcluded ? "(" : "[") : "(");
  if (i.hasLower) {
    os << i.lower;
  } else {
    os << "-inf";
  }
  os << ", ";
  if (i.hasUpper) {
    os << i.upper;
  } else {
    os << "inf";
  }
  return os << (i.hasUpper ? (i.upperExcluded ? ")" : "]") : ")");
}

// GoogleTest finds this overload by argument lookup and uses it to show the parameter in a failure
// message instead of dumping its bytes.
void PrintTo(const ContainsCase& c, std::ostream* os) {
  *os << c.x << " in " << c.set;
}

class OValueSetContains : public ::testing::TestWithParam<ContainsCase> {};

TEST_P(OValueSetContains, AtTheBoundsAndTheTolerance) {
  const ContainsCase& c = GetParam();
  EXPECT_EQ(Make(c.set).Contains(c.x), c.expected) << "x = " << c.x;
}

const Interval kOpen15{true, 1.0, true, true, 5.0, true};      // (1, 5)
const Interval kClosed15{true, 1.0, false, true, 5.0, false};  // [1, 5]
const Interval kUpTo25{false, 0.0, true, true, 2.5, false};    // (-inf, 2.5]
const Interval kAbove25{true, 2.5, true, false, 0.0, true};    // (2.5, inf)

// 5e-13 is half the tolerance and 2e-12 twice it, so each pair straddles the limit. For (1, 5), 1
// + 5e-13 is out and 1 + 2e-12 is in; for [1, 5], 1 - 5e-13 is in and 1 - 2e-12 is out.
INSTANTIATE_TEST_SUITE_P(
    Cases, OValueSetContains,
    ::testing::Values(
        ContainsCase{kOpen15, 1.0, false}, ContainsCase{kOpen15, 5.0, false},
        ContainsCase{kOpen15, 3.0, true}, ContainsCase{kOpen15, 0.5, false},
        ContainsCase{kOpen15, 5.5, false},
        // Within 1e-12 of an excluded end counts as the end itself.
        ContainsCase{kOpen15, 1.0 + 5e-13, false}, ContainsCase{kOpen15, 5.0 - 5e-13, false},
        ContainsCase{kOpen15, 1.0 + 2e-12, true}, ContainsCase{kClosed15, 1.0, true},
        ContainsCase{kClosed15, 5.0, true},
        // Below an included end by less than 1e-12 is still in.
        ContainsCase{kClosed15, 1.0 - 5e-13, true}, ContainsCase{kClosed15, 5.0 + 5e-13, true},
        ContainsCase{kClosed15, 1.0 - 2e-12, false}, ContainsCase{kClosed15, 5.0 + 2e-12, false},
        ContainsCase{kClosed15, kNaN, false}, ContainsCase{kUpTo25, 2.5, true},
        ContainsCase{kUpTo25, 2.6, false}, ContainsCase{kUpTo25, -1e9, true},
        ContainsCase{kUpTo25, kNaN, false}, ContainsCase{kAbove25, 2.5, false},
        ContainsCase{kAbove25, 2.6, true}, ContainsCase{kAbove25, 1e300, true}));

TEST(OValueSet, IncludingTheLowerEndAdmitsIt) {
  OValueSet s;
  s.SetLower(1.0);
  s.SetUpper(5.0);
  // Setting a bound does not include it: the ends of a new set start excluded and stay so until
  // the flag is cleared.
  EXPECT_FALSE(s.Contains(1.0));
  s.SetLowerExcluded(false);
  EXPECT_TRUE(s.Contains(1.0));
  EXPECT_FALSE(s.Contains(5.0));
}

struct EmptyCase {
  Interval set;
  bool expected;
};

void PrintTo(const EmptyCase& c, std::ostream* os) {
  *os << c.set;
}

class OValueSetEmpty : public ::testing::TestWithParam<EmptyCase> {};

TEST_P(OValueSetEmpty, Emptiness) {
  EXPECT_EQ(Make(GetParam().set).IsEmpty(), GetParam().expected);
}

// With both ends at 2 the set holds a point only if both are included. Ends closer than the
// tolerance count as equal, so [2, 2 + 5e-13] is a point while (2, 2 + 5e-13] is empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, OValueSetEmpty,
    ::testing::Values(EmptyCase{kUpTo25, false}, EmptyCase{kAbove25, false},
                      EmptyCase{kOpen15, false},
                      EmptyCase{{true, 2.0, true, true, 2.0, true}, true},
                      EmptyCase{{true, 2.0, false, true, 2.0, true}, true},
                      EmptyCase{{true, 2.0, true, true, 2.0, false}, true},
                      // A single point.
                      EmptyCase{{true, 2.0, false, true, 2.0, false}, false},
                      EmptyCase{{true, 2.0, false, true, 2.0 + 5e-13, false}, false},
                      EmptyCase{{true, 2.0, true, true, 2.0 + 5e-13, false}, true},
                      EmptyCase{{true, 2.0, false, true, 1.0, false}, true},
                      // A reversed pair on an unbounded side is not looked at.
                      EmptyCase{{false, 5.0, false, true, 1.0, false}, false}));

TEST(OValueSet, SinglePointAndSetEmpty) {
  OValueSet s;
  s.SetLower(2.0);
  s.SetUpper(2.0);
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_FALSE(s.Contains(2.0));
  s.SetLowerExcluded(false);
  s.SetUpperExcluded(false);
  EXPECT_FALSE(s.IsEmpty());
  EXPECT_TRUE(s.Contains(2.0));
  EXPECT_FALSE(s.Contains(2.1));

  // Interval{} is all zeros and false, which gives the whole line with its end flags set to
  // included, so SetEmpty is also tried where no bound exists yet.
  for (Interval i : {kUpTo25, kAbove25, kClosed15, Interval{}}) {
    OValueSet e = Make(i);
    e.SetEmpty();
    EXPECT_TRUE(e.IsEmpty());
    for (double x : {-1e300, -1.0, 0.0, 1.0, 2.5, 1e300}) EXPECT_FALSE(e.Contains(x)) << x;
  }
}

TEST(OValueSet, RemovingABoundCopiesTheOtherSide) {
  OValueSet s;
  s.SetLower(1.0);
  s.SetUpper(5.0);
  s.SetHasLower(false);
  EXPECT_FALSE(s.HasLower());
  // Dropping the lower end overwrites its stored value 1 with the upper 5. Switching it on again
  // therefore yields an interval from 5 to 5, not the former (1, 5).
  EXPECT_EQ(s.GetLower(), 5.0);
  EXPECT_TRUE(s.Contains(-100.0));
  s.SetHasLower(true);
  EXPECT_EQ(s.GetLower(), 5.0);
  s.SetHasUpper(false);
  EXPECT_EQ(s.GetUpper(), 5.0);
  EXPECT_FALSE(s.HasUpper());
  EXPECT_TRUE(s.Contains(1e10));
  EXPECT_FALSE(s.Contains(5.0));  // the lower end is still excluded
}

TEST(OValueSet, OrderAndEqualityByLowerBound) {
  OValueSet none;
  OValueSet none2 = Make(kUpTo25);
  OValueSet at1 = Make(kOpen15);
  OValueSet at1closed = Make(kClosed15);
  OValueSet at25 = Make(kAbove25);

  EXPECT_TRUE(none < at1);
  EXPECT_FALSE(at1 < none);
  // Two sets without a lower end tie, though their upper ends differ; a missing lower end sorts
  // before a present one.
  EXPECT_FALSE(none < none2);
  EXPECT_TRUE(at1 < at25);
  EXPECT_FALSE(at25 < at1);
  EXPECT_FALSE(at1 < at1closed);

  EXPECT_TRUE(none == none2);
  EXPECT_TRUE(at1 == at1closed);  // the flags do not take part
  EXPECT_FALSE(at1 == at25);
  EXPECT_FALSE(none == at1);
}

TEST(OValueSet, CopiesAreIndependent) {
  OValueSet a = Make(kClosed15);
  OValueSet b(a);
  b.SetUpper(9.0);
  EXPECT_EQ(a.GetUpper(), 5.0);
  OValueSet c;
  c = b;
  c.SetLowerExcluded(true);
  EXPECT_FALSE(b.IsLowerExcluded());
  EXPECT_EQ(c.GetUpper(), 9.0);
}

std::vector<int> Walk(const NValueSet& s) {
  std::unique_ptr<NValueSetIter> it(s.CreateIterator());
  std::vector<int> codes;
  while (it->Next()) codes.push_back(it->GetValue());
  // Asking once more after the end must still answer false.
  EXPECT_FALSE(it->Next());
  return codes;
}

TEST(NValueSet, AddContainsAndIterate) {
  NValueSet s;
  EXPECT_TRUE(s.IsNominal());
  EXPECT_TRUE(s.Add(3));
  EXPECT_FALSE(s.Add(3));
  EXPECT_EQ(s.GetSize(), 1);
  EXPECT_TRUE(s.Contains(3.0));
  EXPECT_FALSE(s.Contains(3.5));
  EXPECT_FALSE(s.Contains(4.0));

  std::unique_ptr<NValueSetIter> it(s.CreateIterator());
  // Before the first Next there is no current code and -1 is only a placeholder, so Next has to
  // come before GetValue.
  EXPECT_EQ(it->GetValue(), -1);
  ASSERT_TRUE(it->Next());
  EXPECT_EQ(it->GetValue(), 3);
  EXPECT_FALSE(it->Next());
  EXPECT_FALSE(it->Next());
}

TEST(NValueSet, KeepsInsertionOrder) {
  NValueSet s;
  // The repeated 7 and -2 are ignored and keep the place of their first insertion.
  for (int c : {7, -2, 0, 7, 12, -2}) s.Add(c);
  EXPECT_EQ(Walk(s), (std::vector<int>{7, -2, 0, 12}));
  EXPECT_EQ(Walk(NValueSet()), std::vector<int>{});
}

TEST(NValueSet, OnlyIntegralValuesInTheIntRangeAreMembers) {
  NValueSet s;
  s.Add(0);
  s.Add(-2);
  s.Add(2147483647);
  // INT_MIN is written as a subtraction because the literal 2147483648 does not fit in an int.
  s.Add(-2147483647 - 1);
  // Both ends of the int range are members, so a conversion that clamped would wrongly admit
  // 2147483648 and show up here.
  struct {
    double x;
    bool in;
  } cases[] = {{0.0, true},
               {-0.0, true},
               {-2.0, true},
               {-2.0000001, false},
               {2147483647.0, true},
               {-2147483648.0, true},
               {2147483648.0, false},
               {-2147483649.0, false},
               {4294967296.0, false},  // would wrap to 0 in a careless conversion
               {1e300, false},
               {kNaN, false},
               {std::numeric_limits<double>::infinity(), false}};
  for (const auto& c : cases) EXPECT_EQ(s.Contains(c.x), c.in) << c.x;
}

TEST(NValueSet, CopiesAreIndependent) {
  NValueSet a;
  a.Add(1);
  NValueSet b(a);
  b.Add(2);
  EXPECT_EQ(Walk(a), std::vector<int>{1});
  NValueSet c;
  // The target starts with a code of its own, which proves that assignment replaces the contents
  // and does not merge them.
  c.Add(9);
  c = b;
  EXPECT_EQ(Walk(c), (std::vector<int>{1, 2}));
}

}  // namespace
