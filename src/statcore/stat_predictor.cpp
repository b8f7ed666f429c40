/*
 * Keeps the state that decides whether a predictor takes part in a pass, and gives neutral answers
 * that derived classes can override. Bind or CopyFrom ties the object to a variable, BeginPass
 * locks it to one view and sets role bits, Accept takes observations of that view alone, and
 * EndPass turns the role bits into done bits and lets the view go. The methods share fState and
 * fpBoundTemplate, so a second pass is refused while one is open.
 */
#include "statcore/stat_predictor.h"

#include "cartree/alg_settings.h"
#include "foundation/shared_codes.h"
#include "model/o_split_rule.h"
#include "model/settings_queries.h"
#include "model/split_rule_imp.h"
#include "storage/observation.h"
#include "storage/view_template.h"

namespace statcom_800 {

// An index, column or level of -1 means not known yet. The missing-value code and the category
// limit hold usable defaults until SetMissingValue, CopyFrom or Bind replaces them.
StatPredictor::StatPredictor()
    : fVariableIndex(-1),
      fColumn(-1),
      fMissingValue(-1.0),
      fpBoundTemplate(nullptr),
      fpGivenRule(nullptr),
      fpSettings(nullptr),
      fState(0),
      fLevel(-1),
      fClassCount(0),
      fMaxCategories(25) {}

StatPredictor::~StatPredictor() {}

bool StatPredictor::GetRange(double& low, double& high) const {
  (void)low;
  (void)high;
  return false;
}

bool StatPredictor::GetValueCount(int& count) const {
  (void)count;
  return false;
}

bool StatPredictor::GetValues(double* out, int count) const {
  (void)out;
  (void)count;
  return false;
}

// The bit outlives EndPass, so the answer covers the passes made so far in this node. CopyFrom
// drops it for a child.
bool StatPredictor::HasMissing() const {
  return (fState & Bit::MissingSeen) != 0;
}

void StatPredictor::CopyFrom(const StatPredictor& prototype) {
  // Bind does not touch the missing-value code, so it is copied separately.
  fMissingValue = prototype.fMissingValue;
  Bind(prototype.fVariableIndex, prototype.fpSettings);
  // What can never split the parent's node can never split the child's.
  fState = prototype.fState & (Bit::NoSplit | Bit::SingleClass);
  // A pass the prototype may have open is not inherited. The column depends on the view and is
  // found again by BeginCommon.
  fpBoundTemplate = nullptr;
  fpGivenRule = nullptr;
  fGiven = GivenRule();
  fColumn = -1;
}

// Level and class count are reset first, so without settings they read as unknown instead of
// keeping the values of an earlier variable. The category limit and fState are left alone.
void StatPredictor::Bind(int variableIndex, tree_800::AlgSettings* settings) {
  fVariableIndex = variableIndex;
  fpSettings = settings;
  fLevel = -1;
  fClassCount = 0;
  if (settings == nullptr) return;
  const tree_800::CoreSettings* core = settings->GetCoreSettings();
  if (core != nullptr && variableIndex >= 0 && variableIndex < core->GetPredictorCount()) {
    fLevel = tree_800::PredictorLevel(*settings, variableIndex);
  }
  fClassCount = tree_800::ClassCountOf(*settings);
  fMaxCategories = settings->GetMaxCategories();
}

// View codes are the variable index plus one. With codes 1 and 3, index 2 is found at position 1,
// while index 1 is absent and gives 2, a column that ReadValue rejects.
int StatPredictor::ColumnIn(const dqg_800::ViewTemplate& view) const {
  const std::vector<std::int32_t>& codes = view.GetPredictorCodes();
  for (std::size_t j = 0; j < codes.size(); ++j) {
    if (codes[j] == fVariableIndex + 1) return static_cast<int>(j);
  }
  return static_cast<int>(codes.size());
}

GivenRule StatPredictor::Describe(const tree_800::SplitRuleImp* rule) {
  GivenRule given;
  if (rule == nullptr) return given;
  given.rule = rule;
  given.variable = rule->GetVariable();
  given.hostGiven = rule->HasOrigin(VxTree_800::kOriginHost);
  given.ordered = rule->IsOrdered();
  given.majorityShare = rule->GetMajorityShare();
  given.childCount = rule->GetChildCount();
  if (given.ordered) {
    // The static cast relies on IsOrdered being true for OSplitRule objects alone. The first bound
    // is read even when there is no cut, so test hasCut before using it.
    const auto* ordered = static_cast<const tree_800::OSplitRule*>(rule);
    given.hasCut = ordered->GetCutCount() > 0;
    given.firstBound = ordered->GetFirstBound();
  }
  return given;
}

// The refusals all come before the first write, so a false return leaves the predictor as it was.
bool StatPredictor::BeginCommon(const dqg_800::ViewTemplate* view, int role,
                                const tree_800::SplitRuleImp* rule) {
  if (TallyDone() && (NoSplit() || SingleClass())) return false;
  const GivenRule given = Describe(rule);
  switch (role) {
    case Bit::RoleTally:
      if (TallyDone()) return false;
      break;
    case Bit::RoleSearch:
      // A given rule lets a finished search run again, but only for the variable the rule splits
      // on.
      if (given.rule != nullptr) {
        if (given.variable != fVariableIndex) return false;
      } else if ((fState & Bit::SearchDone) != 0) {
        return false;
      }
      break;
    case Bit::RoleSurrogate:
      if ((fState & Bit::SurrogateDone) != 0) return false;
      break;
    default:
      return false;
  }
  if (fpBoundTemplate != nullptr || view == nullptr) return false;
  fpBoundTemplate = view;
  fpGivenRule = rule;
  fGiven = given;
  fColumn = ColumnIn(*view);
  // A search on a fresh predictor sets 0x002 and then 0x001, so one pass serves both, and EndPass
  // leaves 0x030. When NoSplit or SingleClass came from the parent, the requested role is replaced
  // by the tally alone.
  fState |= (NoSplit() || SingleClass()) ? Bit::RoleTally : role;
  if (!TallyDone()) fState |= Bit::RoleTally;
  return true;
}

bool StatPredictor::BeginPass(dqg_800::ViewTemplate* view, int role,
                              tree_800::SplitRuleImp* givenRule, bool primaryHasMissing) {
  (void)primaryHasMissing;
  return BeginCommon(view, role, givenRule);
}

bool StatPredictor::ReadValue(const dqg_800::Observation& obs, double& x) {
  if (fpBoundTemplate == nullptr || obs.GetTemplate() != fpBoundTemplate) return false;
  // A view without this variable leaves the column past the last predictor.
  if (fColumn < 0 || fColumn >= obs.GetPredictorCount()) return false;
  // x is written even when it is the missing-value code, so callers must go by the return value.
  x = obs.GetPredictor(fColumn);
  return AcceptCommon(x);
}

bool StatPredictor::Accept(dqg_800::Observation& obs, int primaryBranch) {
  (void)primaryBranch;
  double x = 0.0;
  return ReadValue(obs, x);
}

bool StatPredictor::ContainsValue(double value) const {
  (void)value;
  return false;
}

// A view other than the bound one is ignored and the open pass goes on. Until the right view is
// passed, BeginCommon refuses a new pass.
void StatPredictor::EndPass(dqg_800::ViewTemplate* view) {
  if (fpBoundTemplate == nullptr || view != fpBoundTemplate) return;
  if ((fState & Bit::RoleTally) != 0) fState |= Bit::TallyDone;
  if ((fState & Bit::RoleSearch) != 0) fState |= Bit::SearchDone;
  if ((fState & Bit::RoleSurrogate) != 0) fState |= Bit::SurrogateDone;
  fState &= ~Bit::Roles;
  fpBoundTemplate = nullptr;
  fpGivenRule = nullptr;
  fGiven = GivenRule();
}

tree_800::SplitRuleImp* StatPredictor::TakeResult(dqg_800::ViewTemplate* view) {
  (void)view;
  return nullptr;
}

bool StatPredictor::SetEngine(cart_800::ClsEngine* engine) {
  (void)engine;
  return false;
}

// NoSplit or SingleClass ends search and surrogate work even if neither ran, but the tally is over
// only once it has been made.
bool StatPredictor::IsDone(int role) const {
  switch (role) {
    case Bit::RoleTally:
      return TallyDone();
    case Bit::RoleSearch:
      return (fState & (Bit::SearchDone | Bit::NoSplit | Bit::SingleClass)) != 0;
    case Bit::RoleSurrogate:
      return (fState & (Bit::SurrogateDone | Bit::NoSplit | Bit::SingleClass)) != 0;
    default:
      return false;
  }
}

// The tally cannot be reopened. NoSplit and SingleClass stay set, so IsDone may still be true
// afterwards.
void StatPredictor::ClearDone(int role) {
  if (role == Bit::RoleSearch) fState &= ~Bit::SearchDone;
  if (role == Bit::RoleSurrogate) fState &= ~Bit::SurrogateDone;
}

}  // namespace statcom_800
