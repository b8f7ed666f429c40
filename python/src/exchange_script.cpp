/*
 * Runs one rank's side of a fixed exchange script over a Collective that its threads share.
 * RunExchangeScript hands each script thread to RunThread, which makes the exchanges round by
 * round with contents from ScriptPayload and folds what arrives into that thread's Digest. Codes
 * and digests have one slot per thread and are read after the join. The peers must run the same
 * number of threads and rounds, because the exchanges wait for their counterparts.
 */
#include "exchange_script.h"

#include <exception>
#include <initializer_list>
#include <thread>

#include "cartree/status.h"

namespace cartree_py {

namespace {

constexpr std::int64_t kScriptTagMark = 0x7e57;

std::uint64_t MixAll(std::uint64_t seed, std::initializer_list<std::uint64_t> parts) {
  std::uint64_t h = ScriptMix(seed);
  for (std::uint64_t part : parts) h = ScriptMix(h ^ part);
  return h;
}

// Folds what one thread received into its digest.
class Digest {
 public:
  // The size goes in first so that message borders count: without it "ab", "c" and "a", "bc" would
  // give the same sum. An empty message adds 0 but moves fOffset on by 8, which changes the
  // weights of what follows.
  void Add(const std::string& message) {
    std::uint64_t size = message.size();
    for (int i = 0; i < 8; ++i) {
      AddByte(static_cast<unsigned char>(size & 0xff));
      size >>= 8;
    }
    for (char c : message) AddByte(static_cast<unsigned char>(c));
  }
  std::uint64_t Value() const { return fSum; }

 private:
  void AddByte(unsigned char b) { fSum += static_cast<std::uint64_t>(b) * ScriptMix(fOffset++); }
  std::uint64_t fSum = 0;
  std::uint64_t fOffset = 0;
};

// One thread's part of the script; returns 0 or the code it ended with.
int RunThread(statcom_800::Collective& c, const ExchangeScript& script, int t, Digest& digest) {
  const int rank = c.Rank();
  const int size = c.Size();
  const std::string both = statcom_800::CollectiveTag({kScriptTagMark, t, 0});
  const std::string chain = statcom_800::CollectiveTag({kScriptTagMark, t, 1});
  const std::string burst = statcom_800::CollectiveTag({kScriptTagMark, t, 2});
  std::vector<std::string> received;
  auto stopped = [&c] { return c.Stopped(); };
  for (int i = 0; i < script.rounds; ++i) {
    if (stopped()) return VxTree_800::kCachingFailed;
    int code = c.AllGather(both, ScriptPayload(script.seed, 0, t, i, rank, 0), received);
    if (code != VxTree_800::kSuccess) return code;
    for (const std::string& m : received) digest.Add(m);

    if (stopped()) return VxTree_800::kCachingFailed;
    std::vector<std::string> toEach;
    for (int d = 0; d < size; ++d) toEach.push_back(ScriptPayload(script.seed, 1, t, i, rank, d));
    code = c.AllToAll(both, toEach, received);
    if (code != VxTree_800::kSuccess) return code;
    for (const std::string& m : received) digest.Add(m);

    if (stopped()) return VxTree_800::kCachingFailed;
    std::string token;
    // Rank 0 skips this and sends first, otherwise every rank would wait for the one before it.
    // With three ranks, 1 digests p0, 2 digests p0 p1, and 0 digests p0 p1 p2 once the token is
    // back.
    if (rank > 0) {
      code = c.Receive(chain, rank - 1, token);
      if (code != VxTree_800::kSuccess) return code;
      digest.Add(token);
    }
    token += ScriptPayload(script.seed, 2, t, i, rank, 0);
    code = c.Send(chain, rank + 1 < size ? rank + 1 : 0, token);
    if (code != VxTree_800::kSuccess) return code;
    if (rank == 0) {
      code = c.Receive(chain, size - 1, token);
      if (code != VxTree_800::kSuccess) return code;
      digest.Add(token);
    }

    if (stopped()) return VxTree_800::kCachingFailed;
    // Every rank sends all three before it receives one, so this step relies on a Send that does
    // not wait for the matching Receive.
    for (int j = 0; j < 3; ++j) {
      code = c.Send(burst, (rank + 1) % size, ScriptPayload(script.seed, 3, t, i, rank, j));
      if (code != VxTree_800::kSuccess) return code;
    }
    for (int j = 0; j < 3; ++j) {
      std::string message;
      // Adding size keeps the source from going negative: rank 0 of 4 gives 3, where (0 - 1) % 4
      // would be -1.
      code = c.Receive(burst, (rank + size - 1) % size, message);
      if (code != VxTree_800::kSuccess) return code;
      digest.Add(message);
    }
  }
  return VxTree_800::kSuccess;
}

}  // namespace

std::uint64_t ScriptMix(std::uint64_t x) {
  std::uint64_t z = x + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

std::string ScriptPayload(std::uint64_t seed, int kind, int thread, int round, int source,
                          int dest) {
  const std::uint64_t h =
      MixAll(seed, {static_cast<std::uint64_t>(kind), static_cast<std::uint64_t>(thread),
                    static_cast<std::uint64_t>(round), static_cast<std::uint64_t>(source),
                    static_cast<std::uint64_t>(dest)});
  std::size_t size = 0;
  // In round 1, thread 1 sends empty payloads in both collective steps; the chain and the burst
  // always use the table. It can give 0 as well: kind 2, thread 0, round 1, source 1, dest 0 makes
  // 7 % 7 = 0.
  if (!(kind <= 1 && (round + thread) % 3 == 2)) {
    size =
        kScriptSizes[static_cast<std::size_t>(kind + thread + 2 * round + 3 * source + 5 * dest) %
                     7];
  }
  std::string out(size, '\0');
  for (std::size_t k = 0; k < size; ++k) out[k] = static_cast<char>(ScriptMix(h + k) >> 56);
  return out;
}

ScriptResult RunExchangeScript(statcom_800::Collective& collective, const ExchangeScript& script) {
  const int threads = script.threads < 1 ? 1 : script.threads;
  ScriptResult result;
  result.threadCodes.assign(static_cast<std::size_t>(threads), VxTree_800::kCachingFailed);
  std::vector<Digest> digests(static_cast<std::size_t>(threads));
  std::vector<std::thread> running;
  running.reserve(static_cast<std::size_t>(threads));
  auto work = [&](int t) {
    int code = VxTree_800::kCachingFailed;
    // An exception that left a std::thread's function would end the process.
    try {
      code = RunThread(collective, script, t, digests[static_cast<std::size_t>(t)]);
    } catch (...) {
      // std::bad_alloc and the like: a failed exchange, as a growth would see it.
    }
    result.threadCodes[static_cast<std::size_t>(t)] = code;
  };
  int started = 0;
  try {
    // started moves on only once a thread exists: if the second of three cannot start, it stays 1,
    // so 1 and 2 run below while thread 0 runs on its own.
    for (; started < threads; ++started) running.emplace_back(work, started);
  } catch (...) {
    // The peers wait for every thread's exchanges: those that could not be
    // started run here, one after the other (their tags are their own).
  }
  for (int t = started; t < threads; ++t) work(t);
  for (auto& thread : running) thread.join();
  for (int t = 0; t < threads; ++t) {
    result.digests.push_back(digests[static_cast<std::size_t>(t)].Value());
    // First by thread number, not by time: once a code other than kSuccess is in, later ones are
    // ignored.
    if (result.code == VxTree_800::kSuccess)
      result.code = result.threadCodes[static_cast<std::size_t>(t)];
  }
  return result;
}

}  // namespace cartree_py
