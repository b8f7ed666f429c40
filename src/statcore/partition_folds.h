// Cross-validation folds for the learning records of one partition, when the
// partitions sit apart (on the workers of a cluster) and each must give its
// records the folds that one CVSamplerImp gives them reading every record in
// order, partition after partition, and no partition sees another's records.
// A partition's records are those the cross-validation view would hold (the
// learning records, without those the growth leaves out), in row order, given
// by their frequency weights (1 without a weight column); the total is the
// one the sampler is made with on one machine, the root's frequency weight.
//
// The sequential sampler between two records stands at a CVSamplerImp::State:
// draws so far, units drawn one by one, quotas left. A partition that knows
// its start state gives its records their folds alone (AssignPartitionFolds),
// the generator jumping to its first draw. The start states come from small
// exchanges in four steps:
//   1. every partition counts its units (CountPartitionUnits), no draws;
//   2. from all counts in order, PlanPartitionDraws gives each partition the
//      number of its first unit, which is its first draw up to the first
//      partition that has a record handed out at once (drawn in bulk);
//   3. every partition before that one counts the folds its units draw
//      (RawFoldDraws: v numbers), no quotas;
//   4. from all those counts, PlanPartitionStarts finds the first partition
//      whose records the quotas can touch (a fold drawn beyond its quota, or
//      a record drawn in bulk, whose shares follow the quotas left), and gives
//      the start state of every partition up to it: before it, every unit
//      keeps the fold it draws, and the quotas left are the first quotas less
//      the draws so far. Each partition after it starts from the end state of
//      the one before (a chain, typically of a partition or two, since
//      quotas bite only near the end of the sample).
// Every step is exact: the counts that decide are whole numbers in doubles,
// below 2^53 (up to the first bulk partition, a record has at most 64 units
// but for larger ones, which hold 2^24 units at most in all).
#ifndef CARTREE_STATCORE_PARTITION_FOLDS_H
#define CARTREE_STATCORE_PARTITION_FOLDS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "statcore/cv_sampler_imp.h"

namespace statcom_800 {

// What a partition tells the others before any draw.
struct PartitionUnits {
  // All the partition's units (CVSamplerImp::UnitsOf of each weight).
  double units = 0.0;
  // Its units up to and including its last record of more than
  // CVSamplerImp::kFewUnits units; 0 without one.
  double throughLastLarge = 0.0;
};

PartitionUnits CountPartitionUnits(const double* weights, std::size_t rows);

struct PartitionDrawPlan {
  std::size_t partitions = 0;
  // The first partition with a record drawn in bulk; the partition count
  // without one.
  std::size_t firstBulk = 0;
  // The number of each partition's first unit, which is its first draw, for
  // the partitions up to and including firstBulk.
  std::vector<double> firstUnit;
};

PartitionDrawPlan PlanPartitionDraws(const std::vector<PartitionUnits>& partitions);

// The folds drawn by `units` units one by one from unit `firstUnit` on,
// before any quota: per fold, the units that drew it.
std::vector<double> RawFoldDraws(std::int64_t seed, int folds, double firstUnit, double units);

struct PartitionStarts {
  // The first partition whose start state is its predecessor's end state;
  // the partition count when none is.
  std::size_t chained = 0;
  // The start states of the partitions before `chained`.
  std::vector<CVSamplerImp::State> start;
};

// total: the learning sample's weight the sampler is made with; raw: the
// RawFoldDraws of the partitions before plan.firstBulk (a missing or
// ill-sized entry starts the chain there, which is always exact).
PartitionStarts PlanPartitionStarts(double total, int folds, const PartitionDrawPlan& plan,
                                    const std::vector<std::vector<double>>& raw);

struct PartitionFolds {
  // A record of a single unit has its fold here; any other record (none or
  // several units) has kSharedFolds, and its units per fold in `shares`, v
  // numbers per such record, in record order.
  static constexpr std::int32_t kSharedFolds = -1;
  std::vector<std::int32_t> fold;
  std::vector<double> shares;
  // Where the sampler stands after the partition's last record.
  CVSamplerImp::State end;
};

// The folds CVSamplerImp::Assign gives the partition's records, going on
// from `start` (v = its quotas' number).
PartitionFolds AssignPartitionFolds(std::int64_t seed, const CVSamplerImp::State& start,
                                    const double* weights, std::size_t rows);

// What CVSamplerImp::Assign returns for the record of `weight` in the fold
// tree that holds out fold `heldOut`: part 0 its units outside that fold,
// part 1 its weight less them. fold: its entry in PartitionFolds::fold;
// shares: its v shares when that is kSharedFolds.
double FoldTreeWeight(double weight, std::int32_t fold, const double* shares, int folds,
                      int heldOut, int part);

}  // namespace statcom_800

#endif
