// The record one tree shares with all its nodes: the learning sample's target
// range (regression nodes bin their target values over it), the node-number
// counter, the tree's own copy of the algorithm settings, its workers and,
// with more than one thread, the reaper of its split nodes' sources.
#ifndef CARTREE_STATCORE_TREE_CONTEXT_H
#define CARTREE_STATCORE_TREE_CONTEXT_H

#include <cstdint>
#include <limits>
#include <memory>

#include "foundation/worker_pool.h"
#include "statcore/source_reaper.h"

namespace tree_800 {
class AlgSettings;
}

namespace statcom_800 {

class TreeContext {
 public:
  TreeContext()
      : fTargetLow(std::numeric_limits<double>::infinity()),
        fTargetHigh(-std::numeric_limits<double>::infinity()),
        fNextNodeNumber(0),
        fpSettings(nullptr) {}
  TreeContext(const TreeContext&) = delete;
  TreeContext& operator=(const TreeContext&) = delete;
  ~TreeContext();

  // Takes ownership of the settings, deleting a copy held before.
  void SetSettings(tree_800::AlgSettings* settings);
  tree_800::AlgSettings* GetSettings() const { return fpSettings; }

  // Makes the tree's workers for threadCount threads (0: the machine's),
  // replacing those held before; their threads end with the context.
  void SetThreadCount(int threadCount) {
    fpWorkers.reset(new VxTree_800::WorkerPool(threadCount));
    fpReaper.reset(fpWorkers->GetThreadCount() > 1 ? new SourceReaper() : nullptr);
  }
  // Null until a thread count is set.
  VxTree_800::WorkerPool* GetWorkers() const { return fpWorkers.get(); }
  // Null with one thread.
  SourceReaper* GetReaper() const { return fpReaper.get(); }

  // Hands out the next node number.
  int TakeNodeNumber() { return fNextNodeNumber++; }

  // Widens the target range with y (NaN is ignored).
  void WidenTargetRange(double y) {
    if (y < fTargetLow) fTargetLow = y;
    if (y > fTargetHigh) fTargetHigh = y;
  }

  double fTargetLow;
  double fTargetHigh;
  std::int32_t fNextNodeNumber;
  tree_800::AlgSettings* fpSettings;
  std::unique_ptr<VxTree_800::WorkerPool> fpWorkers;
  std::unique_ptr<SourceReaper> fpReaper;
};

}  // namespace statcom_800

#endif
