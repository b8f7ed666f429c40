#include "statcore/stat_cls_info_imp.h"

namespace statcom_800 {

StatClsInfoImp::StatClsInfoImp() {}

StatClsInfoImp::~StatClsInfoImp() {}

void StatClsInfoImp::SetClassNumber(int k) {
  if (k <= 0) return;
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

void StatClsInfoImp::SetCounts(const double* counts, int k, double records) {
  fClassCounts.Free();
  if (k > 0) fClassCounts.SetLength(k);
  for (int j = 0; j < k; ++j) fClassCounts.Set(j, counts[j]);
  fRecordCount = records;
}

bool StatClsInfoImp::SetClassProbability(int j, double p) {
  if (j < 0) return false;
  if (fClassProbabilities.GetLength() == 0) fClassProbabilities.SetLength(fClassCounts.GetLength());
  return fClassProbabilities.Set(j, p);
}

}  // namespace statcom_800
