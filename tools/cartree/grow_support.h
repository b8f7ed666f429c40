// What a growth of the command needs around the library: the poller that
// remembers a stop, the temporary directory checked before the data are
// read, the account of a failure of the temporary files, the output files
// opened first, the data files and the progress of their reading.
#ifndef CARTREE_TOOLS_GROW_SUPPORT_H
#define CARTREE_TOOLS_GROW_SUPPORT_H

#include <cstddef>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cartree/progress.h"
#include "cartree/tree_algorithm.h"
#include "grow_command.h"
#include "host_callbacks.h"
#include "output_file.h"

namespace cartree_cli {

// The poller the tree asks, remembering whether it ever asked for a stop: a
// growth the library ends as interrupted though nobody asked failed, most
// likely on its temporary files. It also watches the space left where they
// are, which the library's own report of such a failure does not give.
class StopRecorder : public tree_800::InterruptPoller {
 public:
  explicit StopRecorder(tree_800::InterruptPoller& inner) : fInner(inner) {}
  bool ShouldStop() override {
    if (fInner.ShouldStop()) fAsked = true;
    return fAsked;
  }
  bool Asked() const { return fAsked || SignalPoller::Interrupted(); }
  SpaceWatch& Space() { return fSpace; }

 private:
  tree_800::InterruptPoller& fInner;
  bool fAsked = false;
  SpaceWatch fSpace;
};

int Interrupted();

// The directory of the growth's temporary files: --temp-dir, else the
// system's ($TMPDIR, else /tmp). One the command cannot make files in is
// refused here, for the library would fall back on the current directory.
std::string TempDirectory(const std::string& given);

// The library's temporary files failed it (a full disk, a file size limit, a
// failing device). The library gives no reason, so the system's is looked
// for: a file is written in their directory while what is left of them is
// still there (`tree`, deleted then); the space the watch saw free tells a
// full disk, though the space is free again once they are removed.
int DiskFailure(const std::string& tempDir, const SpaceWatch& space, const std::string& what,
                std::unique_ptr<tree_800::TreeAlgorithm>* tree = nullptr);

// What the library said of such a failure.
std::string DiskStatusText(int code);

bool IsDiskFailure(int code, const StopRecorder& poller);

// The files asked for, opened before the data are read.
struct Outputs {
  std::unique_ptr<OutputFile> output;
  std::unique_ptr<OutputFile> save;
  std::unique_ptr<OutputFile> svg;

  std::vector<const OutputFile*> All() const {
    std::vector<const OutputFile*> all;
    for (const auto* file : {&output, &save, &svg}) {
      if (*file) all.push_back(file->get());
    }
    return all;
  }
  void RefuseInput(const std::string& input, const std::string& what) const {
    if (input.empty()) return;
    for (const OutputFile* file : All()) file->RefuseInput(input, what);
  }
};

Outputs OpenOutputs(const GrowCommand& command, bool drawSvg);

// "reading FILE: 1234567 rows" lines: on a terminal at every report, in a
// log at most one every two seconds.
std::function<void(std::size_t)> ReadingProgress(StderrProgress* progress, bool terminal,
                                                 const std::string& what, std::size_t total);

// The data files are read twice, which a pipe cannot be.
void CheckRegularFile(const std::string& path);

// Opens a data file for the passes of the library.
std::unique_ptr<std::ifstream> OpenData(const std::string& path);

}  // namespace cartree_cli

#endif
