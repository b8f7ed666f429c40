/*
 * Moves a stop from requested to acknowledged, either at a poll or when a public operation starts.
 */
#include "statcore/stop_state.h"

#include "cartree/progress.h"

namespace statcom_800 {

int StopState::Poll() {
  if (fState.load() == kRunning && fpPoller != nullptr && fpPoller->ShouldStop()) {
    Request(kHostRequest);
  }
  // A failed exchange writes the state it found into expected, so an acknowledged stop still
  // returns 1.
  std::int32_t expected = kRequested;
  if (fState.compare_exchange_strong(expected, kAcknowledged)) return 1;
  return expected == kAcknowledged ? 1 : 0;
}

int StopState::CheckAtStart() {
  std::int32_t state = fState.load();
  if (state == kRunning) return 0;
  if (state == kRequested) {
    fState.store(kAcknowledged);
    return 1;
  }
  if (state == kAcknowledged) {
    Reset();
    return 0;
  }
  return 1;
}

}  // namespace statcom_800
