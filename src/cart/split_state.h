// The record a classification predictor keeps while it sweeps a node: the
// node's class weights and how much of them lies on the left side, as exact
// sums, and the probabilities the impurity engines score, formed from them.
//
// Construction leaves rightClassProb holding the node's class weights; the
// engine's PrepareNode turns them into node probabilities
// p(j, t) = prior_j / N_j * w_j(t) and keeps the factors prior_j / N_j. A
// sweep then adds weight to the left tallies (ClsEngine::MoveClass), and the
// engine forms the probabilities of both sides from the tallies when a
// boundary is scored (ClsEngine::FormSides): p(j, tL) = prior_j / N_j *
// w_j(tL), with w_j(tR) = w_j(t) - w_j(tL) rounded once. The probabilities
// thus depend on the records on each side, not on the order they came in.
// The nominal searches set the probabilities directly instead.
#ifndef CARTREE_CART_SPLIT_STATE_H
#define CARTREE_CART_SPLIT_STATE_H

#include <vector>

#include "foundation/exact_sum.h"

namespace cart_800 {

class SplitState {
 public:
  // classTotals: the learning-sample totals N_j the probabilities are divided
  // by, classCount entries, not owned and kept alive by the caller. weights:
  // the node's class weights, copied; null means all zero.
  SplitState(const double* classTotals, const double* weights, int classCount);
  // As above, for a tally that may be shorter or longer than the class count:
  // only the first min(weightCount, classCount) weights are taken, the rest
  // are zero.
  SplitState(const double* classTotals, const double* weights, int weightCount, int classCount);
  // The same from exact sums of the weights.
  SplitState(const double* classTotals, const VxTree_800::ExactSum* weights, int weightCount,
             int classCount);

  int ClassCount() const { return fClassCount; }

  double fNodeProb;                     // p(t)
  double fLeftProb;                     // p(tL)
  double fRightProb;                    // p(tR)
  double fNodeImpurity;                 // i(t), set by the Gini engine only
  std::vector<double> fLeftClassProb;   // p(j, tL)
  std::vector<double> fRightClassProb;  // p(j, tR); the node's weights until PrepareNode
  const double* fpClassTotals;          // N_j, not owned

  std::vector<VxTree_800::ExactSum> fNodeWeight;  // w_j(t)
  std::vector<VxTree_800::ExactSum> fLeftWeight;  // w_j(tL)
  std::vector<double> fFactor;                    // prior_j / N_j, 0 where a class counts nothing
  // Set by the owner when every weight moved is a whole number (no case
  // weights); PrepareNode then sets fExactAdds when every node weight is
  // below 2^53 too, so that no partial sum of a class can round and the
  // moves skip the exactness test.
  bool fWholeWeights = false;
  bool fExactAdds = false;

 private:
  int fClassCount;
};

}  // namespace cart_800

#endif
