#include "statcore/random_generator.h"

namespace statcom_800 {

namespace {
constexpr std::int64_t kFirstState = 314159;
constexpr std::int64_t kModulus1 = 2147483563;
constexpr std::int64_t kModulus2 = 2147483399;
}  // namespace

RandomGenerator::RandomGenerator(std::int64_t seed) : fS1(kFirstState), fS2(seed) {}

double RandomGenerator::NextUniform() {
  // Schrage: a * s mod m = a * (s mod q) - r * (s / q), q = m / a, r = m mod a.
  std::int64_t k = fS1 / 53668;
  fS1 = 40014 * (fS1 - k * 53668) - k * 12211;
  if (fS1 < 0) fS1 += kModulus1;
  k = fS2 / 52774;
  fS2 = 40692 * (fS2 - k * 52774) - k * 3791;
  if (fS2 < 0) fS2 += kModulus2;
  std::int64_t z = fS1 - fS2;
  if (z < 1) z += kModulus1 - 1;
  return static_cast<double>(z) / static_cast<double>(kModulus1);
}

}  // namespace statcom_800
