// The criteria an ordered sweep scores a node's splits by, behind one small
// interface, so that the sweep (OrdPredictor::SearchSweep) is written once
// for both kinds of target:
//   Update(target, weight)  moves one observation from the right side to
//                           the left;
//   Improvement()           the score of the split the two sides make now;
//   Majority(child, share)  the heavier side (0 the left, ties go right) and
//                           its share of the node.
// A criterion starts with every observation of the node on the right. The
// sweep moves them in ascending order of the predictor's value and asks for
// a score only between two distinct values, so every score is that of a cut
// the tree could make. The surrogate searches score their chosen cut as a
// split of its own through the same interface.
#ifndef CARTREE_CART_SWEEP_CRITERION_H
#define CARTREE_CART_SWEEP_CRITERION_H

#include "cart/class_count_table.h"
#include "cart/cls_engine.h"
#include "cart/moments.h"
#include "cart/split_state.h"

namespace cart_800 {

// Classification: the tree's impurity engine over a split state of class
// tallies, its probabilities formed from them when a score or the majority
// is asked for.
class ClsCriterion {
 public:
  // classTotals: the learning-sample totals N_j (not owned, kept alive by the
  // caller); weights: the node's class weights, weightCount of them, copied.
  ClsCriterion(const ClsEngine& engine, const double* classTotals, const double* weights,
               int weightCount, int classCount)
      : fpEngine(&engine), fState(classTotals, weights, weightCount, classCount), fFormed(true) {
    engine.PrepareNode(fState);
  }
  // wholeWeights: every weight Update takes is a whole number.
  ClsCriterion(const ClsEngine& engine, const double* classTotals,
               const VxTree_800::ExactSum* weights, int weightCount, int classCount,
               bool wholeWeights = false)
      : fpEngine(&engine), fState(classTotals, weights, weightCount, classCount), fFormed(true) {
    fState.fWholeWeights = wholeWeights;
    engine.PrepareNode(fState);
  }

  // Class codes are small whole numbers; anything else is not counted.
  static int ClassOf(double target) {
    if (!(target >= 0.0 && target <= ClassCountTable::kMaxClassCode)) return -1;
    return static_cast<int>(target);
  }

  void Update(double target, double weight) {
    fpEngine->MoveClass(fState, ClassOf(target), weight, false);
    fFormed = false;
  }
  // Update for a whole left side at once, by class.
  void UpdateAll(const double* weights) {
    fpEngine->MoveClasses(fState, weights, false);
    fFormed = true;
  }
  void UpdateAll(const VxTree_800::ExactSum* weights) {
    fpEngine->MoveClasses(fState, weights);
    fFormed = true;
  }
  double Improvement() const {
    return fFormed ? fpEngine->Improvement(fState) : fpEngine->TallyImprovement(fState);
  }
  void Majority(int& child, double& share) const {
    Form();
    fpEngine->MajorityBranch(fState, child, share);
  }

 private:
  void Form() const {
    if (fFormed) return;
    fpEngine->FormSides(fState);
    fFormed = true;
  }

  const ClsEngine* fpEngine;
  mutable SplitState fState;
  mutable bool fFormed;
};

// Regression: the target moments of the node and of the left side, the
// least-squares decrease divided by the learning sample's weight W_root.
class RegCriterion {
 public:
  RegCriterion() : fScale(0.0), fTotalWeight(0.0), fTotalMean(0.0) {}
  // total: the node's observations; left: those already on the left.
  RegCriterion(const Moments& total, double scale, const Moments& left = Moments())
      : fTotal(total),
        fLeft(left),
        fScale(scale),
        fTotalWeight(total.Weight()),
        fTotalMean(total.Mean()) {}

  void Update(double target, double weight) { fLeft.Add(target, weight, 1.0); }
  double Improvement() const { return fTotal.Improvement(fLeft, fScale, fTotalWeight, fTotalMean); }
  void Majority(int& child, double& share) const { fTotal.Majority(fLeft, child, share); }

 private:
  Moments fTotal;
  Moments fLeft;
  double fScale;
  double fTotalWeight;  // of fTotal, read once
  double fTotalMean;
};

}  // namespace cart_800

#endif
