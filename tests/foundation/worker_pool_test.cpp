// The tree's workers: every index runs once, whatever the count; tasks run
// side by side, loop after loop; failures and stops reach the calling thread
// only after every worker is done, and no index starts after a failure; the
// monitor runs on the calling thread alone; loops inside tasks share the
// workers, the innermost served first; pools of several trees share the
// machine.
#include "foundation/worker_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace VxTree_800 {
namespace {

TEST(ParallelWorkerPool, EveryIndexRunsOnceForAnyCount) {
  for (int threads : {1, 2, 3, 16, 0}) {
    WorkerPool pool(threads);
    EXPECT_GE(pool.GetThreadCount(), 1);
    if (threads > 0) {
      EXPECT_EQ(pool.GetThreadCount(), threads);
    }
    // The same pool serves loop after loop, long and short.
    for (int count : {0, 1, 5, 37, 200}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(count));
      std::vector<int> runs(static_cast<std::size_t>(count), 0);
      std::vector<long> squares(static_cast<std::size_t>(count), -1);
      const int started = pool.ParallelFor(count, [&](int i) {
        ++runs[static_cast<std::size_t>(i)];
        squares[static_cast<std::size_t>(i)] = static_cast<long>(i) * i;
      });
      EXPECT_EQ(started, count);
      for (int i = 0; i < count; ++i) {
        EXPECT_EQ(runs[static_cast<std::size_t>(i)], 1) << i;
        EXPECT_EQ(squares[static_cast<std::size_t>(i)], static_cast<long>(i) * i) << i;
      }
    }
  }
}

// Generous: a wait that reaches it shows tasks that did not run side by side.
constexpr std::chrono::seconds kDeadline(20);

// Tasks [0, count) that each wait at a barrier for all the others: they all
// pass it only when count threads run them at once. Tasks run one after the
// other wait until the deadline and then fail the test instead of hanging it.
class Barrier {
 public:
  explicit Barrier(int count)
      : fCount(count), fUntil(std::chrono::steady_clock::now() + kDeadline) {}
  // False when the deadline came first.
  bool Arrive() {
    std::unique_lock<std::mutex> lock(fMutex);
    ++fArrived;
    fAll.notify_all();
    return fAll.wait_until(lock, fUntil, [&] { return fArrived >= fCount; });
  }

 private:
  const int fCount;
  const std::chrono::steady_clock::time_point fUntil;
  std::mutex fMutex;
  std::condition_variable fAll;
  int fArrived = 0;
};

// Whether two tasks of one loop on the pool met at a barrier.
bool TwoTasksMeet(WorkerPool& pool) {
  Barrier barrier(2);
  std::atomic<int> passed{0};
  pool.ParallelFor(2, [&](int) {
    if (barrier.Arrive()) ++passed;
  });
  return passed.load() == 2;
}

TEST(ParallelWorkerPool, WorkRunsConcurrentlyWithMoreThanOneThread) {
  if (WorkerPool::HardwareThreads() < 2) GTEST_SKIP() << "one core";
  WorkerPool pool(2);
  EXPECT_TRUE(TwoTasksMeet(pool));
  // The next loop on the same pool has both threads again, also after a
  // loop of one index (which runs on the calling thread) and after a
  // failure.
  EXPECT_TRUE(TwoTasksMeet(pool));
  pool.ParallelFor(1, [](int) {});
  EXPECT_TRUE(TwoTasksMeet(pool));
  EXPECT_THROW(pool.ParallelFor(4,
                                [](int i) {
                                  if (i == 1) throw std::runtime_error("1");
                                }),
               std::runtime_error);
  EXPECT_TRUE(TwoTasksMeet(pool));
}

// No index starts after a failure: of 1,000 tasks that fail at the first
// index, only those the other workers took before it failed run.
TEST(ParallelWorkerPool, AFailureAtTheFirstIndexStartsFewOthers) {
  for (int threads : {1, 2, 4}) {
    SCOPED_TRACE(threads);
    WorkerPool pool(threads);
    std::atomic<int> started{0};
    EXPECT_THROW(pool.ParallelFor(1000,
                                  [&](int i) {
                                    ++started;
                                    if (i == 0) throw std::runtime_error("0");
                                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                                  }),
                 std::runtime_error);
    EXPECT_LT(started.load(), 100);
    if (threads == 1) {
      EXPECT_EQ(started.load(), 1);
    }
  }
}

// A worker that comes free takes an index of the innermost loop that has one
// left before it starts another outer task: work started finishes first.
// The first outer tasks run side by side, each the caller of an inner loop
// whose first index it runs itself (those meet at a barrier, so every inner
// loop is under way); the first task's inner loop is long, the others'
// short, so their workers come free while it still has indices to start.
// When the next outer task starts, every inner index of the tasks before it
// has been taken: all but those another worker has taken and not yet begun
// (one per worker at most), where a pool serving the outer loop first would
// leave most of the long loop.
TEST(ParallelWorkerPool, TheInnermostLoopIsServedFirst) {
  const int workers = std::min(3, WorkerPool::HardwareThreads());
  if (workers < 2) GTEST_SKIP() << "one core";
  WorkerPool pool(workers);
  const int outer = workers + 3;
  const int longest = 40;
  const auto innerCount = [&](int o) { return o == 0 ? longest : 2; };
  std::vector<std::atomic<int>> innerStarted(static_cast<std::size_t>(outer * longest));
  Barrier barrier(workers);
  std::atomic<bool> apart{false};
  std::atomic<int> notStarted{-1};
  pool.ParallelFor(
      outer,
      [&](int o) {
        if (o == workers) {
          int missing = 0;
          for (int earlier = 0; earlier < workers; ++earlier) {
            for (int i = 0; i < innerCount(earlier); ++i) {
              if (innerStarted[static_cast<std::size_t>(earlier * longest + i)].load() == 0) {
                ++missing;
              }
            }
          }
          notStarted = missing;
        }
        pool.ParallelFor(innerCount(o), [&](int i) {
          innerStarted[static_cast<std::size_t>(o * longest + i)] = 1;
          if (o < workers && i == 0 && !barrier.Arrive()) apart = true;
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
      },
      {}, workers);
  EXPECT_FALSE(apart.load());
  EXPECT_GE(notStarted.load(), 0);
  EXPECT_LT(notStarted.load(), workers);
}

TEST(ParallelWorkerPool, TheLowestFailingIndexIsRethrownAfterEveryTaskEnds) {
  for (int threads : {1, 3, 16}) {
    SCOPED_TRACE(threads);
    WorkerPool pool(threads);
    std::atomic<int> running{0};
    std::atomic<int> runningAtThrow{-1};
    try {
      pool.ParallelFor(40, [&](int i) {
        ++running;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        --running;
        if (i == 6) throw std::runtime_error("index 6");
      });
      ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
      runningAtThrow = running.load();
      EXPECT_STREQ(e.what(), "index 6");
    }
    EXPECT_EQ(runningAtThrow.load(), 0);
    // The pool is whole after a failure.
    std::atomic<int> done{0};
    EXPECT_EQ(pool.ParallelFor(10, [&](int) { ++done; }), 10);
    EXPECT_EQ(done.load(), 10);
  }
}

TEST(ParallelWorkerPool, TheMonitorRunsOnTheCallingThreadAndCanStopTheLoop) {
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    WorkerPool pool(threads);
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<int> told;
    bool elsewhere = false;
    std::atomic<int> running{0};
    int runningAfter = -1;
    const int count = 64;
    const int started = pool.ParallelFor(
        count,
        [&](int) {
          ++running;
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          --running;
        },
        [&](int finished) {
          if (std::this_thread::get_id() != caller) elsewhere = true;
          told.push_back(finished);
          return finished < 8;
        });
    runningAfter = running.load();
    EXPECT_FALSE(elsewhere);
    EXPECT_EQ(runningAfter, 0);
    EXPECT_LT(started, count);
    EXPECT_GE(started, 8);
    ASSERT_FALSE(told.empty());
    for (std::size_t i = 1; i < told.size(); ++i) EXPECT_GE(told[i], told[i - 1]);
  }
}

TEST(ParallelWorkerPool, AStopFromAnotherThreadEndsALongLoopPromptly) {
  WorkerPool pool(4);
  std::atomic<bool> stop{false};
  std::thread other([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop = true;
  });
  const auto start = std::chrono::steady_clock::now();
  const int started = pool.ParallelFor(
      100000, [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); },
      [&](int) { return !stop.load(); });
  other.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(started, 100000);
  EXPECT_LT(seconds, 5.0);
}

// Loops run by the tasks of a loop share its workers: every inner index runs
// once, an inner loop's monitor runs on the thread that called that loop,
// inner loops spread over more threads than the outer count, and an inner
// failure reaches the outer caller as the lowest failing outer index.
TEST(ParallelWorkerPool, LoopsInsideTasksShareTheWorkers) {
  for (int threads : {1, 2, 3, 16}) {
    SCOPED_TRACE(threads);
    WorkerPool pool(threads);
    const int outer = 3;
    const int inner = 24;
    std::vector<std::atomic<int>> runs(static_cast<std::size_t>(outer * inner));
    std::atomic<bool> monitorElsewhere{false};
    std::mutex mutex;
    std::set<std::thread::id> innerThreads;
    const int started = pool.ParallelFor(
        outer,
        [&](int o) {
          const std::thread::id caller = std::this_thread::get_id();
          pool.ParallelFor(
              inner,
              [&](int i) {
                ++runs[static_cast<std::size_t>(o * inner + i)];
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                std::lock_guard<std::mutex> lock(mutex);
                innerThreads.insert(std::this_thread::get_id());
              },
              [&](int) {
                if (std::this_thread::get_id() != caller) monitorElsewhere = true;
                return true;
              });
        },
        {}, threads);
    EXPECT_EQ(started, outer);
    for (std::size_t k = 0; k < runs.size(); ++k) EXPECT_EQ(runs[k].load(), 1) << k;
    EXPECT_FALSE(monitorElsewhere.load());
    if (threads >= 16 && WorkerPool::HardwareThreads() >= 8) {
      EXPECT_GT(innerThreads.size(), static_cast<std::size_t>(outer));
    }
    if (threads == 1) {
      EXPECT_EQ(innerThreads.size(), 1u);
    }

    std::atomic<int> innerRunning{0};
    try {
      pool.ParallelFor(
          6,
          [&](int o) {
            pool.ParallelFor(10, [&](int i) {
              ++innerRunning;
              std::this_thread::sleep_for(std::chrono::microseconds(300));
              --innerRunning;
              if (i == 4 && (o == 2 || o == 5)) throw std::runtime_error(std::to_string(o));
            });
          },
          {}, threads);
      ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(innerRunning.load(), 0);
      EXPECT_STREQ(e.what(), "2");
    }
    // The pool is whole after an inner failure.
    std::atomic<int> done{0};
    EXPECT_EQ(pool.ParallelFor(
                  4, [&](int) { pool.ParallelFor(5, [&](int) { ++done; }); }, {}, threads),
              4);
    EXPECT_EQ(done.load(), 20);
  }
}

TEST(ParallelWorkerPool, PoolsOfSeveralThreadsShareTheMachineAndAllFinish) {
  const int hardware = WorkerPool::HardwareThreads();
  std::atomic<int> inTasks{0};
  std::atomic<int> most{0};
  std::mutex mutex;
  std::set<int> done;
  std::vector<std::thread> hosts;
  const int pools = 6;
  for (int p = 0; p < pools; ++p) {
    hosts.emplace_back([&, p] {
      WorkerPool pool(0);
      pool.ParallelFor(30, [&](int i) {
        const int now = ++inTasks;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        --inTasks;
        std::lock_guard<std::mutex> lock(mutex);
        done.insert(p * 100 + i);
      });
    });
  }
  for (std::thread& t : hosts) t.join();
  EXPECT_EQ(done.size(), static_cast<std::size_t>(pools * 30));
  // Workers are capped at the machine's threads; a host thread that finds
  // none free runs its loop itself.
  EXPECT_LE(most.load(), hardware + pools);
}

}  // namespace
}  // namespace VxTree_800
