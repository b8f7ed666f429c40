// Variable importance of a grown tree: for every predictor j,
//
//   importance(j) = sum over split nodes t of  improvement of t's primary split if it is on j
//                                            + association x improvement of t's surrogate on j
//
// Competitor splits count for nothing, also when their predictor is the
// primary or a surrogate elsewhere. Values are absolute (in the units of the
// improvement); ScaleImportance gives them as percentages of the largest.
#ifndef CARTREE_IMPORTANCE_H
#define CARTREE_IMPORTANCE_H

#include <vector>

#include "cartree/export.h"

namespace tree_800 {

class Node;
class TreeAlgorithm;

// One value per predictor (index = predictor index in the core settings);
// empty when there is no tree.
CARTREE_API std::vector<double> ComputeImportance(const TreeAlgorithm& tree);
CARTREE_API std::vector<double> ComputeImportance(const Node& root, int predictorCount);

// 100 x value / the largest value; all zeros when the largest is not above 0.
CARTREE_API std::vector<double> ScaleImportance(const std::vector<double>& importance);

}  // namespace tree_800

#endif
