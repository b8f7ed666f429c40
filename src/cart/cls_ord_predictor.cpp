#include "cart/cls_ord_predictor.h"

#include <algorithm>
#include <vector>

#include "cart/class_count_table.h"
#include "cart/cls_engine.h"
#include "cartree/missing.h"
#include "foundation/tolerances.h"
#include "storage/observation.h"

namespace cart_800 {

ClsOrdPredictor::ClsOrdPredictor() : OrdPredictor(PredictorKind::kClsOrd), fpEngine(nullptr) {}

ClsOrdPredictor::~ClsOrdPredictor() {}

void ClsOrdPredictor::CopyFrom(const statcom_800::StatPredictor& prototype) {
  OrdPredictor::CopyFrom(prototype);
  const auto* cls = dynamic_cast<const ClsOrdPredictor*>(&prototype);
  fpEngine = cls != nullptr ? cls->fpEngine : nullptr;
  fClassTally.SetLength(0);
  fClassTally.SetLength(fClassCount);
  fClassSums.assign(static_cast<std::size_t>(std::max(fClassCount, 0)), VxTree_800::ExactSum());
  fSearch.reset();
  fpSurrogateState.reset();
}

statcom_800::StatPredictor* ClsOrdPredictor::Clone() const {
  auto* copy = new ClsOrdPredictor();
  copy->CopyFrom(*this);
  return copy;
}

// An engine can be set once; a later call returns false and leaves the first in place.
bool ClsOrdPredictor::SetEngine(ClsEngine* engine) {
  if (fpEngine != nullptr) return false;
  fpEngine = engine;
  return true;
}

// Taking the smallest count keeps class indexes inside each array: engine 3, table 5 and
// fClassCount 0 give 3, as a 0 there sets no limit.
int ClsOrdPredictor::SweepClassCount() const {
  if (fpEngine == nullptr || fpCountTable == nullptr) return 0;
  int k = std::min(fpEngine->ClassCount(), fpCountTable->ClassCount());
  if (fClassCount > 0) k = std::min(k, fClassCount);
  return std::max(k, 0);
}

bool ClsOrdPredictor::CanSweep(int role, const tree_800::SplitRuleImp* givenRule) const {
  if (role != Bit::RoleSearch && role != Bit::RoleSurrogate) return true;
  if (SweepClassCount() == 0 || fpCountTable->ValidTotals(fVariableIndex) == nullptr) return false;
  if (role == Bit::RoleSurrogate) {
    const statcom_800::GivenRule primary = Describe(givenRule);
    if (primary.rule == nullptr || !fpCountTable->HasPairTotals(fVariableIndex, primary.variable)) {
      return false;
    }
  }
  return true;
}

bool ClsOrdPredictor::BeginPass(dqg_800::ViewTemplate* view, int role,
                                tree_800::SplitRuleImp* givenRule, bool primaryHasMissing) {
  (void)primaryHasMissing;
  // An ordered predictor tallies in a pass of its own before anything else.
  if (!TallyDone()) role = Bit::RoleTally;
  if (TallyDone() && !NoSplit() && !SingleClass() && !CanSweep(role, givenRule)) return false;
  if (!BeginCommon(view, role, givenRule)) return false;
  if (HasRole(Bit::RoleTally)) {
    if (fClassSums.size() < static_cast<std::size_t>(std::max(fClassCount, 4))) {
      fClassSums.resize(static_cast<std::size_t>(std::max(fClassCount, 4)));
    }
    fTallyCount.Clear();
  }
  if (HasRole(Bit::RoleSearch)) {
    fSearch.emplace(*fpEngine, fpCountTable->ValidTotals(fVariableIndex), fClassSums.data(),
                    static_cast<int>(fClassSums.size()), SweepClassCount(), WholeWeights());
    StartSearch();
  }
  if (HasRole(Bit::RoleSurrogate)) {
    std::vector<double> pairTotals;
    fpCountTable->PairTotals(fVariableIndex, fGiven.variable, pairTotals);
    fpSurrogateState.reset(new SurrogateState(fpEngine->Priors(),
                                              pairTotals.empty() ? nullptr : pairTotals.data(),
                                              SweepClassCount(), fGiven.majorityShare, true));
    fpSurrogateState->fExactAdds = WholeWeights();
    StartSurrogate();
  }
  return true;
}

bool ClsOrdPredictor::WholeWeights() const {
  // Without case weights a weight is the frequency weight, which the loader
  // rounds: every partial sum of the node's weights of a class is then a
  // whole number no larger than the class's total, exact while that total is
  // below 2^53.
  if (fpCountTable == nullptr || fpCountTable->CaseWeightColumn() >= 0) return false;
  for (const VxTree_800::ExactSum& t : fClassSums) {
    if (t.IsWide() || !(t.Read() < 9007199254740992.0)) return false;
  }
  return true;
}

bool ClsOrdPredictor::SurrogateStep(double x, int j, double w, int b) {
  SurrogateState& s = *fpSurrogateState;
  const int k = s.ClassCount();
  SurrogateBoundary(
      x,
      [&](bool& same, bool& reverse) {
        const int r = s.Step();
        same = r == SurrogateState::kSame || r == SurrogateState::kBoth;
        reverse = r == SurrogateState::kReverse || r == SurrogateState::kBoth;
      },
      [&] { std::copy(s.fValidTotals.begin(), s.fValidTotals.end(), s.fBestLeft.begin()); },
      [&] { std::copy(s.fValidTotals.begin(), s.fValidTotals.end(), s.fBestLeft.begin() + k); });
  if (j < 0 || j >= k) return true;
  const auto u = static_cast<std::size_t>(j);
  if (s.fExactAdds) {
    s.fValidTotals[u].AddExact(w);
    if (b == 0 || b == 1) {
      (b == 0 ? s.fLeftPrimary : s.fRightPrimary)[u].AddExact(w);
      if (x < fRangeHigh) s.fRunningDiff[u].AddExact(b == 0 ? w : -w);
    }
    return true;
  }
  s.fValidTotals[u].Add(w);
  if (b == 0 || b == 1) {
    s.AddPrimary(j, b, w);
    if (x < fRangeHigh) s.fRunningDiff[u].Add(b == 0 ? w : -w);
  }
  return true;
}

bool ClsOrdPredictor::TakeSurrogate(OrdCandidate& out) {
  if (!fpSurrogateState) return false;
  const SurrogateState& s = *fpSurrogateState;
  // Tie rule. The associations are sums of prior-weighted class shares,
  // rounded on the way, so two directions that imitate the primary equally
  // well can differ in the last bits: within the tolerance they are a tie
  // (SurrogateState::Choose). It goes the way the search breaks its ties,
  // by position in the ascending sweep: the direction whose best cut came
  // first wins (one that found no cut counts as first), the same direction
  // when the two cuts coincide.
  const double unset = tree_800::SystemMissing();
  const bool preferSame =
      (fReverse.hasCut ? fReverse.cut : unset) >= (fBest.hasCut ? fBest.cut : unset);
  bool same = true;
  const double association = s.Choose(preferSame, same);
  if (association <= VxTree_800::kTolerance) return false;
  const int k = s.ClassCount();
  ClsCriterion split(*fpEngine, fpCountTable->ValidTotals(fVariableIndex), s.fValidTotals.data(), k,
                     k);
  split.UpdateAll(s.fBestLeft.data() + (same ? 0 : k));
  return MakeSurrogate(split, same, association, out);
}

void ClsOrdPredictor::EndPass(dqg_800::ViewTemplate* view) {
  if (view == nullptr || !IsBoundTo(view)) return;
  if (HasRole(Bit::RoleTally)) {
    const int n = static_cast<int>(fClassSums.size());
    fClassTally.SetLength(0);
    fClassTally.SetLength(n);
    int present = 0;
    for (int j = 0; j < n; ++j) {
      fClassTally.Data()[j] = fClassSums[static_cast<std::size_t>(j)].Read();
      if (fClassTally[j] > 0.0) ++present;
    }
    if (present <= 1) fState |= Bit::SingleClass;
  }
  fSearch.reset();
  fpSurrogateState.reset();
  OrdPredictor::EndPass(view);
}

}  // namespace cart_800
