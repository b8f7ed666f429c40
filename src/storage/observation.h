// One record of a node data view in memory. The value array is exactly the
// on-disk record: one double per template column, in column order, so depots
// read and write it as raw bytes. Columns the template lacks read as 1.0 for
// the weights and -1 for the id.
#ifndef CARTREE_STORAGE_OBSERVATION_H
#define CARTREE_STORAGE_OBSERVATION_H

#include <cstdint>
#include <vector>

#include "storage/view_template.h"

namespace dqg_800 {

class Observation {
 public:
  explicit Observation(const ViewTemplate* viewTemplate);
  Observation(const Observation& other);
  Observation& operator=(const Observation& other);
  ~Observation();

  double GetTarget() const { return fpValues[fpTemplate->GetTargetPosition()]; }
  double GetPredictor(int j) const { return fpValues[fPredictorPositions[j]]; }
  std::int32_t GetPredictorCount() const { return fpTemplate->GetPredictorCount(); }
  double GetFrequencyWeight() const {
    const std::int32_t pos = fpTemplate->GetFrequencyWeightPosition();
    return pos < 0 ? 1.0 : fpValues[pos];
  }
  double GetCaseWeight() const {
    const std::int32_t pos = fpTemplate->GetCaseWeightPosition();
    return pos < 0 ? 1.0 : fpValues[pos];
  }
  std::int32_t GetID() const {
    const std::int32_t pos = fpTemplate->GetIdPosition();
    return pos < 0 ? -1 : static_cast<std::int32_t>(fpValues[pos]);
  }
  // The value of the sort column; only meaningful for a sorted template.
  double GetKey() const { return fpValues[fpTemplate->GetSortPosition()]; }
  const ViewTemplate* GetTemplate() const { return fpTemplate; }

  char* GetData() { return reinterpret_cast<char*>(fpValues); }
  const char* GetData() const { return reinterpret_cast<const char*>(fpValues); }
  std::int32_t GetRecordLength() const { return fpTemplate->GetRecordLength(); }
  double* GetValues() { return fpValues; }
  const double* GetValues() const { return fpValues; }

  // The first predictor value: behind the id and the target, or behind the
  // target alone. Valid for layouts [-1,] 0, 1 .. n, ...
  const double* GetPredictorBlock() const {
    return fpValues + (fpTemplate->GetIdPosition() >= 0 ? 2 : 1);
  }

  // Compares the sort keys: -1 when this key is below the other's, 0 when
  // they are equal, 1 otherwise (above, or either key is NaN).
  int CompareKey(const Observation& other) const;

  // Makes the observation read its values from record, one record of this
  // template inside a depot's read buffer, instead of copying them: the
  // values are then valid only until the depot reads on. Own() copies them
  // back into the observation's own array, which ends the borrowing.
  void Borrow(const char* record) {
    fpValues = reinterpret_cast<double*>(const_cast<char*>(record));
  }
  void Own();
  bool IsBorrowing() const { return fpValues != fpOwned; }

  void SetTarget(double x) { fpValues[fpTemplate->GetTargetPosition()] = x; }
  void SetPredictor(double x, int j) { fpValues[fPredictorPositions[j]] = x; }
  void SetID(std::int32_t n);
  void SetFrequencyWeight(double x);
  void SetCaseWeight(double x);

 private:
  const ViewTemplate* fpTemplate;
  // The values: fpOwned, or a borrowed record (Borrow).
  double* fpValues;
  double* fpOwned;
  std::vector<std::int32_t> fPredictorPositions;
};

}  // namespace dqg_800

#endif
