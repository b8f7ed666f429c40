// The version object, and the one instance the whole library hands out.
#ifndef CARTREE_FOUNDATION_VERSION_IMP_H
#define CARTREE_FOUNDATION_VERSION_IMP_H

#include <cstdint>
#include <string>

#include "cartree/version.h"

namespace VxTree_800 {

class VxVersionImp : public VxVersion {
 public:
  VxVersionImp(int first, int second, int third, int fourth, const char* buildDate);
  int GetFirstNumber() const override { return fFirst; }
  int GetSecondNumber() const override { return fSecond; }
  int GetThirdNumber() const override { return fThird; }
  int GetFourthNumber() const override { return fFourth; }
  const char* GetBuildDate() const override { return fBuildDate.c_str(); }

 private:
  std::int32_t fFirst;
  std::int32_t fSecond;
  std::int32_t fThird;
  std::int32_t fFourth;
  std::string fBuildDate;
};

// The library-wide version (0.9.0.39), made on first use in a thread-safe way
// and destroyed when the library is unloaded.
const VxVersion* GetLibraryVersion();

}  // namespace VxTree_800

#endif
