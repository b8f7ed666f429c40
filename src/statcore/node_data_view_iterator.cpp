#include "statcore/node_data_view_iterator.h"

#include "statcore/node_data_view.h"
#include "storage/dq_file.h"
#include "storage/observations_depot.h"

namespace dqg_800 {

NodeDataViewIterator::NodeDataViewIterator(NodeDataView* view)
    : fpView(view),
      fpFile(dynamic_cast<DqFile*>(view->GetDepot())),
      fCurrent(view->GetTemplate()),
      fAtEnd(0) {
  if (fpFile != nullptr && fpFile->GetRecordLength() != fCurrent.GetRecordLength()) {
    fpFile = nullptr;
  }
}

NodeDataViewIterator::~NodeDataViewIterator() = default;

int NodeDataViewIterator::Next() {
  if (fpFile == nullptr) {
    fAtEnd = fpView->GetDepot()->Peek(fCurrent) != 0 ? 1 : 0;
    return fAtEnd;
  }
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

}  // namespace dqg_800
