// A node pass's dealings with the host while its views are read. Position i
// of a pass is the i-th view from its start view; the host sees, whatever
// the thread count, what a pass reading its views one after another shows:
// the progress of position 0, then for each later position its poll and
// then its progress. Invariants: each position after the start is polled
// exactly once, before its view is read when the views are read in turn,
// and each position's progress is told exactly once; a stop ends the
// polling (the positions after it are told but not polled, nor read).
//
// The node pass calls Reach from the worker pool's monitor, which runs on
// the calling thread only, and ReachEnd once the views are read.
#ifndef CARTREE_CART_PASS_MONITOR_H
#define CARTREE_CART_PASS_MONITOR_H

#include <algorithm>

#include "foundation/progress_report.h"
#include "statcore/stop_state.h"

namespace tree_800 {
class ProgressListener;
}

namespace cart_800 {

class PassMonitor {
 public:
  // positions: the pass's view count; state: the node's search state, which
  // places the pass in the node's progress (seven passes at most).
  PassMonitor(statcom_800::StopState& stop, tree_800::ProgressListener* listener,
              statcom_800::TreeProgressReport* report, int positions, int state)
      : fStop(stop),
        fpListener(listener),
        fpReport(report),
        fPositions(positions),
        fBase(static_cast<double>(positions) * state),
        fTold(0),
        fPolled(1),
        fStopAt(positions) {}

  // Everything due before the view at position p is read: the progress of
  // the positions before p and the polls up to p's. False once a poll said
  // stop.
  bool Reach(int p) {
    p = std::min(p, fPositions - 1);
    while (fPolled <= p) Step();
    return fStopAt == fPositions;
  }
  // Everything left, to the last position's progress.
  void ReachEnd() {
    while (fTold < fPositions) Step();
  }
  // Ends the polling at position p, as a poll saying stop would.
  void Stop(int p) { fStopAt = std::min(fStopAt, p); }
  // The position whose poll said stop, the position count when none did.
  int StopAt() const { return fStopAt; }

 private:
  // The next event in the serial order: a position's progress follows its
  // poll, the start view's comes first.
  void Step() {
    if (fTold < fPolled || fPolled >= fPositions) {
      Tell(fTold++);
    } else {
      Poll(fPolled++);
    }
  }
  void Poll(int p) {
    if (fStopAt == fPositions && fStop.Poll() != 0) fStopAt = p;
  }
  void Tell(int p);

  statcom_800::StopState& fStop;
  tree_800::ProgressListener* fpListener;
  statcom_800::TreeProgressReport* fpReport;
  const int fPositions;
  const double fBase;
  int fTold;
  int fPolled;
  int fStopAt;
};

}  // namespace cart_800

#endif
