/*
 * Splits cases by a nominal variable through a table indexed by category code, whose entries are
 * child numbers or -1 for unassigned. The table is filled by AssignCategory or, one child at a
 * time, by SetFromValueSet; Route then looks values up in it. The missing child and the variable
 * are handled through the base class, so copying, comparing and renumbering each treat the common
 * part and the table together.
 */
#include "model/n_split_rule.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <stdexcept>

namespace tree_800 {

// A negative count gives an empty table.
NSplitRule::NSplitRule(int variable, int categoryCount)
    : SplitRuleImp(variable),
      fCategoryChild(static_cast<std::size_t>(std::max(categoryCount, 0)), -1) {}

NSplitRule::NSplitRule(const NSplitRule& other) = default;

NSplitRule::~NSplitRule() {}

int NSplitRule::GetChildCount() const {
  int largest = -1;
  for (std::int32_t child : fCategoryChild) largest = std::max<int>(largest, child);
  return ChildCountWith(largest);
}

// Gathers the categories of one child by scanning the table. The caller owns the result, which is
// null when no category leads to that child.
ValueSet* NSplitRule::GetValueSet(int child) const {
  if (child < 0) return nullptr;
  std::unique_ptr<NValueSet> set(new NValueSet());
  for (std::size_t c = 0; c < fCategoryChild.size(); ++c) {
    if (fCategoryChild[c] == child) set->Add(static_cast<int>(c));
  }
  return set->GetSize() > 0 ? set.release() : nullptr;
}

SplitRuleImp* NSplitRule::Clone() const {
  return new NSplitRule(*this);
}

SplitRuleImp* NSplitRule::NewEmpty() const {
  return new NSplitRule(GetVariable(), 0);
}

bool NSplitRule::Assign(const SplitRuleImp& other) {
  const auto* rule = dynamic_cast<const NSplitRule*>(&other);
  if (rule == nullptr) return false;
  SetMissingChildIndex(rule->GetMissingChild());
  fCategoryChild = rule->fCategoryChild;
  return true;
}

int NSplitRule::Route(double value) const {
  // Compared as doubles first: NaN, infinities and codes beyond the table
  // never reach the conversion.
  if (value == std::floor(value) && value >= 0.0 &&
      value < static_cast<double>(fCategoryChild.size())) {
    std::int32_t child = fCategoryChild[static_cast<std::size_t>(value)];
    // With three entries, 2.0 reads entry 2, while 2.5, 3.0 or a category still at -1 goes to the
    // missing child.
    if (child >= 0) return child;
  }
  return GetMissingChild();
}

int NSplitRule::Compare(const SplitRuleImp& other) const {
  const auto* rule = dynamic_cast<const NSplitRule*>(&other);
  if (rule == nullptr) return 3;
  if (GetVariable() != rule->GetVariable()) return 2;
  bool otherHasChildren = rule->GetChildCount() > 0;
  bool same = true;
  // The longer table sets the range; GetCategoryChild answers -1 past the end of the shorter one.
  int count = std::max(GetCategoryCount(), rule->GetCategoryCount());
  for (int c = 0; c < count; ++c) {
    int mine = GetCategoryChild(c);
    int theirs = rule->GetCategoryChild(c);
    // A category only one side knows means the rules were made on different data.
    if ((mine >= 0) != (theirs >= 0) && otherHasChildren) return 3;
    if (mine != theirs) same = false;
  }
  return CompareCommon(other, same);
}

bool NSplitRule::IsOrdered() const {
  return false;
}

void NSplitRule::Renumber(const std::vector<int>& map) {
  // Everything is checked before anything is changed, so a map that does not fit leaves the rule
  // whole rather than half renumbered.
  if (!CommonFitsMap(map)) return;
  for (std::int32_t child : fCategoryChild) {
    if (!ChildFitsMap(child, map)) return;
  }
  RenumberCommon(map);
  for (std::int32_t& child : fCategoryChild) child = MapChild(child, map);
}

bool NSplitRule::SetFromValueSet(const ValueSet& set) {
  const auto* nominal = set.IsNominal() ? dynamic_cast<const NValueSet*>(&set) : nullptr;
  if (nominal == nullptr) return false;
  std::vector<int> codes;
  std::unique_ptr<NValueSetIter> it(nominal->CreateIterator());
  while (it->Next()) {
    int code = it->GetValue();
    if (code < 0) continue;
    // A category may belong to one child only, so an overlap with an earlier set refuses the whole
    // set. Codes are collected first to keep the table untouched until then.
    if (GetCategoryChild(code) >= 0) return false;
    codes.push_back(code);
  }
  if (codes.empty()) return false;

  // Read before the table changes, the count is the next free child number: with two children,
  // this set becomes child 2.
  int child = GetChildCount();
  // Codes 1 and 4 need five entries; those added but not in the set stay at -1.
  std::size_t needed = static_cast<std::size_t>(*std::max_element(codes.begin(), codes.end())) + 1;
  if (needed > fCategoryChild.size()) {
    // A code far beyond any real category count must not bring the host down.
    try {
      fCategoryChild.resize(needed, -1);
    } catch (const std::bad_alloc&) {
      return false;
    } catch (const std::length_error&) {
      return false;
    }
  }
  for (int code : codes) fCategoryChild[static_cast<std::size_t>(code)] = child;
  return true;
}

void NSplitRule::AssignCategory(int category, int child) {
  if (category < 0) return;
  std::size_t index = static_cast<std::size_t>(category);
  // Categories skipped by the growth are left unassigned.
  if (index >= fCategoryChild.size()) fCategoryChild.resize(index + 1, -1);
  fCategoryChild[index] = child;
}

int NSplitRule::GetCategoryChild(int category) const {
  if (category < 0 || static_cast<std::size_t>(category) >= fCategoryChild.size()) return -1;
  return fCategoryChild[static_cast<std::size_t>(category)];
}

bool NSplitRule::SamePartition(const NSplitRule& other) const {
  return fCategoryChild == other.fCategoryChild;
}

}  // namespace tree_800
