/*
 * Forwards a view's opening, closing and sorting to the depot it owns, and keeps fpFile, the
 * shortcut used by the inline Write, on that same depot or null.
 */
#include "statcore/node_data_view.h"

#include <memory>

#include "cartree/status.h"
#include "statcore/node_data_view_iterator.h"
#include "storage/observations_depot.h"

namespace dqg_800 {

NodeDataView::NodeDataView(ObservationsDepot* depot, const ViewTemplate* viewTemplate)
    : fpObservationsDepot(depot),
      fpFile(dynamic_cast<DqFile*>(depot)),
      fpViewTemplate(viewTemplate) {}

NodeDataView::~NodeDataView() {
  delete fpObservationsDepot;
}

void NodeDataView::ThrowWriteFailed() {
  throw VxTree_800::VxStatus(VxTree_800::kCachingFailed, false);
}

NodeDataViewIterator* NodeDataView::NewIterator() {
  fpObservationsDepot->OpenRead();
  return new NodeDataViewIterator(this);
}

int NodeDataView::OpenRead() {
  return fpObservationsDepot->OpenRead();
}

int NodeDataView::OpenWrite() {
  return fpObservationsDepot->OpenWrite();
}

int NodeDataView::Close() {
  return fpObservationsDepot->Close();
}

int NodeDataView::Sort() {
  return fpObservationsDepot->Sort();
}

void NodeDataView::SetDepot(ObservationsDepot* depot) {
  // Without this return, passing the current depot would delete it and then keep the dangling
  // pointer.
  if (depot == fpObservationsDepot) return;
  delete fpObservationsDepot;
  fpObservationsDepot = depot;
  // Write prefers fpFile, so it has to follow the swap.
  fpFile = dynamic_cast<DqFile*>(depot);
}

NodeDataView* NodeDataView::Clone() const {
  // The guard frees the cloned depot if creating the view throws, and lets go once the view owns
  // it.
  std::unique_ptr<ObservationsDepot> depot(fpObservationsDepot->Clone());
  NodeDataView* view = new NodeDataView(depot.get(), fpViewTemplate);
  depot.release();
  return view;
}

}  // namespace dqg_800
