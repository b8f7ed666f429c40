// The exchanges of one growth run by several workers ("ranks") at once. Each
// rank grows the same tree from its own share of the data and, at fixed
// points, exchanges what it tallied with the others; the growth talks to the
// exchange through this interface only, so the library knows nothing of the
// transport (threads in one process, or a cluster framework's messages).
//
// Payloads and tags are opaque byte strings. A tag names one exchange: the
// k-th call of a rank under a tag and an operation meets the k-th call of
// every other rank under the same tag and operation, whatever other tags are
// exchanged meanwhile, so nodes split side by side on threads (and two trees
// on one transport) never mix their messages. Calls under one tag must be
// made in the same order on every rank, and one rank must not make two calls
// under the same tag and operation at the same time; calls under different
// tags may run concurrently on any number of threads. AllGather, AllToAll and
// Receive block their thread until the peers' messages are in, so exchanges
// made one after the other on one thread must come in the same order on
// every rank; the independence of tags is for exchanges on different threads.
//
// Failure. Every operation returns 0 or a status code, as the library's
// internal steps do:
//   10004 (kInvalidArgument): a rank out of range or a buffer count other
//         than Size(); nothing was sent and the collective goes on;
//   10031 (kCachingFailed): the exchange failed: a peer died, a wait ran out,
//         the fit was aborted. The data of the growth could not be moved, as
//         when a view cannot be written, and the growth ends the same way, as
//         failed. A failure is final: from then on Stopped() is true and every
//         operation fails at once with 10031, since the peers have stopped
//         too and a rank that went on would wait for them.
// On a failure the outputs are left empty. The reason is the transport's to
// tell (ThreadCollectiveGroup::Reason, the host's own exception); the growth
// only reports the code.
#ifndef CARTREE_STATCORE_COLLECTIVE_H
#define CARTREE_STATCORE_COLLECTIVE_H

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace statcom_800 {

// Nothing of the interface is compiled into the library (the destructor is
// inline), so a module outside it can implement it.
class Collective {
 public:
  virtual ~Collective() = default;

  // This rank, in [0, Size()).
  virtual int Rank() const = 0;
  // The number of ranks, at least 1.
  virtual int Size() const = 0;
  // Every rank gives its bytes; fromEach receives Size() payloads, by rank
  // (this rank's own included).
  virtual int AllGather(const std::string& tag, const std::string& bytes,
                        std::vector<std::string>& fromEach) = 0;
  // toEach holds one payload per destination rank (the own one included);
  // fromEach receives one payload per source rank.
  virtual int AllToAll(const std::string& tag, const std::vector<std::string>& toEach,
                       std::vector<std::string>& fromEach) = 0;
  // A message along a chain: Send returns once the bytes are on their way
  // (it does not wait for the Receive); Receive waits for the next message
  // under the tag from the source. Messages of one tag from one source to one
  // destination arrive in the order sent.
  virtual int Send(const std::string& tag, int destination, const std::string& bytes) = 0;
  virtual int Receive(const std::string& tag, int source, std::string& bytes) = 0;
  // True once the collective has failed or was aborted: the growth polls it
  // between its steps, as it polls the host's stop request.
  virtual bool Stopped() const = 0;
};

// Builds a tag from a few integers (tree, node, step, ...): 8 bytes each,
// so that no two different sequences give the same tag.
std::string CollectiveTag(std::initializer_list<std::int64_t> parts);

// The collective of one machine: a single rank, whose exchanges return its
// own payloads. A message it sends to itself waits for its own Receive; a
// Receive with nothing sent would wait forever and is refused (10004). It is
// never stopped.
class SingleRankCollective : public Collective {
 public:
  SingleRankCollective() = default;
  SingleRankCollective(const SingleRankCollective&) = delete;
  SingleRankCollective& operator=(const SingleRankCollective&) = delete;

  int Rank() const override { return 0; }
  int Size() const override { return 1; }
  int AllGather(const std::string& tag, const std::string& bytes,
                std::vector<std::string>& fromEach) override;
  int AllToAll(const std::string& tag, const std::vector<std::string>& toEach,
               std::vector<std::string>& fromEach) override;
  int Send(const std::string& tag, int destination, const std::string& bytes) override;
  int Receive(const std::string& tag, int source, std::string& bytes) override;
  bool Stopped() const override { return false; }

 private:
  std::mutex fMutex;
  std::map<std::string, std::deque<std::string>> fSent;  // per tag, oldest first
};

}  // namespace statcom_800

#endif
