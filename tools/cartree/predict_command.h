// The predict command: score the rows of a CSV file with a saved model,
// reading the file once, in blocks parsed and scored on several threads, the
// output in input order.
#ifndef CARTREE_TOOLS_PREDICT_COMMAND_H
#define CARTREE_TOOLS_PREDICT_COMMAND_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "csv_reader.h"
#include "exit_status.h"

namespace cartree_cli {

struct PredictCommand {
  std::string modelFile;
  std::string dataFile;
  std::string output;             // empty: standard output
  std::vector<std::string> keep;  // input columns copied into the output
  char delimiter = ',';
  char decimal = '.';  // the decimal mark of the data's numbers, '.' or ','
  std::size_t maxFieldBytes = kDefaultMaxFieldBytes;  // the longest field read
  // The texts that stand for a missing value; unset: the model's own.
  std::optional<std::vector<std::string>> missingTexts;
  // Threads that parse and score the rows (0: every core).
  int threads = 0;
  bool progress = false;
  bool quiet = false;
};

// Runs the command; messages go to standard error. Returns an ExitStatus.
int RunPredict(const PredictCommand& command);

}  // namespace cartree_cli

#endif
