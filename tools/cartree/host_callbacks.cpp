/*
 * Turns Ctrl-C and progress reports into something a command-line run can use. SigintPoller
 * installs a handler that raises one process-wide flag, and callers read that flag through
 * ShouldStop or Interrupted. StderrProgress builds a short text from a report in OnProgress and
 * hands it to Show, which remembers the last text so that Finish knows whether a line must be
 * wiped.
 */
#include "host_callbacks.h"

#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <csignal>

namespace cartree_cli {

namespace {

// Written by the signal handler, so it can be nothing but a flag.
volatile std::sig_atomic_t gInterrupted = 0;
// One slot for the process: a second poller alive at the same time would save OnSigint here and
// lose the real earlier handler.
struct sigaction gPrevious;

extern "C" void OnSigint(int) {
  if (gInterrupted != 0) {
    // The user insists: leave without cleaning up.
    ::_exit(130);
  }
  gInterrupted = 1;
}

}  // namespace

StderrProgress::StderrProgress(std::FILE* out, bool terminal) : fOut(out), fTerminal(terminal) {}

StderrProgress::~StderrProgress() {
  Finish();
}

void StderrProgress::OnProgress(VxTree_800::ProgressReport* report) {
  if (report == nullptr) return;
  int nodes = report->GetIntValue("nodes");
  double root = report->GetDoubleValue("root node");
  const int folds = report->GetIntValue("folds");
  std::string text;
  if (folds > 0) {
    text = "cross-validating: fold " + std::to_string(report->GetIntValue("fold")) + " of " +
           std::to_string(folds);
    if (nodes > 0)
      text += ", " + std::to_string(nodes) + (nodes == 1 ? " node done" : " nodes done");
  } else if (nodes == 0) {
    text = "preparing the root node: " + std::to_string(static_cast<int>(std::floor(root * 100))) +
           "% of the sorted views";
  } else {
    text = "growing: " + std::to_string(nodes) + (nodes == 1 ? " node done" : " nodes done");
  }
  Show(text);
}

void StderrProgress::Show(const std::string& text) {
  if (text == fLast) return;
  fLast = text;
  if (fTerminal) {
    // Back to column one, then the text, then erase to the end of the line, so a shorter text
    // leaves no tail of a longer one.
    std::fprintf(fOut, "\r%s\033[K", text.c_str());
  } else {
    std::fprintf(fOut, "progress: %s\n", text.c_str());
  }
  std::fflush(fOut);
}

void StderrProgress::Finish() {
  if (fTerminal && !fLast.empty()) {
    std::fprintf(fOut, "\r\033[K");
    std::fflush(fOut);
  }
  // Makes a second Finish, such as the destructor's, do nothing, and lets the same text be shown
  // again.
  fLast.clear();
}

SigintPoller::SigintPoller() {
  gInterrupted = 0;
  struct sigaction action {};
  action.sa_handler = OnSigint;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(SIGINT, &action, &gPrevious);
}

SigintPoller::~SigintPoller() {
  sigaction(SIGINT, &gPrevious, nullptr);
}

bool SigintPoller::ShouldStop() {
  return gInterrupted != 0;
}

bool SigintPoller::Interrupted() {
  return gInterrupted != 0;
}

}  // namespace cartree_cli
