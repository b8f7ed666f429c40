// The shared staging file. While the training records are first loaded, the
// views that do not get files of their own buffer their records here: each
// view fills its buffer, and a full buffer is appended to the one staging
// file as a block. When the last view is closed the blocks are copied out,
// view by view, into one new temporary file per view, in write order.
//
// With a memory budget in the environment the staging file and its outputs
// are storages in memory, each of which spills to a file of its own when the
// budget runs out.
#ifndef CARTREE_STORAGE_DQ_BIG_FILE_H
#define CARTREE_STORAGE_DQ_BIG_FILE_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class TempFileStorage;
namespace VxTree_800 {
class EnvironmentSettings;
}

namespace dqg_800 {

class BlockBuffer;

class DqBigFile {
 public:
  // views: (record length, sort column) per view, in slot order. budget is
  // the memory of all buffers together, in bytes. Throws DqUtilsException
  // when the staging file cannot be opened.
  DqBigFile(std::int32_t budget, const std::vector<std::pair<std::int32_t, std::int32_t>>& views,
            VxTree_800::EnvironmentSettings* environment);
  ~DqBigFile();

  // Appends the slot's buffered records to the staging file as one block.
  void Flush(std::int32_t slot);
  // Marks the slot finished; when it was the last one, demultiplexes the
  // staging file into one output per slot and removes it. Returns 0.
  int FinishView(std::int32_t slot);
  // The slot's output storage, which the caller then owns; null when there
  // is none (not demultiplexed yet, or taken already).
  TempFileStorage* TakeOutput(std::int32_t slot);
  // Records the slot's view wrote, which its output holds.
  std::int64_t GetRecordCount(std::int32_t slot) const;
  // The slot's buffer when its record length is recordLength, else null.
  BlockBuffer* GetBuffer(std::int32_t slot, std::int32_t recordLength);

  std::int32_t GetViewCount() const { return static_cast<std::int32_t>(fViews.size()); }
  const std::string& GetName() const { return fName; }
  std::int32_t GetTotal() const { return fTotal; }

  DqBigFile(const DqBigFile&) = delete;
  DqBigFile& operator=(const DqBigFile&) = delete;

 private:
  bool HasProvider() const;
  // A new storage for the staging file or an output: in memory on the
  // budget when there is one, else from the storage factory.
  TempFileStorage* MakeStorage(std::int32_t granule, const char* prefix);
  void Demultiplex();
  void ReleaseAll();

  std::int32_t fBudget;
  std::vector<std::pair<std::int32_t, std::int32_t>> fViews;
  VxTree_800::EnvironmentSettings* fpEnvironment;
  TempFileStorage* fpStorage;
  std::string fName;
  std::vector<BlockBuffer*> fBuffers;
  std::vector<TempFileStorage*> fOutputs;
  // Per slot, (byte offset, record count) of each block in the staging file.
  // Offsets are kept in bytes, 64-bit, so a staging file past 2 GB and views
  // of different record lengths are still read back from the right place.
  std::vector<std::vector<std::pair<std::int64_t, std::int32_t>>> fBlocks;
  std::int64_t fBytesWritten;
  std::int32_t fTotal;
  std::vector<bool> fDone;
  // The staging file still exists on disk and must be removed.
  bool fStagingOnDisk;
  // The staging file and the outputs are storages in memory.
  bool fInMemory;
};

}  // namespace dqg_800

#endif
