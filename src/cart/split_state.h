// The record a classification predictor keeps while it sweeps a node: the
// node's probability mass and how much of it has been moved to the left side,
// per class and in total. The impurity engines read and update it in place.
//
// Construction leaves rightClassProb holding raw class weights; the engine's
// PrepareNode turns them into node probabilities prior_j * w_j / N_j. After
// that, for every class, leftClassProb[j] + rightClassProb[j] is the class's
// probability in the node, and leftProb + rightProb is nodeProb.
#ifndef CARTREE_CART_SPLIT_STATE_H
#define CARTREE_CART_SPLIT_STATE_H

#include <vector>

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

  int ClassCount() const { return fClassCount; }

  double fNodeProb;                     // p(t)
  double fLeftProb;                     // p(tL), mass moved left so far
  double fRightProb;                    // p(tR), mass still on the right
  double fNodeImpurity;                 // i(t), set by the Gini engine only
  std::vector<double> fLeftClassProb;   // p(j, tL)
  std::vector<double> fRightClassProb;  // p(j, tR); raw weights until PrepareNode
  const double* fpClassTotals;          // N_j, not owned

 private:
  int fClassCount;
};

}  // namespace cart_800

#endif
