// The workers of one tree and how a loop is cut among them. A pool belongs to
// one tree: its threads are made when a loop first needs them and end with the
// pool. ParallelFor runs task(i) for every index on a static schedule (worker
// w of p takes w, w + p, w + 2p, ...), so which worker does what never depends
// on timing; a task must write only what belongs to its own index, and the
// caller combines the results in index order. The calling thread does no task
// work while workers run: it waits, and between waits it runs the monitor,
// which is where the host's listener and poller are called, so that they only
// ever run on the calling thread.
//
// Failures cross threads by value: the failure of the lowest index is kept,
// no new index is started after a failure, and it is rethrown on the calling
// thread once every worker has finished. Workers never wait actively.
//
// Several pools may run loops at once (several trees in one process): the
// workers in flight, over every pool of the process, are capped at the
// machine's hardware concurrency. A loop that finds no free worker runs on
// the calling thread, in index order, which is also what a count of 1 does,
// and so does a loop that a task of the pool runs.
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

  // Told on the calling thread how many indices have finished, whenever one
  // finishes and at least every kMonitorPeriodMs while tasks run; returning
  // false starts no further index (those running finish).
  using Monitor = std::function<bool(int finished)>;
  static constexpr int kMonitorPeriodMs = 50;

  // Runs task(i) for i in [0, count). Returns the number of indices started
  // (count unless the monitor said stop). Rethrows the failure of the lowest
  // failing index after every worker is done. Without a monitor, runs until
  // done or failed.
  int ParallelFor(int count, const std::function<void(int)>& task, const Monitor& monitor = {});

  // The machine's hardware concurrency, at least 1.
  static int HardwareThreads();

  // True on one of this pool's workers, where a loop of the pool runs inline.
  bool InWorker() const;

 private:
  struct Loop;

  void WorkerMain(int id);
  void RunShare(Loop& loop, int worker);
  int RunInline(int count, const std::function<void(int)>& task, const Monitor& monitor);
  bool StartWorkers(int wanted);

  const int fThreadCount;
  std::vector<std::thread> fThreads;
  std::mutex fMutex;
  std::condition_variable fWake;  // workers wait for a loop or the end
  std::condition_variable fDone;  // the caller waits for progress
  Loop* fpLoop;                   // the loop in progress, under fMutex
  std::uint64_t fGeneration;      // counts loops, under fMutex
  bool fEnding;                   // under fMutex
};

}  // namespace VxTree_800

#endif
