/*
 * Helpers around a run of the grow command: they check the temporary directory and the data file,
 * open the outputs, show progress while reading, and turn an interrupt or a disk failure into a
 * message and an exit status. IsDiskFailure tells whether a library status is a matter for
 * DiskFailure, and DiskStatusText puts such a status into words. The checks throw OptionError or
 * DataError, while Interrupted and DiskFailure print and return the status.
 */
#include "grow_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "cartree/status.h"
#include "exit_status.h"

namespace cartree_cli {

int Interrupted() {
  // The message says that the temporary files are gone, so the tree has to be released before this
  // call.
  const int signal = SignalPoller::Signal();
  std::cerr << "cartree: interrupted"
            << (signal != 0 && signal != SIGINT ? std::string(" by ") + SignalName(signal) : "")
            << "; the growth was stopped, its temporary files removed and nothing written\n";
  return signal != 0 ? SignalStatus(signal) : kExitInterrupted;
}

std::string TempDirectory(const std::string& given) {
  std::string dir = given;
  std::string named = "--temp-dir: " + given;
  if (dir.empty()) {
    const char* tmpdir = std::getenv("TMPDIR");
    const bool set = tmpdir != nullptr && *tmpdir != '\0';
    dir = set ? tmpdir : P_tmpdir;
    named = "the temporary directory " + dir + (set ? " (TMPDIR)" : "");
  }
  struct stat info {};
  // A missing path gets past this test: `info` starts zeroed, so st_mode is 0 and the next check
  // reports that it is not a directory.
  if (::stat(dir.c_str(), &info) != 0 && errno != ENOENT && errno != ENOTDIR) {
    throw OptionError(named + " cannot be used: " + std::strerror(errno));
  }
  if (!S_ISDIR(info.st_mode)) {
    throw OptionError(named + " is not a directory" +
                      (given.empty() ? "; set TMPDIR or give --temp-dir" : ""));
  }
  // What the library does there: make a directory of its own.
  std::string probe = dir + "/.cartree-XXXXXX";
  // mkdtemp writes the name it chose into `probe` itself, and that is the name rmdir then removes.
  if (::mkdtemp(probe.data()) == nullptr) {
    throw OptionError(named + " cannot be used for the temporary files: " + std::strerror(errno));
  }
  ::rmdir(probe.c_str());
  return dir;
}

int DiskFailure(const std::string& tempDir, const SpaceWatch& space, const std::string& what,
                std::unique_ptr<tree_800::TreeAlgorithm>* tree) {
  // Looks before the tree is released, while its files still take up the disk; a full disk may
  // show no fault once they are gone. The second look comes only when the first and the space
  // watch gave no reason.
  std::string reason = WriteProblem(tempDir);
  if (reason.empty() && space.WasFull()) reason = std::strerror(ENOSPC);
  if (tree != nullptr) tree->reset();
  if (reason.empty()) reason = WriteProblem(tempDir);
  if (reason.empty()) {
    const std::string free = FreeSpace(tempDir);
    reason = "the system reports no fault there now that they are removed" +
             (free.empty() ? std::string() : " (" + free + " free)") +
             "; most likely it filled up while the tree grew";
  }
  std::cerr << "cartree: the temporary files in " << tempDir
            << " could not be written or read back: " << reason << " (" << what << ")\n";
  return kExitFailure;
}

std::string DiskStatusText(int code) {
  if (code == VxTree_800::kInterrupted) return "the library stopped though no stop was asked for";
  return "library status " + std::to_string(code) + ": " + VxTree_800::VxStatus::Describe(code);
}

bool IsDiskFailure(int code, const StopRecorder& poller) {
  // An interrupted status without a stop asked for through the poller counts as a disk failure
  // too.
  return code == VxTree_800::kCachingFailed ||
         (code == VxTree_800::kInterrupted && !poller.Asked());
}

Outputs OpenOutputs(const GrowCommand& command, bool drawSvg) {
  Outputs outputs;
  if (!command.output.empty()) outputs.output.reset(new OutputFile("--output", command.output));
  if (!command.save.empty()) outputs.save.reset(new OutputFile("--save", command.save));
  if (drawSvg) outputs.svg.reset(new OutputFile("--svg", command.svg));
  const std::vector<const OutputFile*> all = outputs.All();
  for (std::size_t i = 0; i < all.size(); ++i) {
    for (std::size_t j = i + 1; j < all.size(); ++j) all[i]->RefuseSame(*all[j]);
  }
  outputs.RefuseInput(command.dataFile, "the data file");
  outputs.RefuseInput(command.grow.costsFile, "the costs file");
  return outputs;
}

std::function<void(std::size_t)> ReadingProgress(StderrProgress* progress, bool terminal,
                                                 const std::string& what, std::size_t total) {
  // Without a progress display the returned function is empty, so the caller must test it before
  // calling.
  if (progress == nullptr) return nullptr;
  // Shared, so that copies of the returned function keep one clock. Off a terminal the first line
  // appears no sooner than two seconds after this point.
  auto last =
      std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
  return [progress, terminal, what, total, last](std::size_t rows) {
    const auto now = std::chrono::steady_clock::now();
    if (!terminal && now - *last < std::chrono::seconds(2)) return;
    *last = now;
    std::string text = what + ": " + std::to_string(rows) + " rows";
    if (total > 0) text += " of " + std::to_string(total);
    progress->Show(text);
  };
}

void CheckRegularFile(const std::string& path) {
  struct stat info {};
  // A failing stat is let through here; OpenData reports a file that cannot be opened.
  if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    throw DataError(path +
                    ": not a regular file; the command reads its data twice (once to learn the "
                    "columns, once to feed the records), so write it to a file first");
  }
}

std::unique_ptr<std::ifstream> OpenData(const std::string& path) {
  std::unique_ptr<std::ifstream> in(new std::ifstream(path, std::ios::binary));
  if (!*in) throw DataError(path + ": cannot open the file for reading");
  return in;
}

}  // namespace cartree_cli
