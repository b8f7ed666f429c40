// The memory budget the command and the Python module give a growth when
// none is asked for: a share of the memory available when the growth
// starts, not of the machine's total, so that several growths started on
// one machine (a grid search in parallel) leave each other room.
#ifndef CARTREE_TOOLS_MEMORY_SHARE_H
#define CARTREE_TOOLS_MEMORY_SHARE_H

#include <cstdint>
#include <string>

namespace cartree_growth {

// The default budget is this share of the available memory, at most
// kMostDefaultBudget bytes.
constexpr int kBudgetShareDivisor = 2;
constexpr std::int64_t kMostDefaultBudget = std::int64_t{16} << 30;

// The bytes available to this process now: the kernel's MemAvailable, less
// where a control group's limit leaves less; -1 when neither can be read.
std::int64_t AvailableMemory();

// The default budget for `available` bytes (0, today's temporary files
// only, when the available memory is unknown).
std::int64_t DefaultMemoryBudget(std::int64_t available);
inline std::int64_t DefaultMemoryBudget() {
  return DefaultMemoryBudget(AvailableMemory());
}

// Reads `text` from a meminfo-style listing ("Key:   123 kB" lines): the
// value of `key` in bytes, -1 when it is missing or unreadable.
std::int64_t MeminfoBytes(const std::string& text, const std::string& key);

}  // namespace cartree_growth

#endif
