// The node's learning-sample summary as plain numbers, for a growth spread
// over several ranks: each rank's records add to its own summary, and every
// rank then holds the sum of all of them.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "statcore/stat_node_imp.h"

namespace statcom_800 {

// Layout: record count, class count k, k class counts, then the weighted
// class counts (as many as the node keeps).
void StatNodeImp::ExportTrainSummary(std::vector<double>& out) const {
  out.clear();
  const StatClsInfoImp* info = fIsClassification ? GetStatClsInfo(0) : nullptr;
  if (info == nullptr) return;
  const int k = info->GetClassNumber();
  out.push_back(info->GetRecordCount());
  out.push_back(static_cast<double>(k));
  for (int j = 0; j < k; ++j) out.push_back(info->GetClassCount(j));
  for (int j = 0; j < fWeightedCounts.GetLength(); ++j) out.push_back(fWeightedCounts.Get(j));
}

void StatNodeImp::ImportTrainSummary(const std::vector<std::vector<double>>& parts) {
  StatClsInfoImp* info = fIsClassification ? GetStatClsInfo(0) : nullptr;
  if (info == nullptr) return;
  double records = 0.0;
  std::vector<double> counts;
  std::vector<double> weighted;
  for (const std::vector<double>& part : parts) {
    if (part.size() < 2) continue;
    records += part[0];
    const auto k = static_cast<std::size_t>(std::max(0.0, part[1]));
    const std::size_t kept = std::min(k, part.size() - 2);
    if (counts.size() < kept) counts.resize(kept, 0.0);
    for (std::size_t j = 0; j < kept; ++j) counts[j] += part[2 + j];
    const std::size_t w = part.size() - 2 - kept;
    if (weighted.size() < w) weighted.resize(w, 0.0);
    for (std::size_t j = 0; j < w; ++j) weighted[j] += part[2 + kept + j];
  }
  info->SetCounts(counts.data(), static_cast<int>(counts.size()), records);
  for (std::size_t j = 0; j < weighted.size(); ++j) {
    fWeightedCounts.Set(static_cast<int>(j), weighted[j]);
  }
}

}  // namespace statcom_800
