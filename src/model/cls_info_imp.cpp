/*
 * Answers queries on one node's class counts and probabilities. The total is summed from the
 * counts, apart from the stored record count, and the setters store their argument unchecked.
 */
#include "model/cls_info_imp.h"

#include "cartree/missing.h"

namespace tree_800 {

ClsInfoImp::ClsInfoImp()
    : fRecordCount(0.0), fNodeProbability(SystemMissing()), fPredictedClass(0) {}

ClsInfoImp::~ClsInfoImp() {}

int ClsInfoImp::GetPredictedClass() const {
  return fPredictedClass;
}

// Out-of-range reads answer 0 rather than reading past the array.
double ClsInfoImp::GetClassCount(int j) const {
  return fClassCounts.Get(j);
}

double ClsInfoImp::GetClassShare(int j) const {
  // Summed anew on each call. Counts 30 and 10 give class 0 a share of 0.75; a zero total gives 0,
  // not a division by zero.
  double total = GetTotal();
  return total > 0.0 ? fClassCounts.Get(j) / total : 0.0;
}

double ClsInfoImp::GetClassProbability(int j) const {
  // -1 marks a class without a probability, which a real probability of 0 must not be confused
  // with.
  if (j < 0 || j >= fClassProbabilities.GetLength()) return -1.0;
  return fClassProbabilities[j];
}

int ClsInfoImp::GetClassNumber() const {
  return fClassCounts.GetLength();
}

double ClsInfoImp::GetNodeProbability() const {
  return fNodeProbability;
}

double ClsInfoImp::GetRecordCount() const {
  return fRecordCount;
}

double ClsInfoImp::GetTotal() const {
  double total = 0.0;
  for (int j = 0; j < fClassCounts.GetLength(); ++j) total += fClassCounts[j];
  return total;
}

void ClsInfoImp::SetPredictedClass(int j) {
  fPredictedClass = j;
}

void ClsInfoImp::SetRecordCount(double n) {
  fRecordCount = n;
}

void ClsInfoImp::SetNodeProbability(double p) {
  fNodeProbability = p;
}

}  // namespace tree_800
