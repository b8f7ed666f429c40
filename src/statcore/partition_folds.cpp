#include "statcore/partition_folds.h"

#include <algorithm>
#include <limits>

namespace statcom_800 {

PartitionUnits CountPartitionUnits(const double* weights, std::size_t rows) {
  PartitionUnits counted;
  for (std::size_t i = 0; i < rows; ++i) {
    const double units = CVSamplerImp::UnitsOf(weights[i]);
    counted.units += units;
    if (units > CVSamplerImp::kFewUnits) counted.throughLastLarge = counted.units;
  }
  return counted;
}

PartitionDrawPlan PlanPartitionDraws(const std::vector<PartitionUnits>& partitions) {
  // Until a record goes in bulk, every record is drawn one by one, so the
  // draws so far are the units so far, S, and the units drawn one by one
  // min(S, budget). A record of w > kFewUnits units then goes in bulk just
  // when S + w exceeds the budget; S + w only grows along the records, so a
  // partition has such a record just when its last large one is.
  PartitionDrawPlan plan;
  plan.partitions = partitions.size();
  plan.firstBulk = partitions.size();
  double before = 0.0;
  for (std::size_t k = 0; k < partitions.size(); ++k) {
    plan.firstUnit.push_back(before);
    const PartitionUnits& p = partitions[k];
    if (p.throughLastLarge > 0.0 && before + p.throughLastLarge > CVSamplerImp::kUnitDrawBudget) {
      plan.firstBulk = k;
      break;
    }
    before += p.units;
  }
  return plan;
}

std::vector<double> RawFoldDraws(std::int64_t seed, int folds, double firstUnit, double units) {
  // The sampler's own draw, with quotas that never run out.
  CVSamplerImp::State state;
  state.draws = static_cast<std::uint64_t>(firstUnit);
  state.quota.assign(static_cast<std::size_t>(folds > 0 ? folds : 1),
                     std::numeric_limits<double>::infinity());
  CVSamplerImp sampler(state, seed, -1);
  std::vector<double> drawn(state.quota.size(), 0.0);
  for (double u = 0.0; u < units; u += 1.0)
    drawn[static_cast<std::size_t>(sampler.DealUnit())] += 1.0;
  return drawn;
}

PartitionStarts PlanPartitionStarts(double total, int folds, const PartitionDrawPlan& plan,
                                    const std::vector<std::vector<double>>& raw) {
  const std::vector<double> quota = CVSamplerImp::InitialQuotas(total, folds);
  const std::size_t v = quota.size();
  std::vector<double> drawn(v, 0.0);
  PartitionStarts starts;
  starts.chained = plan.partitions;
  for (std::size_t k = 0; k < plan.partitions; ++k) {
    if (k >= plan.firstUnit.size()) {
      starts.chained = k;
      break;
    }
    // No quota has bitten and no record gone in bulk before k: each unit so
    // far kept the fold it drew.
    CVSamplerImp::State state;
    state.draws = static_cast<std::uint64_t>(plan.firstUnit[k]);
    state.unitsDrawn = std::min(plan.firstUnit[k], CVSamplerImp::kUnitDrawBudget);
    state.quota.resize(v);
    for (std::size_t f = 0; f < v; ++f) state.quota[f] = quota[f] - drawn[f];
    starts.start.push_back(std::move(state));
    if (k == plan.firstBulk || k >= raw.size() || raw[k].size() != v) {
      starts.chained = k + 1;
      break;
    }
    // A unit meets a spent quota when its fold draws more units than the
    // quota holds.
    bool bites = false;
    for (std::size_t f = 0; f < v; ++f) bites = bites || drawn[f] + raw[k][f] > quota[f];
    if (bites) {
      starts.chained = k + 1;
      break;
    }
    for (std::size_t f = 0; f < v; ++f) drawn[f] += raw[k][f];
  }
  return starts;
}

PartitionFolds AssignPartitionFolds(std::int64_t seed, const CVSamplerImp::State& start,
                                    const double* weights, std::size_t rows) {
  CVSamplerImp sampler(start, seed, -1);
  const std::size_t v = static_cast<std::size_t>(sampler.GetFolds());
  PartitionFolds folds;
  folds.fold.reserve(rows);
  for (std::size_t i = 0; i < rows; ++i) {
    if (CVSamplerImp::UnitsOf(weights[i]) == 1.0) {
      folds.fold.push_back(sampler.DealUnit());
      continue;
    }
    folds.fold.push_back(PartitionFolds::kSharedFolds);
    const std::size_t at = folds.shares.size();
    folds.shares.resize(at + v, 0.0);
    sampler.Deal(weights[i], folds.shares.data() + at);
  }
  folds.end = sampler.GetState();
  return folds;
}

double FoldTreeWeight(double weight, std::int32_t fold, const double* shares, int folds,
                      int heldOut, int part) {
  double count = 0.0;
  if (fold != PartitionFolds::kSharedFolds) {
    count = fold == heldOut ? 0.0 : 1.0;
  } else {
    // Added in fold order, as the sampler adds them.
    for (int f = 0; f < folds; ++f) {
      if (f != heldOut) count += shares[f];
    }
  }
  return part == 0 ? count : weight - count;
}

}  // namespace statcom_800
