// An exact sum of doubles, read as the double nearest to it (ties to even),
// so that the same terms give the same double in any order and in any
// grouping: sums taken in parts and merged equal the sum taken at once.
//
// While every addition is exact in double arithmetic (whole numbers below
// 2^53, the common case of counts and whole-number weights), the sum is a
// plain double and an add costs three flops and two comparisons. The first
// addition that would round moves it to a 128-bit integer times a power of
// two, which holds the sum exactly while the bits of its terms lie within 125
// bits of one another (values of one target and their powers, say): an add
// is a shift and an integer add, a read one conversion. A term or a merge
// that does not fit moves it on to a fixed-point accumulator over the whole
// exponent range of doubles, in 32-bit chunks held in 64-bit signed words so
// that carries can wait: an add touches three chunks, and the chunks in use
// are tracked, so that a read rounds only those. Either way the read is the
// same double.
//
// Infinities and NaNs are not summed exactly: they make the sum what IEEE
// addition of them would (an infinity, or NaN for infinities of both signs or
// a NaN), whatever the order. Finite sums beyond the largest double read as
// an infinity.
#ifndef CARTREE_FOUNDATION_EXACT_SUM_H
#define CARTREE_FOUNDATION_EXACT_SUM_H

#include <cstdint>
#include <cstring>

namespace VxTree_800 {

class ExactSum {
 public:
  ExactSum() : fValue(0.0), fpWide(nullptr) {}
  explicit ExactSum(double x);
  ExactSum(const ExactSum& other) : fValue(other.fValue), fpWide(nullptr) {
    if (other.fpWide != nullptr) CopyWide(other);
  }
  ExactSum& operator=(const ExactSum& other) {
    if (other.fpWide == nullptr && fpWide == nullptr) {
      fValue = other.fValue;
      return *this;
    }
    // Two sums in the 128-bit form: the form is the whole of them (a sweep
    // copies its running sums at every new best cut).
    if (other.fpWide != nullptr && fpWide != nullptr && other.fpWide->fixed && fpWide->fixed) {
      fValue = other.fValue;
      *fpWide = *other.fpWide;
      return *this;
    }
    return AssignWide(other);
  }
  ExactSum(ExactSum&& other) noexcept;
  ExactSum& operator=(ExactSum&& other) noexcept;
  ~ExactSum();

  void Add(double x) {
    if (fpWide != nullptr) {
      if (AddFixedQuick(x)) return;
    } else {
      // Exact iff s - fValue == x and s - x == fValue: of the two
      // subtractions the one taking off the operand of the larger exponent
      // is exact (the lemma behind Dekker's fast two-sum), so it gives back
      // the other operand only when s is the exact sum. An infinity, a NaN
      // or an overflow fails the test as well.
      const double s = fValue + x;
      if (s - fValue == x && s - x == fValue) {
        fValue = s;
        return;
      }
    }
    AddWide(x);
  }
  // For a caller that knows the addition is exact in double arithmetic, as
  // for whole terms whose partial sums all stay below 2^53 in magnitude: the
  // plain add, without the test. Anything else would round.
  void AddExact(double x) {
    if (fpWide == nullptr) {
      fValue += x;
    } else {
      AddWide(x);
    }
  }
  void Subtract(double x) { Add(-x); }
  // Merges: adds (or takes away) every term of another sum.
  void Add(const ExactSum& other);
  void Subtract(const ExactSum& other);

  ExactSum& operator+=(double x) {
    Add(x);
    return *this;
  }
  ExactSum& operator-=(double x) {
    Add(-x);
    return *this;
  }

  // The double nearest to the exact sum.
  double Read() const { return fpWide ? ReadWide() : fValue; }
  // The double nearest to a - b, exactly (not the difference of two reads).
  static double Difference(const ExactSum& a, const ExactSum& b) {
    // Two exact doubles: one subtraction rounds their difference correctly.
    if (a.fpWide == nullptr && b.fpWide == nullptr) return a.fValue - b.fValue;
    return WideDifference(a, b);
  }

  void Clear();
  // Whether the sum has left the plain double.
  bool IsWide() const { return fpWide != nullptr; }
  // Read of a sum known not to be wide, without the test.
  double Plain() const { return fValue; }

 private:
#if defined(__SIZEOF_INT128__)
  __extension__ typedef __int128 Int128;
  __extension__ typedef unsigned __int128 UInt128;
#else
  typedef std::int64_t Int128;
  typedef std::uint64_t UInt128;
#endif
  // The part of a wide sum that its commonest adds touch, here so that they
  // are inlined: while `fixed`, the sum is acc 2^(at - 1074), |acc| < 2^126.
  struct Head {
    bool fixed;
    int at;
    double special;  // the IEEE sum of the infinities and NaNs added
    Int128 acc;
  };
  struct Wide;

  // The 128-bit form's common add: a normal term no finer than the sum's
  // lowest bit and at most 72 bits above it onto a sum below 2^124, which
  // cannot overflow. False, with nothing done, for anything else.
  bool AddFixedQuick(double x) {
#if defined(__SIZEOF_INT128__)
    Head* h = fpWide;
    if (!h->fixed) return false;
    std::uint64_t bits = 0;
    std::memcpy(&bits, &x, sizeof bits);
    const int exponent = static_cast<int>((bits >> 52) & 0x7FF);
    const int d = exponent - 1 - h->at;
    const auto top = static_cast<std::int64_t>(h->acc >> 32 >> 32);
    if (exponent == 0 || exponent == 0x7FF || d < 0 || d > 72 || (top >> 60) != (top >> 63)) {
      return false;
    }
    const std::uint64_t m = (bits & ((std::uint64_t(1) << 52) - 1)) | (std::uint64_t(1) << 52);
    const auto t = static_cast<Int128>(static_cast<UInt128>(m) << d);
    if ((bits >> 63) != 0) {
      h->acc -= t;
    } else {
      h->acc += t;
    }
    return true;
#else
    (void)x;
    return false;
#endif
  }
  Wide* W() const;
  void AddWide(double x);
  double ReadWide() const;
  void CopyWide(const ExactSum& other);
  ExactSum& AssignWide(const ExactSum& other);
  static double WideDifference(const ExactSum& a, const ExactSum& b);

  double fValue;  // the exact sum while fpWide is null
  Head* fpWide;   // owned: a Wide
};

}  // namespace VxTree_800

#endif
