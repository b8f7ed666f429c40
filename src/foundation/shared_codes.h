// The codes that several layers write and read, and so must agree on, named
// once. Where a public enum already gives the value, the name here is that
// value, so the library and its hosts cannot drift apart.
//   kOriginSearch, kOriginHost  origin bits of a split rule: found by the
//                               split search, or given (or edited) by the host;
//   kLearningSample, kTestSample, kCrossValidation
//                               the samples a node's statistics and a
//                               subtree's risks come from; the last two are
//                               also the validation methods of the settings,
//                               so a method names the sample it fills;
//   kHistogramBins              bins of a regression node's target histogram,
//                               the same in the root's load and in every pass;
//   kIteratorInterrupted        the host iterator's Status() after a pass it
//                               interrupted (public, cartree/records.h).
#ifndef CARTREE_FOUNDATION_SHARED_CODES_H
#define CARTREE_FOUNDATION_SHARED_CODES_H

#include "cartree/records.h"
#include "cartree/split_rule.h"
#include "cartree/stop_rule.h"
#include "cartree/subtrees.h"

namespace VxTree_800 {

constexpr int kOriginSearch = tree_800::FoundBySearch;
constexpr int kOriginHost = tree_800::GivenByHost;

constexpr int kLearningSample = tree_800::SubtreeTable::kLearningSample;
constexpr int kTestSample = tree_800::TestSample;
constexpr int kCrossValidation = tree_800::CrossValidation;
static_assert(kTestSample == tree_800::SubtreeTable::kTestSample &&
                  kCrossValidation == tree_800::SubtreeTable::kCrossValidation,
              "a validation method names the sample it fills");

constexpr int kHistogramBins = 10;

}  // namespace VxTree_800

#endif
