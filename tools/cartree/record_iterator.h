// The records of a data set handed to the library, one pass after another.
#ifndef CARTREE_TOOLS_RECORD_ITERATOR_H
#define CARTREE_TOOLS_RECORD_ITERATOR_H

#include <cstddef>
#include <vector>

#include "cartree/records.h"
#include "dataset.h"

namespace cartree_cli {

class DatasetIterator : public VxTree_800::AMultiPassIterator<VxTree_800::TRecord<double>> {
 public:
  // The data set must outlive the iterator and stay unchanged.
  explicit DatasetIterator(const Dataset& data);
  ~DatasetIterator() override;

  int Next() override;
  VxTree_800::TRecord<double>* Current() override;
  int Status() override { return 0; }
  bool Reset() override;

 private:
  const Dataset& fData;
  std::size_t fNext;
  std::vector<double> fCopy;
  VxTree_800::TRecord<double> fRecord;
};

}  // namespace cartree_cli

#endif
