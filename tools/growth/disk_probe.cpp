/*
 * Fills a uniquely named temporary file in the given directory block by block, syncs it and
 * removes it, and returns the errno of the creation, write or sync that failed.
 */
#include "disk_probe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace cartree_growth {

int ProbeWrite(const std::string& directory, std::size_t bytes) {
  std::string path = directory + "/.cartree-probe-XXXXXX";
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  const std::vector<char> block(std::size_t{1} << 16, '\0');
  int error = 0;
  for (std::size_t left = bytes; left > 0 && error == 0;) {
    // A write may take less than it was offered, so the loop subtracts what was taken: 100000
    // bytes go as 65536 and then 34464.
    const ssize_t n = ::write(fd, block.data(), left < block.size() ? left : block.size());
    if (n < 0) {
      if (errno != EINTR) error = errno;
    } else {
      left -= static_cast<std::size_t>(n);
    }
  }
  // A file system that cannot sync (EINVAL) took the data all the same.
  if (error == 0 && ::fsync(fd) != 0 && errno != EINVAL) error = errno;
  ::close(fd);
  ::unlink(path.c_str());
  return error;
}

}  // namespace cartree_growth
