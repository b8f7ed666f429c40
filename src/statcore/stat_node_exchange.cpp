// The node's learning-sample summary for a growth spread over several
// ranks: each rank's records add to its own summary, and every rank then
// holds the exact sum of all of them, the summary one machine holding every
// record would hold.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "statcore/stat_node_imp.h"

namespace statcom_800 {

void StatNodeImp::ExportTrainSummary(TrainSummary& out) const {
  out = TrainSummary();
  if (!fIsClassification) {
    if (const StatRegInfoImp* reg = GetStatRegInfo(0)) reg->ExportSums(out.regression);
    return;
  }
  const StatClsInfoImp* info = fIsClassification ? GetStatClsInfo(0) : nullptr;
  if (info == nullptr) return;
  out.records = info->GetRecordCount();
  out.counts = info->CountSums();
  out.weighted = fWeightedSums;
}

void StatNodeImp::ImportTrainSummary(const std::vector<TrainSummary>& parts) {
  if (!fIsClassification) {
    StatRegInfoImp* reg = GetStatRegInfo(0);
    if (reg == nullptr) return;
    std::vector<StatRegInfoImp::Sums> sums;
    for (const TrainSummary& part : parts) sums.push_back(part.regression);
    reg->ImportSums(sums);
    return;
  }
  StatClsInfoImp* info = fIsClassification ? GetStatClsInfo(0) : nullptr;
  if (info == nullptr) return;
  double records = 0.0;
  std::vector<VxTree_800::ExactSum> counts;
  std::vector<VxTree_800::ExactSum> weighted;
  for (const TrainSummary& part : parts) {
    records += part.records;
    if (counts.size() < part.counts.size()) counts.resize(part.counts.size());
    for (std::size_t j = 0; j < part.counts.size(); ++j) counts[j].Add(part.counts[j]);
    if (weighted.size() < part.weighted.size()) weighted.resize(part.weighted.size());
    for (std::size_t j = 0; j < part.weighted.size(); ++j) weighted[j].Add(part.weighted[j]);
  }
  info->SetCounts(counts, records);
  if (!weighted.empty() || !fWeightedSums.empty()) {
    if (weighted.size() < fWeightedSums.size()) weighted.resize(fWeightedSums.size());
    fWeightedSums = weighted;
    for (std::size_t j = 0; j < weighted.size(); ++j) {
      fWeightedCounts.Set(static_cast<int>(j), weighted[j].Read());
    }
  }
}

}  // namespace statcom_800
