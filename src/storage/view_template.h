// The column layout of one data view: which column holds the id, the target,
// each predictor and the weights, and which one the view is sorted by.
// Column codes: -1 id, 0 target, k > 0 predictor k-1, -2 frequency weight,
// -3 case weight. A record of the view is columnCount doubles in code order.
#ifndef CARTREE_STORAGE_VIEW_TEMPLATE_H
#define CARTREE_STORAGE_VIEW_TEMPLATE_H

#include <cstdint>
#include <vector>

namespace dqg_800 {

class ViewTemplate {
 public:
  static constexpr std::int32_t kIdCode = -1;
  static constexpr std::int32_t kTargetCode = 0;
  static constexpr std::int32_t kFrequencyWeightCode = -2;
  static constexpr std::int32_t kCaseWeightCode = -3;

  // A sortPosition outside 0 .. codes.size()-1 makes an unsorted view: a key
  // position past the record would make every sort read beyond it.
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
  // Bytes of one record: one 8-byte double per column.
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
