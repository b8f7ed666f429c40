#include "record_iterator.h"

#include <algorithm>

#include "cartree/missing.h"

namespace cartree_cli {

DatasetIterator::DatasetIterator(const Dataset& data, const std::string& name)
    : fName(name),
      fData(data),
      fWidth(static_cast<std::size_t>(data.Width())),
      fValues(static_cast<std::size_t>(data.Width())) {
  const std::vector<std::vector<double>>& recoding = fData.Recoding();
  for (std::size_t p = 0; p < recoding.size(); ++p) {
    if (!recoding[p].empty()) fRecoded.push_back(p);
  }
  fBuffer.resize(std::max(fWidth, RecordFile::kBufferBytes / sizeof(double)));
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
  fBuffered = 0;
  fNextInBuffer = 0;
  fUsed = 0;
  fMark = 0;
  fEnded = false;
}

void DatasetIterator::Report(std::size_t used, bool end) {
  const auto& marks = fData.ProgressMarks();
  while (fMark < marks.size() && (end || marks[fMark].second <= used)) {
    if (fOnRows) fOnRows(marks[fMark].first);
    ++fMark;
  }
}

int DatasetIterator::Next() {
  fRecord.fpData = nullptr;
  fRecord.fSize = 0;
  if (fEnded) return 1;
  if (fNextInBuffer == fBuffered) {
    try {
      fBuffered = fData.Records().Read(fUsed, fBuffer.data(), fBuffer.size() / fWidth);
    } catch (const RecordFileError& e) {
      if (fError.empty()) fError = fName + ": " + e.what();
      fBuffered = 0;
    }
    fNextInBuffer = 0;
    if (fBuffered == 0) {
      if (fError.empty()) Report(fUsed, true);
      fEnded = true;
      return 1;
    }
  }
  Report(fUsed, false);
  const double* from = fBuffer.data() + fNextInBuffer * fWidth;
  std::copy(from, from + fWidth, fValues.begin());
  ++fNextInBuffer;
  ++fUsed;
  const double missing = tree_800::SystemMissing();
  const std::vector<std::vector<double>>& recoding = fData.Recoding();
  for (std::size_t p : fRecoded) {
    double& value = fValues[p];
    if (value != missing) value = recoding[p][static_cast<std::size_t>(value)];
  }
  // The library may write into the record (it rounds the frequency weight
  // in place); the next record overwrites it anyway.
  fRecord.fpData = fValues.data();
  fRecord.fSize = static_cast<std::int32_t>(fValues.size());
  return 0;
}

VxTree_800::TRecord<double>* DatasetIterator::Current() {
  return fRecord.fpData == nullptr ? nullptr : &fRecord;
}

bool DatasetIterator::Reset() {
  Start();
  return fError.empty();
}

}  // namespace cartree_cli
