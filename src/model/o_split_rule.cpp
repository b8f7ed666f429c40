/*
 * Splits an ordered variable with a sorted list of cuts, each naming the child of the interval it
 * ends, plus a right child for what lies beyond the last cut. A rule is built in one step by
 * SetCut() or child by child through SetFromValueSet(), which has Accepts() check the set before
 * anything changes. Route() finds a value's child, and GetValueSet() turns a child back into an
 * interval. They rely on ascending bounds, and -1 marks an interval without a child.
 */
#include "model/o_split_rule.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "cartree/missing.h"
#include "cartree/variable_settings.h"
#include "foundation/tolerances.h"
#include "model/o_value_set_imp.h"

namespace tree_800 {

namespace {

const double kInfinity = std::numeric_limits<double>::infinity();

// Two half-open intervals (a, b] and (c, d] share a value.
bool Overlap(double a, double b, double c, double d) {
  // Intervals that only touch share nothing: (0, 2] and (2, 5] give 2 < 2, which is false.
  return std::max(a, c) < std::min(b, d);
}

}  // namespace

OSplitRule::OSplitRule(const VariableSettings& settings, int variable)
    : OSplitRule(settings.GetMissingValue(), variable) {}

OSplitRule::OSplitRule(double missingCode, int variable)
    : SplitRuleImp(variable), fRightChild(-1), fMissingCode(missingCode) {}

OSplitRule::OSplitRule(const OSplitRule& other) = default;

OSplitRule::~OSplitRule() {}

int OSplitRule::GetChildCount() const {
  int largest = fRightChild;
  for (const Cut& cut : fCuts) largest = std::max<int>(largest, cut.fChild);
  return ChildCountWith(largest);
}

// An interval's lower end is excluded exactly when the cut below includes its own bound, so
// neighbouring sets neither overlap nor leave a gap. With cuts 2 (child 0, closed) and 5 (child 1,
// open) and right child 2, the sets are x <= 2, 2 < x < 5 and x >= 5.
ValueSet* OSplitRule::GetValueSet(int child) const {
  // An interval without a child leaves the partition incomplete.
  if (fRightChild == -1) return nullptr;
  for (const Cut& cut : fCuts) {
    if (cut.fChild == -1) return nullptr;
  }
  std::unique_ptr<OValueSet> set(new OValueSet());
  if (child == fRightChild) {
    if (!fCuts.empty()) {
      set->SetLower(fCuts.back().fBound);
      set->SetLowerExcluded(fCuts.back().fUpperOpen == 0);
    }
    return set.release();
  }
  for (std::size_t i = 0; i < fCuts.size(); ++i) {
    if (fCuts[i].fChild != child) continue;
    if (i > 0) {
      set->SetLower(fCuts[i - 1].fBound);
      set->SetLowerExcluded(fCuts[i - 1].fUpperOpen == 0);
    }
    set->SetUpper(fCuts[i].fBound);
    set->SetUpperExcluded(fCuts[i].fUpperOpen != 0);
    return set.release();
  }
  return nullptr;
}

SplitRuleImp* OSplitRule::Clone() const {
  return new OSplitRule(*this);
}

SplitRuleImp* OSplitRule::NewEmpty() const {
  return new OSplitRule(fMissingCode, GetVariable());
}

bool OSplitRule::Assign(const SplitRuleImp& other) {
  const auto* rule = dynamic_cast<const OSplitRule*>(&other);
  if (rule == nullptr) return false;
  SetMissingChildIndex(rule->GetMissingChild());
  fCuts = rule->fCuts;
  fRightChild = rule->fRightChild;
  return true;
}

// The missing code is tested first, or it would be routed like an ordinary number. With cuts 2
// (child 0) and 5 (child 1) and right child 2, the value 2 goes to 0, 3 to 1 and 7 to 2. An
// interval without a child falls to the right child.
int OSplitRule::Route(double value) const {
  if (value == fMissingCode) return GetMissingChild();
  for (const Cut& cut : fCuts) {
    if (value <= cut.fBound) return cut.fChild != -1 ? cut.fChild : fRightChild;
  }
  return fRightChild;
}

// Bounds may differ by kFineTolerance here and upper-open marks are not looked at, whereas
// SamePartition() wants exact bounds and equal marks.
int OSplitRule::Compare(const SplitRuleImp& other) const {
  const auto* rule = dynamic_cast<const OSplitRule*>(&other);
  if (rule == nullptr || !(rule->fMissingCode == fMissingCode)) return 3;
  bool same = fCuts.size() == rule->fCuts.size() && fRightChild == rule->fRightChild;
  for (std::size_t i = 0; same && i < fCuts.size(); ++i) {
    same = fCuts[i].fChild == rule->fCuts[i].fChild &&
           std::fabs(fCuts[i].fBound - rule->fCuts[i].fBound) <= VxTree_800::kFineTolerance;
  }
  return CompareCommon(other, same);
}

bool OSplitRule::IsOrdered() const {
  return true;
}

// The children are all checked before the first one changes, so a map that does not fit leaves the
// rule as it was instead of half renumbered.
void OSplitRule::Renumber(const std::vector<int>& map) {
  if (!CommonFitsMap(map) || !ChildFitsMap(fRightChild, map)) return;
  for (const Cut& cut : fCuts) {
    if (!ChildFitsMap(cut.fChild, map)) return;
  }
  RenumberCommon(map);
  fRightChild = MapChild(fRightChild, map);
  for (Cut& cut : fCuts) cut.fChild = MapChild(cut.fChild, map);
}

bool OSplitRule::Accepts(const OValueSet& set) const {
  bool hasLower = set.HasLower();
  bool hasUpper = set.HasUpper();
  double lower = hasLower ? set.GetLower() : 0.0;
  double upper = hasUpper ? set.GetUpper() : 0.0;
  // NaN bounds would break the order of the cuts.
  if ((hasLower && std::isnan(lower)) || (hasUpper && std::isnan(upper))) return false;

  if (hasLower && hasUpper && lower == upper) return false;
  if (fRightChild >= 0 && !hasUpper) return false;
  if (hasUpper && !fCuts.empty() && fCuts.front().fChild != -1 && upper < fCuts.front().fBound) {
    return false;
  }
  if (fRightChild >= 0 && hasLower && (fCuts.empty() || lower > fCuts.back().fBound)) {
    return false;
  }
  for (std::size_t i = 0; i < fCuts.size(); ++i) {
    const Cut& cut = fCuts[i];
    // For the first cut, previous is its own bound, which turns the upper > previous test below
    // off; the check on fCuts.front() above covers that interval.
    double previous = i == 0 ? cut.fBound : fCuts[i - 1].fBound;
    if (hasLower && hasUpper && set.Contains(cut.fBound) && cut.fBound != lower &&
        cut.fBound != upper) {
      return false;
    }
    if (hasUpper && cut.fChild != -1 && cut.fBound > upper && upper > previous) return false;
    if (hasUpper && cut.fChild != -1 && cut.fBound == upper) return false;
  }

  // The checks above let through sets that reach into an interval a child
  // already has (an unbounded side over an assigned cut, or any set once the
  // right child covers the whole line) and reversed bounds. The new child's
  // values are (lo, hi] as routing sees them: no cut may fall inside, and no
  // assigned interval may share a value with it.
  double lo = hasLower ? lower : -kInfinity;
  double hi = hasUpper ? upper : kInfinity;
  if (!(lo < hi)) return false;
  // start is the lower end of the interval being looked at, so after the loop it is where the
  // right child's interval begins. With cut 2 assigned and cut 5 not, (2, 5] passes, while (1, 5]
  // fails because cut 2 lies inside it.
  double start = -kInfinity;
  for (const Cut& cut : fCuts) {
    if (cut.fBound > lo && cut.fBound < hi) return false;
    if (cut.fChild != -1 && Overlap(start, cut.fBound, lo, hi)) return false;
    start = cut.fBound;
  }
  return fRightChild == -1 || !Overlap(start, kInfinity, lo, hi);
}

bool OSplitRule::SetFromValueSet(const ValueSet& set) {
  const auto* ordered = set.IsNominal() ? nullptr : dynamic_cast<const OValueSet*>(&set);
  if (ordered == nullptr || !Accepts(*ordered)) return false;

  int child = GetChildCount();
  auto at = [this](double bound) {
    return std::lower_bound(fCuts.begin(), fCuts.end(), bound,
                            [](const Cut& cut, double b) { return cut.fBound < b; });
  };
  // A lower bound that is no cut yet ends an interval without a child, so it enters with -1 until
  // a later set has it as upper bound. Adding (2, 5] to an empty rule makes cuts 2 (-1) and 5 (new
  // child); x <= 2 then claims cut 2, and x > 5 sets the right child.
  if (ordered->HasLower()) {
    double lower = ordered->GetLower();
    auto it = at(lower);
    if (it == fCuts.end() || it->fBound != lower) {
      fCuts.insert(it, Cut{lower, -1, ordered->IsLowerExcluded() ? 1 : 0});
    }
  }
  if (ordered->HasUpper()) {
    double upper = ordered->GetUpper();
    std::int32_t open = ordered->IsUpperExcluded() ? 1 : 0;
    auto it = at(upper);
    if (it == fCuts.end() || it->fBound != upper) {
      fCuts.insert(it, Cut{upper, child, open});
    } else {
      it->fChild = child;
      it->fUpperOpen = open;
    }
  } else if (fRightChild == -1) {
    fRightChild = child;
  }
  return true;
}

// Moving the cut keeps the child numbers, so a swapped rule stays swapped. Nothing re-sorts the
// cuts: in a rule with several, x must stay below the second bound.
void OSplitRule::SetCut(double x) {
  if (!fCuts.empty()) {
    fCuts.front().fBound = x;
    return;
  }
  fCuts.push_back(Cut{x, 0, 0});
  fRightChild = 1;
}

// Sets fixed numbers instead of exchanging them, so a second call changes nothing.
void OSplitRule::SwapChildren() {
  if (fCuts.size() != 1 || fCuts.front().fChild == -1 || fRightChild == -1) return;
  fCuts.front().fChild = 1;
  fRightChild = 0;
}

void OSplitRule::UnswapChildren() {
  if (fCuts.size() != 1 || fCuts.front().fChild == -1 || fRightChild == -1) return;
  fCuts.front().fChild = 0;
  fRightChild = 1;
}

double OSplitRule::GetFirstBound() const {
  return fCuts.empty() ? SystemMissing() : fCuts.front().fBound;
}

bool OSplitRule::SamePartition(const OSplitRule& other) const {
  if (!(fMissingCode == other.fMissingCode) || fRightChild != other.fRightChild ||
      fCuts.size() != other.fCuts.size()) {
    return false;
  }
  for (std::size_t i = 0; i < fCuts.size(); ++i) {
    const Cut& a = fCuts[i];
    const Cut& b = other.fCuts[i];
    if (!(a.fBound == b.fBound) || a.fChild != b.fChild || a.fUpperOpen != b.fUpperOpen) {
      return false;
    }
  }
  return true;
}

}  // namespace tree_800
