/*
 * Passes sources through a queue to one background thread, which starts with the first Discard.
 * The mutex guards the queue and both flags, but the deletion itself runs unlocked so that callers
 * can go on queueing. The fDeleting flag covers the time when a source has left the queue but is
 * not yet gone, which Drain must also wait out.
 */
#include "statcore/source_reaper.h"

#include <system_error>

#include "statcore/node_data_source.h"

namespace statcom_800 {

SourceReaper::~SourceReaper() {
  {
    std::unique_lock<std::mutex> lock(fMutex);
    fEnding = true;
  }
  fWake.notify_all();
  if (fThread.joinable()) fThread.join();
  // Sources a thread never took: none is left behind.
  for (dqg_800::NodeDataSource* source : fQueue) delete source;
  fQueue.clear();
}

void SourceReaper::Discard(dqg_800::NodeDataSource* source) {
  if (source == nullptr) return;
  {
    std::unique_lock<std::mutex> lock(fMutex);
    bool running = fThread.joinable();
    if (!running && !fEnding) {
      try {
        fThread = std::thread([this] { Main(); });
        running = true;
      } catch (const std::system_error&) {
        // No thread to be had: the caller deletes the source itself.
      }
    }
    if (running && !fEnding) {
      fQueue.push_back(source);
      lock.unlock();
      fWake.notify_one();
      return;
    }
  }
  delete source;
}

void SourceReaper::Drain() {
  std::unique_lock<std::mutex> lock(fMutex);
  fIdle.wait(lock, [&] { return fQueue.empty() && !fDeleting; });
}

void SourceReaper::Main() {
  std::unique_lock<std::mutex> lock(fMutex);
  for (;;) {
    fWake.wait(lock, [&] { return fEnding || !fQueue.empty(); });
    // Only an empty queue ends the thread, so sources still waiting when fEnding is set are
    // deleted first.
    if (fQueue.empty()) return;
    dqg_800::NodeDataSource* source = fQueue.front();
    fQueue.pop_front();
    fDeleting = true;
    lock.unlock();
    delete source;
    lock.lock();
    fDeleting = false;
    if (fQueue.empty()) fIdle.notify_all();
  }
}

}  // namespace statcom_800
