// Progress and interruption: the library hands a ProgressReport to the host's
// ProgressListener while a tree grows, and asks the host's InterruptPoller
// between steps whether to stop. Both callbacks are called on the growing
// thread; the host owns them and the library never deletes them.
#ifndef CARTREE_PROGRESS_H
#define CARTREE_PROGRESS_H

#include <string>

#include "cartree/export.h"

namespace VxTree_800 {

// Named values of a running growth. Names are compared exactly (case
// sensitive); an unknown name answers 0. Integers: "nodes" (expansions
// done); while a cross-validation grows its fold trees also "fold" (1 .. v)
// and "folds" (v), "nodes" then counting the fold tree's. Doubles: "root
// node" and "current node" (fractions 0 .. 1).
class CARTREE_INTERFACE ProgressReport {
 public:
  virtual ~ProgressReport() {}
  virtual int GetIntValue(const std::string& name) const = 0;
  virtual double GetDoubleValue(const std::string& name) const = 0;
};

}  // namespace VxTree_800

namespace tree_800 {

class CARTREE_INTERFACE ProgressListener {
 public:
  virtual ~ProgressListener() {}
  // The report stays owned by the algorithm and is valid only during the call.
  virtual void OnProgress(VxTree_800::ProgressReport* report) = 0;
};

class CARTREE_INTERFACE InterruptPoller {
 public:
  virtual ~InterruptPoller() {}
  // True asks the running operation to stop.
  virtual bool ShouldStop() = 0;
};

}  // namespace tree_800

#endif
