/*
 * Passes one view's records to its block buffer and has the staging file empty that slot whenever
 * the buffer is full before a write. OpenWrite only reports whether a buffer was supplied, and
 * Close hands the slot to the staging file to finish.
 */
#include "storage/dq_virtual_view.h"

#include "cartree/exceptions.h"
#include "storage/block_buffer.h"
#include "storage/dq_big_file.h"
#include "storage/observation.h"

namespace dqg_800 {

DqVirtualView::DqVirtualView(DqBigFile* bigFile, BlockBuffer* buffer, std::int32_t slot)
    : fpBigFile(bigFile), fpBuffer(buffer), fSlot(slot) {}

DqVirtualView::~DqVirtualView() = default;

ObservationsDepot* DqVirtualView::Clone() {
  throw CacheException("Clone operation not supported by DqVirtualView");
}

int DqVirtualView::OpenRead() {
  throw CacheException("OpenRead operation not supported by DqVirtualView");
}

int DqVirtualView::OpenWrite() {
  return fpBuffer != nullptr ? 0 : -1;
}

int DqVirtualView::Close() {
  fpBigFile->FinishView(fSlot);
  return 0;
}

int DqVirtualView::Peek(Observation&) {
  throw CacheException("Peek operation not supported by DqVirtualView");
}

int DqVirtualView::Write(const Observation& observation) {
  if (fpBuffer == nullptr) return -1;
  if (fpBuffer->IsFull()) fpBigFile->Flush(fSlot);
  // Asks again because a flush need not free the buffer; a record that still has no room is
  // refused with -1 and nothing is appended.
  if (fpBuffer->IsFull()) return -1;
  const std::int32_t length = observation.GetRecordLength();
  return fpBuffer->Append(observation.GetData(), length) == length ? 0 : -1;
}

int DqVirtualView::Sort() {
  throw CacheException("Sort operation not supported by DqVirtualView");
}

}  // namespace dqg_800
