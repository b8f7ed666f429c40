// The records of a data file handed to the library, one pass after another:
// each pass reads the records' file the first pass (Dataset) wrote, from its
// start, and gives each label its code, so that the text is parsed once and
// only a small buffer of records is in memory.
#ifndef CARTREE_TOOLS_RECORD_ITERATOR_H
#define CARTREE_TOOLS_RECORD_ITERATOR_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "cartree/records.h"
#include "dataset.h"

namespace cartree_cli {

class DatasetIterator : public VxTree_800::AMultiPassIterator<VxTree_800::TRecord<double>> {
 public:
  // `data` must outlive the iterator; `name` names its file in messages.
  DatasetIterator(const Dataset& data, const std::string& name);
  ~DatasetIterator() override;

  int Next() override;
  VxTree_800::TRecord<double>* Current() override;
  int Status() override { return 0; }
  bool Reset() override;

  // Told the rows of the file behind the records read so far in this pass,
  // every kProgressRows rows, as the first pass was.
  void SetProgress(std::function<void(std::size_t)> onRows) { fOnRows = std::move(onRows); }
  // Why a pass ended early (the records' file could not be read back);
  // empty when none did. The library sees such a pass end as if the file
  // ended there, so the caller checks this after every step that reads the
  // records.
  const std::string& Error() const { return fError; }

 private:
  void Start();
  // Reports the rows of the first pass's progress marks reached before the
  // record `used` (all of them at the end).
  void Report(std::size_t used, bool end);

  std::string fName;
  const Dataset& fData;
  std::size_t fWidth;
  // Codes by provisional id, with the places in the record they apply to.
  std::vector<std::size_t> fRecoded;
  std::vector<double> fBuffer;  // records read ahead
  std::size_t fBuffered = 0;    // records in fBuffer
  std::size_t fNextInBuffer = 0;
  std::size_t fUsed = 0;  // records handed out in this pass
  std::size_t fMark = 0;  // the next progress mark to report
  bool fEnded = false;
  std::vector<double> fValues;
  VxTree_800::TRecord<double> fRecord;
  std::function<void(std::size_t)> fOnRows;
  std::string fError;
};

}  // namespace cartree_cli

#endif
