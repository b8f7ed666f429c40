// The impurity engine of a classification tree: turns weighted class counts
// into node probabilities with priors and scores a candidate two-way split.
// One engine exists per tree; every classification predictor drives it while
// it sweeps a node, so the scoring is virtual per evaluated split while the
// per-observation moves (MoveClass: one exact add to a class tally) and the
// forming of the sides' probabilities (FormSides) are plain inline code.
//
// Node probability of class j in a node t: p(j, t) = prior_j / N_j * w_j(t),
// with N_j the learning-sample total of class j over the records the predictor
// can see. A class with prior 0 or no such record contributes nothing.
#ifndef CARTREE_CART_CLS_ENGINE_H
#define CARTREE_CART_CLS_ENGINE_H

#include <cmath>
#include <cstddef>
#include <vector>

#include "cart/split_state.h"
#include "foundation/tolerances.h"

namespace tree_800 {
class AlgSettings;
}

namespace cart_800 {

class ClsEngine {
 public:
  // What the engine's Improvement scores: the nominal searches take a
  // shortcut of their own for each.
  enum class Measure { kGini, kTwoing, kOrderedTwoing };

  ClsEngine() : fpPriors(nullptr), fClassCount(0), fMeasure(Measure::kGini) {}
  ClsEngine(const ClsEngine&) = delete;
  ClsEngine& operator=(const ClsEngine&) = delete;

  virtual ~ClsEngine();
  // Takes the search priors and the class count (and, in the Gini engine, the
  // costs) from the tree's prepared settings, which must outlive the engine.
  // 0 on success, 10004 when the settings are not classification settings.
  virtual int Init(tree_800::AlgSettings& settings);
  // Turns the raw class weights of a fresh state into node probabilities.
  virtual void PrepareNode(SplitState& state) const;
  // The score of the split the state describes, on the absolute scale.
  virtual double Improvement(const SplitState& state) const = 0;
  // The score of the split the state's tallies describe: FormSides, then
  // Improvement, the same double; an engine may compute it without forming
  // the sides' probabilities, which are then left as they were.
  virtual double TallyImprovement(SplitState& state) const {
    FormSides(state);
    return Improvement(state);
  }
  // branch: 0 when the left side is heavier, 1 otherwise (ties go right);
  // fraction (also returned): the heavier side's share of the node.
  virtual double MajorityBranch(const SplitState& state, int& branch, double& fraction) const;

  // Plain set-up from a priors array of priorCount entries, copied; classes
  // beyond it get prior 0. The engine keeps its own copy so that a later change
  // of the settings (a replaced priors set) cannot leave it pointing nowhere.
  void SetUp(const double* priors, int priorCount, int classCount);

  const double* Priors() const { return fpPriors; }
  Measure GetMeasure() const { return fMeasure; }
  int ClassCount() const { return fClassCount; }

  // Moves weight w of class j from the right side to the left (or back when
  // reverse is set): only the left tally changes; FormSides forms the
  // probabilities from the tallies.
  void MoveClass(SplitState& state, int classCode, double weight, bool reverse) const {
    if (classCode < 0 || classCode >= Classes(state)) return;
    VxTree_800::ExactSum& tally = state.fLeftWeight[static_cast<std::size_t>(classCode)];
    if (state.fExactAdds) {
      tally.AddExact(reverse ? -weight : weight);
    } else {
      tally.Add(reverse ? -weight : weight);
    }
  }

  // MoveClass for every class at once, weights one entry per class, then
  // FormSides.
  void MoveClasses(SplitState& state, const double* weights, bool reverse) const {
    const int n = Classes(state);
    for (int j = 0; j < n; ++j) {
      state.fLeftWeight[static_cast<std::size_t>(j)].Add(reverse ? -weights[j] : weights[j]);
    }
    FormSides(state);
  }
  void MoveClasses(SplitState& state, const VxTree_800::ExactSum* weights) const {
    const int n = Classes(state);
    for (int j = 0; j < n; ++j) state.fLeftWeight[static_cast<std::size_t>(j)].Add(weights[j]);
    FormSides(state);
  }

  // The probabilities of both sides from the tallies of a prepared state:
  // p(j, tL) = prior_j / N_j * w_j(tL) and p(j, tR) the same of
  // w_j(t) - w_j(tL), each difference rounded once, and p(tL), p(tR) their
  // sums in class order.
  void FormSides(SplitState& state) const {
    const int n = Classes(state);
    double* left = state.fLeftClassProb.data();
    double* right = state.fRightClassProb.data();
    const double* factor = state.fFactor.data();
    double leftProb = 0.0;
    double rightProb = 0.0;
    for (int j = 0; j < n; ++j) {
      const auto u = static_cast<std::size_t>(j);
      const double f = factor[j];
      const double l = f * state.fLeftWeight[u].Read();
      const double r =
          f * VxTree_800::ExactSum::Difference(state.fNodeWeight[u], state.fLeftWeight[u]);
      left[j] = l;
      right[j] = r;
      leftProb += l;
      rightProb += r;
    }
    state.fLeftProb = leftProb;
    state.fRightProb = rightProb;
  }

 protected:
  explicit ClsEngine(Measure measure) : fpPriors(nullptr), fClassCount(0), fMeasure(measure) {}

  // Classes both the engine and the state know of.
  int Classes(const SplitState& state) const {
    return fClassCount < state.ClassCount() ? fClassCount : state.ClassCount();
  }
  // True when either side is too light for the ratios p(j, side) / p(side):
  // lighter than the tolerance.
  static bool HasEmptySide(const SplitState& state) {
    return std::fabs(state.fLeftProb) < VxTree_800::kTolerance ||
           std::fabs(state.fRightProb) < VxTree_800::kTolerance;
  }

 private:
  std::vector<double> fPriors;  // search priors, one per class
  const double* fpPriors;       // fPriors.data(), read in the moves
  int fClassCount;
  Measure fMeasure;
};

}  // namespace cart_800

#endif
