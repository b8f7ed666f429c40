// A nominal predictor: split by subsets of its categories (whole-number codes
// from 0). Nominal predictors tally and search in the same pass over the main
// view; `present` marks the categories that occurred in the node.
#ifndef CARTREE_CART_CAT_PREDICTOR_H
#define CARTREE_CART_CAT_PREDICTOR_H

#include <algorithm>
#include <vector>

#include "cart/cart_predictor.h"
#include "foundation/exact_sum.h"
#include "model/split_rule_imp.h"

namespace tree_800 {
class NSplitRule;
}

namespace cart_800 {

class CatPredictor : public CartPredictor {
 public:
  explicit CatPredictor(PredictorKind kind)
      : CartPredictor(kind),
        fPresentAllocated(false),
        fBlocks(0),
        fRows(0),
        fExactSearch(false),
        fGroupingBudget(0.0) {}
  ~CatPredictor() override;

  // The base binding, then the settings' category search: its limit replaces
  // the maximum category count, and the exact search its walk.
  void Bind(int variableIndex, tree_800::AlgSettings* settings) override;

  bool GetRange(double& low, double& high) const override;
  bool GetValueCount(int& count) const override;
  bool GetValues(double* out, int count) const override;
  void CopyFrom(const statcom_800::StatPredictor& prototype) override;
  bool ContainsValue(double value) const override;

  const std::vector<unsigned char>& Present() const { return fPresent; }
  // In a search pass with a given grouping, replaces the category x (in the
  // record itself) by the branch the grouping assigns to it: the search then
  // sees the branches as its categories, and a category the grouping leaves
  // out becomes -1, which is not counted.
  void Recode(double& x) const {
    if (HasRole(Bit::RoleSearch) && fpGivenRule != nullptr && fGiven.childCount >= 1) {
      x = static_cast<double>(fpGivenRule->Route(x));
    }
  }

 protected:
  // The common class part of BeginPass, after the base part accepted.
  void AllocatePresent();
  void Mark(int category);
  // The categories below fRows whose first `blocks` blocks (at most fBlocks)
  // hold a positive weight, in ascending order.
  void ListCategories(int blocks, std::vector<int>& out) const;
  // Whether category c holds a positive weight in its first `blocks` blocks.
  virtual bool HasWeight(int c, int blocks) const = 0;
  // The flags the categories present decide: too many to search, or fewer
  // than two to split.
  void FlagPresent();
  // A rule over the listed categories: child 0 for the set positions (never
  // the last category), 1 for the rest; swapped when `swap`.
  tree_800::NSplitRule* MakeRule(const std::vector<int>& cats, const std::vector<int>& bits,
                                 bool swap) const;
  // Blocks of the category table a pass keeps: one in a search, two (the
  // primary's left and right) or three (and the observations it cannot place)
  // in a surrogate pass, none in a tally.
  int BlocksForRole(bool primaryHasMissing) const {
    if (HasRole(Bit::RoleSearch)) return 1;
    if (HasRole(Bit::RoleSurrogate)) return primaryHasMissing ? 3 : 2;
    return 0;
  }
  // The block an observation the primary sends to primaryBranch goes to, or
  // -1 when the pass keeps none for it.
  static int BlockOf(int primaryBranch, int blocks) {
    if (blocks <= 1) return 0;
    if (primaryBranch == 0 || primaryBranch == 1) return primaryBranch;
    return blocks == 3 ? 2 : -1;
  }

  // The search role's count (FW) of category c, and the counts of the
  // listed categories.
  void AddCount(int c, double count) {
    const auto u = static_cast<std::size_t>(c);
    if (u >= fCounts.size()) fCounts.resize(std::max(u + 1, 2 * fCounts.size()));
    fCounts[u].Add(count);
  }
  std::vector<double> CountsOf(const std::vector<int>& cats) const {
    std::vector<double> out;
    out.reserve(cats.size());
    for (int c : cats) {
      const auto u = static_cast<std::size_t>(c);
      out.push_back(u < fCounts.size() ? fCounts[u].Read() : 0.0);
    }
    return out;
  }

  std::vector<unsigned char> fPresent;
  std::vector<VxTree_800::ExactSum> fCounts;  // by category, in a search pass
  bool fPresentAllocated;
  int fBlocks;  // of the category table; 0 outside the search and surrogate roles
  int fRows;    // one more than the highest category written
  // The exact category search: orderings of the categories where they are
  // exact, the walk only where it fits the grouping budget.
  bool fExactSearch;
  double fGroupingBudget;
};

}  // namespace cart_800

#endif
