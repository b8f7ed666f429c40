// Test-sample validation: the test records are passed down the grown tree
// into every node's test summary. Each record starts at the root, is added to
// every node it reaches and follows the node's split (or its surrogates, or
// the majority child) to a leaf; records whose target is missing or NaN, or
// whose frequency weight is not a number >= 0, are left out. Afterwards the test priors (set 3) are
// the test sample's class shares when the priors come from the data, and every node's test summary
// is marked final with its node probability computed on the test sample.
#ifndef CARTREE_STATCORE_TEST_SAMPLE_H
#define CARTREE_STATCORE_TEST_SAMPLE_H

#include "cartree/records.h"

namespace statcom_800 {

class CommonTreeAlgorithm;
class StatNodeImp;

// True when every node of the tree holds final test-sample figures.
bool TestSummariesFinal(const StatNodeImp& root);

// The driver's ApplyTestSample(test); null takes the test iterator given at
// creation. A status code: 0; 10001 without a tree; 10002 when the validation
// method is not the test sample or there is no test pass to make; 10030 when
// the iterator is exhausted and cannot be rewound, its rewind throws, or a
// record is too short for the core settings (the summaries are then left
// without the final mark).
int ApplyTestSampleTo(CommonTreeAlgorithm& algorithm,
                      VxTree_800::AIterator<VxTree_800::TRecord<double>>* test);

}  // namespace statcom_800

#endif
