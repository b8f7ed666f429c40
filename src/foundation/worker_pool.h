// The workers of one tree and how a loop is shared among them. A pool belongs
// to one tree: its threads are made when a loop first needs them and end with
// the pool. ParallelFor runs task(i) for every index; the workers take the
// indices in turn as they come free, so a task must write only what belongs
// to its own index, and the caller combines the results in index order,
// which keeps every result independent of the timing.
//
// A loop called from outside the pool (the tree's calling thread) does no
// task work on that thread: it waits, and between waits it runs the monitor,
// which is where the host's listener and poller are called, so that they
// only ever run on the calling thread. A loop called by a task of the pool
// (a node's views read while several leaves split at once) shares the same
// workers: its caller takes its indices too, runs its monitor between them,
// and the free workers take the innermost loop's indices first, so that
// started work finishes first.
//
// Failures cross threads by value: the failure of the lowest index is kept,
// no new index is started after a failure, and it is rethrown on the loop's
// caller once every task of the loop has finished. Workers never wait
// actively.
//
// Several pools may run loops at once (several trees in one process): the
// workers in flight, over every pool of the process, are capped at the
// machine's hardware concurrency. A loop that finds no free worker runs on
// the calling thread, in index order, which is also what a count of 1 does.
#ifndef CARTREE_FOUNDATION_WORKER_POOL_H
#define CARTREE_FOUNDATION_WORKER_POOL_H

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace VxTree_800 {

class WorkerPool {
 public:
  // threadCount 0 means the machine's hardware concurrency; 1 runs every loop
  // on the calling thread.
  explicit WorkerPool(int threadCount);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // Ends and joins every worker.
  ~WorkerPool();

  // The count resolved: at least 1.
  int GetThreadCount() const { return fThreadCount; }

  // Told on the loop's caller how many indices have finished, whenever one
  // finishes and at least every kMonitorPeriodMs while tasks run (on a
  // worker, between the tasks it runs itself); returning false starts no
  // further index (those running finish).
  using Monitor = std::function<bool(int finished)>;
  static constexpr int kMonitorPeriodMs = 50;

  // Runs task(i) for i in [0, count). Returns the number of indices started
  // (count unless the monitor said stop). Rethrows the failure of the lowest
  // failing index after every task of the loop is done. Without a monitor,
  // runs until done or failed. workers: how many workers the loop wants
  // from outside the pool, 0 for one per index; a loop whose tasks run loops
  // of their own asks for more than its count, so that those have workers.
  int ParallelFor(int count, const std::function<void(int)>& task, const Monitor& monitor = {},
                  int workers = 0);

  // The machine's hardware concurrency, at least 1.
  static int HardwareThreads();

  // A pool of one thread, shared by the process: each of its loops runs on
  // its caller, in index order. The schedule of a loop whose tasks must not
  // run side by side, or of a tree without workers of its own.
  static WorkerPool& Inline();

  // True on one of this pool's workers.
  bool InWorker() const;

 private:
  struct Loop;

  void WorkerMain(int id);
  // The innermost loop with an index left to start, or null; under fMutex.
  Loop* ClaimableLoop() const;
  // Starts loop's next index and runs it unlocked; lock is held on entry and
  // on return.
  void RunNext(Loop& loop, std::unique_lock<std::mutex>& lock);
  // Calls the monitor unlocked, unless the loop stopped.
  void Tell(Loop& loop, const Monitor& monitor, std::unique_lock<std::mutex>& lock);
  // Tells the monitor and waits until every started index of loop is done;
  // takesIndices: the caller runs the loop's indices too.
  void Drive(Loop& loop, const Monitor& monitor, std::unique_lock<std::mutex>& lock,
             bool takesIndices);
  int RunInline(int count, const std::function<void(int)>& task, const Monitor& monitor);
  int RunOutside(int count, const std::function<void(int)>& task, const Monitor& monitor,
                 int workers);
  int RunInside(int count, const std::function<void(int)>& task, const Monitor& monitor);
  bool StartWorkers(int wanted);

  const int fThreadCount;
  std::vector<std::thread> fThreads;
  std::mutex fMutex;
  std::condition_variable fWake;  // workers wait for an index or the end
  std::condition_variable fDone;  // loop callers wait for progress
  std::vector<Loop*> fLoops;      // the loops in progress, outermost first, under fMutex
  int fActive;                    // workers allowed to take indices, under fMutex
  bool fOutsideBusy;              // a loop from outside the pool runs, under fMutex
  bool fEnding;                   // under fMutex
};

}  // namespace VxTree_800

#endif
