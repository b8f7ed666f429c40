/*
 * Keeps frequency sums per class beside a plain record count: a record of weight 3 adds 3 to its
 * class but 1 to the count.
 */
#include "statcore/stat_cls_info_imp.h"

namespace statcom_800 {

StatClsInfoImp::StatClsInfoImp() {}

StatClsInfoImp::~StatClsInfoImp() {}

void StatClsInfoImp::SetClassNumber(int k) {
  if (k <= 0) return;
  // The record count stays as it is; a full restart calls Reset first.
  fClassCounts.Free();
  fClassCounts.SetLength(k);
}

void StatClsInfoImp::Reset() {
  fClassCounts.Free();
  fRecordCount = 0.0;
}

bool StatClsInfoImp::AddCase(int j, double frequency) {
  if (j < 0) return false;
  if (!fClassCounts.Add(j, frequency)) return false;
  fRecordCount += 1.0;
  return true;
}

bool StatClsInfoImp::SetClassProbability(int j, double p) {
  if (j < 0) return false;
  if (fClassProbabilities.GetLength() == 0) fClassProbabilities.SetLength(fClassCounts.GetLength());
  return fClassProbabilities.Set(j, p);
}

}  // namespace statcom_800
