// One view of a node's data: an observation depot holding the records and the
// template that lays them out. Writing is the one path that turns a depot
// failure into a thrown status (10031), because the callers write inside long
// loops that only check for that status.
#ifndef CARTREE_STATCORE_NODE_DATA_VIEW_H
#define CARTREE_STATCORE_NODE_DATA_VIEW_H

#include "storage/dq_file.h"
#include "storage/observation.h"
#include "storage/view_template.h"

class ObservationsDepot;

namespace dqg_800 {

class NodeDataViewIterator;

class NodeDataView {
 public:
  // Takes ownership of the depot.
  NodeDataView(ObservationsDepot* depot, const ViewTemplate* viewTemplate);
  NodeDataView(const NodeDataView&) = delete;
  NodeDataView& operator=(const NodeDataView&) = delete;
  ~NodeDataView();

  // Appends one observation; throws VxStatus 10031 (error) when the depot
  // does not take the whole record.
  void Write(const Observation& observation) {
    const int written =
        fpFile != nullptr ? fpFile->Append(observation) : fpObservationsDepot->Write(observation);
    if (written != 0) ThrowWriteFailed();
  }

  // Opens the depot for reading from the first record and returns an
  // iterator over it. The caller deletes the iterator, then closes the view.
  NodeDataViewIterator* NewIterator();

  int OpenRead();
  int OpenWrite();
  int Close();
  int Sort();

  // Replaces the depot (the old one is deleted) by one the view now owns.
  void SetDepot(ObservationsDepot* depot);
  ObservationsDepot* GetDepot() const { return fpObservationsDepot; }

  // An empty view of the same layout and depot kind.
  NodeDataView* Clone() const;

  const ViewTemplate* GetTemplate() const { return fpViewTemplate; }

 private:
  [[noreturn]] static void ThrowWriteFailed();

  ObservationsDepot* fpObservationsDepot;
  // The depot when it is a DqFile, written without a virtual call.
  DqFile* fpFile;
  const ViewTemplate* fpViewTemplate;
};

}  // namespace dqg_800

#endif
