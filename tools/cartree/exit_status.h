// Exit statuses of the cartree command.
#ifndef CARTREE_TOOLS_EXIT_STATUS_H
#define CARTREE_TOOLS_EXIT_STATUS_H

namespace cartree_cli {

enum ExitStatus : int {
  kExitOk = 0,
  kExitFailure = 1,       // bad data, a failed growth, an output that cannot be written
  kExitUsage = 2,         // bad options
  kExitInterrupted = 130  // Ctrl-C: the work was stopped and nothing was written
};

}  // namespace cartree_cli

#endif
