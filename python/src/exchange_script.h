// A fixed script of exchanges that one rank runs through a Collective, for
// testing a transport from Python: every rank runs it at once, and what each
// thread of a rank received is folded into a digest that the test computes
// on its own from the same definitions.
//
// Each of the rank's `threads` threads t runs `rounds` rounds i of:
//   1. all-gather under tag T(t, 0) of the payload (0, t, i, rank, 0);
//   2. all-to-all under the same tag (another operation: the exchanges must
//      not mix), sending the payload (1, t, i, rank, d) to each rank d;
//   3. a chain under T(t, 1): rank 0 starts with an empty token, rank r > 0
//      receives it from r - 1; each rank appends the payload (2, t, i, rank, 0)
//      and sends it on to r + 1, the last rank back to rank 0, which then
//      receives the whole token (with one rank: to itself);
//   4. a burst under T(t, 2): three sends of the payloads (3, t, i, rank, j),
//      j = 0, 1, 2, to rank + 1 (mod size), then three receives from
//      rank - 1 (mod size), which must come in the order sent.
// Between two steps the thread asks Stopped() as a growth does, and ends
// with 10031 if so. Tags are reused from round to round, in sequence.
//
// The payload (kind, t, i, source, dest): h = Mix(seed, kind, t, i, source,
// dest), with Mix(x, a, b, ...) = S(...S(S(S(x) ^ a) ^ b)...) and S the
// splitmix64 finaliser (below); its bytes are S(h + k) >> 56 for k = 0, 1,
// ...; its size is 0 for the all-gather and the all-to-all of a round where
// (i + t) % 3 == 2 (every rank's part empty), else
// kSizes[(kind + t + 2 i + 3 source + 5 dest) % 7]. The tag T(t, s) is
// CollectiveTag({0x7e57, t, s}).
//
// A thread's digest: the bytes it received, each message as its size (8
// bytes, little-endian) and its bytes, in script order (per round: the
// all-gather's by source rank, the all-to-all's by source rank, the chain
// token, the burst's three), summed as sum over k of byte_k * S(k), mod 2^64.
#ifndef CARTREE_PY_EXCHANGE_SCRIPT_H
#define CARTREE_PY_EXCHANGE_SCRIPT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "statcore/collective.h"

namespace cartree_py {

// The payload sizes the script picks from: empty, tiny, a page, and a few
// larger than a network frame or a copy threshold would split.
constexpr std::size_t kScriptSizes[7] = {0, 1, 7, 255, 4096, 65537, 200003};

struct ExchangeScript {
  int threads = 3;
  int rounds = 4;
  std::uint64_t seed = 0;
};

struct ScriptResult {
  int code = 0;                        // 0, or the code the first failing thread ended with
  std::vector<int> threadCodes;        // each thread's
  std::vector<std::uint64_t> digests;  // each thread's, of what it received until it ended
};

// splitmix64's finaliser of x + 0x9E3779B97F4A7C15.
std::uint64_t ScriptMix(std::uint64_t x);

std::string ScriptPayload(std::uint64_t seed, int kind, int thread, int round, int source,
                          int dest);

// Runs the script of one rank on threads of its own and joins them; needs
// no interpreter lock.
ScriptResult RunExchangeScript(statcom_800::Collective& collective, const ExchangeScript& script);

}  // namespace cartree_py

#endif
