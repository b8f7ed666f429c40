/*
 * Answers progress queries by exact, case-sensitive name; an unknown name reads as zero, just like
 * no progress yet.
 */
#include "foundation/progress_report.h"

namespace statcom_800 {

int TreeProgressReport::GetIntValue(const std::string& name) const {
  return name == "nodes" ? fNodeCount : 0;
}

double TreeProgressReport::GetDoubleValue(const std::string& name) const {
  if (name == "current node") return fNodeProgress;
  if (name == "root node") return fRootProgress;
  return 0.0;
}

}  // namespace statcom_800
