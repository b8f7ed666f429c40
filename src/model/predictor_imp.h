// What a node knows of one predictor's values: the range met, the values met
// (category codes of a nominal predictor) and whether missing values occurred.
// The plain class is a value record; the search classes derive from it and
// answer the same questions from their own tallies.
#ifndef CARTREE_MODEL_PREDICTOR_IMP_H
#define CARTREE_MODEL_PREDICTOR_IMP_H

#include <vector>

namespace tree_800 {

class PredictorImp {
 public:
  PredictorImp();
  PredictorImp(const PredictorImp& other) = default;
  PredictorImp& operator=(const PredictorImp& other) = default;

  virtual ~PredictorImp();
  virtual bool GetRange(double& low, double& high) const;
  virtual bool GetValueCount(int& count) const;
  // Copies the first count values; false when count is negative or more than
  // are stored, or out is null while count is positive.
  virtual bool GetValues(double* out, int count) const;
  virtual bool HasMissing() const;
  virtual void SetRange(double low, double high);
  // Negative counts as 0; new values are 0.
  virtual void ResizeValues(int count);
  virtual void SetValues(const double* values, int count);
  virtual void SetHasMissing(bool hasMissing);

  // Every field equal, doubles compared with == (a NaN is unequal).
  bool operator==(const PredictorImp& other) const;
  bool operator!=(const PredictorImp& other) const { return !(*this == other); }

 protected:
  double fLow;
  double fHigh;
  std::vector<double> fValues;
  bool fHasMissing;
};

}  // namespace tree_800

#endif
