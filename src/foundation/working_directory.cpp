#include "foundation/working_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "foundation/process_lock.h"
#include "foundation/unique_name.h"

namespace VxTree_800 {

namespace {

// Names tried before giving up; each failed attempt found a name taken
// between the existence test and the creation.
constexpr int kMaxAttempts = 100;

// Whether one could change into dir. Tested without changing the process's
// current directory, which other host threads may be relying on.
bool IsUsableDirectory(const char* dir) {
  struct stat st;
  return ::stat(dir, &st) == 0 && S_ISDIR(st.st_mode) && ::access(dir, X_OK) == 0;
}

}  // namespace

std::string MakeWorkingDirectory(const char* base) {
  ProcessLockGuard guard(ProcessLock());
  if (base != nullptr && (*base == '\0' || !IsUsableDirectory(base))) base = nullptr;

  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    std::string name = MakeUniqueName(base, "dqd", nullptr);
    if (name.empty()) return name;
    // mkdir is atomic: a name that appeared meanwhile fails with EEXIST and the
    // next name is tried; any other failure means nothing can be made here.
    if (::mkdir(name.c_str(), 0700) == 0) return name;
    if (errno != EEXIST) return std::string();
  }
  return std::string();
}

bool RemoveWorkingDirectory(const std::string& name) {
  return !name.empty() && ::rmdir(name.c_str()) == 0;
}

void ResolveTempDirectory(EnvironmentSettings& env) {
  if (*env.GetTempDirectory() != '\0') return;
  std::vector<char> buf(4096);
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE || buf.size() >= (1u << 20)) return;
    buf.resize(buf.size() * 2);
  }
  env.SetTempDirectory(buf.data());
}

}  // namespace VxTree_800
