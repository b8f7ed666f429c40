// The value record behind EnvironmentSettings, copied deeply with it.
#ifndef CARTREE_FOUNDATION_ENVIRONMENT_SETTINGS_H
#define CARTREE_FOUNDATION_ENVIRONMENT_SETTINGS_H

#include <cstdint>
#include <memory>
#include <string>

#include "cartree/environment.h"
#include "foundation/memory_budget.h"

namespace VxTree_800 {

struct EnvironmentValues {
  std::string fTempDirectory;  // code-page text
  std::int32_t fReserved = 244;
  std::int32_t fMergeWidth = 5;
  std::int32_t fSortMemory = 4096000;
  std::int32_t fIOSetting = 1;
  std::int32_t fThreadCount = 0;  // 0: hardware concurrency
  // Null for a budget of 0: every depot and sort run on temporary files.
  // Copies of the settings share the pool.
  std::shared_ptr<MemoryBudget> fpMemoryBudget;
};

// The library's own view of the settings' memory pool.
struct EnvironmentAccess {
  static MemoryBudget* GetMemoryBudget(const EnvironmentSettings& environment) {
    return environment.fpValues->fpMemoryBudget.get();
  }
};

}  // namespace VxTree_800

#endif
