// The records of a data file handed to the library, one pass after another:
// each pass reads the file again from its start and codes its rows as the
// first pass (Dataset) learnt them, so that only one row is in memory.
#ifndef CARTREE_TOOLS_RECORD_ITERATOR_H
#define CARTREE_TOOLS_RECORD_ITERATOR_H

#include <cstddef>
#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "cartree/records.h"
#include "dataset.h"
#include "record_coder.h"

namespace cartree_cli {

class DatasetIterator : public VxTree_800::AMultiPassIterator<VxTree_800::TRecord<double>> {
 public:
  // `in` holds the file that `data` was read from; both must outlive the
  // iterator, and `in` must be able to seek back to its start.
  DatasetIterator(std::istream& in, const std::string& name, const Dataset& data);
  ~DatasetIterator() override;

  int Next() override;
  VxTree_800::TRecord<double>* Current() override;
  int Status() override { return 0; }
  bool Reset() override;

  // Told the rows read so far in this pass every kProgressRows rows.
  void SetProgress(std::function<void(std::size_t)> onRows) { fOnRows = std::move(onRows); }
  // Why a pass ended early (the file could not be read again, or it changed
  // since the first pass); empty when none did. The library sees such a pass
  // end as if the file ended there, so the caller checks this after every
  // step that reads the records.
  const std::string& Error() const { return fError; }

 private:
  void Start();

  std::istream& fIn;
  std::string fName;
  const Dataset& fData;
  std::unique_ptr<RowReader> fReader;
  std::unique_ptr<RecordCoder> fCoder;
  std::vector<std::string> fFields;
  std::size_t fWidth = 0;
  std::size_t fUsed = 0;
  bool fEnded = false;
  std::vector<double> fValues;
  VxTree_800::TRecord<double> fRecord;
  std::function<void(std::size_t)> fOnRows;
  std::string fError;
};

}  // namespace cartree_cli

#endif
