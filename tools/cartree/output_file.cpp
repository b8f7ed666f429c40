#include "output_file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "disk_probe.h"
#include "host_callbacks.h"

namespace cartree_cli {

namespace {

std::string SystemError(int error) {
  return std::strerror(error);
}

// The mode bits a plain open gives a new file: 0666 less the umask. The umask
// can only be read by setting it, so it is read once, when the first output is
// opened, before the growth starts any thread.
mode_t NewFileMode() {
  static const mode_t mask = [] {
    const mode_t old = ::umask(0);
    ::umask(old);
    return old;
  }();
  return 0666 & ~mask;
}

// The descriptor a name such as /dev/stdout or /dev/fd/3 stands for, or -1.
// Such a name is the descriptor the caller opened (a file opened for
// appending keeps being appended to), not a file to replace.
int DescriptorName(const std::string& path) {
  if (path == "/dev/stdout") return 1;
  if (path == "/dev/stderr") return 2;
  for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    const std::size_t length = std::strlen(prefix);
    if (path.compare(0, length, prefix) != 0 || path.size() == length || path.size() > length + 6)
      continue;
    int fd = 0;
    for (std::size_t i = length; i < path.size(); ++i) {
      if (path[i] < '0' || path[i] > '9') return -1;
      fd = fd * 10 + (path[i] - '0');
    }
    return fd;
  }
  return -1;
}

// The directory part of `path` ("." for none) and the rest.
void SplitPath(const std::string& path, std::string& dir, std::string& base) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    dir = ".";
    base = path;
  } else {
    dir = slash == 0 ? "/" : path.substr(0, slash);
    base = path.substr(slash + 1);
  }
}

bool WriteAll(int fd, const char* data, std::size_t size, int& error) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      // A stop signal interrupts a write that blocks (a pipe nobody reads).
      if (errno == EINTR && SignalPoller::Signal() == 0) continue;
      error = errno;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// A stream buffer over the descriptor that keeps the system's reason for a
// failed write.
class OutputFile::Buffer : public std::streambuf {
 public:
  explicit Buffer(int fd) : fFd(fd), fData(1 << 16) { Reset(); }
  // True when everything put so far reached the descriptor.
  bool Drain() {
    const std::size_t n = static_cast<std::size_t>(pptr() - pbase());
    if (fError != 0 || (n > 0 && !WriteAll(fFd, pbase(), n, fError))) return false;
    Reset();
    return true;
  }
  int Error() const { return fError; }

 protected:
  int_type overflow(int_type c) override {
    if (!Drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override { return Drain() ? 0 : -1; }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (static_cast<std::size_t>(n) < fData.size()) return std::streambuf::xsputn(s, n);
    if (!Drain() || !WriteAll(fFd, s, static_cast<std::size_t>(n), fError)) return 0;
    return n;
  }

 private:
  void Reset() { setp(fData.data(), fData.data() + fData.size()); }

  int fFd;
  std::vector<char> fData;
  int fError = 0;
};

OutputFile::OutputFile(const std::string& option, const std::string& path)
    : fOption(option), fPath(path), fTarget(path) {
  if (path.empty()) throw OutputError(option + ": the file name is empty");
  const int named = DescriptorName(path);
  if (named >= 0) {
    fFd = ::fcntl(named, F_DUPFD_CLOEXEC, 3);
    if (fFd < 0) Fail("cannot be written", errno);
    fInPlace = true;
  } else {
    struct stat link {};
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      // The file the link leads to is replaced; the link stays.
      char* resolved = ::realpath(path.c_str(), nullptr);
      if (resolved == nullptr) {
        if (errno == ENOENT) {
          throw OutputError(option + ": " + path +
                            " is a symbolic link to a file that does not exist");
        }
        Fail("cannot be written", errno);
      }
      fTarget = resolved;
      std::free(resolved);
    }
    struct stat info {};
    if (::stat(fTarget.c_str(), &info) != 0) {
      if (errno != ENOENT) Fail("cannot be written", errno);
      if (fTarget.back() == '/') throw OutputError(option + ": " + path + " is a directory");
      fMode = NewFileMode();
    } else if (S_ISDIR(info.st_mode)) {
      throw OutputError(option + ": " + path + " is a directory");
    } else if (S_ISREG(info.st_mode)) {
      // A file the user may not write is not replaced either, as by a
      // plain open.
      if (::access(fTarget.c_str(), W_OK) != 0) Fail("cannot be written", errno);
      fExisted = true;
      fDevice = info.st_dev;
      fInode = info.st_ino;
      fMode = info.st_mode & 0777;
      fOwner = info.st_uid;
      fGroup = info.st_gid;
    } else {
      // A device, a pipe or a socket: there is nothing to replace.
      do {
        fFd = ::open(fTarget.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      } while (fFd < 0 && errno == EINTR && SignalPoller::Signal() == 0);
      if (fFd < 0) Fail("cannot be written", errno);
      struct stat opened {};
      if (::fstat(fFd, &opened) != 0 || S_ISREG(opened.st_mode) || S_ISDIR(opened.st_mode)) {
        ::close(fFd);
        fFd = -1;
        throw OutputError(option + ": " + path + " changed while it was opened");
      }
      fInPlace = true;
    }
  }
  if (!fInPlace) {
    std::string dir, base;
    SplitPath(fTarget, dir, base);
    if (fExisted) {
      // In a directory with the sticky bit (/tmp) only the file's owner may
      // rename over it: found now rather than after the work.
      struct stat parent {};
      const uid_t me = ::geteuid();
      if (::stat(dir.c_str(), &parent) == 0 && (parent.st_mode & S_ISVTX) != 0 && me != 0 &&
          fOwner != me && parent.st_uid != me) {
        Fail("cannot be replaced", EPERM);
      }
    }
    // Hidden beside the file, so that the rename stays on one file system;
    // a long name is cut to leave room within the system's limit.
    std::string pattern = (fTarget.find('/') == std::string::npos ? std::string() : dir + "/") +
                          "." + base.substr(0, 200) + ".XXXXXX";
    fFd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fFd < 0) {
      const int error = errno;
      if (fExisted && (error == EACCES || error == EROFS || error == EPERM)) {
        throw OutputError(option + ": " + path +
                          " cannot be replaced: the new file is made beside it, which its "
                          "directory does not allow (" +
                          SystemError(error) + ")");
      }
      Fail("cannot be written", error);
    }
    fTemporary = pattern;
  }
  fBuffer.reset(new Buffer(fFd));
  fStream.reset(new std::ostream(fBuffer.get()));
}

OutputFile::~OutputFile() {
  fStream.reset();
  fBuffer.reset();
  if (fFd >= 0) ::close(fFd);
  if (!fTemporary.empty()) ::unlink(fTemporary.c_str());
}

void OutputFile::Fail(const char* what, int error) const {
  throw OutputError(fOption + ": " + fPath + " " + what + ": " + SystemError(error));
}

void OutputFile::RefuseInput(const std::string& input, const std::string& what) const {
  if (!fExisted) return;
  struct stat info {};
  if (::stat(input.c_str(), &info) == 0 && info.st_dev == fDevice && info.st_ino == fInode) {
    throw OutputClash(fOption + ": " + fPath + " is " + what +
                      (input == fPath ? std::string() : " " + input) +
                      "; write the output to another file");
  }
}

void OutputFile::RefuseSame(const OutputFile& other) const {
  if (fInPlace || other.fInPlace) return;
  bool same =
      fExisted && other.fExisted ? fDevice == other.fDevice && fInode == other.fInode : false;
  if (!fExisted && !other.fExisted) {
    // Two new files: the same name in the same directory.
    std::string dir, base, otherDir, otherBase;
    SplitPath(fTarget, dir, base);
    SplitPath(other.fTarget, otherDir, otherBase);
    struct stat a {
    }, b{};
    same = base == otherBase && ::stat(dir.c_str(), &a) == 0 && ::stat(otherDir.c_str(), &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  }
  if (same) {
    throw OutputClash(fOption + " and " + other.fOption + " name the same file (" + fPath +
                      "); give each its own");
  }
}

std::ostream& OutputFile::Stream() {
  return *fStream;
}

void OutputFile::Commit() {
  const auto fail = [this](int error) {
    if (fFd >= 0) ::close(fFd);
    fFd = -1;
    if (!fTemporary.empty()) ::unlink(fTemporary.c_str());
    fTemporary.clear();
    Fail("cannot be written", error);
  };
  if (fFd < 0) fail(EBADF);
  fStream->flush();
  if (!fBuffer->Drain()) fail(fBuffer->Error());
  if (fInPlace) {
    const int fd = fFd;
    fFd = -1;
    // What a device or pipe reports at the close is no reason to fail.
    ::close(fd);
    return;
  }
  // On disk before it takes the place of the old file, so that a crash
  // leaves one or the other.
  if (::fsync(fFd) != 0 && errno != EINVAL) fail(errno);
  if (fExisted) {
    // Only root can give the file to its owner; others own it already.
    const int ignored = ::fchown(fFd, fOwner, fGroup);
    (void)ignored;
  }
  if (::fchmod(fFd, fMode) != 0) fail(errno);
  const int fd = fFd;
  fFd = -1;
  if (::close(fd) != 0) fail(errno);
  if (::rename(fTemporary.c_str(), fTarget.c_str()) != 0) fail(errno);
  fTemporary.clear();
}

std::string WriteProblem(const std::string& dir) {
  // A megabyte: enough to meet a full disk or a small file size limit.
  const int error = cartree_growth::ProbeWrite(dir, std::size_t{1} << 20);
  if (error != 0) return SystemError(error);
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    return SystemError(EFBIG) + " (this process may write files of at most " +
           std::to_string(limit.rlim_cur) + " bytes)";
  }
  return std::string();
}

std::string FreeSpace(const std::string& dir) {
  struct statvfs space {};
  if (::statvfs(dir.c_str(), &space) != 0) return std::string();
  const double free = static_cast<double>(space.f_bavail) * static_cast<double>(space.f_frsize);
  char text[64];
  std::snprintf(text, sizeof text, "%.1f MB", free / 1e6);
  return text;
}

SpaceWatch::~SpaceWatch() {
  Stop();
}

void SpaceWatch::Watch(const std::string& dir) {
  Stop();
  fDir = dir;
  fStopping = false;
  Look();
  fThread = std::thread([this] {
    std::unique_lock<std::mutex> lock(fMutex);
    while (!fWake.wait_for(lock, std::chrono::milliseconds(2), [this] { return fStopping; })) {
      lock.unlock();
      Look();
      lock.lock();
    }
  });
}

void SpaceWatch::Stop() {
  {
    std::lock_guard<std::mutex> lock(fMutex);
    fStopping = true;
  }
  fWake.notify_all();
  if (fThread.joinable()) fThread.join();
}

void SpaceWatch::Look() {
  struct statvfs space {};
  if (::statvfs(fDir.c_str(), &space) != 0) return;
  // Root may write into the blocks kept back from others.
  const auto blocks = ::geteuid() == 0 ? space.f_bfree : space.f_bavail;
  const double free = static_cast<double>(blocks) * static_cast<double>(space.f_frsize);
  std::lock_guard<std::mutex> lock(fMutex);
  if (fLowest < 0 || free < fLowest) fLowest = free;
}

bool SpaceWatch::WasFull() const {
  const double lowest = Lowest();
  return lowest >= 0 && lowest < 1024 * 1024;
}

double SpaceWatch::Lowest() const {
  std::lock_guard<std::mutex> lock(fMutex);
  return fLowest;
}

}  // namespace cartree_cli
