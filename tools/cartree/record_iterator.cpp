#include "record_iterator.h"

#include <algorithm>

namespace cartree_cli {

DatasetIterator::DatasetIterator(const Dataset& data)
    : fData(data), fNext(0), fCopy(static_cast<std::size_t>(data.Width())) {}

DatasetIterator::~DatasetIterator() {
  // The record only points into the data set; it must not free that memory.
  fRecord.fpData = nullptr;
  fRecord.fOwner = false;
}

int DatasetIterator::Next() {
  if (fNext >= fData.RecordCount()) {
    fRecord.fpData = nullptr;
    fRecord.fSize = 0;
    return 1;
  }
  // The library may write into the record (it rounds the frequency weight in
  // place), so it gets a copy and the data set stays as read.
  fRecord.fpData = fCopy.data();
  std::copy(fData.Record(fNext), fData.Record(fNext) + fData.Width(), fCopy.begin());
  fRecord.fSize = fData.Width();
  ++fNext;
  return 0;
}

VxTree_800::TRecord<double>* DatasetIterator::Current() {
  return fRecord.fpData == nullptr ? nullptr : &fRecord;
}

bool DatasetIterator::Reset() {
  fNext = 0;
  fRecord.fpData = nullptr;
  fRecord.fSize = 0;
  return true;
}

}  // namespace cartree_cli
