// The stop record a growth polls between its steps. A host thread may request
// a stop while the growing thread reads the state, so both fields are atomic.
//   state 0: running; 1: a stop was requested; 2: the stop was acknowledged.
//   code 1000: no stop; 1001: asked by the host; 1002: a node's view could
//   not be written or read back.
// The growth step that first meets state 1 moves it to 2 and returns code 1;
// the public operation that runs next reports the stop once and then clears
// it. A stop of code 1002 is no interrupt: the public operation under way
// turns it into the failure of the data it is (10031).
#ifndef CARTREE_STATCORE_STOP_STATE_H
#define CARTREE_STATCORE_STOP_STATE_H

#include <atomic>
#include <cstdint>

namespace tree_800 {
class InterruptPoller;
}

namespace statcom_800 {

class StopState {
 public:
  enum State : std::int32_t { kRunning = 0, kRequested = 1, kAcknowledged = 2 };
  enum Code : std::int32_t { kNoStop = 1000, kHostRequest = 1001, kWriteFailed = 1002 };

  StopState() : fState(kRunning), fCode(kNoStop), fpPoller(nullptr) {}
  StopState(const StopState&) = delete;
  StopState& operator=(const StopState&) = delete;

  int GetState() const { return fState.load(); }
  int GetCode() const { return fCode.load(); }
  // Records a stop request; safe from any thread. A failed write outranks a
  // host's request: once recorded, the growth ends as failed whatever else
  // asks it to stop.
  void Request(int code) {
    if (code == kWriteFailed) {
      fCode.store(code);
    } else {
      std::int32_t none = kNoStop;
      fCode.compare_exchange_strong(none, code);
    }
    fState.store(kRequested);
  }
  bool WriteFailed() const { return fCode.load() == kWriteFailed; }
  void SetState(int state) { fState.store(state); }
  void Reset() {
    fState.store(kRunning);
    fCode.store(kNoStop);
  }

  void SetPoller(tree_800::InterruptPoller* poller) { fpPoller = poller; }
  tree_800::InterruptPoller* GetPoller() const { return fpPoller; }

  // Where a long step may stop: asks the poller while running, then returns 1
  // when a stop is pending (acknowledging a fresh request), else 0.
  int Poll();

  // At the start of a public growing operation: a fresh request is
  // acknowledged and reported (1); an acknowledged one was reported already,
  // so it is cleared and the operation runs (0); other non-zero states report 1.
  int CheckAtStart();

 private:
  std::atomic<std::int32_t> fState;
  std::atomic<std::int32_t> fCode;
  tree_800::InterruptPoller* fpPoller;
};

}  // namespace statcom_800

#endif
