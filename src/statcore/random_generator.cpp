#include "statcore/random_generator.h"

namespace statcom_800 {

namespace {
constexpr std::int64_t kFirstState = 314159;
constexpr std::int64_t kMultiplier1 = 40014;
constexpr std::int64_t kMultiplier2 = 40692;
constexpr std::int64_t kModulus1 = 2147483563;
constexpr std::int64_t kModulus2 = 2147483399;

bool Reduced(std::int64_t s, std::int64_t m) {
  return s >= 0 && s < m;
}

// a^n s mod m for a, s in [0, m) and m below 2^31: every product is below
// 2^62.
std::int64_t PowerTimes(std::int64_t a, std::uint64_t n, std::int64_t s, std::int64_t m) {
  const std::uint64_t modulus = static_cast<std::uint64_t>(m);
  std::uint64_t base = static_cast<std::uint64_t>(a);
  std::uint64_t result = static_cast<std::uint64_t>(s);
  for (; n != 0; n >>= 1) {
    if ((n & 1u) != 0) result = result * base % modulus;
    base = base * base % modulus;
  }
  return static_cast<std::int64_t>(result);
}
}  // namespace

RandomGenerator::RandomGenerator(std::int64_t seed) : fS1(kFirstState), fS2(seed) {}

double RandomGenerator::NextUniform() {
  // Schrage: a * s mod m = a * (s mod q) - r * (s / q), q = m / a, r = m mod a.
  std::int64_t k = fS1 / 53668;
  fS1 = kMultiplier1 * (fS1 - k * 53668) - k * 12211;
  if (fS1 < 0) fS1 += kModulus1;
  k = fS2 / 52774;
  fS2 = kMultiplier2 * (fS2 - k * 52774) - k * 3791;
  if (fS2 < 0) fS2 += kModulus2;
  std::int64_t z = fS1 - fS2;
  if (z < 1) z += kModulus1 - 1;
  return static_cast<double>(z) / static_cast<double>(kModulus1);
}

void RandomGenerator::Skip(std::uint64_t n) {
  // Powering equals Schrage's step only on states in [0, m), which it keeps
  // there. A seed outside (negative, or at least the modulus) is stepped
  // singly: a step takes one below about 4m into [0, m) and divides a larger
  // one about twofold at least, so a few dozen steps at most.
  while (n > 0 && !(Reduced(fS1, kModulus1) && Reduced(fS2, kModulus2))) {
    NextUniform();
    --n;
  }
  fS1 = PowerTimes(kMultiplier1, n, fS1, kModulus1);
  fS2 = PowerTimes(kMultiplier2, n, fS2, kModulus2);
}

}  // namespace statcom_800
