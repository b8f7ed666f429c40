#include "storage/view_template.h"

namespace dqg_800 {

ViewTemplate::ViewTemplate(const std::vector<std::int32_t>& codes, std::int32_t sortPosition,
                           std::int32_t id)
    : fId(id),
      fSortPosition(-1),
      fTargetPosition(-1),
      fIdPosition(-1),
      fFrequencyWeightPosition(-1),
      fCaseWeightPosition(-1),
      fColumnCount(static_cast<std::int32_t>(codes.size())),
      fPredictorCount(0),
      fCodes(codes) {
  for (std::int32_t pos = 0; pos < fColumnCount; ++pos) {
    switch (codes[pos]) {
      case kIdCode:
        fIdPosition = pos;
        break;
      case kTargetCode:
        fTargetPosition = pos;
        break;
      case kFrequencyWeightCode:
        fFrequencyWeightPosition = pos;
        break;
      case kCaseWeightCode:
        fCaseWeightPosition = pos;
        break;
      default:
        // Every other code is a predictor, negative ones included, so that the
        // column count always equals the special columns plus the predictors.
        fPredictorCodes.push_back(codes[pos]);
        fPredictorPositions.push_back(pos);
        break;
    }
  }
  fPredictorCount = static_cast<std::int32_t>(fPredictorCodes.size());
  if (sortPosition >= 0 && sortPosition < fColumnCount) fSortPosition = sortPosition;
}

}  // namespace dqg_800
