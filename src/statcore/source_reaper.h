// Deletes the data sources of split nodes on a thread of its own while the
// tree grows on. Removing a node's files costs the file system about as much
// as writing a good part of them, and under several writers the removal of a
// large node's files took longer than splitting it: a leaf split on a worker
// hands its parent's source over here instead of waiting for it.
//
// Only a tree with workers has a reaper (one thread means the serial order of
// work); its sources are its own files, never a host's storage. Drain returns
// once every source handed over is gone, and the tree drains before its
// working directory is removed.
#ifndef CARTREE_STATCORE_SOURCE_REAPER_H
#define CARTREE_STATCORE_SOURCE_REAPER_H

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace dqg_800 {
class NodeDataSource;
}

namespace statcom_800 {

class SourceReaper {
 public:
  SourceReaper() = default;
  SourceReaper(const SourceReaper&) = delete;
  SourceReaper& operator=(const SourceReaper&) = delete;
  // Drains, then ends the thread.
  ~SourceReaper();

  // Takes source and deletes it later on the reaper's thread, or at once
  // when no thread can be had. Safe from any thread.
  void Discard(dqg_800::NodeDataSource* source);
  // Returns once every source handed over is deleted.
  void Drain();

 private:
  void Main();

  std::mutex fMutex;
  std::condition_variable fWake;  // the thread waits for a source or the end
  std::condition_variable fIdle;  // Drain waits for the queue to empty
  std::deque<dqg_800::NodeDataSource*> fQueue;
  bool fDeleting = false;
  bool fEnding = false;
  std::thread fThread;
};

}  // namespace statcom_800

#endif
