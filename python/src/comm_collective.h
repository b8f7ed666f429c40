// The library's Collective over a Python object that moves the bytes: on a
// Dask cluster, the rank object of cartree.dask._comm; in tests, any object
// with the same methods:
//   rank, size                          this rank and the number of ranks
//   all_gather(tag, payload)            -> one payload per rank, by rank
//   all_to_all(tag, payloads)           -> one payload per source rank
//   send(tag, dest, payload)            returns once the bytes are on their way
//   receive(tag, source)                -> the next payload from source
//   stopped()                           -> True once the exchange was stopped
//   abort(reason)                       optional: stops the exchange on every rank
// Tags and payloads go in as bytes; what comes back may be bytes or any
// contiguous buffer (bytearray, memoryview, numpy array). Every wait of the
// comm must end by itself once the exchange is stopped (on Dask: the abort
// flag its waits look at): the bridge cannot interrupt a Python call.
//
// The growth runs on threads of its own with the interpreter lock released,
// so that the interpreter (a Dask worker's event loop, which moves the
// messages and answers the scheduler's heartbeats) keeps running; each
// operation takes the lock for its Python call alone. Several threads may be
// in the comm at once: its waits release the lock.
//
// Failures. An exception raised by the comm (or a reply of the wrong shape)
// fails the operation with 10031, as the library expects of a transport; the
// growth reports only that code, so the first exception is kept here for the
// Python side to raise once the growth has returned. The failure is final:
// from then on Stopped() is true and every operation fails at once, and the
// comm is asked to abort (when it can), so that the other ranks, and this
// rank's threads waiting inside the comm, stop too instead of waiting for an
// exchange this rank will never make. Stopped() is also true once the comm's
// stopped() says so; it asks at most every stopPoll seconds, since each
// question takes the lock.
#ifndef CARTREE_PY_COMM_COLLECTIVE_H
#define CARTREE_PY_COMM_COLLECTIVE_H

#include <pybind11/pybind11.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "statcore/collective.h"

namespace cartree_py {

namespace py = pybind11;

class CommCollective : public statcom_800::Collective {
 public:
  // With the lock held. Reads rank and size once, looks the methods up
  // (TypeError naming the one that is missing) and checks 0 <= rank < size
  // (ValueError).
  CommCollective(py::object comm, double stopPoll);
  CommCollective(const CommCollective&) = delete;
  CommCollective& operator=(const CommCollective&) = delete;
  // With the lock held, and no thread inside an operation any more.
  ~CommCollective() override;

  // The operations, called without the lock.
  int Rank() const override { return fRank; }
  int Size() const override { return fSize; }
  int AllGather(const std::string& tag, const std::string& bytes,
                std::vector<std::string>& fromEach) override;
  int AllToAll(const std::string& tag, const std::vector<std::string>& toEach,
               std::vector<std::string>& fromEach) override;
  int Send(const std::string& tag, int destination, const std::string& bytes) override;
  int Receive(const std::string& tag, int source, std::string& bytes) override;
  bool Stopped() const override;

  // With the lock held, for the Python side once the growth has returned.
  // True once an operation failed (the comm raised, or answered wrongly).
  bool Failed() const { return fFailed.load(); }
  // The first exception, None if none: what the comm raised, or the
  // TypeError / ValueError that its wrong answer gave.
  py::object Error() const;
  // "Type: message" of the first exception, empty if none.
  const std::string& Reason() const { return fReason; }
  // Raises the first exception again, with its traceback; nothing if none.
  void RaiseError() const;

 private:
  // With the lock held, inside a catch: keeps the first exception, marks the
  // collective failed and asks the comm to abort. Returns 10031.
  int FailWithCurrent(py::error_already_set& error) const;
  int FailWithMessage(PyObject* type, const std::string& message) const;
  // Runs call under the lock and turns any failure into 10031; fails at
  // once when the collective has stopped.
  template <typename Call>
  int Guarded(const char* operation, Call&& call);

  py::object fComm;
  py::object fAllGather, fAllToAll, fSend, fReceive, fStoppedQuery, fAbort;  // fAbort may be None
  int fRank = 0;
  int fSize = 1;
  std::int64_t fStopPollNs = 0;

  // Read by any thread without the lock.
  mutable std::atomic<bool> fFailed{false};
  mutable std::atomic<bool> fStopped{false};
  mutable std::atomic<std::int64_t> fNextPollNs;  // steady clock, ns
  // Written and read with the lock held only: the first exception.
  mutable py::object fErrorType, fErrorValue, fErrorTrace;
  mutable std::string fReason;
};

}  // namespace cartree_py

#endif
