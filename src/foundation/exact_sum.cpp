#include "foundation/exact_sum.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace VxTree_800 {

namespace {

using Chunk = std::int64_t;

constexpr std::uint64_t kLow32 = 0xFFFFFFFFull;
// Bit position 0 of the accumulator is 2^-1074, the least subnormal. A
// finite double reaches bit 2097; the chunks above leave room for the sum of
// any number of terms a process can add.
constexpr int kChunks = 72;
// Adds between carry propagations: each add puts less than 2^33 into a chunk,
// so 2^20 of them stay far from the 2^63 a chunk holds, also when two such
// accumulators are merged; a propagation per million adds costs nothing.
constexpr std::uint32_t kNormalizeEvery = 1u << 20;
// A top chunk beyond this is split upward by a propagation.
constexpr Chunk kTopLimit = Chunk(1) << 40;

int BitLength(std::uint64_t x) {
#if defined(__GNUC__)
  return x == 0 ? 0 : 64 - __builtin_clzll(x);
#else
  int n = 0;
  while (x != 0) {
    x >>= 1;
    ++n;
  }
  return n;
#endif
}

// Carries chunks [0, n-1) into their upper neighbours, leaving them in
// [0, 2^32); the last chunk keeps the sign.
void Propagate(Chunk* t, int n) {
  for (int i = 0; i + 1 < n; ++i) {
    const Chunk carry = t[i] >> 32;  // arithmetic: floor division by 2^32
    t[i] -= carry * (Chunk(1) << 32);
    t[i + 1] += carry;
  }
}

// The double nearest to sum t[i] 2^(32 (i + base) - 1074), i < n; t is
// scratch with room for two chunks more.
double RoundChunks(Chunk* t, int n, int base) {
  if (n <= 0) return 0.0;
  Propagate(t, n);
  const bool negative = t[n - 1] < 0;
  if (negative) {
    for (int i = 0; i < n; ++i) t[i] = -t[i];
    Propagate(t, n);
  }
  while (t[n - 1] >= (Chunk(1) << 32)) {
    t[n] = t[n - 1] >> 32;
    t[n - 1] &= static_cast<Chunk>(kLow32);
    ++n;
  }
  while (n > 0 && t[n - 1] == 0) --n;
  if (n == 0) return 0.0;
  const int h = n - 1;
  const auto top = static_cast<std::uint64_t>(t[h]);
  const int hb = BitLength(top);  // 1..32
  const std::uint64_t c1 = h >= 1 ? static_cast<std::uint64_t>(t[h - 1]) : 0;
  const std::uint64_t c2 = h >= 2 ? static_cast<std::uint64_t>(t[h - 2]) : 0;
  // The 64 bits from the top one down.
  const std::uint64_t w = (top << (64 - hb)) | (c1 << (32 - hb)) | (c2 >> hb);
  bool sticky = (c2 & ((std::uint64_t(1) << hb) - 1)) != 0;
  for (int i = 0; i + 2 < h && !sticky; ++i) sticky = t[i] != 0;
  const long bits = 32L * (h + base) + hb;  // the bit length of the magnitude
  std::uint64_t pattern = 0;
  if (bits <= 53) {
    // Every bit fits: v 2^-1074 with v below 2^53 has the bit pattern v, a
    // subnormal below 2^52 and the binade of exponent field 1 above.
    pattern = w >> (64 - bits);
  } else {
    std::uint64_t m = w >> 11;  // 53 bits, the top one set
    const bool half = ((w >> 10) & 1) != 0;
    sticky = sticky || (w & 0x3FF) != 0;
    if (half && (sticky || (m & 1) != 0)) ++m;
    // m 2^(bits - 53 - 1074): exponent field bits - 52 with the top bit
    // implicit. A mantissa rounded up to 2^53 carries into the exponent
    // field, and past the largest field into the pattern of infinity.
    const long field = bits - 52;
    if (field >= 2047) {
      pattern = std::uint64_t(0x7FF) << 52;
    } else {
      pattern = (static_cast<std::uint64_t>(field) << 52) + (m - (std::uint64_t(1) << 52));
    }
  }
  if (negative) pattern |= std::uint64_t(1) << 63;
  double r = 0.0;
  std::memcpy(&r, &pattern, sizeof r);
  return r;
}

// A finite nonzero double as three chunk values from chunk `at` on.
struct Term {
  int at = -1;
  bool negative = false;
  Chunk a0 = 0, a1 = 0, a2 = 0;
  void AddTo(Chunk* c, bool subtract) const {
    if (negative != subtract) {
      c[0] -= a0;
      c[1] -= a1;
      c[2] -= a2;
    } else {
      c[0] += a0;
      c[1] += a1;
      c[2] += a2;
    }
  }
};

// False for 0, an infinity or a NaN, which have no chunks.
bool SplitTerm(double x, Term& out) {
  if (x == 0.0 || !std::isfinite(x)) return false;
  std::uint64_t bits = 0;
  std::memcpy(&bits, &x, sizeof bits);
  out.negative = (bits >> 63) != 0;
  const int exponent = static_cast<int>((bits >> 52) & 0x7FF);
  std::uint64_t m = bits & ((std::uint64_t(1) << 52) - 1);
  int pos = 0;
  if (exponent != 0) {
    m |= std::uint64_t(1) << 52;
    pos = exponent - 1;
  }
  out.at = pos >> 5;
  const int s = pos & 31;
  const std::uint64_t low = (m & kLow32) << s;
  const std::uint64_t high = (m >> 32) << s;
  out.a0 = static_cast<Chunk>(low & kLow32);
  out.a1 = static_cast<Chunk>((low >> 32) + (high & kLow32));
  out.a2 = static_cast<Chunk>(high >> 32);
  return true;
}

}  // namespace

struct ExactSum::Wide {
  // The chunks of a window [base, base + size) of the accumulator, zero
  // outside the chunks in use; the window grows as terms of other magnitudes
  // come, so that a sum of terms of a few magnitudes holds a few chunks.
  std::vector<Chunk> window;
  int base = 0;
  int lo = 1;  // chunks in use: [lo, hi]; none while lo > hi
  int hi = 0;
  std::uint32_t pending = 0;  // adds since the last propagation
  double special = 0.0;       // the IEEE sum of the infinities and NaNs added

  Chunk& At(int i) { return window[static_cast<std::size_t>(i - base)]; }
  const Chunk& At(int i) const { return window[static_cast<std::size_t>(i - base)]; }

  // Makes chunks [a, b] part of the range in use.
  void Extend(int a, int b) {
    const int end = base + static_cast<int>(window.size());
    if (window.empty() || a < base || b >= end) {
      // Two chunks of room beyond what is asked, within the accumulator.
      const int from = std::max(0, std::min(window.empty() ? a : base, a) - 2);
      const int to = std::min(kChunks, std::max(window.empty() ? b + 1 : end, b + 1) + 2);
      std::vector<Chunk> grown(static_cast<std::size_t>(to - from), 0);
      if (!window.empty()) std::copy(window.begin(), window.end(), grown.begin() + (base - from));
      window.swap(grown);
      base = from;
    }
    if (lo > hi) {
      lo = a;
      hi = b;
      return;
    }
    if (a < lo) lo = a;
    if (b > hi) hi = b;
  }

  void Normalize() {
    pending = 0;
    if (lo > hi) return;
    Propagate(&At(lo), hi - lo + 1);
    while ((At(hi) >= kTopLimit || At(hi) <= -kTopLimit) && hi + 1 < kChunks) {
      const Chunk carry = At(hi) >> 32;
      At(hi) -= carry * (Chunk(1) << 32);
      Extend(hi + 1, hi + 1);
      At(hi) += carry;
    }
    while (lo <= hi && At(lo) == 0) ++lo;
    while (hi >= lo && At(hi) == 0) --hi;
    if (lo > hi) {
      lo = 1;
      hi = 0;
    }
  }

  void AddTerm(double x) {
    if (!std::isfinite(x)) {
      special += x;
      return;
    }
    if (x == 0.0) return;
    std::uint64_t bits = 0;
    std::memcpy(&bits, &x, sizeof bits);
    const bool negative = (bits >> 63) != 0;
    const int exponent = static_cast<int>((bits >> 52) & 0x7FF);
    std::uint64_t m = bits & ((std::uint64_t(1) << 52) - 1);
    int pos = 0;
    if (exponent != 0) {
      m |= std::uint64_t(1) << 52;
      pos = exponent - 1;
    }
    const int i = pos >> 5;
    const int s = pos & 31;
    const std::uint64_t low = (m & kLow32) << s;
    const std::uint64_t high = (m >> 32) << s;
    const auto a0 = static_cast<Chunk>(low & kLow32);
    const auto a1 = static_cast<Chunk>((low >> 32) + (high & kLow32));
    const auto a2 = static_cast<Chunk>(high >> 32);
    if (i < lo || i + 2 > hi) Extend(i, i + 2);
    Chunk* c = &At(i);
    if (negative) {
      c[0] -= a0;
      c[1] -= a1;
      c[2] -= a2;
    } else {
      c[0] += a0;
      c[1] += a1;
      c[2] += a2;
    }
    if (++pending >= kNormalizeEvery) Normalize();
  }

  void Merge(const Wide& o, bool subtract) {
    special += subtract ? -o.special : o.special;
    if (o.lo > o.hi) return;
    if (pending + o.pending + 1 >= kNormalizeEvery) Normalize();
    Extend(o.lo, o.hi);
    if (subtract) {
      for (int i = o.lo; i <= o.hi; ++i) At(i) -= o.At(i);
    } else {
      for (int i = o.lo; i <= o.hi; ++i) At(i) += o.At(i);
    }
    pending += o.pending + 1;
    if (pending >= kNormalizeEvery) Normalize();
  }

  double Read() const {
    if (special != 0.0 || special != special) return special;
    if (lo > hi) return 0.0;
    Chunk t[kChunks + 2];
    const int n = hi - lo + 1;
    const Chunk* from = &At(lo);
    for (int i = 0; i < n; ++i) t[i] = from[i];
    return RoundChunks(t, n, lo);
  }
};

ExactSum::ExactSum(double x) : fValue(0.0), fpWide(nullptr) {
  Add(x);
}

void ExactSum::Clear() {
  fValue = 0.0;
  delete fpWide;
  fpWide = nullptr;
}

void ExactSum::CopyWide(const ExactSum& other) {
  fpWide = new Wide(*other.fpWide);
}

ExactSum& ExactSum::AssignWide(const ExactSum& other) {
  if (this == &other) return *this;
  fValue = other.fValue;
  if (other.fpWide == nullptr) {
    delete fpWide;
    fpWide = nullptr;
  } else if (fpWide != nullptr) {
    *fpWide = *other.fpWide;
  } else {
    fpWide = new Wide(*other.fpWide);
  }
  return *this;
}

ExactSum::ExactSum(ExactSum&& other) noexcept : fValue(other.fValue), fpWide(other.fpWide) {
  other.fValue = 0.0;
  other.fpWide = nullptr;
}

ExactSum& ExactSum::operator=(ExactSum&& other) noexcept {
  if (this == &other) return *this;
  delete fpWide;
  fValue = other.fValue;
  fpWide = other.fpWide;
  other.fValue = 0.0;
  other.fpWide = nullptr;
  return *this;
}

ExactSum::~ExactSum() {
  delete fpWide;
}

void ExactSum::AddWide(double x) {
  if (fpWide == nullptr) {
    fpWide = new Wide();
    fpWide->AddTerm(fValue);
    fValue = 0.0;
  }
  fpWide->AddTerm(x);
}

void ExactSum::Add(const ExactSum& other) {
  if (!other.fpWide) {
    Add(other.fValue);
    return;
  }
  if (&other == this) {
    const ExactSum copy(other);
    Add(copy);
    return;
  }
  if (!fpWide) AddWide(0.0);
  fpWide->Merge(*other.fpWide, false);
}

void ExactSum::Subtract(const ExactSum& other) {
  if (!other.fpWide) {
    Add(-other.fValue);
    return;
  }
  if (&other == this) {
    const ExactSum copy(other);
    Subtract(copy);
    return;
  }
  if (!fpWide) AddWide(0.0);
  fpWide->Merge(*other.fpWide, true);
}

double ExactSum::ReadWide() const {
  return fpWide->Read();
}

double ExactSum::WideDifference(const ExactSum& a, const ExactSum& b) {
  // The chunks of both, or of the three a plain double takes, summed on the
  // stack: no accumulator is made.
  double special = 0.0;
  int lo = kChunks;
  int hi = -1;
  Term ta;
  Term tb;
  if (a.fpWide != nullptr) {
    special += a.fpWide->special;
    if (a.fpWide->lo <= a.fpWide->hi) {
      lo = std::min(lo, a.fpWide->lo);
      hi = std::max(hi, a.fpWide->hi);
    }
  } else if (SplitTerm(a.fValue, ta)) {
    lo = std::min(lo, ta.at);
    hi = std::max(hi, ta.at + 2);
  } else if (a.fValue != 0.0) {
    special += a.fValue;
  }
  if (b.fpWide != nullptr) {
    special -= b.fpWide->special;
    if (b.fpWide->lo <= b.fpWide->hi) {
      lo = std::min(lo, b.fpWide->lo);
      hi = std::max(hi, b.fpWide->hi);
    }
  } else if (SplitTerm(b.fValue, tb)) {
    lo = std::min(lo, tb.at);
    hi = std::max(hi, tb.at + 2);
  } else if (b.fValue != 0.0) {
    special -= b.fValue;
  }
  if (special != 0.0 || special != special) return special;
  if (lo > hi) return 0.0;
  Chunk t[kChunks + 2];
  const int n = hi - lo + 1;
  for (int i = 0; i < n; ++i) t[i] = 0;
  if (a.fpWide != nullptr) {
    for (int i = a.fpWide->lo; i <= a.fpWide->hi; ++i) t[i - lo] += a.fpWide->At(i);
  } else if (ta.at >= 0) {
    ta.AddTo(t + (ta.at - lo), false);
  }
  if (b.fpWide != nullptr) {
    for (int i = b.fpWide->lo; i <= b.fpWide->hi; ++i) t[i - lo] -= b.fpWide->At(i);
  } else if (tb.at >= 0) {
    tb.AddTo(t + (tb.at - lo), true);
  }
  return RoundChunks(t, n, lo);
}

}  // namespace VxTree_800
