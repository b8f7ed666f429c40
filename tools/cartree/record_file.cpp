/*
 * Records of a fixed width are gathered in a memory buffer and written to an unlinked temporary
 * file at offsets computed from the record number. Append flushes when the next record would not
 * fit, and Finish writes the remainder, which Read cannot see before then. Reads and writes both
 * name their offset, so neither depends on a shared file position.
 */
#include "record_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace cartree_cli {

namespace {

std::string DirectoryOf(const std::string& given) {
  if (!given.empty()) return given;
  // A TMPDIR that is set but empty counts as not set.
  const char* tmpdir = std::getenv("TMPDIR");
  return tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : P_tmpdir;
}

}  // namespace

RecordFile::RecordFile(const std::string& dir, std::size_t width)
    : fDir(DirectoryOf(dir)), fWidth(std::max<std::size_t>(width, 1)) {
  std::string path = fDir + "/cartree-records-XXXXXX";
  fFd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fFd < 0) {
    throw RecordFileError("the temporary directory " + fDir +
                          " cannot hold the records' file: " + std::strerror(errno));
  }
  // Unlinked at once: open, the file stays readable and writable through its
  // descriptor, and nothing is left to remove on any exit.
  ::unlink(path.c_str());
  // At least one record, however wide.
  fBuffer.resize(std::max(fWidth, kBufferBytes / sizeof(double)));
}

RecordFile::~RecordFile() {
  if (fFd >= 0) ::close(fFd);
}

void RecordFile::Append(const double* values) {
  // The buffer holds 8192 doubles unless one record is wider. At width 10 it takes 819 records,
  // and the 2 places left over force a flush before the next.
  if (fBuffer.size() - fBuffered < fWidth) Flush();
  std::copy(values, values + fWidth, fBuffer.begin() + static_cast<std::ptrdiff_t>(fBuffered));
  fBuffered += fWidth;
  ++fCount;
}

void RecordFile::Finish() {
  Flush();
}

// The counters move only after the whole buffer is written, so after a throw they still describe
// what was there before.
void RecordFile::Flush() {
  const char* bytes = reinterpret_cast<const char*>(fBuffer.data());
  std::size_t left = fBuffered * sizeof(double);
  off_t offset = static_cast<off_t>(fWritten * fWidth * sizeof(double));
  while (left > 0) {
    const ssize_t done = ::pwrite(fFd, bytes, left, offset);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      // A write of zero bytes sets no errno, so it is reported as a full disk.
      const int error = done < 0 ? errno : ENOSPC;
      throw RecordFileError("the records' file in the temporary directory " + fDir +
                            " cannot be written: " + std::strerror(error));
    }
    bytes += done;
    offset += done;
    left -= static_cast<std::size_t>(done);
  }
  fWritten += fBuffered / fWidth;
  fBuffered = 0;
}

std::size_t RecordFile::Read(std::size_t first, double* out, std::size_t count) const {
  if (first >= fWritten) return 0;
  // Clipped to what is on the file: with 100 records written, asking for 20 from record 90 reads
  // 10.
  count = std::min(count, fWritten - first);
  char* bytes = reinterpret_cast<char*>(out);
  std::size_t left = count * fWidth * sizeof(double);
  off_t offset = static_cast<off_t>(first * fWidth * sizeof(double));
  while (left > 0) {
    const ssize_t done = ::pread(fFd, bytes, left, offset);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      // The file is this process's alone: short means the system lost it.
      const int error = done < 0 ? errno : EIO;
      throw RecordFileError("the records' file in the temporary directory " + fDir +
                            " cannot be read back: " + std::strerror(error));
    }
    bytes += done;
    offset += done;
    left -= static_cast<std::size_t>(done);
  }
  return count;
}

}  // namespace cartree_cli
