// The tree statistics a host asks for: the risk estimate of the tree and its
// standard error for the learning sample (the sum of the leaves' risks), the
// test sample (the same on the test summaries, once they are final) or
// cross-validation (the driver's kept figures), and for a classification
// tree the misclassification table: each leaf adds its class counts of the
// sample to the row of its predicted class.
#ifndef CARTREE_STATCORE_COMPUTE_STATISTICS_H
#define CARTREE_STATCORE_COMPUTE_STATISTICS_H

#include "cartree/statistics.h"

namespace statcom_800 {

class CommonTreeAlgorithm;

// The driver's ComputeStatistics(sample, out). cvRisk and cvRiskSE are the
// cross-validated figures, read only when cross-validation has been done.
// A status code: 0 (out holds the statistics); 10014 for a sample that is
// neither the learning sample nor the configured validation method; 10001
// without a tree; 10030 when the test summaries are not final. `out` changes
// only on success.
int ComputeTreeStatistics(const CommonTreeAlgorithm& algorithm, int sample, double cvRisk,
                          double cvRiskSE, tree_800::TreeStatistics& out);

}  // namespace statcom_800

#endif
