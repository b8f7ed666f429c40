// v-fold cross-validation of a grown tree. The learning sample's weight
// units are dealt to v folds by a seeded sampler; for each fold a new tree
// of the same algorithm is grown on the other folds through the public
// growth (Initialize, Grow, GrowBranch), from host-format records rebuilt out
// of the cache, and the held-out fold is passed through it as its test
// sample. The fold results combine into the cross-validated risk and its
// standard error:
//   matrix path (classification, unless data priors without cost
//   adjustment): the held-out misclassification counts M[k][j] summed over
//   the folds give R = sum_j,k pi_j cost(k, j) M[k][j] / N_j and
//   V = sum pi_j^2 cost^2 M / N_j^2 - sum_j (sum_k pi_j cost M / N_j^1.5)^2;
//   risk path: with fold risks R_i, their standard errors S_i and held-out
//   weights N_i, R = sum R_i N_i / N and
//   V = (sum (R_i^2 N_i + (S_i N_i)^2) - N R^2) / N^2.
// SE = sqrt(V), 0 for negative V, missing when V overflows. The same sums,
// with each fold tree pruned at the complexity values of the main tree's
// pruning sequence, give every subtree of that sequence its cross-validated
// risk (cv_subtree_risks.h). From 5000 learning records on, and with more
// than one thread and no host storage provider, the fold trees grow at once
// on the tree's workers, taking turns over the one cached view, and their
// shares are added in fold order: the same figures as one after another.
#ifndef CARTREE_STATCORE_CROSS_VALIDATION_H
#define CARTREE_STATCORE_CROSS_VALIDATION_H

#include <cstdint>

#include "cartree/status.h"

namespace statcom_800 {

class CommonTreeAlgorithm;

// Cross-validates the algorithm's tree once: `flags` bit 0 marks it done and
// `cvRisk`, `cvRiskSE` receive the results, the algorithm's subtree list the
// cross-validated risk of each subtree of its pruning sequence. Codes: 10020 without
// cross-validation in the settings, 10001 without a tree, 10021 for a tree
// with a host-given split or an open leaf, 10022 for more folds than the
// learning weight (a refused call keeps the cross-validation data); 10031
// when no cached view holds every variable; a fold tree whose growth fails
// returns its status, and the cross-validation then counts as not done (as
// it does when the data layer throws, the exception going on to the host).
// The fold trees poll the host's poller and this tree's stop requests; a
// stop (also one pending at the call) returns 1 as an error, leaves the tree
// and its data as they were, not cross-validated, and is reported once, so
// the next call runs. The host's listener hears "fold" k of "folds" v.
VxTree_800::VxStatus CrossValidateTree(CommonTreeAlgorithm& algorithm, double& cvRisk,
                                       double& cvRiskSE, std::int32_t& flags);

}  // namespace statcom_800

#endif
