// The progress report embedded in each tree-algorithm object: how far the
// root's views have been prepared ("root node"), how far the current node's
// split search has come ("current node"), and how many nodes have been
// expanded ("nodes").
#ifndef CARTREE_FOUNDATION_PROGRESS_REPORT_H
#define CARTREE_FOUNDATION_PROGRESS_REPORT_H

#include <cstdint>
#include <string>

#include "cartree/progress.h"

namespace statcom_800 {

class TreeProgressReport : public VxTree_800::ProgressReport {
 public:
  TreeProgressReport() : fRootProgress(0.0), fNodeProgress(0.0), fNodeCount(0) {}

  // fNodeCount for "nodes", else 0.
  int GetIntValue(const std::string& name) const override;
  // fNodeProgress for "current node", fRootProgress for "root node", else 0.
  double GetDoubleValue(const std::string& name) const override;

  // One more node expanded; the next node's search starts from nothing.
  void NodeDone() {
    ++fNodeCount;
    fNodeProgress = 0.0;
  }
  void SetNodeProgress(double fraction) { fNodeProgress = fraction; }
  void SetRootProgress(double fraction) { fRootProgress = fraction; }

 private:
  double fRootProgress;
  double fNodeProgress;
  std::int32_t fNodeCount;
};

}  // namespace statcom_800

#endif
