// The command's side of the library's callbacks: progress shown on standard
// error, and the stop signals turned into a stop request through the
// interrupt poller.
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

// Turns the signals that ask a program to stop (SIGINT from Ctrl-C, SIGTERM
// from kill, timeout and batch schedulers, SIGHUP from a closed terminal) into
// a stop request: the work stops and its files are removed as for any stop. A
// second such signal ends the process at once. A signal ignored when the
// command started (nohup) stays ignored. SIGXFSZ is ignored too, so that a
// file size limit makes a write fail instead of killing the process with its
// files left behind. The previous handlers come back when it is destroyed.
class SignalPoller : public tree_800::InterruptPoller {
 public:
  SignalPoller();
  ~SignalPoller() override;
  SignalPoller(const SignalPoller&) = delete;
  SignalPoller& operator=(const SignalPoller&) = delete;

  bool ShouldStop() override;
  static bool Interrupted();
  // The signal that arrived first, 0 for none.
  static int Signal();
};

// The exit status of a run stopped by `signal`: 128 + the signal's number.
int SignalStatus(int signal);
// "SIGINT", "SIGTERM" or "SIGHUP".
const char* SignalName(int signal);

}  // namespace cartree_cli

#endif
