// A write-only depot that buffers one view's records in the shared staging
// file while the training records are first loaded.
#ifndef CARTREE_STORAGE_DQ_VIRTUAL_VIEW_H
#define CARTREE_STORAGE_DQ_VIRTUAL_VIEW_H

#include <cstdint>

#include "storage/observations_depot.h"

namespace dqg_800 {

class BlockBuffer;
class DqBigFile;

class DqVirtualView : public ObservationsDepot {
 public:
  // buffer: the staging file's buffer for slot, null when its record length
  // differs from this view's (the view then refuses to be written).
  DqVirtualView(DqBigFile* bigFile, BlockBuffer* buffer, std::int32_t slot);
  ~DqVirtualView() override;
  // Clone, OpenRead, Peek and Sort throw CacheException: staged records are
  // read back only after the staging file is demultiplexed.
  ObservationsDepot* Clone() override;
  int OpenRead() override;
  int OpenWrite() override;
  // Finishes this view's slot of the staging file.
  int Close() override;
  int Peek(Observation& observation) override;
  int Write(const Observation& observation) override;
  int Sort() override;

  std::int32_t GetSlot() const { return fSlot; }

 private:
  DqBigFile* fpBigFile;
  BlockBuffer* fpBuffer;
  std::int32_t fSlot;
};

}  // namespace dqg_800

#endif
