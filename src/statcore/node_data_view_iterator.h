// Reads one node data view from its first record. The current observation is
// the read buffer: Current() stays valid until the next Next(). On a view
// kept in a DqFile the observation reads its values in place, inside the
// file's read buffer, and takes a copy of the last one when the data end, so
// that it stays readable after the view is closed.
#ifndef CARTREE_STATCORE_NODE_DATA_VIEW_ITERATOR_H
#define CARTREE_STATCORE_NODE_DATA_VIEW_ITERATOR_H

#include <cstddef>
#include <cstdint>

#include "cartree/records.h"
#include "storage/dq_file.h"
#include "storage/observation.h"

namespace dqg_800 {

class NodeDataView;

class NodeDataViewIterator final : public VxTree_800::AIterator<Observation> {
 public:
  // The view must already be open for reading (NodeDataView::NewIterator).
  explicit NodeDataViewIterator(NodeDataView* view);
  ~NodeDataViewIterator() override;

  // 0 when a record was read into Current(); nonzero at the end of the data.
  int Next() override {
    if (fpFile == nullptr) return NextFromDepot();
    const char* record = fpFile->NextRecord();
    if (record != nullptr) {
      fCurrent.Borrow(record);
      fAtEnd = 0;
    } else {
      fCurrent.Own();
      fAtEnd = 1;
    }
    return fAtEnd;
  }
  // The next records read in place, for loops that take a view a block at
  // a time: count records of the view's layout from the returned values,
  // which the caller may change and which stay valid until the next read.
  // Current() is then the last of them. Null at the end of the data, as
  // Next() is nonzero.
  double* NextRecords(std::int32_t& count) {
    if (fpFile == nullptr) {
      if (NextFromDepot() != 0) return nullptr;
      count = 1;
      return fCurrent.GetValues();
    }
    const char* records = fpFile->NextRecords(count);
    if (records == nullptr) {
      fCurrent.Own();
      fAtEnd = 1;
      return nullptr;
    }
    fCurrent.Borrow(records + static_cast<std::ptrdiff_t>(count - 1) * fCurrent.GetRecordLength());
    fAtEnd = 0;
    // The records are the read buffer's own, which the depot lends out.
    return reinterpret_cast<double*>(const_cast<char*>(records));
  }
  Observation* Current() override { return &fCurrent; }
  int Status() override { return fAtEnd; }

 private:
  int NextFromDepot();

  NodeDataView* fpView;
  // The view's depot when it is a DqFile of the observation's layout.
  DqFile* fpFile;
  Observation fCurrent;
  std::int32_t fAtEnd;
};

}  // namespace dqg_800

#endif
