#include "host_callbacks.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <csignal>

namespace cartree_cli {

namespace {

// The signals that ask the command to stop.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kStopSignalCount = sizeof kStopSignals / sizeof kStopSignals[0];

// The first stop signal's number, written by the signal handler and read by
// the parse workers as well as the calling thread: a lock-free atomic is safe
// in both places.
std::atomic<int> gSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal flag must be lock-free");
struct sigaction gPrevious[kStopSignalCount];
bool gInstalled[kStopSignalCount];
struct sigaction gPreviousFileSize;

extern "C" void OnStopSignal(int signal) {
  if (gSignal != 0) {
    // The user insists: leave without cleaning up.
    ::_exit(128 + signal);
  }
  gSignal = signal;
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

SignalPoller::SignalPoller() {
  gSignal = 0;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a write to a pipe that nobody reads, or the opening of a
  // FIFO, returns so that the stop is seen.
  action.sa_flags = 0;
  for (int i = 0; i < kStopSignalCount; ++i) {
    sigaction(kStopSignals[i], nullptr, &gPrevious[i]);
    gInstalled[i] = gPrevious[i].sa_handler != SIG_IGN;
    if (gInstalled[i]) sigaction(kStopSignals[i], &action, nullptr);
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, &gPreviousFileSize);
}

SignalPoller::~SignalPoller() {
  for (int i = 0; i < kStopSignalCount; ++i) {
    if (gInstalled[i]) sigaction(kStopSignals[i], &gPrevious[i], nullptr);
  }
  sigaction(SIGXFSZ, &gPreviousFileSize, nullptr);
}

bool SignalPoller::ShouldStop() {
  return gSignal != 0;
}

bool SignalPoller::Interrupted() {
  return gSignal != 0;
}

int SignalPoller::Signal() {
  return gSignal;
}

int SignalStatus(int signal) {
  return 128 + signal;
}

const char* SignalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "a signal";
  }
}

}  // namespace cartree_cli
