// The memory a tree's data may take before it goes to temporary files: one
// pool of bytes, shared by every copy of the environment settings on which
// the budget was set, so that the trees grown from those copies (side by
// side or one after another, their cross-validation trees included) stay
// within it together. Depots and sort runs reserve their memory here in
// pieces and give it back when they shrink or go; a reservation the pool
// cannot grant sends the data to a file instead. Thread-safe.
#ifndef CARTREE_FOUNDATION_MEMORY_BUDGET_H
#define CARTREE_FOUNDATION_MEMORY_BUDGET_H

#include <atomic>
#include <cstdint>

namespace VxTree_800 {

class MemoryBudget {
 public:
  explicit MemoryBudget(std::int64_t limit) : fLimit(limit), fUsed(0), fPeak(0) {}

  // Takes bytes from the pool; false (nothing taken) when they do not fit.
  bool Reserve(std::int64_t bytes) {
    if (bytes <= 0) return true;
    std::int64_t used = fUsed.load(std::memory_order_relaxed);
    do {
      if (bytes > fLimit - used) return false;
    } while (!fUsed.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
    const std::int64_t now = used + bytes;
    std::int64_t peak = fPeak.load(std::memory_order_relaxed);
    while (now > peak && !fPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
    return true;
  }
  void Release(std::int64_t bytes) {
    if (bytes > 0) fUsed.fetch_sub(bytes, std::memory_order_relaxed);
  }

  std::int64_t GetLimit() const { return fLimit; }
  std::int64_t GetUsed() const { return fUsed.load(std::memory_order_relaxed); }
  std::int64_t GetPeak() const { return fPeak.load(std::memory_order_relaxed); }

  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

 private:
  const std::int64_t fLimit;
  std::atomic<std::int64_t> fUsed;
  std::atomic<std::int64_t> fPeak;
};

}  // namespace VxTree_800

#endif
