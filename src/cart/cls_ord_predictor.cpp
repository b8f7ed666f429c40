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
  fSearch.reset();
  fpSurrogateState.reset();
}

statcom_800::StatPredictor* ClsOrdPredictor::Clone() const {
  auto* copy = new ClsOrdPredictor();
  copy->CopyFrom(*this);
  return copy;
}

bool ClsOrdPredictor::SetEngine(ClsEngine* engine) {
  if (fpEngine != nullptr) return false;
  fpEngine = engine;
  return true;
}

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
  if (HasRole(Bit::RoleTally) && fClassTally.GetLength() == 0) {
    fClassTally.SetLength(std::max(fClassCount, 4));
  }
  if (HasRole(Bit::RoleTally)) fTallyCount = 0.0;
  if (HasRole(Bit::RoleSearch)) StartSides();
  if (HasRole(Bit::RoleSurrogate)) {
    std::vector<double> pairTotals;
    fpCountTable->PairTotals(fVariableIndex, fGiven.variable, pairTotals);
    fpSurrogateState.reset(new SurrogateState(fpEngine->Priors(),
                                              pairTotals.empty() ? nullptr : pairTotals.data(),
                                              SweepClassCount(), fGiven.majorityShare, true));
    StartSurrogate();
  }
  return true;
}

void ClsOrdPredictor::StartSides() {
  fSearch.emplace(*fpEngine, fpCountTable->ValidTotals(fVariableIndex), fClassTally.Data(),
                  fClassTally.GetLength(), SweepClassCount());
  StartSearch();
  if (const SliceSeed* seed = Seed()) {
    std::vector<double> prefix(seed->prefix);
    prefix.resize(std::max<std::size_t>(prefix.size(),
                                        static_cast<std::size_t>(std::max(SweepClassCount(), 0))),
                  0.0);
    fSearch->UpdateAll(prefix.data());
  }
}

void ClsOrdPredictor::GetTallyFacts(TallyFacts& out) const {
  OrdPredictor::GetTallyFacts(out);
  out.classes.assign(fClassTally.Data(), fClassTally.Data() + fClassTally.GetLength());
}

void ClsOrdPredictor::SetTallyFacts(const TallyFacts& facts) {
  OrdPredictor::SetTallyFacts(facts);
  fClassTally.SetLength(0);
  fClassTally.SetLength(std::max(static_cast<int>(facts.classes.size()), 4));
  for (std::size_t j = 0; j < facts.classes.size(); ++j) {
    fClassTally.Data()[j] = facts.classes[j];
  }
}

void ClsOrdPredictor::BeginResweep(const SweepState& from) {
  if (!Searching()) return;
  StartSides();
  ResweepFrom(from);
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
  s.fValidTotals[u] += w;
  if (b == 0 || b == 1) {
    s.AddPrimary(j, b == 0 ? w : 0.0, b == 1 ? w : 0.0);
    if (x < fRangeHigh) s.fRunningDiff[u] += b == 0 ? w : -w;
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
    int present = 0;
    for (int j = 0; j < fClassTally.GetLength(); ++j) {
      if (fClassTally[j] > 0.0) ++present;
    }
    if (present <= 1) fState |= Bit::SingleClass;
  }
  fSearch.reset();
  fpSurrogateState.reset();
  OrdPredictor::EndPass(view);
}

}  // namespace cart_800
