// A nominal predictor of a regression tree. Its search pass also tallies: the
// target moments of each category are gathered, and the end of the pass (or
// the taking of the result, whichever comes first) rebuilds the categories
// present from them.
//
// The search walks every grouping of the present categories in Gray-code
// order, merging one category's moments into the left side or out of it per
// step, and scores each by the least-squares decrease divided by W_root. The
// surrogate walk tracks, in weight, how much of the primary split each
// grouping reproduces when it goes left and when it goes right.
#ifndef CARTREE_CART_REG_CAT_PREDICTOR_H
#define CARTREE_CART_REG_CAT_PREDICTOR_H

#include <vector>

#include "cart/cat_predictor.h"
#include "cart/moments.h"

namespace statcom_800 {
class StatRegInfoImp;
}

namespace tree_800 {
class NSplitRule;
}

namespace cart_800 {

class RegCatPredictor : public CatPredictor {
 public:
  RegCatPredictor() : CatPredictor(PredictorKind::kRegCat), fpRootSummary(nullptr) {}
  ~RegCatPredictor() override;

  void CopyFrom(const statcom_800::StatPredictor& prototype) override;
  bool BeginPass(dqg_800::ViewTemplate* view, int role, tree_800::SplitRuleImp* givenRule,
                 bool primaryHasMissing) override;
  void EndPass(dqg_800::ViewTemplate* view) override;
  statcom_800::StatPredictor* Clone() const override;
  tree_800::SplitRuleImp* TakeResult(dqg_800::ViewTemplate* view) override;

  // The role's step for a category value x already read and recoded.
  bool Step(double x, double target, double weight, double count, int primaryBranch = -1);
  // The moments of category c in block b (search: 0; surrogate: 0 and 1 for
  // the primary's branches, 2 for observations it cannot place); an empty
  // accumulator outside the table.
  const Moments& CategoryMoments(int c, int block = 0) const;

  // The running pass's table, for a growth spread over several ranks
  // (cart/distributed_growth.h): each rank tallies its own rows, and the
  // moments, the category counts, the categories marked and a missing value
  // seen are then the exact sums (or unions) of every rank's.
  struct TableFacts {
    int rows = 0;
    int blocks = 0;
    std::vector<std::int64_t> records;  // rows x blocks moments
    std::vector<VxTree_800::ExactSum> weight;
    std::vector<VxTree_800::ExactSum> weighted;
    std::vector<VxTree_800::ExactSum> counts;  // by category
    std::vector<unsigned char> present;        // a tally without a table: the marks
    bool missing = false;
  };
  void GetTableFacts(TableFacts& out) const;
  void SetTableFacts(const std::vector<TableFacts>& parts);

  void SetRootSummary(const statcom_800::StatRegInfoImp* summary) { fpRootSummary = summary; }
  // The learning sample's total weight, 0 without a root summary.
  double RootWeight() const;

 private:
  const Moments* Block(int c) const {
    return fCategoryMoments.data() +
           static_cast<std::size_t>(c) * static_cast<std::size_t>(fBlocks);
  }
  void FinishTally();
  bool HasWeight(int c, int blocks) const override;
  tree_800::SplitRuleImp* Search();
  tree_800::SplitRuleImp* Surrogate();
  // The exact search's best grouping of the listed categories, with their
  // merged moments and the learning sample's weight.
  // A grouping that leaves a side too small by `minimum` is passed over as
  // the walk does, or, beyond the grouping budget, by the best allowed cut
  // of the ordering, which the rule says is not proven best.
  tree_800::SplitRuleImp* SearchByMeans(const std::vector<int>& cats, const Moments& total,
                                        double scale, const ChildMinimum& minimum) const;
  // The walk over every grouping, passing over those `minimum` forbids.
  tree_800::SplitRuleImp* WalkAll(const std::vector<int>& cats, const Moments& total, double scale,
                                  const ChildMinimum& minimum) const;
  // The exact search's surrogate grouping as the walk would keep it, over
  // categories of total weight `total` against a primary split of majority
  // share f; false when there is none.
  bool BestSurrogatePattern(const std::vector<int>& cats, double total, double f,
                            std::vector<int>& bits, double& association, bool& swapped) const;

  std::vector<Moments> fCategoryMoments;  // category-major, fBlocks per category
  const statcom_800::StatRegInfoImp* fpRootSummary;
};

}  // namespace cart_800

#endif
