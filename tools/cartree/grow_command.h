// The grow command: read the data, describe it to the library, grow the tree
// and write it out.
#ifndef CARTREE_TOOLS_GROW_COMMAND_H
#define CARTREE_TOOLS_GROW_COMMAND_H

#include <string>

#include "cartree/progress.h"
#include "dataset.h"
#include "evaluation.h"
#include "exit_status.h"
#include "grow_settings.h"

namespace cartree_cli {

struct GrowCommand {
  std::string dataFile;
  DataOptions data;
  GrowOptions grow;
  EvaluationOptions evaluation;
  std::string format = "text";  // text, json, dot
  std::string output;           // empty: standard output
  std::string svg;              // picture through Graphviz, when set
  std::string save;             // model file, when set
  bool progress = false;        // progress even when standard error is no terminal
  bool quiet = false;           // no progress at all
  // The poller the tree asks whether to stop; null: Ctrl-C's. A host that
  // runs the command in its own process stops it this way.
  tree_800::InterruptPoller* poller = nullptr;
};

// Runs the command; messages go to standard error. Returns an ExitStatus.
int RunGrow(const GrowCommand& command);

}  // namespace cartree_cli

#endif
