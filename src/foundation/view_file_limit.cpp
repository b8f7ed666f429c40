/*
 * Reads an integer limit from a settings file, accepting zero and otherwise falling back.
 */
#include "foundation/view_file_limit.h"

#include <fstream>

namespace VxTree_800 {

int ReadViewFileLimit() {
  std::ifstream in("usersettings.stg");
  if (!in) return kDefaultViewFileLimit;
  int value = 0;
  if (!(in >> value) || value < 0) return kDefaultViewFileLimit;
  return value;
}

}  // namespace VxTree_800
