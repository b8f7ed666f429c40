// An ordered predictor of a regression tree. Like every ordered predictor it
// tallies in a pass of its own first: the range of its values and the target
// moments of the node's observations with a valid value.
//
// Its search sweeps the sorted view once, moving each observation into the
// left side's moments and scoring every boundary between distinct values by
// the least-squares decrease, divided by the learning sample's total weight
// W_root so that improvements compare across nodes. Its surrogate sweep
// tracks, in weight, how much more of the primary's left side than of its
// right side lies at or below each cut, and keeps the best cut of each
// direction.
#ifndef CARTREE_CART_REG_ORD_PREDICTOR_H
#define CARTREE_CART_REG_ORD_PREDICTOR_H

#include <array>

#include "cart/moments.h"
#include "cart/ord_predictor.h"
#include "cart/sweep_criterion.h"
#include "foundation/exact_sum.h"

namespace statcom_800 {
class StatRegInfoImp;
}

namespace cart_800 {

class RegOrdPredictor final : public OrdPredictor {
 public:
  RegOrdPredictor();
  ~RegOrdPredictor() override;

  void CopyFrom(const statcom_800::StatPredictor& prototype) override;
  bool BeginPass(dqg_800::ViewTemplate* view, int role, tree_800::SplitRuleImp* givenRule,
                 bool primaryHasMissing) override;
  void EndPass(dqg_800::ViewTemplate* view) override;
  statcom_800::StatPredictor* Clone() const override;

  // The role's step for a value x that Accept has taken: target y, weight
  // FW x CW, primaryBranch the observation's branch under the primary split
  // in a surrogate pass (-1 when it has none).
  bool Step(double x, double target, double weight, double count, int primaryBranch = -1);
  const Moments& Tally() const { return fTally; }

  void SetRootSummary(const statcom_800::StatRegInfoImp* summary) { fpRootSummary = summary; }
  // The learning sample's total weight, 0 without a root summary.
  double RootWeight() const;

 protected:
  bool TakeSurrogate(OrdCandidate& out) override;

 private:
  void ResetSweep();
  bool SurrogateStep(double x, double y, double w, int b);

  Moments fTally;  // the node's valid observations
  const statcom_800::StatRegInfoImp* fpRootSummary;
  RegCriterion fSearch;  // the sides of the running search
  // Surrogate: [0] everything at or below the sweep position, [1] and [2]
  // that at the best same-direction and the best reverse cut.
  std::array<Moments, 3> fBelow;
  double fScale;  // W_root of the pass
  VxTree_800::ExactSum fRunningDiff;
  double fMaxDiff;
  double fMinDiff;
  VxTree_800::ExactSum fLeftPrimaryWeight;
  VxTree_800::ExactSum fRightPrimaryWeight;
  double fDefaultAgreement;
};

}  // namespace cart_800

#endif
