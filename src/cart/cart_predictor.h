// A predictor of a CART tree: adds the link to the tree's class count table,
// whose valid and pair totals are the denominators of the node probabilities
// of classification splits, and the kind tag by which the node's passes feed
// it (cart/predictor_feed.h) without a virtual call per observation.
#ifndef CARTREE_CART_CART_PREDICTOR_H
#define CARTREE_CART_CART_PREDICTOR_H

#include <cmath>
#include <cstdint>

#include "cart/child_minimum.h"
#include "statcore/stat_predictor.h"

namespace statcom_800 {
class StatRegInfoImp;
}

namespace tree_800 {
class Node;
}

namespace cart_800 {

class ClassCountTable;

// The four search classes: by the target's kind and the variable's level.
enum class PredictorKind : std::uint8_t { kClsOrd, kRegOrd, kClsCat, kRegCat };

class CartPredictor : public statcom_800::StatPredictor {
 public:
  explicit CartPredictor(PredictorKind kind)
      : fpCountTable(nullptr), fpRoot(nullptr), fKind(kind) {}
  ~CartPredictor() override;

  // The predictor of variable `index` for a root node, of the class the
  // target's and the variable's measurement levels call for, with its missing
  // code, bound, and linked to the count table, the engine (ignored by
  // regression predictors) and the root's target summary (ignored by
  // classification predictors), and the root node itself (for the minimum
  // child size a restricted search applies). Null for an index outside the
  // predictors. The caller owns the result.
  static CartPredictor* Create(tree_800::AlgSettings& settings, int index,
                               const ClassCountTable* table, ClsEngine* engine,
                               const statcom_800::StatRegInfoImp* rootSummary = nullptr,
                               const tree_800::Node* root = nullptr);

  void CopyFrom(const statcom_800::StatPredictor& prototype) override;
  // The observation's value of the bound view goes in through FeedValue, the
  // way the node's passes feed every predictor.
  bool Accept(dqg_800::Observation& obs, int primaryBranch) override;

  void SetCountTable(const ClassCountTable* table) { fpCountTable = table; }
  const ClassCountTable* GetCountTable() const { return fpCountTable; }
  PredictorKind GetKind() const { return fKind; }
  void SetRoot(const tree_800::Node* root) { fpRoot = root; }

  // The category a value stands for, or -1 for a value that is not a
  // category code (fractional, negative, NaN, beyond the int range). The
  // nominal split rule sends exactly these values to its missing child.
  static int CategoryOf(double x) {
    return x >= 0.0 && x < 2147483647.0 && x == std::floor(x) ? static_cast<int>(x) : -1;
  }

  // The missing-value test of every value fed in, for a predictor of kind
  // `kKind` (its own): false, noting a missing value, for the missing-value
  // code and, for a nominal predictor, for a value that is no category code.
  // The split rule cannot place such a value, so the node routes it as it
  // routes missing values, and no tally, score or surrogate may count it.
  template <PredictorKind kKind>
  bool AcceptValue(double x) {
    if (!AcceptCommon(x)) return false;
    constexpr bool nominal = kKind == PredictorKind::kClsCat || kKind == PredictorKind::kRegCat;
    if (nominal && CategoryOf(x) < 0) {
      fState |= Bit::MissingSeen;
      return false;
    }
    return true;
  }

 protected:
  // The minimum child size a search of this node applies now: inactive
  // unless the settings restrict the search. The root's count is final once
  // the training records are loaded, before any search reads it.
  ChildMinimum SearchMinimum() const { return ChildMinimum(fpSettings, fpRoot); }

  const ClassCountTable* fpCountTable;  // classification only, not owned
  const tree_800::Node* fpRoot;         // the tree's root, not owned

 private:
  PredictorKind fKind;
};

}  // namespace cart_800

#endif
