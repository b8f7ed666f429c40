#include "memory_share.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <limits>
#include <sstream>

namespace cartree_growth {

namespace {

std::string FileText(const char* path) {
  std::ifstream in(path);
  if (!in) return std::string();
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A file holding one whole number of bytes; -1 when it holds none ("max",
// a limit of a cgroup without one, included).
std::int64_t FileNumber(const char* path) {
  const std::string text = FileText(path);
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return -1;
  try {
    return static_cast<std::int64_t>(std::stoll(text));
  } catch (...) {
    return -1;
  }
}

// The value of `key` in a memory.stat listing ("key 123" lines), 0 if absent.
std::int64_t StatBytes(const std::string& text, const std::string& key) {
  std::istringstream lines(text);
  std::string name;
  long long value = 0;
  while (lines >> name >> value) {
    if (name == key) return value;
  }
  return 0;
}

// What the process's control group still allows: its limit less its use,
// the file cache it may drop counted as free; -1 without a limit.
std::int64_t CgroupRoom() {
  // cgroup v2, then v1; a limit near 2^63 is v1's "none".
  struct Files {
    const char* limit;
    const char* usage;
    const char* stat;
    const char* inactiveFile;
  };
  const Files kinds[] = {
      {"/sys/fs/cgroup/memory.max", "/sys/fs/cgroup/memory.current", "/sys/fs/cgroup/memory.stat",
       "inactive_file"},
      {"/sys/fs/cgroup/memory/memory.limit_in_bytes", "/sys/fs/cgroup/memory/memory.usage_in_bytes",
       "/sys/fs/cgroup/memory/memory.stat", "total_inactive_file"},
  };
  for (const Files& f : kinds) {
    const std::int64_t limit = FileNumber(f.limit);
    const std::int64_t usage = FileNumber(f.usage);
    if (limit <= 0 || usage < 0 || limit >= (std::int64_t{1} << 62)) continue;
    const std::int64_t used =
        std::max<std::int64_t>(0, usage - StatBytes(FileText(f.stat), f.inactiveFile));
    return std::max<std::int64_t>(0, limit - used);
  }
  return -1;
}

}  // namespace

std::int64_t MeminfoBytes(const std::string& text, const std::string& key) {
  std::istringstream lines(text);
  std::string line;
  const std::string wanted = key + ":";
  while (std::getline(lines, line)) {
    if (line.compare(0, wanted.size(), wanted) != 0) continue;
    std::istringstream fields(line.substr(wanted.size()));
    long long value = -1;
    std::string unit;
    if (!(fields >> value) || value < 0) return -1;
    fields >> unit;
    if (unit.empty()) return value;
    if (unit != "kB" || value > std::numeric_limits<std::int64_t>::max() / 1024) return -1;
    return static_cast<std::int64_t>(value) * 1024;
  }
  return -1;
}

std::int64_t AvailableMemory() {
  const std::int64_t available = MeminfoBytes(FileText("/proc/meminfo"), "MemAvailable");
  const std::int64_t room = CgroupRoom();
  if (available < 0) return room;
  return room < 0 ? available : std::min(available, room);
}

std::int64_t DefaultMemoryBudget(std::int64_t available) {
  if (available <= 0) return 0;
  return std::min(available / kBudgetShareDivisor, kMostDefaultBudget);
}

}  // namespace cartree_growth
