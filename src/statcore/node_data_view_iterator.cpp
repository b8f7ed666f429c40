/*
 * Sets up the reading of a view and supplies the path for depots that cannot lend records in
 * place.
 */
#include "statcore/node_data_view_iterator.h"

#include "statcore/node_data_view.h"
#include "storage/observations_depot.h"

namespace dqg_800 {

NodeDataViewIterator::NodeDataViewIterator(NodeDataView* view)
    : fpView(view),
      fpFile(dynamic_cast<DqFile*>(view->GetDepot())),
      fCurrent(view->GetTemplate()),
      fAtEnd(0) {
  // Borrowed records must have the observation's length; otherwise reading goes through Peek.
  if (fpFile != nullptr && fpFile->GetRecordLength() != fCurrent.GetRecordLength()) {
    fpFile = nullptr;
  }
}

NodeDataViewIterator::~NodeDataViewIterator() = default;

int NodeDataViewIterator::NextFromDepot() {
  fAtEnd = fpView->GetDepot()->Peek(fCurrent) != 0 ? 1 : 0;
  return fAtEnd;
}

}  // namespace dqg_800
