// Where the observations of one data view are kept: fixed-length binary
// records, handed back in file order. Results are 0 for success and -1 for
// failure unless stated.
#ifndef CARTREE_STORAGE_OBSERVATIONS_DEPOT_H
#define CARTREE_STORAGE_OBSERVATIONS_DEPOT_H

namespace dqg_800 {
class Observation;
}

class ObservationsDepot {
 public:
  virtual ~ObservationsDepot() {}
  // A new, empty, closed depot of the same layout and kind; caller owns it.
  virtual ObservationsDepot* Clone() = 0;
  // Prepare to read from the first record.
  virtual int OpenRead() = 0;
  // Prepare to write; existing content is discarded.
  virtual int OpenWrite() = 0;
  virtual int Close() = 0;
  // Reads the next record into the observation's values; -1 at the end of
  // the data or on a short read.
  virtual int Peek(dqg_800::Observation& observation) = 0;
  // Appends the observation's values; 0 when one whole record is written.
  virtual int Write(const dqg_800::Observation& observation) = 0;
  // Orders the records by the template's sort column.
  virtual int Sort() = 0;
};

#endif
