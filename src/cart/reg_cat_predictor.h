// A nominal predictor of a regression tree. Its search pass also tallies: the
// target moments of each category are gathered, and the end of the pass
// rebuilds the categories present from them.
#ifndef CARTREE_CART_REG_CAT_PREDICTOR_H
#define CARTREE_CART_REG_CAT_PREDICTOR_H

#include <vector>

#include "cart/cat_predictor.h"

namespace statcom_800 {
class StatRegInfoImp;
}

namespace cart_800 {

// Weight, weighted sum and weighted sum of squares of the target.
struct Moments {
  double weight = 0.0;
  double sum = 0.0;
  double squares = 0.0;
  void Add(double y, double w) {
    weight += w;
    sum += w * y;
    squares += w * y * y;
  }
};

class RegCatPredictor : public CatPredictor {
 public:
  RegCatPredictor() : fpRootSummary(nullptr), fCollecting(false) {}
  ~RegCatPredictor() override;

  void CopyFrom(const statcom_800::StatPredictor& prototype) override;
  bool BeginPass(dqg_800::ViewTemplate* view, int role, tree_800::SplitRuleImp* givenRule,
                 bool primaryHasMissing) override;
  bool Accept(dqg_800::Observation& obs, int primaryBranch) override;
  void EndPass(dqg_800::ViewTemplate* view) override;
  statcom_800::StatPredictor* Clone() const override;

  bool Step(double x, double target, double weight);
  const std::vector<Moments>& CategoryMoments() const { return fCategoryMoments; }

  void SetRootSummary(const statcom_800::StatRegInfoImp* summary) { fpRootSummary = summary; }
  const statcom_800::StatRegInfoImp* GetRootSummary() const { return fpRootSummary; }

 private:
  std::vector<Moments> fCategoryMoments;
  const statcom_800::StatRegInfoImp* fpRootSummary;
  bool fCollecting;
};

}  // namespace cart_800

#endif
