/*
 * Lets ranks running as threads of one process exchange byte strings through in-memory mailboxes.
 * Each Endpoint binds a rank to the group and forwards its calls; sends queue a copy of the bytes
 * in fMail, and receives block in Take until the matching message arrives, the wait runs out or
 * the group is aborted. One mutex guards the mail, the counters and the abort state. An abort ends
 * the exchange for the whole group, and nothing here clears it. Run starts a thread per rank,
 * turns a failing rank into an abort so that its peers stop waiting, and returns the codes by
 * rank.
 */
#include "statcore/thread_collective.h"

#include <thread>
#include <utility>

#include "cartree/status.h"

namespace statcom_800 {

namespace {

// The numbers must agree with the values of Kind, which Take casts to int for its timeout reason.
const char* KindName(int kind) {
  switch (kind) {
    case 0:
      return "all-gather";
    case 1:
      return "all-to-all";
    default:
      return "chain message";
  }
}

// Tags are bytes; a reason shows them in hexadecimal.
std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    // Where char is signed, a byte from 0x80 up would be negative and index before the table. As
    // unsigned, 0xe9 gives 14 and 9, hence "e9".
    const auto u = static_cast<unsigned char>(c);
    out.push_back(kDigits[u >> 4]);
    out.push_back(kDigits[u & 0xf]);
  }
  return out;
}

}  // namespace

class ThreadCollectiveGroup::Endpoint : public Collective {
 public:
  Endpoint(ThreadCollectiveGroup& group, int rank) : fGroup(group), fRank(rank) {}

  int Rank() const override { return fRank; }
  int Size() const override { return fGroup.Size(); }
  int AllGather(const std::string& tag, const std::string& bytes,
                std::vector<std::string>& fromEach) override {
    return fGroup.AllGather(fRank, tag, bytes, fromEach);
  }
  int AllToAll(const std::string& tag, const std::vector<std::string>& toEach,
               std::vector<std::string>& fromEach) override {
    return fGroup.AllToAll(fRank, tag, toEach, fromEach);
  }
  int Send(const std::string& tag, int destination, const std::string& bytes) override {
    return fGroup.Send(fRank, tag, destination, bytes);
  }
  int Receive(const std::string& tag, int source, std::string& bytes) override {
    return fGroup.Receive(fRank, tag, source, bytes);
  }
  bool Stopped() const override { return fGroup.Aborted(); }

 private:
  // A reference, so the group must outlive every use of its endpoints.
  ThreadCollectiveGroup& fGroup;
  const int fRank;
};

ThreadCollectiveGroup::ThreadCollectiveGroup(int size, std::chrono::milliseconds longestWait)
    : fLongestWait(longestWait), fPending(0), fWaiters(0), fAborted(false) {
  // A size below 1 becomes a group of one rank, whose gathers complete without waiting.
  if (size < 1) size = 1;
  for (int r = 0; r < size; ++r) {
    // One condition variable per rank, so a delivery wakes only threads waiting as its
    // destination.
    fArrived.emplace_back(new std::condition_variable());
    fMembers.emplace_back(new Endpoint(*this, r));
  }
}

ThreadCollectiveGroup::~ThreadCollectiveGroup() {}

void ThreadCollectiveGroup::Abort(const std::string& reason) {
  std::lock_guard<std::mutex> lock(fMutex);
  AbortLocked(reason);
}

// The caller holds fMutex. The first reason wins: ranks that fail as a result of an abort report
// their own codes later, and these must not hide the cause.
void ThreadCollectiveGroup::AbortLocked(const std::string& reason) {
  if (fAborted) return;
  fAborted = true;
  fReason = reason.empty() ? std::string("aborted") : reason;
  // Waiting ranks sleep on separate condition variables, so each one has to be notified to see the
  // abort.
  for (auto& arrived : fArrived) arrived->notify_all();
}

bool ThreadCollectiveGroup::Aborted() const {
  std::lock_guard<std::mutex> lock(fMutex);
  return fAborted;
}

std::string ThreadCollectiveGroup::Reason() const {
  std::lock_guard<std::mutex> lock(fMutex);
  return fReason;
}

int ThreadCollectiveGroup::Waiters() const {
  std::lock_guard<std::mutex> lock(fMutex);
  return fWaiters;
}

std::size_t ThreadCollectiveGroup::PendingMessages() const {
  std::lock_guard<std::mutex> lock(fMutex);
  return fPending;
}

// The caller holds fMutex and has checked the destination, which indexes fArrived directly.
// Messages with the same key queue in order, so a rank that runs ahead and reuses a tag does not
// overwrite its earlier message.
void ThreadCollectiveGroup::DeliverLocked(Kind kind, const std::string& tag, int source,
                                          int destination, const std::string& bytes) {
  fMail[Key(static_cast<int>(kind), tag, source, destination)].push_back(bytes);
  ++fPending;
  fArrived[static_cast<std::size_t>(destination)]->notify_all();
}

// Enter with `lock` held; it is held again on return, though the wait releases it in between. The
// loop rechecks abort, mail and deadline in that order after every wake-up, so spurious wake-ups
// do no harm and a message that is present at the deadline is still delivered.
int ThreadCollectiveGroup::Take(std::unique_lock<std::mutex>& lock, Kind kind,
                                const std::string& tag, int source, int destination,
                                std::chrono::steady_clock::time_point deadline,
                                std::string& bytes) {
  const Key key(static_cast<int>(kind), tag, source, destination);
  std::condition_variable& arrived = *fArrived[static_cast<std::size_t>(destination)];
  for (;;) {
    // Once stopped, nothing more is handed out: the peers have stopped too.
    if (fAborted) return VxTree_800::kCachingFailed;
    auto it = fMail.find(key);
    if (it != fMail.end()) {
      bytes = std::move(it->second.front());
      it->second.pop_front();
      // Erasing an emptied queue keeps the rule that a key in fMail has at least one message, on
      // which front() above relies.
      if (it->second.empty()) fMail.erase(it);
      --fPending;
      return VxTree_800::kSuccess;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      // One timeout aborts the whole group, so the other ranks stop as well instead of each
      // waiting out its own deadline.
      AbortLocked("rank " + std::to_string(destination) + " waited more than " +
                  std::to_string(fLongestWait.count()) + " ms for the " +
                  KindName(static_cast<int>(kind)) + " of rank " + std::to_string(source) +
                  " under tag " + Hex(tag));
      return VxTree_800::kCachingFailed;
    }
    ++fWaiters;
    arrived.wait_until(lock, deadline);
    --fWaiters;
  }
}

int ThreadCollectiveGroup::AllGather(int rank, const std::string& tag, const std::string& bytes,
                                     std::vector<std::string>& fromEach) {
  fromEach.clear();
  const int size = Size();
  std::vector<std::string> received(static_cast<std::size_t>(size));
  std::unique_lock<std::mutex> lock(fMutex);
  if (fAborted) return VxTree_800::kCachingFailed;
  // Every message is posted before the first wait, so ranks do not block each other in a cycle.
  for (int d = 0; d < size; ++d) {
    if (d != rank) DeliverLocked(Kind::kGather, tag, rank, d, bytes);
  }
  for (int s = 0; s < size; ++s) {
    if (s == rank) continue;
    const int code =
        Take(lock, Kind::kGather, tag, s, rank, std::chrono::steady_clock::now() + fLongestWait,
             received[static_cast<std::size_t>(s)]);
    if (code != VxTree_800::kSuccess) return code;
  }
  lock.unlock();
  received[static_cast<std::size_t>(rank)] = bytes;
  // The result is handed over only when complete; after a failure fromEach stays empty.
  fromEach.swap(received);
  return VxTree_800::kSuccess;
}

int ThreadCollectiveGroup::AllToAll(int rank, const std::string& tag,
                                    const std::vector<std::string>& toEach,
                                    std::vector<std::string>& fromEach) {
  // toEach must not be the same vector as fromEach, since this would empty it before it is read.
  fromEach.clear();
  const int size = Size();
  if (toEach.size() != static_cast<std::size_t>(size)) return VxTree_800::kInvalidArgument;
  std::vector<std::string> received(static_cast<std::size_t>(size));
  std::unique_lock<std::mutex> lock(fMutex);
  if (fAborted) return VxTree_800::kCachingFailed;
  for (int d = 0; d < size; ++d) {
    if (d != rank)
      DeliverLocked(Kind::kAllToAll, tag, rank, d, toEach[static_cast<std::size_t>(d)]);
  }
  for (int s = 0; s < size; ++s) {
    if (s == rank) continue;
    const int code =
        Take(lock, Kind::kAllToAll, tag, s, rank, std::chrono::steady_clock::now() + fLongestWait,
             received[static_cast<std::size_t>(s)]);
    if (code != VxTree_800::kSuccess) return code;
  }
  lock.unlock();
  received[static_cast<std::size_t>(rank)] = toEach[static_cast<std::size_t>(rank)];
  fromEach.swap(received);
  return VxTree_800::kSuccess;
}

int ThreadCollectiveGroup::Send(int rank, const std::string& tag, int destination,
                                const std::string& bytes) {
  // Unlike the gathers, a rank may send to itself; the message waits in the mail until that rank
  // receives it. Sending never waits for the receiver.
  if (destination < 0 || destination >= Size()) return VxTree_800::kInvalidArgument;
  std::lock_guard<std::mutex> lock(fMutex);
  if (fAborted) return VxTree_800::kCachingFailed;
  DeliverLocked(Kind::kChain, tag, rank, destination, bytes);
  return VxTree_800::kSuccess;
}

int ThreadCollectiveGroup::Receive(int rank, const std::string& tag, int source,
                                   std::string& bytes) {
  bytes.clear();
  if (source < 0 || source >= Size()) return VxTree_800::kInvalidArgument;
  std::unique_lock<std::mutex> lock(fMutex);
  const int code = Take(lock, Kind::kChain, tag, source, rank,
                        std::chrono::steady_clock::now() + fLongestWait, bytes);
  if (code != VxTree_800::kSuccess) bytes.clear();
  return code;
}

std::vector<int> ThreadCollectiveGroup::Run(const std::function<int(Collective&)>& work) {
  const int size = Size();
  // Ranks whose thread never starts keep this failure code.
  std::vector<int> codes(static_cast<std::size_t>(size), VxTree_800::kCachingFailed);
  auto runRank = [this, &work, &codes](int r) {
    int code = VxTree_800::kCachingFailed;
    try {
      code = work(Member(r));
    } catch (const VxTree_800::VxStatus& status) {
      // A thrown status with code 0 must not pass for success, or the peers would not be stopped.
      code = status.GetCode() != 0 ? status.GetCode() : VxTree_800::kCachingFailed;
    } catch (...) {
      // An exception leaving a thread's function would terminate the process.
      code = VxTree_800::kCachingFailed;
    }
    // Each thread writes only its own element, and the vector is read after the joins, so no lock
    // is needed.
    codes[static_cast<std::size_t>(r)] = code;
    if (code != VxTree_800::kSuccess) {
      Abort("rank " + std::to_string(r) + " ended with code " + std::to_string(code));
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(size));
  try {
    for (int r = 0; r < size; ++r) threads.emplace_back(runRank, r);
  } catch (...) {
    // A rank that could not start would be waited for by the others.
    Abort("a rank's thread could not be started");
  }
  // Threads already started are joined even when a later one failed to start, because they refer
  // to `work` and `codes`.
  for (auto& thread : threads) thread.join();
  return codes;
}

}  // namespace statcom_800
