// The regression summary as the node fills it: running frequency-weighted
// moments, the case-weighted mean and the histogram.
#ifndef CARTREE_STATCORE_STAT_REG_INFO_IMP_H
#define CARTREE_STATCORE_STAT_REG_INFO_IMP_H

#include "model/reg_info_imp.h"

namespace statcom_800 {

class StatRegInfoImp : public tree_800::RegInfoImp {
 public:
  StatRegInfoImp();
  ~StatRegInfoImp() override;

  // Sample standard deviation: system-missing for n <= 1, 0 when the
  // variance is not positive.
  double GetSpread() const override;

  // Adds `frequency` to bin i; false outside the bins.
  bool AddBin(int i, double frequency);
  // One record: target y, frequency weight f, case weight w (1 when absent).
  void AddCase(double y, double f, double w);

  // The bin of y among `bins` bins spread over the training range [low, high]:
  // 0 at or below low (and when the range is a single value or y is NaN),
  // bins-1 at or above high.
  static int BinOf(double y, double low, double high, int bins);
};

}  // namespace statcom_800

#endif
