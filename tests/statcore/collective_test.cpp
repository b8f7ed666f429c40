// The collectives: the single rank of one machine, and a group of ranks on
// threads. Every payload is a function of (seed, round, source, destination),
// so each rank checks what it received without being told.
#include "statcore/collective.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cartree/status.h"
#include "statcore/thread_collective.h"

namespace {

using statcom_800::Collective;
using statcom_800::CollectiveTag;
using statcom_800::SingleRankCollective;
using statcom_800::ThreadCollectiveGroup;

constexpr int kOk = VxTree_800::kSuccess;
constexpr int kFailed = VxTree_800::kCachingFailed;
constexpr int kInvalid = VxTree_800::kInvalidArgument;

// Long enough never to run out in a sound test: a fault shows as a failure,
// not as a hang of the test run.
constexpr std::chrono::milliseconds kPatience = std::chrono::minutes(2);

std::uint64_t Mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

// A payload of 0 to 300 bytes, a quarter of them empty, with every byte
// value (zeros too) possible.
std::string Payload(std::uint64_t seed, int round, int source, int destination) {
  std::uint64_t h = Mix(seed ^ Mix(static_cast<std::uint64_t>(round) * 1000003u ^
                                   Mix(static_cast<std::uint64_t>(source) * 7919u ^
                                       static_cast<std::uint64_t>(destination + 1))));
  const std::size_t size = (h & 3) == 0 ? 0 : static_cast<std::size_t>((h >> 2) % 301);
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    h = Mix(h);
    bytes[i] = static_cast<char>(h & 0xff);
  }
  return bytes;
}

TEST(CollectiveTag, EightBytesPerPartSoNoTwoSequencesMeet) {
  EXPECT_EQ(CollectiveTag({}).size(), 0u);
  EXPECT_EQ(CollectiveTag({1, 2, 3}).size(), 24u);
  EXPECT_EQ(CollectiveTag({1}), std::string("\x01\0\0\0\0\0\0\0", 8));
  EXPECT_EQ(CollectiveTag({-1}), std::string(8, '\xff'));
  EXPECT_NE(CollectiveTag({1, 2}), CollectiveTag({1, 2, 0}));
  EXPECT_NE(CollectiveTag({258}), CollectiveTag({2, 1}));
  EXPECT_NE(CollectiveTag({0, 1}), CollectiveTag({1, 0}));
}

TEST(SingleRankCollective, ExchangesReturnTheOwnPayloads) {
  SingleRankCollective one;
  EXPECT_EQ(one.Rank(), 0);
  EXPECT_EQ(one.Size(), 1);
  std::vector<std::string> out{"stale", "stale"};
  ASSERT_EQ(one.AllGather("t", std::string("a\0b", 3), out), kOk);
  EXPECT_EQ(out, std::vector<std::string>{std::string("a\0b", 3)});
  ASSERT_EQ(one.AllToAll("t", {""}, out), kOk);
  EXPECT_EQ(out, std::vector<std::string>{""});
  EXPECT_EQ(one.AllToAll("t", {"x", "y"}, out), kInvalid);
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(one.Stopped());
}

TEST(SingleRankCollective, MessagesToItselfComeInOrderPerTag) {
  SingleRankCollective one;
  ASSERT_EQ(one.Send("a", 0, "1"), kOk);
  ASSERT_EQ(one.Send("b", 0, "x"), kOk);
  ASSERT_EQ(one.Send("a", 0, ""), kOk);
  ASSERT_EQ(one.Send("a", 0, "3"), kOk);
  EXPECT_EQ(one.Send("a", 1, "no"), kInvalid);
  std::string got = "stale";
  ASSERT_EQ(one.Receive("a", 0, got), kOk);
  EXPECT_EQ(got, "1");
  ASSERT_EQ(one.Receive("a", 0, got), kOk);
  EXPECT_EQ(got, "");
  ASSERT_EQ(one.Receive("b", 0, got), kOk);
  EXPECT_EQ(got, "x");
  ASSERT_EQ(one.Receive("a", 0, got), kOk);
  EXPECT_EQ(got, "3");
  // Nothing more was sent: waiting would never end.
  EXPECT_EQ(one.Receive("a", 0, got), kInvalid);
  EXPECT_EQ(one.Receive("a", -1, got), kInvalid);
  EXPECT_FALSE(one.Stopped());
}

// One rank's part of `rounds` rounds of every operation: an all-gather, an
// all-to-all, a message up the chain 0 -> 1 -> ... -> P-1 and one to itself,
// each checked against the payload its sender made. Returns the first
// failing code, or 10004 (invalid argument) for wrong contents.
int EveryOperation(Collective& c, std::uint64_t seed, int rounds, const std::string& tagBase) {
  const int p = c.Size();
  const int r = c.Rank();
  for (int round = 0; round < rounds; ++round) {
    // The same tag in every round: the k-th call meets the k-th.
    std::vector<std::string> out;
    int code = c.AllGather(tagBase + "g", Payload(seed, round, r, -1), out);
    if (code != kOk) return code;
    if (out.size() != static_cast<std::size_t>(p)) return kInvalid;
    for (int s = 0; s < p; ++s) {
      if (out[static_cast<std::size_t>(s)] != Payload(seed, round, s, -1)) return kInvalid;
    }
    std::vector<std::string> toEach;
    for (int d = 0; d < p; ++d) toEach.push_back(Payload(seed, round, r, d));
    code = c.AllToAll(tagBase + "a", toEach, out);
    if (code != kOk) return code;
    if (out.size() != static_cast<std::size_t>(p)) return kInvalid;
    for (int s = 0; s < p; ++s) {
      if (out[static_cast<std::size_t>(s)] != Payload(seed, round, s, r)) return kInvalid;
    }
    std::string got;
    if (r > 0) {
      code = c.Receive(tagBase + "c", r - 1, got);
      if (code != kOk) return code;
      if (got != Payload(seed, round, r - 1, r)) return kInvalid;
    }
    if (r + 1 < p) {
      code = c.Send(tagBase + "c", r + 1, Payload(seed, round, r, r + 1));
      if (code != kOk) return code;
    }
    code = c.Send(tagBase + "self", r, Payload(seed, round, r, r));
    if (code != kOk) return code;
    code = c.Receive(tagBase + "self", r, got);
    if (code != kOk) return code;
    if (got != Payload(seed, round, r, r)) return kInvalid;
  }
  return kOk;
}

class GroupSizes : public ::testing::TestWithParam<int> {};

TEST_P(GroupSizes, EveryOperationDeliversEveryPayloadToItsRank) {
  const int p = GetParam();
  for (std::uint64_t seed = 1; seed <= 5; ++seed) {
    ThreadCollectiveGroup group(p, kPatience);
    ASSERT_EQ(group.Size(), p);
    for (int r = 0; r < p; ++r) {
      EXPECT_EQ(group.Member(r).Rank(), r);
      EXPECT_EQ(group.Member(r).Size(), p);
    }
    const std::vector<int> codes =
        group.Run([&](Collective& c) { return EveryOperation(c, seed, 6, "t"); });
    EXPECT_EQ(codes, std::vector<int>(static_cast<std::size_t>(p), kOk)) << group.Reason();
    EXPECT_FALSE(group.Aborted());
    EXPECT_EQ(group.Reason(), "");
    // Every message sent was taken by its receiver.
    EXPECT_EQ(group.PendingMessages(), 0u);
  }
}

// Several threads per rank, each running its own exchanges under its own
// tag, started in a different order on every rank; on top, chain messages
// under many tags sent in one shuffled order and received in another.
TEST_P(GroupSizes, ExchangesUnderDifferentTagsOnThreadsDoNotMix) {
  const int p = GetParam();
  constexpr int kThreads = 5;
  ThreadCollectiveGroup group(p, kPatience);
  const std::vector<int> codes = group.Run([&](Collective& c) {
    const int r = c.Rank();
    std::vector<int> order(kThreads);
    for (int i = 0; i < kThreads; ++i) order[static_cast<std::size_t>(i)] = i;
    std::mt19937 random(static_cast<unsigned>(17 + r));
    std::shuffle(order.begin(), order.end(), random);
    std::vector<int> results(kThreads, kFailed);
    std::vector<std::thread> threads;
    for (int i : order) {
      threads.emplace_back([&, i] {
        // The same payload seeds on every tag: only the tag keeps them apart.
        results[static_cast<std::size_t>(i)] = EveryOperation(c, 99, 4, CollectiveTag({7, i}));
      });
    }
    for (auto& thread : threads) thread.join();
    for (int code : results) {
      if (code != kOk) return code;
    }
    // Chain messages to every rank under 12 tags, in shuffled orders.
    constexpr int kTags = 12;
    std::vector<std::pair<int, int>> sends;  // (tag, destination)
    for (int t = 0; t < kTags; ++t) {
      for (int d = 0; d < p; ++d) sends.emplace_back(t, d);
    }
    std::shuffle(sends.begin(), sends.end(), random);
    for (const auto& [t, d] : sends) {
      // Two messages per tag and pair: their order must hold.
      for (int k = 0; k < 2; ++k) {
        const int code = c.Send(CollectiveTag({8, t}), d, Payload(t, k, r, d));
        if (code != kOk) return code;
      }
    }
    std::vector<std::pair<int, int>> receives;  // (tag, source)
    for (int t = 0; t < kTags; ++t) {
      for (int s = 0; s < p; ++s) receives.emplace_back(t, s);
    }
    std::shuffle(receives.begin(), receives.end(), random);
    for (const auto& [t, s] : receives) {
      for (int k = 0; k < 2; ++k) {
        std::string got;
        const int code = c.Receive(CollectiveTag({8, t}), s, got);
        if (code != kOk) return code;
        if (got != Payload(t, k, s, r)) return kInvalid;
      }
    }
    return kOk;
  });
  EXPECT_EQ(codes, std::vector<int>(static_cast<std::size_t>(p), kOk)) << group.Reason();
  EXPECT_EQ(group.PendingMessages(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Ranks, GroupSizes, ::testing::Values(1, 2, 4, 7));

TEST(ThreadCollectiveGroup, WrongArgumentsAreRefusedWithoutStoppingTheGroup) {
  ThreadCollectiveGroup group(3, kPatience);
  Collective& c = group.Member(1);
  std::vector<std::string> out{"stale"};
  EXPECT_EQ(c.AllToAll("t", {"a", "b"}, out), kInvalid);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(c.Send("t", 3, "x"), kInvalid);
  EXPECT_EQ(c.Send("t", -1, "x"), kInvalid);
  std::string got = "stale";
  EXPECT_EQ(c.Receive("t", 3, got), kInvalid);
  EXPECT_TRUE(got.empty());
  EXPECT_FALSE(group.Aborted());
  EXPECT_FALSE(c.Stopped());
  EXPECT_EQ(group.PendingMessages(), 0u);
}

// Ranks blocked in every kind of wait wake on Abort, with nothing else to
// end their wait (the longest wait is an hour), and fail; so does every
// later operation, even one whose message is already there.
TEST(ThreadCollectiveGroup, AbortWakesEveryBlockedRank) {
  ThreadCollectiveGroup group(4, std::chrono::hours(1));
  std::vector<int> codes(4, kOk);
  std::vector<std::thread> threads;
  // Rank 0 never takes part. Ranks 1 and 2 wait in an all-gather and an
  // all-to-all it never joins, rank 3 on two threads for chain messages.
  threads.emplace_back([&] {
    std::vector<std::string> out;
    codes[1] = group.Member(1).AllGather("g", "one", out);
  });
  threads.emplace_back([&] {
    std::vector<std::string> out;
    codes[2] = group.Member(2).AllToAll("a", {"", "", "", ""}, out);
  });
  std::atomic<int> chainCodes[2] = {{kOk}, {kOk}};
  threads.emplace_back([&] {
    std::string got;
    chainCodes[0] = group.Member(3).Receive("c", 0, got);
  });
  threads.emplace_back([&] {
    std::string got;
    chainCodes[1] = group.Member(3).Receive("d", 2, got);
  });
  while (group.Waiters() < 4) std::this_thread::yield();
  EXPECT_FALSE(group.Member(0).Stopped());
  group.Abort("the fit was aborted");
  group.Abort("a later reason");
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(codes[1], kFailed);
  EXPECT_EQ(codes[2], kFailed);
  EXPECT_EQ(chainCodes[0].load(), kFailed);
  EXPECT_EQ(chainCodes[1].load(), kFailed);
  EXPECT_EQ(group.Waiters(), 0);
  EXPECT_TRUE(group.Aborted());
  EXPECT_EQ(group.Reason(), "the fit was aborted");
  for (int r = 0; r < 4; ++r) EXPECT_TRUE(group.Member(r).Stopped());
  // Rank 1's all-gather payload is waiting for rank 0, and still nothing is
  // handed out or sent any more.
  std::vector<std::string> out{"stale"};
  EXPECT_EQ(group.Member(0).AllGather("g", "zero", out), kFailed);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(group.Member(0).Send("c", 3, "late"), kFailed);
  std::string got = "stale";
  EXPECT_EQ(group.Member(3).Receive("c", 0, got), kFailed);
  EXPECT_TRUE(got.empty());
}

// A rank that fails between two exchanges stops the others, which are
// waiting for it in the next one, and its own code is kept.
TEST(ThreadCollectiveGroup, AFailingRankStopsItsPeers) {
  struct Case {
    const char* name;
    int failing;
    int how;  // 0: returns 10031, 1: throws a status, 2: throws anything else
    int expected;
  };
  const Case cases[] = {
      {"returns a code", 2, 0, kFailed},
      {"throws a status", 0, 1, VxTree_800::kTooManyTargetCategories},
      {"throws an exception", 6, 2, kFailed},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ThreadCollectiveGroup group(7, std::chrono::hours(1));
    const std::vector<int> codes = group.Run([&](Collective& c) {
      int code = EveryOperation(c, 3, 2, "x");
      if (code != kOk) return code;
      if (c.Rank() == k.failing) {
        if (k.how == 1) throw VxTree_800::VxStatus(VxTree_800::kTooManyTargetCategories, false);
        if (k.how == 2) throw std::runtime_error("disk full");
        return kFailed;
      }
      // The others wait for the failed rank here.
      code = EveryOperation(c, 4, 1, "y");
      if (code != kOk) return code;
      return kOk;
    });
    for (int r = 0; r < 7; ++r) {
      EXPECT_EQ(codes[static_cast<std::size_t>(r)], r == k.failing ? k.expected : kFailed)
          << "rank " << r;
    }
    EXPECT_TRUE(group.Aborted());
    EXPECT_EQ(group.Reason(), "rank " + std::to_string(k.failing) + " ended with code " +
                                  std::to_string(k.expected));
  }
}

// A wait that runs out stops the whole group and says who waited for whom;
// a peer already waiting elsewhere is woken with it.
TEST(ThreadCollectiveGroup, AWaitThatRunsOutStopsTheGroup) {
  ThreadCollectiveGroup group(3, std::chrono::milliseconds(30));
  const std::vector<int> codes = group.Run([&](Collective& c) {
    std::string got;
    // Rank 1 waits for a message that rank 2 never sends.
    if (c.Rank() == 1) return c.Receive(CollectiveTag({5}), 2, got);
    if (c.Rank() == 2) return kOk;
    // Rank 0 waits for rank 1, which is stuck; a later call fails at once.
    int code = c.Receive("never", 1, got);
    if (code == kOk) return kOk;
    return c.Send("after", 1, "x") == kFailed ? kFailed : kOk;
  });
  EXPECT_EQ(codes[1], kFailed);
  EXPECT_EQ(codes[0], kFailed);
  EXPECT_EQ(codes[2], kOk);
  EXPECT_TRUE(group.Aborted());
  const std::string reason = group.Reason();
  // Whichever wait ran out first is named.
  EXPECT_TRUE(reason.find("waited more than 30 ms for the chain message of rank") !=
              std::string::npos)
      << reason;
}

}  // namespace
