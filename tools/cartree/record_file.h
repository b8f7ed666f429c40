// The records of a data file as the first pass codes them, kept in a binary
// file in the temporary directory, so that the library's passes read doubles
// instead of parsing the text again. The file is removed from its directory
// as soon as it is made: it lives as long as the object holds it open and
// leaves nothing behind however the process ends, a signal or a crash
// included.
#ifndef CARTREE_TOOLS_RECORD_FILE_H
#define CARTREE_TOOLS_RECORD_FILE_H

#include <cstddef>
#include <string>
#include <vector>

#include "columns.h"

namespace cartree_cli {

// The records' file cannot be made, written or read back; the message names
// the directory and the system's reason.
class RecordFileError : public DataError {
 public:
  using DataError::DataError;
};

class RecordFile {
 public:
  // A file of records of `width` doubles in `dir` (empty: TMPDIR, else the
  // system's temporary directory). Throws RecordFileError.
  RecordFile(const std::string& dir, std::size_t width);
  ~RecordFile();
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  // Adds one record of Width() values. Throws RecordFileError.
  void Append(const double* values);
  // Writes out what is buffered; Read() sees only records finished so.
  void Finish();

  std::size_t Width() const { return fWidth; }
  std::size_t Count() const { return fCount; }
  const std::string& Directory() const { return fDir; }

  // Reads up to `count` records from record `first` on into `out`, and
  // returns how many it read (fewer only at the end). Safe to call from
  // several readers at once. Throws RecordFileError.
  std::size_t Read(std::size_t first, double* out, std::size_t count) const;

  // The bytes a reader or the writer buffers at most.
  static constexpr std::size_t kBufferBytes = std::size_t{64} << 10;

 private:
  void Flush();

  std::string fDir;
  std::size_t fWidth;
  int fFd = -1;
  std::size_t fCount = 0;
  std::size_t fWritten = 0;  // records on the file
  std::vector<double> fBuffer;
  std::size_t fBuffered = 0;  // values in fBuffer
};

}  // namespace cartree_cli

#endif
