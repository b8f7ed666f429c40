/*
 * Each pass parses the text again from its start and hands out one record at a time, all through
 * the same buffer. Start rewinds the stream and rebuilds the reader and the coder; Next then
 * advances to the next usable row, which Current exposes. A DataError does not reach the caller:
 * it ends the pass and is kept in fError.
 */
#include "record_iterator.h"

namespace cartree_cli {

DatasetIterator::DatasetIterator(std::istream& in, const std::string& name, const Dataset& data)
    : fIn(in), fName(name), fData(data), fValues(static_cast<std::size_t>(data.Width())) {
  Start();
}

DatasetIterator::~DatasetIterator() {
  // The record only points into fValues; it must not free that memory.
  fRecord.fpData = nullptr;
  fRecord.fOwner = false;
}

void DatasetIterator::Start() {
  fRecord.fpData = nullptr;
  fRecord.fSize = 0;
  fUsed = 0;
  fEnded = false;
  fReader.reset();
  fCoder.reset();
  // A stream left in a failed state by the last pass would refuse the seek, so its flags are
  // cleared first.
  fIn.clear();
  fIn.seekg(0);
  if (!fIn) {
    fError = fName + ": the file cannot be read again from its start";
    fEnded = true;
    return;
  }
  try {
    fReader.reset(new RowReader(fIn, fName, fData.Spec().delimiter, fData.Spec().maxFieldBytes));
    fReader->ReadHeader(fFields);
    fWidth = fFields.size();
    fCoder.reset(new RecordCoder(fData.Spec(), fFields, fName));
  } catch (const DataError& e) {
    fError = std::string(e.what()) + " (the file changed since it was first read)";
    fEnded = true;
  }
}

// Returns 0 with a record ready and 1 at the end of the pass, after an error as well.
int DatasetIterator::Next() {
  fRecord.fpData = nullptr;
  fRecord.fSize = 0;
  if (fEnded) return 1;
  try {
    while (fReader->ReadRow(fFields, fWidth)) {
      if (fOnRows && fReader->RowsRead() % kProgressRows == 0) fOnRows(fReader->RowsRead());
      if (fCoder->Code(fFields, fReader->Line(), fValues.data()) != RowFate::Used) continue;
      ++fUsed;
      // The library may write into the record (it rounds the frequency
      // weight in place); the next row overwrites it anyway.
      fRecord.fpData = fValues.data();
      fRecord.fSize = static_cast<std::int32_t>(fValues.size());
      return 0;
    }
    // Catches a changed file whose rows all still parse, by comparing the used records with the
    // first pass's count.
    if (fUsed != fData.RecordCount() && fError.empty()) {
      fError = fName + ": the file changed since it was first read (" + std::to_string(fUsed) +
               " records where there were " + std::to_string(fData.RecordCount()) + ")";
    }
  } catch (const DataError& e) {
    if (fError.empty())
      fError = std::string(e.what()) + " (the file changed since it was first read)";
  }
  fEnded = true;
  return 1;
}

VxTree_800::TRecord<double>* DatasetIterator::Current() {
  return fRecord.fpData == nullptr ? nullptr : &fRecord;
}

// Start does not clear fError, so once a pass has failed, later calls return false too.
bool DatasetIterator::Reset() {
  Start();
  return fError.empty();
}

}  // namespace cartree_cli
