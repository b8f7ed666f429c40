// An exact sum of doubles, read as the double nearest to it (ties to even),
// so that the same terms give the same double in any order and in any
// grouping: sums taken in parts and merged equal the sum taken at once.
//
// While every addition is exact in double arithmetic (whole numbers below
// 2^53, the common case of counts and whole-number weights), the sum is a
// plain double and an add costs three flops and two comparisons. The first
// addition that would round moves it to a fixed-point accumulator over the
// whole exponent range of doubles, in 32-bit chunks held in 64-bit signed
// words so that carries can wait: an add touches three chunks, and the chunks
// in use are tracked, so that a read rounds only those.
//
// Infinities and NaNs are not summed exactly: they make the sum what IEEE
// addition of them would (an infinity, or NaN for infinities of both signs or
// a NaN), whatever the order. Finite sums beyond the largest double read as
// an infinity.
#ifndef CARTREE_FOUNDATION_EXACT_SUM_H
#define CARTREE_FOUNDATION_EXACT_SUM_H

#include <cstdint>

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
    return AssignWide(other);
  }
  ExactSum(ExactSum&& other) noexcept;
  ExactSum& operator=(ExactSum&& other) noexcept;
  ~ExactSum();

  void Add(double x) {
    if (fpWide == nullptr) {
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
  struct Wide;
  void AddWide(double x);
  double ReadWide() const;
  void CopyWide(const ExactSum& other);
  ExactSum& AssignWide(const ExactSum& other);
  static double WideDifference(const ExactSum& a, const ExactSum& b);

  double fValue;  // the exact sum while fpWide is null
  Wide* fpWide;   // owned
};

}  // namespace VxTree_800

#endif
