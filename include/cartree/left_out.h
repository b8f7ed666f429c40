// Records a growth left out of the learning sample, by cause. Grow reads
// every training record once; a record that cannot be counted is not cached
// and takes no part in the tree, which is then the tree of the other records.
// A host asks for the counts once Grow has run:
//
//   tree_800::LeftOutRecords left;
//   if (tree_800::GetLeftOutRecords(*algorithm, left) && left.Total() > 0) ...
#ifndef CARTREE_LEFT_OUT_H
#define CARTREE_LEFT_OUT_H

#include <cstdint>

#include "cartree/export.h"

namespace tree_800 {

class TreeAlgorithm;

// The largest frequency or case weight a record may carry. Above it a weight
// is no count a double can sum with others: a frequency weight of this size
// is still an exact whole number, and sums of products of such weights over
// any number of records stay finite.
constexpr double kMaxRecordWeight = 1e15;

// The largest magnitude of a regression target. Beyond it the summaries of a
// tree of such records are no longer finite: they square target deviations
// and square those again for the standard errors, and weigh them with sums of
// totals of weights up to kMaxRecordWeight squared. Up to it, the fourth
// power of twice the bound (1.6e201) leaves a factor above 1e100 for the
// weights before the largest double.
constexpr double kMaxTargetMagnitude = 1e50;

struct LeftOutRecords {
  // The target equals its missing-value code.
  std::int64_t missingTarget = 0;
  // A class code that is not a whole number from 0 to the highest class
  // code (NaN, infinite, negative, fractional or too large), or a regression
  // target that is not a finite number from -kMaxTargetMagnitude to
  // kMaxTargetMagnitude.
  std::int64_t unusableTarget = 0;
  // A frequency or case weight that is not a finite number from 0 to
  // kMaxRecordWeight. A record is counted under the first of these causes
  // that holds, in this order.
  std::int64_t frequencyWeight = 0;
  std::int64_t caseWeight = 0;

  std::int64_t Total() const {
    return missingTarget + unusableTarget + frequencyWeight + caseWeight;
  }
};

// The counts of the algorithm's last Grow; false, and all counts 0, for an
// algorithm that has not read its training records (or was not made by the
// factory).
CARTREE_API bool GetLeftOutRecords(const TreeAlgorithm& algorithm, LeftOutRecords& out);

}  // namespace tree_800

#endif
