/*
 * Keeps an exact running sum for each class and, beside it, a readable count that is refreshed
 * from that sum after every record, so the counts carry no rounding built up along the way.
 */
#include "statcore/stat_cls_info_imp.h"

namespace statcom_800 {

StatClsInfoImp::StatClsInfoImp() {}

StatClsInfoImp::~StatClsInfoImp() {}

void StatClsInfoImp::SetClassNumber(int k) {
  if (k <= 0) return;
  fClassCounts.Free();
  fClassCounts.SetLength(k);
  fCountSums.assign(static_cast<std::size_t>(k), VxTree_800::ExactSum());
}

void StatClsInfoImp::Reset() {
  fClassCounts.Free();
  fCountSums.clear();
  fRecordCount = 0.0;
}

bool StatClsInfoImp::AddCase(int j, double frequency) {
  if (j < 0) return false;
  const auto u = static_cast<std::size_t>(j);
  if (u >= fCountSums.size()) fCountSums.resize(u + 1);
  VxTree_800::ExactSum& sum = fCountSums[u];
  sum.Add(frequency);
  if (!fClassCounts.Set(j, sum.Read())) return false;
  // Counts records, not weight: a record of frequency 3 adds 3 to its class but 1 here.
  fRecordCount += 1.0;
  return true;
}

bool StatClsInfoImp::SetClassProbability(int j, double p) {
  if (j < 0) return false;
  if (fClassProbabilities.GetLength() == 0) fClassProbabilities.SetLength(fClassCounts.GetLength());
  return fClassProbabilities.Set(j, p);
}

}  // namespace statcom_800
