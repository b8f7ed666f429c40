// One record of a data view in memory. The value array is exactly the record
// on disk: one double per template column, in column order.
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

  // Columns the template lacks read as the system-missing value (target),
  // 1.0 (weights) or -1 (id).
  double GetTarget() const;
  double GetPredictor(int j) const { return fpValues[fPredictorPositions[j]]; }
  std::int32_t GetPredictorCount() const { return fpTemplate->GetPredictorCount(); }
  double GetFrequencyWeight() const;
  double GetCaseWeight() const;
  std::int32_t GetID() const;
  const ViewTemplate* GetTemplate() const { return fpTemplate; }

  char* GetData() { return reinterpret_cast<char*>(fpValues); }
  const char* GetData() const { return reinterpret_cast<const char*>(fpValues); }
  std::int32_t GetRecordLength() const { return fpTemplate->GetRecordLength(); }
  double* GetValues() { return fpValues; }
  const double* GetValues() const { return fpValues; }

  // The first predictor value: behind the id and the target, or behind the
  // target alone. Meaningful for layouts [-1,] 0, 1 .. n, ...
  const double* GetPredictorBlock() const;

  // Compares other's key (a) with this one's (b): -1 when a > b, 0 when they
  // are equal, 1 when a < b or either is NaN. 0 when the view is unsorted.
  int CompareKey(const Observation& other) const;

  void SetTarget(double x);
  void SetPredictor(double x, int j) { fpValues[fPredictorPositions[j]] = x; }
  void SetID(std::int32_t n);
  void SetFrequencyWeight(double x);
  void SetCaseWeight(double x);

 private:
  const ViewTemplate* fpTemplate;
  double* fpValues;
  std::vector<std::int32_t> fPredictorPositions;
};

}  // namespace dqg_800

#endif
