// The classification summary as the node fills it during its data passes.
#ifndef CARTREE_STATCORE_STAT_CLS_INFO_IMP_H
#define CARTREE_STATCORE_STAT_CLS_INFO_IMP_H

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
  bool AddCase(int j, double frequency);
  // Replaces the counts (k of them) and the record count.
  void SetCounts(const double* counts, int k, double records);
  // Stores p(j given t); the first store sizes the probabilities like the
  // counts, so that every class has one. False for a negative j.
  bool SetClassProbability(int j, double p);
};

}  // namespace statcom_800

#endif
