// The rows of a gains table (statcore/gains_imp.h): the leaves of a tree
// evaluated for one sample with the priors of that sample (Evaluator), then
// laid out node by node and sorted by response, cumulated over the sorted
// leaves, or cut at every percentile step of the sample's weight.
#ifndef CARTREE_STATCORE_GAINS_ROWS_H
#define CARTREE_STATCORE_GAINS_ROWS_H

#include <cstddef>

#include "cartree/gains.h"
#include "cartree/missing.h"
#include "statcore/gains_imp.h"

namespace tree_800 {
class AlgSettings;
}

namespace statcom_800 {
namespace gains {

inline bool IsMissing(double x) {
  return x == tree_800::SystemMissing();
}

// A row's cell at a position, the system-missing value for none.
inline double At(const GainsImp::Row& row, int position) {
  return position >= 0 ? row.fValues[static_cast<std::size_t>(position)]
                       : tree_800::SystemMissing();
}

// The rows for spec (flags ignored) into table, for the learning sample
// (kLearningSample) or the test sample (kTestSample).
void BuildNodeRows(GainsImp& table, const StatNodeImp* root, const tree_800::AlgSettings& settings,
                   const tree_800::GainsSpec& spec, int sample);
void BuildCumulativeRows(GainsImp& table, const StatNodeImp* root,
                         const tree_800::AlgSettings& settings, const tree_800::GainsSpec& spec,
                         int sample);
void BuildPercentileRows(GainsImp& table, const StatNodeImp* root,
                         const tree_800::AlgSettings& settings, const tree_800::GainsSpec& spec,
                         int sample);

}  // namespace gains
}  // namespace statcom_800

#endif
