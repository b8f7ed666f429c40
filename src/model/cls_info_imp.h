// The classification summary a node holds: class counts, the record count,
// the class probabilities and predicted class set by the class prediction, and
// the node probability p(t).
#ifndef CARTREE_MODEL_CLS_INFO_IMP_H
#define CARTREE_MODEL_CLS_INFO_IMP_H

#include <cstdint>

#include "cartree/summaries.h"
#include "foundation/double_array.h"

namespace tree_800 {

class ClsInfoImp : public ClsInfo {
 public:
  ClsInfoImp();
  ~ClsInfoImp() override;

  int GetPredictedClass() const override;
  double GetClassCount(int j) const override;
  double GetClassShare(int j) const override;
  double GetClassProbability(int j) const override;
  int GetClassNumber() const override;

  virtual double GetNodeProbability() const;
  virtual double GetRecordCount() const;
  // Sum of the class counts.
  virtual double GetTotal() const;
  virtual void SetPredictedClass(int j);
  virtual void SetRecordCount(double n);
  virtual void SetNodeProbability(double p);

  // The class counts as one array (GetClassNumber() values; null when empty).
  const double* GetClassCounts() const { return fClassCounts.Data(); }
  // Number of classes that have a probability.
  int GetProbabilityCount() const { return fClassProbabilities.GetLength(); }

 protected:
  double fRecordCount;
  double fNodeProbability;
  VxTree_800::DoubleArray fClassCounts;
  VxTree_800::DoubleArray fClassProbabilities;
  std::int32_t fPredictedClass;
};

}  // namespace tree_800

#endif
