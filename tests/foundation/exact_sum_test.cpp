#include "foundation/exact_sum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using VxTree_800::ExactSum;

// The reference: a signed big integer in units of 2^-1074 (every finite double
// is a whole number of them), base 2^32, magnitude and sign.
struct Big {
  bool negative = false;
  std::vector<std::uint32_t> mag;  // little-endian, no leading zeros

  void Trim() {
    while (!mag.empty() && mag.back() == 0) mag.pop_back();
    if (mag.empty()) negative = false;
  }
};

int CompareMagnitude(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (std::size_t i = a.size(); i-- > 0;) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

std::vector<std::uint32_t> AddMagnitude(const std::vector<std::uint32_t>& a,
                                        const std::vector<std::uint32_t>& b) {
  std::vector<std::uint32_t> r(std::max(a.size(), b.size()) + 1, 0);
  std::uint64_t carry = 0;
  for (std::size_t i = 0; i < r.size(); ++i) {
    std::uint64_t s = carry;
    if (i < a.size()) s += a[i];
    if (i < b.size()) s += b[i];
    r[i] = static_cast<std::uint32_t>(s);
    carry = s >> 32;
  }
  return r;
}

// a - b for |a| >= |b|.
std::vector<std::uint32_t> SubMagnitude(const std::vector<std::uint32_t>& a,
                                        const std::vector<std::uint32_t>& b) {
  std::vector<std::uint32_t> r(a.size(), 0);
  std::int64_t borrow = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::int64_t d = static_cast<std::int64_t>(a[i]) - borrow - (i < b.size() ? b[i] : 0);
    borrow = d < 0 ? 1 : 0;
    if (d < 0) d += std::int64_t(1) << 32;
    r[i] = static_cast<std::uint32_t>(d);
  }
  return r;
}

Big Plus(const Big& a, const Big& b) {
  Big r;
  if (a.negative == b.negative) {
    r.negative = a.negative;
    r.mag = AddMagnitude(a.mag, b.mag);
  } else if (CompareMagnitude(a.mag, b.mag) >= 0) {
    r.negative = a.negative;
    r.mag = SubMagnitude(a.mag, b.mag);
  } else {
    r.negative = b.negative;
    r.mag = SubMagnitude(b.mag, a.mag);
  }
  r.Trim();
  return r;
}

Big Negated(Big a) {
  if (!a.mag.empty()) a.negative = !a.negative;
  return a;
}

// A finite double, exactly.
Big FromDouble(double x) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &x, sizeof bits);
  const int e = static_cast<int>((bits >> 52) & 0x7FF);
  std::uint64_t m = bits & ((std::uint64_t(1) << 52) - 1);
  int shift = 0;
  if (e != 0) {
    m |= std::uint64_t(1) << 52;
    shift = e - 1;
  }
  Big r;
  r.negative = (bits >> 63) != 0;
  r.mag.assign(static_cast<std::size_t>(shift / 32 + 3), 0);
  const int s = shift % 32;
  const std::size_t at = static_cast<std::size_t>(shift / 32);
  const std::uint64_t low = (m & 0xFFFFFFFFull) << s;
  const std::uint64_t high = (m >> 32) << s;
  std::uint64_t c0 = low & 0xFFFFFFFFull;
  std::uint64_t c1 = (low >> 32) + (high & 0xFFFFFFFFull);
  std::uint64_t c2 = (high >> 32) + (c1 >> 32);
  r.mag[at] = static_cast<std::uint32_t>(c0);
  r.mag[at + 1] = static_cast<std::uint32_t>(c1);
  r.mag[at + 2] = static_cast<std::uint32_t>(c2);
  r.Trim();
  return r;
}

int CompareAbs(const Big& a, const Big& b) {
  return CompareMagnitude(a.mag, b.mag);
}

bool EvenMantissa(double r) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &r, sizeof bits);
  return (bits & 1) == 0;
}

// Whether r is the double nearest to s (ties to the even mantissa), checked
// against both neighbours of r by exact differences, without rounding
// anything; infinity when s lies beyond the largest double's rounding range.
::testing::AssertionResult IsNearest(const Big& s, double r) {
  if (std::isinf(r)) {
    // Beyond DBL_MAX + half an ulp of it, exactly.
    const Big max = FromDouble(r > 0 ? DBL_MAX : -DBL_MAX);
    const Big halfUlp = FromDouble(std::ldexp(r > 0 ? 1.0 : -1.0, 970));
    const Big limit = Plus(max, halfUlp);
    if ((r > 0) == !s.negative && CompareAbs(s, limit) >= 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "infinity for a representable sum";
  }
  const Big diff = Plus(s, Negated(FromDouble(r)));
  for (double toward :
       {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    const double n = std::nextafter(r, toward);
    if (std::isinf(n)) continue;
    const Big other = Plus(s, Negated(FromDouble(n)));
    const int c = CompareAbs(diff, other);
    if (c > 0) return ::testing::AssertionFailure() << r << " is not the nearest, " << n << " is";
    if (c == 0 && !EvenMantissa(r)) {
      return ::testing::AssertionFailure() << "a tie went to the odd mantissa " << r;
    }
  }
  return ::testing::AssertionSuccess();
}

std::uint64_t Bits(double x) {
  std::uint64_t b = 0;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// Random doubles of mixed signs over a span of binary exponents, some
// subnormal when the span reaches down there.
std::vector<double> Terms(std::mt19937_64& rng, int n, int lowExp, int highExp) {
  std::uniform_int_distribution<int> exponent(lowExp, highExp);
  std::uniform_real_distribution<double> mantissa(1.0, 2.0);
  std::vector<double> out;
  for (int i = 0; i < n; ++i) {
    double x = std::ldexp(mantissa(rng), exponent(rng));
    if (rng() & 1) x = -x;
    out.push_back(x);
  }
  return out;
}

double SumInOrder(const std::vector<double>& terms) {
  ExactSum s;
  for (double x : terms) s.Add(x);
  return s.Read();
}

// Every order, every split into two merged parts and every mix of adding and
// subtracting negated terms gives one double, the nearest to the exact sum.
TEST(ExactSum, OneCorrectlyRoundedResultWhateverTheOrder) {
  std::mt19937_64 rng(20270105);
  struct Span {
    int low, high;
  };
  const Span spans[] = {{-30, 30}, {-1074, -1000}, {-1074, 1023}, {600, 1020},
                        {-60, 0},  {-600, 680},    {0, 52}};
  for (const Span& span : spans) {
    for (int round = 0; round < 12; ++round) {
      const int n = 1 + static_cast<int>(rng() % 120);
      std::vector<double> terms = Terms(rng, n, span.low, span.high);
      // Cancellation: a few terms that take back others exactly.
      if (round % 3 == 0) {
        for (int i = 0; i < n / 3; ++i) terms.push_back(-terms[static_cast<std::size_t>(i)]);
      }
      Big exact;
      for (double x : terms) exact = Plus(exact, FromDouble(x));
      const double first = SumInOrder(terms);
      ASSERT_TRUE(IsNearest(exact, first)) << "span " << span.low << ".." << span.high;
      for (int p = 0; p < 20; ++p) {
        std::shuffle(terms.begin(), terms.end(), rng);
        ASSERT_EQ(Bits(SumInOrder(terms)), Bits(first));
        const std::size_t cut = rng() % (terms.size() + 1);
        ExactSum a, b;
        for (std::size_t i = 0; i < terms.size(); ++i) {
          ExactSum& into = i < cut ? a : b;
          if (rng() & 1) {
            into.Add(terms[i]);
          } else {
            into.Subtract(-terms[i]);
          }
        }
        ExactSum merged(a);
        merged.Add(b);
        ASSERT_EQ(Bits(merged.Read()), Bits(first));
        // a + b - b - a + (a + b) is a + b again.
        ExactSum back(merged);
        back.Subtract(b);
        back.Subtract(a);
        back.Add(merged);
        ASSERT_EQ(Bits(back.Read()), Bits(first));
      }
    }
  }
}

TEST(ExactSum, DifferenceIsTheNearestDoubleToTheExactDifference) {
  std::mt19937_64 rng(7);
  for (int round = 0; round < 200; ++round) {
    const std::vector<double> x = Terms(rng, 1 + static_cast<int>(rng() % 30), -80, 40);
    const std::vector<double> y = Terms(rng, 1 + static_cast<int>(rng() % 30), -80, 40);
    ExactSum a, b;
    Big exact;
    for (double v : x) {
      a.Add(v);
      exact = Plus(exact, FromDouble(v));
    }
    for (double v : y) {
      b.Add(v);
      exact = Plus(exact, Negated(FromDouble(v)));
    }
    const double d = ExactSum::Difference(a, b);
    ASSERT_TRUE(IsNearest(exact, d));
    ExactSum c(a);
    c.Subtract(b);
    ASSERT_EQ(Bits(c.Read()), Bits(d));
  }
  // One plain sum against a wide one, either way round, and infinities.
  for (int round = 0; round < 100; ++round) {
    const std::vector<double> x = Terms(rng, 2 + static_cast<int>(rng() % 20), -1074, 1000);
    ExactSum wide;
    Big exact;
    for (double v : x) {
      wide.Add(v);
      exact = Plus(exact, FromDouble(v));
    }
    const double p = Terms(rng, 1, -1074, 1000)[0];
    const ExactSum plain(p);
    ASSERT_FALSE(plain.IsWide());
    ASSERT_TRUE(IsNearest(Plus(exact, Negated(FromDouble(p))), ExactSum::Difference(wide, plain)));
    ASSERT_TRUE(IsNearest(Plus(FromDouble(p), Negated(exact)), ExactSum::Difference(plain, wide)));
  }
  const double inf = std::numeric_limits<double>::infinity();
  ExactSum wide;
  wide.Add(0.1);
  wide.Add(0.2);
  EXPECT_EQ(ExactSum::Difference(wide, ExactSum(inf)), -inf);
  EXPECT_EQ(ExactSum::Difference(ExactSum(inf), wide), inf);
  // Two plain sums: one subtraction.
  EXPECT_EQ(ExactSum::Difference(ExactSum(5.0), ExactSum(7.0)), -2.0);
  // Everything taken back leaves an exact zero, not a residue.
  ExactSum all, part;
  for (double v : {0.1, 0.7, 1e-30, 3.3}) all.Add(v);
  for (double v : {3.3, 1e-30, 0.7, 0.1}) part.Add(v);
  EXPECT_EQ(ExactSum::Difference(all, part), 0.0);
}

// Whole numbers below 2^53 stay in the plain double; the first inexact
// addition leaves it, and the result is the same either way.
TEST(ExactSum, StaysPlainWhileEveryAdditionIsExact) {
  ExactSum counts;
  for (int i = 0; i < 1000; ++i) counts.Add(static_cast<double>(i % 7));
  EXPECT_FALSE(counts.IsWide());
  EXPECT_EQ(counts.Read(), 2997.0);
  counts.Subtract(2997.0);
  EXPECT_EQ(counts.Read(), 0.0);
  EXPECT_FALSE(counts.IsWide());

  // 2^53 + 1 is not a double: the sum leaves the plain form and keeps the 1.
  ExactSum big;
  big.Add(9007199254740992.0);
  big.Add(1.0);
  EXPECT_TRUE(big.IsWide());
  EXPECT_EQ(big.Read(), 9007199254740992.0);  // a tie, to the even mantissa
  big.Add(1.0);
  EXPECT_EQ(big.Read(), 9007199254740994.0);
  big.Subtract(9007199254740992.0);
  EXPECT_EQ(big.Read(), 2.0);

  // 0.1 + 0.2 rounds in double arithmetic; exactly it is the double nearest
  // to 0.1 + 0.2 of the two doubles, whichever comes first.
  ExactSum f, g;
  f.Add(0.1);
  f.Add(0.2);
  f.Add(0.3);
  g.Add(0.3);
  g.Add(0.2);
  g.Add(0.1);
  EXPECT_EQ(Bits(f.Read()), Bits(g.Read()));
  Big exact = Plus(Plus(FromDouble(0.1), FromDouble(0.2)), FromDouble(0.3));
  EXPECT_TRUE(IsNearest(exact, f.Read()));
  // In double arithmetic the two orders differ in the last bit.
  EXPECT_NE((0.1 + 0.2) + 0.3, (0.3 + 0.2) + 0.1);
}

TEST(ExactSum, ExtremesOfTheRange) {
  // Beyond the largest double on the way, back within it at the end.
  ExactSum s;
  s.Add(DBL_MAX);
  s.Add(DBL_MAX);
  EXPECT_TRUE(std::isinf(s.Read()));
  s.Subtract(DBL_MAX);
  EXPECT_EQ(s.Read(), DBL_MAX);
  // Subnormals add exactly.
  const double tiny = std::numeric_limits<double>::denorm_min();
  ExactSum t;
  for (int i = 0; i < 5; ++i) t.Add(tiny);
  EXPECT_EQ(t.Read(), 5 * tiny);
  // A tiny term next to a huge one is not lost: it breaks the tie.
  ExactSum u;
  u.Add(1.0);
  u.Add(std::ldexp(1.0, -53));  // half an ulp of 1: a tie, to even
  EXPECT_EQ(u.Read(), 1.0);
  u.Add(tiny);  // just above the tie
  EXPECT_EQ(u.Read(), std::nextafter(1.0, 2.0));
  u.Subtract(1.0);
  u.Subtract(std::ldexp(1.0, -53));
  EXPECT_EQ(u.Read(), tiny);
  // Fourth powers of the largest targets the library takes, with weights.
  ExactSum q;
  const double y4 = std::pow(1e50, 4.0);
  q.Add(1e15 * y4);
  q.Add(-1e15 * y4);
  q.Add(y4);
  q.Add(1e-300);
  EXPECT_EQ(q.Read(), y4);
  q.Subtract(y4);
  EXPECT_EQ(q.Read(), 1e-300);
}

TEST(ExactSum, InfinitiesAndNaNsSumAsInDoubleArithmetic) {
  const double inf = std::numeric_limits<double>::infinity();
  ExactSum a;
  a.Add(0.1);
  a.Add(inf);
  a.Add(5.0);
  EXPECT_EQ(a.Read(), inf);
  a.Add(-inf);
  EXPECT_TRUE(std::isnan(a.Read()));
  ExactSum b;
  b.Add(std::nan(""));
  b.Add(1.0);
  EXPECT_TRUE(std::isnan(b.Read()));
  ExactSum c;
  c.Add(-inf);
  c.Add(-inf);
  EXPECT_EQ(c.Read(), -inf);
}

// Many terms of one magnitude: the chunks carry far beyond 32 bits before
// the read propagates them, and copies and merges keep every bit.
TEST(ExactSum, ManyTermsAndCopies) {
  std::mt19937_64 rng(99);
  std::vector<double> terms = Terms(rng, 200000, -3, 3);
  Big exact;
  for (double x : terms) exact = Plus(exact, FromDouble(x));
  ExactSum whole;
  std::vector<ExactSum> parts(7);
  for (std::size_t i = 0; i < terms.size(); ++i) {
    whole.Add(terms[i]);
    parts[i % parts.size()].Add(terms[i]);
  }
  ASSERT_TRUE(IsNearest(exact, whole.Read()));
  ExactSum merged;
  for (const ExactSum& p : parts) merged.Add(p);
  EXPECT_EQ(Bits(merged.Read()), Bits(whole.Read()));
  ExactSum copy;
  copy = merged;
  copy.Add(copy);
  merged.Add(merged);
  EXPECT_EQ(Bits(copy.Read()), Bits(merged.Read()));
  EXPECT_EQ(Bits(ExactSum::Difference(copy, whole)), Bits(whole.Read()));
  copy.Subtract(copy);
  EXPECT_EQ(copy.Read(), 0.0);
}

// Millions of terms: the chunks' carries are propagated in place every
// million adds and when merges pile them up. Terms k 2^-40 with whole k,
// next to a term 2^60, have the exact sum (sum k) 2^-40 + 2^60 with sum k
// a 64-bit integer, so the reference needs no accumulator.
TEST(ExactSum, CarriesPropagatedOnTheWayKeepEveryBit) {
  std::mt19937_64 rng(4);
  std::uniform_int_distribution<std::int64_t> k(-(std::int64_t(1) << 40), std::int64_t(1) << 40);
  ExactSum whole;
  std::vector<ExactSum> parts(3);
  whole.Add(std::ldexp(1.0, 60));
  parts[0].Add(std::ldexp(1.0, 60));
  std::int64_t total = 0;
  for (int i = 0; i < 2600000; ++i) {
    const std::int64_t v = k(rng);
    total += v;
    const double x = std::ldexp(static_cast<double>(v), -40);
    whole.Add(x);
    parts[static_cast<std::size_t>(i % 3)].Add(x);
  }
  ASSERT_TRUE(whole.IsWide());
  // The reference: 2^60 + total 2^-40, total split into two exact doubles.
  const std::int64_t high = total / (std::int64_t(1) << 30) * (std::int64_t(1) << 30);
  Big exact = FromDouble(std::ldexp(1.0, 60));
  exact = Plus(exact, FromDouble(std::ldexp(static_cast<double>(high), -40)));
  exact = Plus(exact, FromDouble(std::ldexp(static_cast<double>(total - high), -40)));
  ASSERT_TRUE(IsNearest(exact, whole.Read()));
  ExactSum merged;
  for (int round = 0; round < 3; ++round) {
    for (const ExactSum& p : parts) merged.Add(p);
    for (const ExactSum& p : parts) merged.Subtract(p);
  }
  for (const ExactSum& p : parts) merged.Add(p);
  EXPECT_EQ(Bits(merged.Read()), Bits(whole.Read()));
  // Taking 2^60 off leaves total 2^-40, whose nearest double is total
  // converted (rounded once) and scaled (exactly).
  merged.Subtract(std::ldexp(1.0, 60));
  EXPECT_EQ(merged.Read(), std::ldexp(static_cast<double>(total), -40));
}

}  // namespace
