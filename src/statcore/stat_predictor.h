// One predictor variable inside one node: the role and pass machinery shared
// by the tree algorithms. A node reads its observations in passes over its
// node data views; before a pass it gives each predictor a role (tally,
// search, surrogate), during the pass it hands over every observation of the
// view, and after it takes the rule the role produced. Between passes the
// predictor keeps what it learnt of its variable in the node.
//
// Accept reads the observation's value, target and weight once and hands
// them to the class's value-level step, which allocates nothing.
#ifndef CARTREE_STATCORE_STAT_PREDICTOR_H
#define CARTREE_STATCORE_STAT_PREDICTOR_H

#include <cstdint>

#include "model/predictor_imp.h"

namespace tree_800 {
class AlgSettings;
class SplitRuleImp;
}  // namespace tree_800

namespace dqg_800 {
class ViewTemplate;
class Observation;
}  // namespace dqg_800

namespace cart_800 {
class ClsEngine;
}

namespace statcom_800 {

// What a pass needs to know of the rule it was given: read once when the pass
// begins, so that the steps make no calls on the rule.
struct GivenRule {
  const tree_800::SplitRuleImp* rule = nullptr;
  int variable = -1;
  bool hostGiven = false;  // origin 2
  bool ordered = false;
  bool hasCut = false;          // an ordered rule with at least one cut
  double firstBound = 0.0;      // its first cut
  double majorityShare = -1.0;  // the rule's majority share
  int childCount = 0;
};

class StatPredictor : public tree_800::PredictorImp {
 public:
  // The state bits; the done bits and the flags survive the end of a pass.
  struct Bit {
    static constexpr std::int32_t RoleTally = 0x001;
    static constexpr std::int32_t RoleSearch = 0x002;
    static constexpr std::int32_t RoleSurrogate = 0x004;
    static constexpr std::int32_t Roles = 0x007;
    static constexpr std::int32_t TallyDone = 0x010;
    static constexpr std::int32_t SearchDone = 0x020;
    static constexpr std::int32_t SurrogateDone = 0x040;
    static constexpr std::int32_t MissingSeen = 0x080;
    static constexpr std::int32_t NoSplit = 0x100;
    static constexpr std::int32_t SingleClass = 0x200;
    static constexpr std::int32_t TooManyCategories = 0x800;
  };

  StatPredictor();
  StatPredictor(const StatPredictor&) = delete;
  StatPredictor& operator=(const StatPredictor&) = delete;
  ~StatPredictor() override;

  bool GetRange(double& low, double& high) const override;
  bool GetValueCount(int& count) const override;
  bool GetValues(double* out, int count) const override;
  bool HasMissing() const override;

  // Makes this a fresh predictor of a child node of the prototype's node.
  virtual void CopyFrom(const StatPredictor& prototype);
  virtual void Bind(int variableIndex, tree_800::AlgSettings* settings);
  virtual bool BeginPass(dqg_800::ViewTemplate* view, int role, tree_800::SplitRuleImp* givenRule,
                         bool primaryHasMissing);
  virtual bool ContainsValue(double value) const;
  virtual bool Accept(dqg_800::Observation& obs, int primaryBranch);
  virtual void EndPass(dqg_800::ViewTemplate* view);
  virtual StatPredictor* Clone() const = 0;
  virtual tree_800::SplitRuleImp* TakeResult(dqg_800::ViewTemplate* view);
  // Classification predictors keep the tree's impurity engine; the first one
  // given stays.
  virtual bool SetEngine(cart_800::ClsEngine* engine);

  void SetMissingValue(double missingValue) { fMissingValue = missingValue; }
  double GetMissingValue() const { return fMissingValue; }
  bool IsBoundTo(const dqg_800::ViewTemplate* view) const { return fpBoundTemplate == view; }
  int GetVariableIndex() const { return fVariableIndex; }
  int GetColumn() const { return fColumn; }
  std::int32_t GetState() const { return fState; }

  bool TallyDone() const { return (fState & Bit::TallyDone) != 0; }
  bool NoSplit() const { return (fState & Bit::NoSplit) != 0; }
  bool SingleClass() const { return (fState & Bit::SingleClass) != 0; }
  bool TooManyCategories() const { return (fState & Bit::TooManyCategories) != 0; }
  // Whether the role's work for this node is over (or can never start).
  bool IsDone(int role) const;
  // Lets the search (2) or surrogate (4) role run again in this node.
  void ClearDone(int role);

  // Position of the variable among the predictor columns of a view; the
  // number of predictor columns when the view does not hold it.
  int ColumnIn(const dqg_800::ViewTemplate& view) const;
  // What a pass needs of a given rule (an empty record for none).
  static GivenRule Describe(const tree_800::SplitRuleImp* rule);

  // The target's class count, read from the settings at Bind (0 without
  // settings); the variable's measurement level is kept in fLevel.
  int GetClassCount() const { return fClassCount; }
  int GetMaxCategories() const { return fMaxCategories; }

 protected:
  // BeginPass steps shared by every class (refusals, binding, role bits).
  bool BeginCommon(const dqg_800::ViewTemplate* view, int role, const tree_800::SplitRuleImp* rule);
  // The observation's value of this predictor, when it belongs to the bound
  // view and is not missing (else false, noting a missing value).
  bool ReadValue(const dqg_800::Observation& obs, double& x);
  // The common part of Accept for a value x of this predictor: false, and
  // MissingSeen, when x is the missing-value code.
  bool AcceptCommon(double x) {
    if (x == fMissingValue) {
      fState |= Bit::MissingSeen;
      return false;
    }
    return true;
  }
  bool HasRole(std::int32_t role) const { return (fState & role) != 0; }

  std::int32_t fVariableIndex;
  std::int32_t fColumn;
  double fMissingValue;
  const dqg_800::ViewTemplate* fpBoundTemplate;
  const tree_800::SplitRuleImp* fpGivenRule;
  tree_800::AlgSettings* fpSettings;
  std::int32_t fState;
  GivenRule fGiven;
  std::int32_t fLevel;
  std::int32_t fClassCount;
  std::int32_t fMaxCategories;
};

}  // namespace statcom_800

#endif
