// An ordered predictor of a classification tree. Its tally learns the range
// and the class weights of the node's valid observations; its search sweeps
// the sorted view once, moving each observation from the right side of a
// split state to the left and scoring every boundary between distinct values
// with the tree's impurity engine; its surrogate sweep finds the cut that best
// reproduces the node's primary split, in either direction.
#ifndef CARTREE_CART_CLS_ORD_PREDICTOR_H
#define CARTREE_CART_CLS_ORD_PREDICTOR_H

#include <memory>
#include <optional>
#include <vector>

#include "cart/cls_engine.h"
#include "cart/ord_predictor.h"
#include "cart/surrogate_state.h"
#include "cart/sweep_criterion.h"
#include "foundation/double_array.h"
#include "foundation/exact_sum.h"

namespace cart_800 {

class ClsOrdPredictor final : public OrdPredictor {
 public:
  ClsOrdPredictor();
  ~ClsOrdPredictor() override;

  void CopyFrom(const statcom_800::StatPredictor& prototype) override;
  bool BeginPass(dqg_800::ViewTemplate* view, int role, tree_800::SplitRuleImp* givenRule,
                 bool primaryHasMissing) override;
  void EndPass(dqg_800::ViewTemplate* view) override;
  statcom_800::StatPredictor* Clone() const override;
  bool SetEngine(ClsEngine* engine) override;

  // The role's step for a value x that Accept has taken (valid and of the
  // bound view): target the class code, weight FW x CW, primaryBranch the
  // observation's branch under the primary split in a surrogate pass, count
  // its FW. Inline: the search sweep takes it for every record of the sorted
  // view.
  bool Step(double x, double target, double weight, double count, int primaryBranch) {
    if (HasRole(Bit::RoleTally)) {
      TallyRange(x, count);
      const int j = ClsCriterion::ClassOf(target);
      if (j < 0) return true;
      const auto u = static_cast<std::size_t>(j);
      if (u >= fClassSums.size()) fClassSums.resize(u + 1);
      fClassSums[u].Add(weight);
      return true;
    }
    if (Searching()) return SearchSweep(*fSearch, x, target, weight, count);
    if (Imitating()) return SurrogateStep(x, ClsCriterion::ClassOf(target), weight, primaryBranch);
    return true;
  }

  // The class weights of the tally, read once it ends.
  const VxTree_800::DoubleArray& ClassTally() const { return fClassTally; }
  const ClsEngine* GetEngine() const { return fpEngine; }

 protected:
  bool TakeSurrogate(OrdCandidate& out) override;

 private:
  // The classes the sweep states hold: those the engine, the count table and
  // the settings all know of.
  int SweepClassCount() const;
  bool CanSweep(int role, const tree_800::SplitRuleImp* givenRule) const;
  bool SurrogateStep(double x, int j, double w, int b);
  // Whether the sweeps' sums of weights cannot round: whole weights, and a
  // tally below 2^53 in every class.
  bool WholeWeights() const;

  std::vector<VxTree_800::ExactSum> fClassSums;  // the tally's class weights
  VxTree_800::DoubleArray fClassTally;           // their doubles, from the end of the tally
  std::optional<ClsCriterion> fSearch;           // the sides of the running search
  std::unique_ptr<SurrogateState> fpSurrogateState;
  ClsEngine* fpEngine;
};

}  // namespace cart_800

#endif
