#include "foundation/worker_pool.h"

#include <algorithm>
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
  const std::function<void(int)>* fpTask = nullptr;
  // Under the pool's mutex.
  bool fStop = false;
  int fNext = 0;
  int fFinished = 0;
  int fRunning = 0;
  int fFailedIndex = INT_MAX;
  std::exception_ptr fFailure;

  bool Claimable() const { return !fStop && fNext < fCount; }
  bool Done() const { return !Claimable() && fRunning == 0; }
};

int WorkerPool::HardwareThreads() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(std::min<unsigned>(n, 4096));
}

WorkerPool& WorkerPool::Inline() {
  // Safe from any thread: a pool of one thread keeps no state of its loops.
  static WorkerPool pool(1);
  return pool;
}

WorkerPool::WorkerPool(int threadCount)
    : fThreadCount(threadCount <= 0 ? HardwareThreads() : threadCount),
      fActive(0),
      fOutsideBusy(false),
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

WorkerPool::Loop* WorkerPool::ClaimableLoop() const {
  for (auto it = fLoops.rbegin(); it != fLoops.rend(); ++it) {
    if ((*it)->Claimable()) return *it;
  }
  return nullptr;
}

void WorkerPool::RunNext(Loop& loop, std::unique_lock<std::mutex>& lock) {
  const int i = loop.fNext++;
  ++loop.fRunning;
  lock.unlock();
  std::exception_ptr failure;
  try {
    (*loop.fpTask)(i);
  } catch (...) {
    failure = std::current_exception();
  }
  lock.lock();
  if (failure) {
    if (i < loop.fFailedIndex) {
      loop.fFailedIndex = i;
      loop.fFailure = failure;
    }
    loop.fStop = true;
  }
  --loop.fRunning;
  ++loop.fFinished;
  fDone.notify_all();
}

void WorkerPool::WorkerMain(int id) {
  tWorkerOf = this;
  std::unique_lock<std::mutex> lock(fMutex);
  for (;;) {
    Loop* loop = nullptr;
    fWake.wait(lock, [&] {
      if (fEnding) return true;
      loop = id < fActive ? ClaimableLoop() : nullptr;
      return loop != nullptr;
    });
    if (fEnding) return;
    RunNext(*loop, lock);
  }
}

int WorkerPool::RunInline(int count, const std::function<void(int)>& task, const Monitor& monitor) {
  for (int i = 0; i < count; ++i) {
    if (monitor && !monitor(i)) return i;
    task(i);
  }
  return count;
}

void WorkerPool::Tell(Loop& loop, const Monitor& monitor, std::unique_lock<std::mutex>& lock) {
  if (!monitor || loop.fStop) return;
  const int finished = loop.fFinished;
  lock.unlock();
  bool go = false;
  std::exception_ptr failure;
  try {
    go = monitor(finished);
  } catch (...) {
    failure = std::current_exception();
  }
  lock.lock();
  // A failing monitor ends the loop as a failing task does, after the tasks
  // running are done; a task's own failure comes first.
  if (failure && loop.fFailedIndex == INT_MAX) loop.fFailure = failure;
  if (!go) loop.fStop = true;
}

void WorkerPool::Drive(Loop& loop, const Monitor& monitor, std::unique_lock<std::mutex>& lock,
                       bool takesIndices) {
  while (!loop.Done()) {
    Tell(loop, monitor, lock);
    if (takesIndices && loop.Claimable()) {
      RunNext(loop, lock);
      continue;
    }
    const int before = loop.fFinished;
    fDone.wait_for(lock, std::chrono::milliseconds(kMonitorPeriodMs),
                   [&] { return loop.Done() || loop.fFinished != before; });
  }
}

int WorkerPool::ParallelFor(int count, const std::function<void(int)>& task, const Monitor& monitor,
                            int workers) {
  if (count <= 0) return 0;
  if (fThreadCount <= 1) return RunInline(count, task, monitor);
  if (InWorker()) return RunInside(count, task, monitor);
  return RunOutside(count, task, monitor, workers);
}

int WorkerPool::RunOutside(int count, const std::function<void(int)>& task, const Monitor& monitor,
                           int workers) {
  const int wanted = std::min(fThreadCount, workers > 0 ? workers : count);
  if (wanted <= 1) return RunInline(count, task, monitor);
  // One outside loop at a time: a second caller runs its loop itself.
  bool busy = false;
  {
    std::lock_guard<std::mutex> lock(fMutex);
    busy = fOutsideBusy;
    fOutsideBusy = true;
  }
  if (busy) return RunInline(count, task, monitor);
  struct Release {
    WorkerPool* pool;
    ~Release() {
      std::lock_guard<std::mutex> lock(pool->fMutex);
      pool->fOutsideBusy = false;
    }
  } release{this};
  BudgetGrant grant{Budget().Take(wanted)};
  if (grant.fCount <= 1 || !StartWorkers(grant.fCount)) return RunInline(count, task, monitor);

  Loop loop;
  loop.fCount = count;
  loop.fpTask = &task;
  std::unique_lock<std::mutex> lock(fMutex);
  fActive = std::min(grant.fCount, static_cast<int>(fThreads.size()));
  fLoops.push_back(&loop);
  fWake.notify_all();

  Drive(loop, monitor, lock, false);
  fLoops.pop_back();
  fActive = 0;
  std::exception_ptr failure = loop.fFailure;
  const int started = loop.fNext;
  lock.unlock();
  if (failure) std::rethrow_exception(failure);
  return started;
}

int WorkerPool::RunInside(int count, const std::function<void(int)>& task, const Monitor& monitor) {
  Loop loop;
  loop.fCount = count;
  loop.fpTask = &task;
  std::unique_lock<std::mutex> lock(fMutex);
  if (fActive <= 1) {
    lock.unlock();
    return RunInline(count, task, monitor);
  }
  fLoops.push_back(&loop);
  fWake.notify_all();
  // The caller is a worker: it takes its own loop's indices with the others,
  // and the tasks it waits for are always running, so none waits forever.
  Drive(loop, monitor, lock, true);
  // Loops end innermost first, each on its own caller's thread; loops of
  // different tasks may end in any order, so this one is found by address.
  fLoops.erase(std::find(fLoops.begin(), fLoops.end(), &loop));
  std::exception_ptr failure = loop.fFailure;
  const int started = loop.fNext;
  lock.unlock();
  if (failure) std::rethrow_exception(failure);
  return started;
}

}  // namespace VxTree_800
