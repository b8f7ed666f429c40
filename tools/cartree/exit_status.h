// Exit statuses of the cartree command.
#ifndef CARTREE_TOOLS_EXIT_STATUS_H
#define CARTREE_TOOLS_EXIT_STATUS_H

namespace cartree_cli {

enum ExitStatus : int {
  kExitOk = 0,
  kExitFailure = 1,  // bad data, a failed growth, an output that cannot be written
  kExitUsage = 2,    // bad options
  // Ctrl-C (SIGINT) or a host's stop request: the work was stopped and
  // nothing written. SIGTERM and SIGHUP give 128 + their number likewise
  // (143, 129).
  kExitInterrupted = 130
};

}  // namespace cartree_cli

#endif
