// The regression summary as the node fills it: exact frequency-weighted sums
// of y, y^2, y^3 and y^4 and the case-weighted sums, from which the counts,
// means and moments are formed after every record, so that they do not
// depend on the order the records came in; and the histogram.
#ifndef CARTREE_STATCORE_STAT_REG_INFO_IMP_H
#define CARTREE_STATCORE_STAT_REG_INFO_IMP_H

#include <vector>

#include "foundation/exact_sum.h"
#include "model/reg_info_imp.h"

namespace statcom_800 {

class StatRegInfoImp : public tree_800::RegInfoImp {
 public:
  StatRegInfoImp();
  ~StatRegInfoImp() override;

  // Sample standard deviation: system-missing for n <= 1, 0 when the
  // variance is not positive.
  double GetSpread() const override;

  // The summary's set-up (RegInfoImp::SetUp), with the sums emptied.
  void SetUp(int bins, bool hasFrequencyWeight, bool hasCaseWeight, int sample);
  // Adds `frequency` to bin i; false outside the bins.
  bool AddBin(int i, double frequency);
  // One record: target y, frequency weight f, case weight w (1 when absent).
  void AddCase(double y, double f, double w);

  // The bin of y among `bins` bins spread over the training range [low, high]:
  // 0 at or below low (and when the range is a single value or y is NaN),
  // bins-1 at or above high.
  static int BinOf(double y, double low, double high, int bins);

 private:
  // The terms of one record, f, f y, ..., f y^4, f w and f w y, each rounded
  // once.
  VxTree_800::ExactSum fSumF;
  VxTree_800::ExactSum fSumFY;
  VxTree_800::ExactSum fSumFY2;
  VxTree_800::ExactSum fSumFY3;
  VxTree_800::ExactSum fSumFY4;
  VxTree_800::ExactSum fSumFW;
  VxTree_800::ExactSum fSumFWY;
  std::vector<VxTree_800::ExactSum> fBinSums;
};

}  // namespace statcom_800

#endif
