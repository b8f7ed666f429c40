// Caps the size of every file this process writes, for tests of what
// happens when a disk fills up.
#ifndef CARTREE_TESTS_FOUNDATION_FILE_SIZE_LIMIT_H
#define CARTREE_TESTS_FOUNDATION_FILE_SIZE_LIMIT_H

#include <sys/resource.h>

#include <csignal>

// While alive, files of this process cannot grow beyond `bytes`: a write
// past the limit fails instead of raising the signal.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) : fOldHandler(std::signal(SIGXFSZ, SIG_IGN)) {
    getrlimit(RLIMIT_FSIZE, &fOld);
    struct rlimit limited = fOld;
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &fOld);
    std::signal(SIGXFSZ, fOldHandler);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  struct rlimit fOld;
  void (*fOldHandler)(int);
};

#endif  // CARTREE_TESTS_FOUNDATION_FILE_SIZE_LIMIT_H
