// The command's side of the library's callbacks: progress shown on standard
// error, and Ctrl-C turned into a stop request through the interrupt poller.
#ifndef CARTREE_TOOLS_HOST_CALLBACKS_H
#define CARTREE_TOOLS_HOST_CALLBACKS_H

#include <cstdio>
#include <string>

#include "cartree/progress.h"

namespace cartree_cli {

// Shows "root" preparation, nodes done and the fold being grown. On a terminal one line is
// rewritten in place; otherwise each change gets a line of its own.
class StderrProgress : public tree_800::ProgressListener {
 public:
  StderrProgress(std::FILE* out, bool terminal);
  ~StderrProgress() override;
  void OnProgress(VxTree_800::ProgressReport* report) override;
  // Shows a line of the command's own, such as the rows read so far.
  void Show(const std::string& text);
  // Clears the line in place, if any.
  void Finish();

 private:
  std::FILE* fOut;
  bool fTerminal;
  std::string fLast;
};

// Installs a SIGINT handler that records the request; a second Ctrl-C ends
// the process at once. Restores the previous handler when destroyed.
class SigintPoller : public tree_800::InterruptPoller {
 public:
  SigintPoller();
  ~SigintPoller() override;
  SigintPoller(const SigintPoller&) = delete;
  SigintPoller& operator=(const SigintPoller&) = delete;

  bool ShouldStop() override;
  static bool Interrupted();
};

}  // namespace cartree_cli

#endif
