// L'Ecuyer's (1988) combined multiplicative linear congruential generator:
// two Lehmer generators with moduli 2147483563 and 2147483399, each stepped
// by Schrage's decomposition so that no product overflows, combined by
// difference. Every generator seeded alike makes the same draws, which is
// what lets each fold tree of one cross-validation see the same fold
// assignment. No state is shared between objects.
//
// The state is the two components alone (no shuffle table, no carried
// output), and each component after n steps is a^n s mod m, so Skip jumps
// n draws ahead by powering the multipliers: a reader of rows that start
// far into a sequence can take up the sequence where they start.
#ifndef CARTREE_STATCORE_RANDOM_GENERATOR_H
#define CARTREE_STATCORE_RANDOM_GENERATOR_H

#include <cstdint>

namespace statcom_800 {

class RandomGenerator {
 public:
  // s1 = 314159, s2 = seed.
  explicit RandomGenerator(std::int64_t seed);

  // The next draw in (0, 1).
  double NextUniform();

  // Advances by n draws in O(log n): the state n calls of NextUniform leave.
  void Skip(std::uint64_t n);

  std::int64_t GetState1() const { return fS1; }
  std::int64_t GetState2() const { return fS2; }

 private:
  std::int64_t fS1;
  std::int64_t fS2;
};

}  // namespace statcom_800

#endif
