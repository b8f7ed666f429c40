/*
 * Builds the version object, storing a null build date as empty text, and hands out one shared
 * instance that callers must not delete.
 */
#include "foundation/version_imp.h"

namespace VxTree_800 {

VxVersionImp::VxVersionImp(int first, int second, int third, int fourth, const char* buildDate)
    : fFirst(first),
      fSecond(second),
      fThird(third),
      fFourth(fourth),
      fBuildDate(buildDate != nullptr ? buildDate : "") {}

const VxVersion* GetLibraryVersion() {
  static const VxVersionImp version(0, 9, 0, 39, "10/27/21 23:06:59");
  return &version;
}

}  // namespace VxTree_800
