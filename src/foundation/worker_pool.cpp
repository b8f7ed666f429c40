#include "foundation/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <system_error>

namespace VxTree_800 {

namespace {

// The one piece of state shared by every pool of the process: how many
// workers run loops right now, so that trees growing side by side share the
// machine instead of each taking all of it.
class WorkerBudget {
 public:
  // Grants up to wanted workers, none when the machine is busy already.
  int Take(int wanted) {
    std::lock_guard<std::mutex> lock(fMutex);
    const int granted = std::max(0, std::min(wanted, WorkerPool::HardwareThreads() - fInFlight));
    fInFlight += granted;
    return granted;
  }
  void Give(int count) {
    std::lock_guard<std::mutex> lock(fMutex);
    fInFlight -= count;
  }

 private:
  std::mutex fMutex;
  int fInFlight = 0;
};

// The pool whose worker this thread is, if any.
thread_local const WorkerPool* tWorkerOf = nullptr;

WorkerBudget& Budget() {
  static WorkerBudget budget;
  return budget;
}

// Returns the granted workers to the budget however the loop ends.
struct BudgetGrant {
  int fCount;
  ~BudgetGrant() {
    if (fCount > 0) Budget().Give(fCount);
  }
};

}  // namespace

struct WorkerPool::Loop {
  int fCount = 0;
  int fWorkers = 0;
  const std::function<void(int)>* fpTask = nullptr;
  std::atomic<bool> fStop{false};
  std::atomic<int> fStarted{0};
  // Under the pool's mutex.
  int fFinished = 0;
  int fRunning = 0;
  int fFailedIndex = INT_MAX;
  std::exception_ptr fFailure;
};

int WorkerPool::HardwareThreads() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(std::min<unsigned>(n, 4096));
}

WorkerPool::WorkerPool(int threadCount)
    : fThreadCount(threadCount <= 0 ? HardwareThreads() : threadCount),
      fpLoop(nullptr),
      fGeneration(0),
      fEnding(false) {}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(fMutex);
    fEnding = true;
  }
  fWake.notify_all();
  for (std::thread& t : fThreads) t.join();
}

bool WorkerPool::StartWorkers(int wanted) {
  try {
    while (static_cast<int>(fThreads.size()) < wanted) {
      const int id = static_cast<int>(fThreads.size());
      fThreads.emplace_back([this, id] { WorkerMain(id); });
    }
  } catch (const std::system_error&) {
    // The system gave fewer threads than asked: the loop uses those it has.
  }
  return !fThreads.empty();
}

bool WorkerPool::InWorker() const {
  return tWorkerOf == this;
}

void WorkerPool::WorkerMain(int id) {
  tWorkerOf = this;
  std::uint64_t seen = 0;
  std::unique_lock<std::mutex> lock(fMutex);
  for (;;) {
    fWake.wait(lock, [&] { return fEnding || fGeneration != seen; });
    if (fEnding) return;
    seen = fGeneration;
    Loop* loop = fpLoop;
    if (loop == nullptr || id >= loop->fWorkers) continue;
    lock.unlock();
    RunShare(*loop, id);
    lock.lock();
    if (--loop->fRunning == 0) fDone.notify_all();
  }
}

void WorkerPool::RunShare(Loop& loop, int worker) {
  for (int i = worker; i < loop.fCount; i += loop.fWorkers) {
    if (loop.fStop.load()) return;
    loop.fStarted.fetch_add(1);
    try {
      (*loop.fpTask)(i);
    } catch (...) {
      std::lock_guard<std::mutex> lock(fMutex);
      if (i < loop.fFailedIndex) {
        loop.fFailedIndex = i;
        loop.fFailure = std::current_exception();
      }
      loop.fStop.store(true);
      ++loop.fFinished;
      fDone.notify_all();
      return;
    }
    std::lock_guard<std::mutex> lock(fMutex);
    ++loop.fFinished;
    fDone.notify_all();
  }
}

int WorkerPool::RunInline(int count, const std::function<void(int)>& task, const Monitor& monitor) {
  for (int i = 0; i < count; ++i) {
    if (monitor && !monitor(i)) return i;
    task(i);
  }
  return count;
}

int WorkerPool::ParallelFor(int count, const std::function<void(int)>& task,
                            const Monitor& monitor) {
  if (count <= 0) return 0;
  const int wanted = std::min(fThreadCount, count);
  if (wanted <= 1 || InWorker()) return RunInline(count, task, monitor);
  BudgetGrant grant{Budget().Take(wanted)};
  if (grant.fCount <= 1 || !StartWorkers(grant.fCount)) return RunInline(count, task, monitor);

  Loop loop;
  loop.fCount = count;
  loop.fWorkers = std::min(grant.fCount, static_cast<int>(fThreads.size()));
  loop.fpTask = &task;
  std::unique_lock<std::mutex> lock(fMutex);
  loop.fRunning = loop.fWorkers;
  fpLoop = &loop;
  ++fGeneration;
  fWake.notify_all();

  while (loop.fRunning > 0) {
    if (monitor && !loop.fStop.load()) {
      const int finished = loop.fFinished;
      lock.unlock();
      bool go = false;
      try {
        go = monitor(finished);
      } catch (...) {
        // A failing monitor ends the loop as a failing task does, after the
        // workers are done; a task's own failure comes first.
        lock.lock();
        if (loop.fFailedIndex == INT_MAX) loop.fFailure = std::current_exception();
        loop.fStop.store(true);
        continue;
      }
      lock.lock();
      if (!go) loop.fStop.store(true);
    }
    const int before = loop.fFinished;
    fDone.wait_for(lock, std::chrono::milliseconds(kMonitorPeriodMs),
                   [&] { return loop.fRunning == 0 || loop.fFinished != before; });
  }
  fpLoop = nullptr;
  std::exception_ptr failure = loop.fFailure;
  const int started = loop.fStarted.load();
  lock.unlock();
  if (failure) std::rethrow_exception(failure);
  return started;
}

}  // namespace VxTree_800
