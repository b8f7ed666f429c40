/*
 * Turns a finished position into node progress, stored in the report before the listener is
 * called.
 */
#include "cart/pass_monitor.h"

#include "cartree/progress.h"

namespace cart_800 {

void PassMonitor::Tell(int p) {
  if (fpListener == nullptr || fpReport == nullptr || fPositions <= 0) return;
  // Ten positions, state 2, p = 4: (20 + 5) / 70; states above 6 would pass 1 uncapped.
  fpReport->SetNodeProgress(std::min(1.0, (fBase + p + 1) / (7.0 * fPositions)));
  fpListener->OnProgress(fpReport);
}

}  // namespace cart_800
