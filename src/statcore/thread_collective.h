// A group of P ranks in one process, each a Collective used by threads of its
// own: the exchanges of a growth run as P "workers" side by side (tests, and
// one machine standing in for a cluster).
//
// Every operation is made of messages: a payload is copied into the mailbox
// of (operation, tag, source, destination) and taken out, oldest first, by the
// destination's Receive. AllGather and AllToAll send to every other rank, then
// take one message from each. So a rank never waits for another to be ready
// to receive, only for the messages addressed to it.
//
// No wait is unbounded. Abort(reason) stops the group: every waiting rank
// wakes at once and fails with 10031, and so does every later operation. A
// wait that sees no message for the group's longest wait aborts the group
// itself, naming who waited for what: a rank that gives up takes no part in
// later exchanges, so its peers would wait for it in turn.
#ifndef CARTREE_STATCORE_THREAD_COLLECTIVE_H
#define CARTREE_STATCORE_THREAD_COLLECTIVE_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "statcore/collective.h"

namespace statcom_800 {

class ThreadCollectiveGroup {
 public:
  // Long enough for a rank to finish a level's sweeps while the others wait;
  // a hang still ends, as a failure.
  static constexpr std::chrono::milliseconds kDefaultLongestWait = std::chrono::minutes(10);

  // size: at least 1 (a smaller one is taken as 1).
  explicit ThreadCollectiveGroup(int size,
                                 std::chrono::milliseconds longestWait = kDefaultLongestWait);
  ThreadCollectiveGroup(const ThreadCollectiveGroup&) = delete;
  ThreadCollectiveGroup& operator=(const ThreadCollectiveGroup&) = delete;
  // No rank may be inside an operation any more.
  ~ThreadCollectiveGroup();

  int Size() const { return static_cast<int>(fMembers.size()); }
  // The collective of one rank, valid as long as the group.
  Collective& Member(int rank) { return *fMembers[static_cast<std::size_t>(rank)]; }

  // Stops the group; safe from any thread, also from a rank's. The first
  // reason is kept, later calls change nothing.
  void Abort(const std::string& reason);
  bool Aborted() const;
  // Why the group stopped; empty while it runs.
  std::string Reason() const;

  // Messages delivered and not yet received: 0 after every rank took part in
  // the same exchanges.
  std::size_t PendingMessages() const;
  // Threads waiting for a message right now.
  int Waiters() const;

  // Runs work(Member(r)) for every rank r on a thread of its own and joins
  // them all; returns each rank's code. A rank that returns a code other than
  // 0 or throws (counted as 10031, or the code of a thrown VxStatus) aborts
  // the group, so that the others stop waiting for it.
  std::vector<int> Run(const std::function<int(Collective&)>& work);

 private:
  class Endpoint;  // one rank's Collective
  friend class Endpoint;
  enum class Kind : int { kGather = 0, kAllToAll = 1, kChain = 2 };
  using Key = std::tuple<int, std::string, int, int>;  // kind, tag, source, destination

  // Under the lock: appends the payload to the mailbox.
  void DeliverLocked(Kind kind, const std::string& tag, int source, int destination,
                     const std::string& bytes);
  // Takes the oldest message of the mailbox, waiting for it until the group
  // stops or the deadline passes (which stops it). 0 or 10031.
  int Take(std::unique_lock<std::mutex>& lock, Kind kind, const std::string& tag, int source,
           int destination, std::chrono::steady_clock::time_point deadline, std::string& bytes);
  void AbortLocked(const std::string& reason);

  int AllGather(int rank, const std::string& tag, const std::string& bytes,
                std::vector<std::string>& fromEach);
  int AllToAll(int rank, const std::string& tag, const std::vector<std::string>& toEach,
               std::vector<std::string>& fromEach);
  int Send(int rank, const std::string& tag, int destination, const std::string& bytes);
  int Receive(int rank, const std::string& tag, int source, std::string& bytes);

  const std::chrono::milliseconds fLongestWait;
  mutable std::mutex fMutex;
  // One per rank: its receivers wait on it, a delivery to it wakes them.
  std::vector<std::unique_ptr<std::condition_variable>> fArrived;
  std::map<Key, std::deque<std::string>> fMail;  // oldest first
  std::size_t fPending;
  int fWaiters;
  bool fAborted;
  std::string fReason;
  std::vector<std::unique_ptr<Collective>> fMembers;
};

}  // namespace statcom_800

#endif
