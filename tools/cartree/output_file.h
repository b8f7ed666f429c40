// The files the command writes (the listing, the predictions, the model file,
// the picture): whole or not at all, and never at the cost of a file it was
// not asked to replace.
//
// A new file or a regular one is written into a temporary file made beside it
// with mkstemp, which only this run can have made, and renamed over the path
// when complete; a failed or stopped run removes that temporary file and
// nothing else. A device or a pipe (/dev/null, /dev/stdout, a FIFO) is written
// in place, as a plain open would; a directory is refused. An output is
// opened when the command starts, so that one that cannot be written is found
// before any work.
#ifndef CARTREE_TOOLS_OUTPUT_FILE_H
#define CARTREE_TOOLS_OUTPUT_FILE_H

#include <sys/types.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>

namespace cartree_cli {

// An output that cannot be opened or written; the message names the option
// and the file.
class OutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Two outputs that are one file, or an output that is one of the inputs.
class OutputClash : public OutputError {
 public:
  using OutputError::OutputError;
};

class OutputFile {
 public:
  // `option` names the output in messages ("--output"). Throws OutputError.
  OutputFile(const std::string& option, const std::string& path);
  // Removes the temporary file unless Commit renamed it.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Throws OutputClash when writing this output would replace the existing
  // file `input`, which the command reads (`what`: "the data file").
  void RefuseInput(const std::string& input, const std::string& what) const;
  // Throws OutputClash when `other` is the same file.
  void RefuseSame(const OutputFile& other) const;

  std::ostream& Stream();
  // The descriptor the output is written through, for a writer of its own
  // (another program's standard output); nothing may be left in Stream().
  int Descriptor() const { return fFd; }
  // Whether the path is written in place (a device or a pipe).
  bool InPlace() const { return fInPlace; }

  // Everything written reaches the file: the temporary file is synced, given
  // the replaced file's permissions (a new one those a plain open gives) and
  // renamed over the path. Throws OutputError; the temporary file is gone
  // then.
  void Commit();

  const std::string& Path() const { return fPath; }

 private:
  class Buffer;

  // Throws OutputError with the system's text of `error`.
  [[noreturn]] void Fail(const char* what, int error) const;

  std::string fOption;
  std::string fPath;
  std::string fTarget;     // the file renamed over: the path, or where its symbolic link leads
  std::string fTemporary;  // empty when written in place or once renamed
  int fFd = -1;
  bool fInPlace = false;
  bool fExisted = false;  // a regular file was there when opened
  dev_t fDevice = 0;
  ino_t fInode = 0;
  mode_t fMode = 0;  // of the file once renamed
  uid_t fOwner = 0;
  gid_t fGroup = 0;
  std::unique_ptr<Buffer> fBuffer;
  std::unique_ptr<std::ostream> fStream;
};

// Why files cannot be written in `dir` now, as the system says it: a file of
// a megabyte is made and written there, and the process's file size limit is
// looked at. Empty when nothing is found.
std::string WriteProblem(const std::string& dir);
// The space free to this user on the file system of `dir` ("12.5 MB"); empty
// when the system does not say.
std::string FreeSpace(const std::string& dir);

// The least space seen free on the file system of a directory, looked at
// every few milliseconds on a thread of its own while it is watched: a
// temporary file that failed when the space was nearly nil failed on a full
// disk, though the space is free again once the files are removed.
class SpaceWatch {
 public:
  SpaceWatch() = default;
  ~SpaceWatch();
  SpaceWatch(const SpaceWatch&) = delete;
  SpaceWatch& operator=(const SpaceWatch&) = delete;

  // Starts watching `dir`.
  void Watch(const std::string& dir);
  // Stops watching; what was seen stays.
  void Stop();
  // Whether the space free was ever seen below a megabyte.
  bool WasFull() const;
  // The least space seen free, in bytes; negative before any look.
  double Lowest() const;

 private:
  void Look();

  std::string fDir;
  std::thread fThread;
  mutable std::mutex fMutex;
  std::condition_variable fWake;
  bool fStopping = false;
  double fLowest = -1;
};

}  // namespace cartree_cli

#endif
