// The value record behind EnvironmentSettings, copied deeply with it.
#ifndef CARTREE_FOUNDATION_ENVIRONMENT_SETTINGS_H
#define CARTREE_FOUNDATION_ENVIRONMENT_SETTINGS_H

#include <cstdint>
#include <string>

#include "cartree/environment.h"

namespace VxTree_800 {

struct EnvironmentValues {
  std::string fTempDirectory;  // code-page text
  std::int32_t fReserved = 244;
  std::int32_t fMergeWidth = 5;
  std::int32_t fSortMemory = 4096000;
  std::int32_t fIOSetting = 1;
  std::int32_t fThreadCount = 0;  // 0: hardware concurrency
};

}  // namespace VxTree_800

#endif
