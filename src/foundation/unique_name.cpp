#include "foundation/unique_name.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "foundation/process_lock.h"

namespace VxTree_800 {

namespace {

// Read once when the library is loaded.
const unsigned long gProcessId = static_cast<unsigned long>(::getpid());

// Process-wide counter state, guarded by the process lock.
std::int32_t gCounter = 0;
std::clock_t gLastClock = static_cast<std::clock_t>(-1);

// Names tried for one call before giving up: only reached when every name is
// taken or cannot be tested (for instance a directory that cannot be searched).
constexpr int kMaxTries = 10000;

unsigned long CurrentThreadId() {
  return static_cast<unsigned long>(::syscall(SYS_gettid));
}

// Reseeds from the processor clock. When the clock has not moved since the
// last reseed the counter simply goes on, so two calls in quick succession
// from one thread never make the same name, even before the first name has
// been created on disk.
void ReseedCounter() {
  std::clock_t now = std::clock();
  if (now == gLastClock) return;
  gLastClock = now;
  std::uint64_t ticks = static_cast<std::uint64_t>(now);
  gCounter = static_cast<std::int32_t>((ticks * 397204094ULL) % 2147483647ULL);
}

// True when the directory part of path (everything before the last slash,
// or the current directory) exists and is a directory.
bool DirectoryPartExists(const std::string& path) {
  std::string::size_type slash = path.find_last_of('/');
  std::string dir;
  if (slash == std::string::npos) {
    dir = ".";
  } else if (slash == 0) {
    dir = "/";
  } else {
    dir = path.substr(0, slash);
  }
  struct stat st;
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string FindFreeName(const std::string& base, const char* extension, std::int32_t& counter) {
  bool hasExtension = extension != nullptr && *extension != '\0';
  for (int tries = 0; tries < kMaxTries; ++tries) {
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "%lx%lx%x", gProcessId, CurrentThreadId(),
                  static_cast<unsigned>(counter));
    std::string name = base + numbers;
    if (hasExtension) {
      name += '.';
      name += extension;
    }
    if (name.size() > kMaxUniqueNameLength) return std::string();
    counter = counter == INT32_MAX ? 0 : counter + 1;

    // lstat rather than an open: a dangling symbolic link counts as taken.
    struct stat st;
    if (::lstat(name.c_str(), &st) == 0) continue;
    int err = errno;
    if (err == ENOENT) {
      if (!DirectoryPartExists(name)) return std::string();
      return name;
    }
    if (err == EACCES) continue;
    return std::string();
  }
  return std::string();
}

std::string MakeUniqueName(const char* dir, const char* prefix, const char* extension) {
  ProcessLockGuard guard(ProcessLock());

  std::string base;
  if (dir != nullptr && *dir != '\0') {
    base = dir;
    char last = base.back();
    if (last != '/' && last != '\\') base += '/';
  }
  if (prefix != nullptr) base += prefix;

  ReseedCounter();
  return FindFreeName(base, extension, gCounter);
}

}  // namespace VxTree_800
