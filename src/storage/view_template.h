// The column layout of one node data view. A template is built from a list of
// column codes in column order:
//   -1 observation id (0-based load number, stored as a double)
//    0 target
//    k predictor k-1 of the core settings (host record column k)
//   -2 frequency weight
//   -3 case weight
// The sort position, when set, names the column a sorted view is ordered by.
// Templates are owned by the data cache; views and observations only point to
// them.
#ifndef CARTREE_STORAGE_VIEW_TEMPLATE_H
#define CARTREE_STORAGE_VIEW_TEMPLATE_H

#include <cstdint>
#include <vector>

namespace dqg_800 {

class ViewTemplate {
 public:
  enum ColumnCode : std::int32_t {
    kIdCode = -1,
    kTargetCode = 0,
    kFrequencyWeightCode = -2,
    kCaseWeightCode = -3
  };

  // codes: one per column; sortPosition: the key column or -1; id: 0 for the
  // main template, k for the sorted template of variable k-1, -1 when unset.
  // A sort position outside the columns is taken as -1 (unsorted).
  ViewTemplate(const std::vector<std::int32_t>& codes, std::int32_t sortPosition,
               std::int32_t id = -1);

  std::int32_t GetId() const { return fId; }
  void SetId(std::int32_t id) { fId = id; }
  std::int32_t GetSortPosition() const { return fSortPosition; }
  std::int32_t GetTargetPosition() const { return fTargetPosition; }
  std::int32_t GetIdPosition() const { return fIdPosition; }
  std::int32_t GetFrequencyWeightPosition() const { return fFrequencyWeightPosition; }
  std::int32_t GetCaseWeightPosition() const { return fCaseWeightPosition; }
  std::int32_t GetColumnCount() const { return fColumnCount; }
  std::int32_t GetPredictorCount() const { return fPredictorCount; }
  const std::vector<std::int32_t>& GetCodes() const { return fCodes; }
  const std::vector<std::int32_t>& GetPredictorCodes() const { return fPredictorCodes; }
  const std::vector<std::int32_t>& GetPredictorPositions() const { return fPredictorPositions; }
  // Bytes of one record on disk: one 8-byte double per column.
  std::int32_t GetRecordLength() const { return fColumnCount * 8; }

 private:
  std::int32_t fId;
  std::int32_t fSortPosition;
  std::int32_t fTargetPosition;
  std::int32_t fIdPosition;
  std::int32_t fFrequencyWeightPosition;
  std::int32_t fCaseWeightPosition;
  std::int32_t fColumnCount;
  std::int32_t fPredictorCount;
  std::vector<std::int32_t> fCodes;
  std::vector<std::int32_t> fPredictorCodes;
  std::vector<std::int32_t> fPredictorPositions;
};

}  // namespace dqg_800

#endif
