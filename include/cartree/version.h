// The library's version: four numbers and a build date.
#ifndef CARTREE_VERSION_H
#define CARTREE_VERSION_H

#include "cartree/export.h"

namespace VxTree_800 {

class CARTREE_INTERFACE VxVersion {
 public:
  virtual ~VxVersion() {}
  virtual int GetFirstNumber() const = 0;
  virtual int GetSecondNumber() const = 0;
  virtual int GetThirdNumber() const = 0;
  virtual int GetFourthNumber() const = 0;
  virtual const char* GetBuildDate() const = 0;
};

}  // namespace VxTree_800

#endif
