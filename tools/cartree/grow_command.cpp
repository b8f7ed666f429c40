#include "grow_command.h"

#include <cstdio>
#include <iostream>

#include "host_callbacks.h"

namespace cartree_cli {

int RunGrow(const GrowCommand& command) {
  SigintPoller poller;
  try {
    Dataset data = Dataset::Load(command.dataFile, command.data);
    GrowSettings settings = BuildGrowSettings(data, command.grow);
    if (SigintPoller::Interrupted()) {
      std::cerr << "cartree: interrupted\n";
      return kExitInterrupted;
    }
    std::cerr << "cartree: cannot grow the tree: this build of the library has no "
                 "tree-growing driver\n";
    return kExitFailure;
  } catch (const DataError& e) {
    std::cerr << "cartree: " << e.what() << "\n";
    return kExitFailure;
  } catch (const OptionError& e) {
    std::cerr << "cartree: " << e.what() << "\n";
    return kExitUsage;
  }
}

}  // namespace cartree_cli
