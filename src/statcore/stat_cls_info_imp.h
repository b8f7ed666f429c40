// The classification summary as the node fills it during its data passes.
#ifndef CARTREE_STATCORE_STAT_CLS_INFO_IMP_H
#define CARTREE_STATCORE_STAT_CLS_INFO_IMP_H

#include <vector>

#include "foundation/exact_sum.h"
#include "model/cls_info_imp.h"

namespace statcom_800 {

class StatClsInfoImp : public tree_800::ClsInfoImp {
 public:
  StatClsInfoImp();
  ~StatClsInfoImp() override;

  // For k > 0: k zero counts (fresh array). Other values change nothing.
  void SetClassNumber(int k);
  // Drops the counts and the record count.
  void Reset();
  // One record of class j with frequency weight `frequency`; the counts grow
  // to cover j. A negative class code is refused (false) and counts nothing.
  // The counts are exact sums, read after every record.
  bool AddCase(int j, double frequency);
  // Stores p(j given t); the first store sizes the probabilities like the
  // counts, so that every class has one. False for a negative j.
  bool SetClassProbability(int j, double p);

 private:
  std::vector<VxTree_800::ExactSum> fCountSums;  // behind fClassCounts
};

}  // namespace statcom_800

#endif
