// An ordered predictor of a regression tree. Like every ordered predictor it
// tallies in a pass of its own first: the range of its values and the target
// moments of the node's observations with a valid value.
#ifndef CARTREE_CART_REG_ORD_PREDICTOR_H
#define CARTREE_CART_REG_ORD_PREDICTOR_H

#include "cart/ord_predictor.h"
#include "cart/reg_cat_predictor.h"

namespace cart_800 {

class RegOrdPredictor : public OrdPredictor {
 public:
  RegOrdPredictor() : fpRootSummary(nullptr) {}
  ~RegOrdPredictor() override;

  void CopyFrom(const statcom_800::StatPredictor& prototype) override;
  bool BeginPass(dqg_800::ViewTemplate* view, int role, tree_800::SplitRuleImp* givenRule,
                 bool primaryHasMissing) override;
  bool Accept(dqg_800::Observation& obs, int primaryBranch) override;
  void EndPass(dqg_800::ViewTemplate* view) override;
  statcom_800::StatPredictor* Clone() const override;

  bool Step(double x, double target, double weight);
  const Moments& Tally() const { return fTally; }

  void SetRootSummary(const statcom_800::StatRegInfoImp* summary) { fpRootSummary = summary; }
  const statcom_800::StatRegInfoImp* GetRootSummary() const { return fpRootSummary; }

 private:
  Moments fTally;  // the node's valid observations
  const statcom_800::StatRegInfoImp* fpRootSummary;
};

}  // namespace cart_800

#endif
