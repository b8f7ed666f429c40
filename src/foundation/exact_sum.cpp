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

#if defined(__SIZEOF_INT128__)
constexpr bool kHaveFixed = true;
__extension__ typedef __int128 Int128;
__extension__ typedef unsigned __int128 UInt128;
#else
// Without a 128-bit integer every wide sum is held in chunks.
constexpr bool kHaveFixed = false;
typedef std::int64_t Int128;
typedef std::uint64_t UInt128;
#endif

// The fixed form: acc 2^(at - 1074), |acc| < 2^126, so that any two such
// values add without overflow.
constexpr int kFixedBits = 125;  // operands of an add stay below 2^125

UInt128 Magnitude(Int128 v) {
  return v < 0 ? UInt128(0) - static_cast<UInt128>(v) : static_cast<UInt128>(v);
}

int BitLength128(Int128 v) {
  const UInt128 m = Magnitude(v);
  const auto high = static_cast<std::uint64_t>(m >> 32 >> 32);
  return high != 0 ? 64 + BitLength(high) : BitLength(static_cast<std::uint64_t>(m));
}

Int128 ShiftUp(Int128 v, int d) {
  return static_cast<Int128>(static_cast<UInt128>(v) << d);
}

// Adds v 2^(vat - 1074) to acc 2^(at - 1074), exactly, moving `at` down as
// needed; false, with acc and at as they were, when the sum would not fit.
bool FixedAdd(Int128& acc, int& at, Int128 v, int vat) {
  if (v == 0) return true;
  if (acc == 0) {
    if (BitLength128(v) > kFixedBits) return false;
    acc = v;
    at = vat;
    return true;
  }
  const int la = BitLength128(acc);
  const int lv = BitLength128(v);
  if (vat >= at) {
    const int d = vat - at;
    if (la > kFixedBits || lv + d > kFixedBits) return false;
    acc += ShiftUp(v, d);
  } else {
    const int d = at - vat;
    if (lv > kFixedBits || la + d > kFixedBits) return false;
    acc = ShiftUp(acc, d) + v;
    at = vat;
  }
  return true;
}

// The fixed form of a finite double: false for 0, an infinity or a NaN.
bool FixedOf(double x, Int128& v, int& at) {
  if (x == 0.0 || !std::isfinite(x)) return false;
  std::uint64_t bits = 0;
  std::memcpy(&bits, &x, sizeof bits);
  const int exponent = static_cast<int>((bits >> 52) & 0x7FF);
  std::uint64_t m = bits & ((std::uint64_t(1) << 52) - 1);
  at = 0;
  if (exponent != 0) {
    m |= std::uint64_t(1) << 52;
    at = exponent - 1;
  }
  v = (bits >> 63) != 0 ? -static_cast<Int128>(m) : static_cast<Int128>(m);
  return true;
}

// The chunks of acc 2^(at - 1074): five signed chunk values from chunk
// `first` on (the magnitude shifted into place spans at most 157 bits), each
// below 2^33 in magnitude. Taken 32 bits at a time, so that it holds for an
// Int128 of 64 bits too.
void FixedChunks(Int128 acc, int at, Chunk out[5], int& first) {
  const bool negative = acc < 0;
  UInt128 mag = Magnitude(acc);
  first = at >> 5;
  const int s = at & 31;
  for (int k = 0; k < 5; ++k) out[k] = 0;
  for (int k = 0; k < 4 && mag != 0; ++k) {
    const std::uint64_t shifted = (static_cast<std::uint64_t>(mag) & kLow32) << s;
    out[k] += static_cast<Chunk>(shifted & kLow32);
    out[k + 1] += static_cast<Chunk>(shifted >> 32);
    mag = mag >> 16 >> 16;
  }
  if (negative) {
    for (int k = 0; k < 5; ++k) out[k] = -out[k];
  }
}

// Whether acc 2^(at - 1074), acc nonzero, rounds with FixedRound: a result
// of at least 2^(at - 1074) is normal for at >= 52, and below
// 2^(126 + at - 1074) it cannot overflow for at <= 1900.
bool FixedReadable(int at) {
  return at >= 52 && at <= 1900;
}

// The double nearest to acc 2^(at - 1074) for FixedReadable(at): the integer
// rounded once to 53 bits (from its top 64 bits, the rest folded into the
// lowest one), then scaled by a power of two, which is exact.
double FixedRound(Int128 acc, int at) {
  const bool negative = acc < 0;
  const UInt128 mag = Magnitude(acc);
  const auto high = static_cast<std::uint64_t>(mag >> 32 >> 32);
  const auto low = static_cast<std::uint64_t>(mag);
  int e = at - 1074;
  double r = 0.0;
  if (high == 0) {
    r = static_cast<double>(low);
  } else {
    const int hb = BitLength(high);
    const std::uint64_t mask = hb >= 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << hb) - 1;
    const std::uint64_t top = static_cast<std::uint64_t>(mag >> hb) | ((low & mask) != 0 ? 1u : 0u);
    r = static_cast<double>(top);
    e += hb;
  }
  const std::uint64_t scaleBits = static_cast<std::uint64_t>(e + 1023) << 52;
  double scale = 0.0;
  std::memcpy(&scale, &scaleBits, sizeof scale);
  r *= scale;
  return negative ? -r : r;
}

}  // namespace

struct ExactSum::Wide : ExactSum::Head {
  // While `fixed`, the sum is acc 2^(at - 1074) and the chunks are unused: a
  // 128-bit integer holds every sum of terms whose bits lie within 125 bits
  // of one another, the common case of a target's values and their powers,
  // and adds and reads it with a few integer operations. The first term (or
  // merge) that does not fit moves it to the chunks for good.
  Wide() {
    fixed = kHaveFixed;
    at = 0;
    special = 0.0;
    acc = 0;
  }
  // The chunks of a window [base, base + size) of the accumulator, zero
  // outside the chunks in use; the window grows as terms of other magnitudes
  // come, so that a sum of terms of a few magnitudes holds a few chunks.
  std::vector<Chunk> window;
  int base = 0;
  int lo = 1;  // chunks in use: [lo, hi]; none while lo > hi
  int hi = 0;
  std::uint32_t pending = 0;  // adds since the last propagation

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

  // Leaves the fixed form for the chunks.
  void Spill() {
    fixed = false;
    if (acc == 0) return;
    Chunk c[5];
    int first = 0;
    FixedChunks(acc, at, c, first);
    acc = 0;
    AddChunks(c, first, 5, false);
  }

  // Adds (or takes away) n chunk values from chunk `first` on.
  void AddChunks(const Chunk* c, int first, int n, bool subtract) {
    int a = first;
    int b = first + n - 1;
    while (a <= b && c[a - first] == 0) ++a;
    while (b >= a && c[b - first] == 0) --b;
    if (a > b) return;
    if (pending + 2 >= kNormalizeEvery) Normalize();
    Extend(a, b);
    for (int i = a; i <= b; ++i) At(i) += subtract ? -c[i - first] : c[i - first];
    ++pending;
  }

  void AddTerm(double x) {
    if (!std::isfinite(x)) {
      special += x;
      return;
    }
    if (x == 0.0) return;
    if (fixed) {
      Int128 v = 0;
      int vat = 0;
      FixedOf(x, v, vat);
      // The common case first: a term no finer than the sum's lowest bit,
      // within reach, onto a sum well below the limit.
      const int d = vat - at;
      const auto top = static_cast<std::int64_t>(acc >> 32 >> 32);
      if (d >= 0 && d <= kFixedBits - 53 && (top >> 60) == (top >> 63)) {
        acc += ShiftUp(v, d);
        return;
      }
      if (FixedAdd(acc, at, v, vat)) return;
      Spill();
    }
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
    if (o.fixed) {
      if (fixed && FixedAdd(acc, at, subtract ? -o.acc : o.acc, o.at)) return;
      if (fixed) Spill();
      if (o.acc == 0) return;
      Chunk c[5];
      int first = 0;
      FixedChunks(o.acc, o.at, c, first);
      AddChunks(c, first, 5, subtract);
      return;
    }
    if (fixed) Spill();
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
    if (fixed) {
      if (acc == 0) return 0.0;
      if (FixedReadable(at)) return FixedRound(acc, at);
      Chunk t[5 + 2];
      int first = 0;
      FixedChunks(acc, at, t, first);
      return RoundChunks(t, 5, first);
    }
    if (lo > hi) return 0.0;
    Chunk t[kChunks + 2];
    const int n = hi - lo + 1;
    const Chunk* from = &At(lo);
    for (int i = 0; i < n; ++i) t[i] = from[i];
    return RoundChunks(t, n, lo);
  }
};

ExactSum::Wide* ExactSum::W() const {
  return static_cast<Wide*>(fpWide);
}

ExactSum::ExactSum(double x) : fValue(0.0), fpWide(nullptr) {
  Add(x);
}

void ExactSum::Clear() {
  fValue = 0.0;
  delete W();
  fpWide = nullptr;
}

void ExactSum::CopyWide(const ExactSum& other) {
  fpWide = new Wide(*other.W());
}

ExactSum& ExactSum::AssignWide(const ExactSum& other) {
  if (this == &other) return *this;
  fValue = other.fValue;
  if (other.fpWide == nullptr) {
    delete W();
    fpWide = nullptr;
  } else if (fpWide != nullptr) {
    *W() = *other.W();
  } else {
    fpWide = new Wide(*other.W());
  }
  return *this;
}

ExactSum::ExactSum(ExactSum&& other) noexcept : fValue(other.fValue), fpWide(other.fpWide) {
  other.fValue = 0.0;
  other.fpWide = nullptr;
}

ExactSum& ExactSum::operator=(ExactSum&& other) noexcept {
  if (this == &other) return *this;
  delete W();
  fValue = other.fValue;
  fpWide = other.fpWide;
  other.fValue = 0.0;
  other.fpWide = nullptr;
  return *this;
}

ExactSum::~ExactSum() {
  delete W();
}

void ExactSum::AddWide(double x) {
  if (fpWide == nullptr) {
    fpWide = new Wide();
    W()->AddTerm(fValue);
    fValue = 0.0;
  }
  W()->AddTerm(x);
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
  W()->Merge(*other.W(), false);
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
  W()->Merge(*other.W(), true);
}

double ExactSum::ReadWide() const {
  return W()->Read();
}

double ExactSum::WideDifference(const ExactSum& a, const ExactSum& b) {
  // Both in the fixed form (a plain double is one term of it) and the
  // difference within it: one subtraction of integers and one rounding.
  const Wide* wa = a.W();
  const Wide* wb = b.W();
  double special = 0.0;
  if (wa != nullptr) {
    special += wa->special;
  } else if (!std::isfinite(a.fValue)) {
    special += a.fValue;
  }
  if (wb != nullptr) {
    special -= wb->special;
  } else if (!std::isfinite(b.fValue)) {
    special -= b.fValue;
  }
  if (special != 0.0 || special != special) return special;
  Int128 va = 0, vb = 0;
  int ata = 0, atb = 0;
  if (wa != nullptr) {
    va = wa->acc;
    ata = wa->at;
  } else {
    FixedOf(a.fValue, va, ata);
  }
  if (wb != nullptr) {
    vb = wb->acc;
    atb = wb->at;
  } else {
    FixedOf(b.fValue, vb, atb);
  }
  const bool fixedA = wa == nullptr || wa->fixed;
  const bool fixedB = wb == nullptr || wb->fixed;
  if (kHaveFixed && fixedA && fixedB && FixedAdd(va, ata, -vb, atb)) {
    if (va == 0) return 0.0;
    if (FixedReadable(ata)) return FixedRound(va, ata);
  }
  // The chunks of both summed on the stack: no accumulator is made.
  Chunk t[kChunks + 2] = {};
  int lo = kChunks;
  int hi = -1;
  auto add = [&](const Chunk* c, int first, int n, bool subtract) {
    for (int i = 0; i < n; ++i) {
      if (c[i] == 0) continue;
      t[first + i] += subtract ? -c[i] : c[i];
      lo = std::min(lo, first + i);
      hi = std::max(hi, first + i);
    }
  };
  auto addSum = [&](const ExactSum& s, bool subtract) {
    const Wide* w = s.W();
    Chunk c[5];
    int first = 0;
    if (w != nullptr && !w->fixed) {
      if (w->lo <= w->hi) add(&w->At(w->lo), w->lo, w->hi - w->lo + 1, subtract);
      return;
    }
    Int128 v = 0;
    int at = 0;
    if (w != nullptr) {
      v = w->acc;
      at = w->at;
    } else if (!FixedOf(s.fValue, v, at)) {
      return;
    }
    if (v == 0) return;
    FixedChunks(v, at, c, first);
    add(c, first, 5, subtract);
  };
  addSum(a, false);
  addSum(b, true);
  if (lo > hi) return 0.0;
  return RoundChunks(t + lo, hi - lo + 1, lo);
}

}  // namespace VxTree_800
