/*
 * Keeps the fields and logic that ordered and nominal split rules share, while the derived classes
 * supply the partition. Statistics go through a mask that says which kinds are stored and a small
 * array that holds their values. The helpers for comparing, renumbering and counting children
 * cover only the common fields and take what they need of the partition as arguments.
 */
#include "model/split_rule_imp.h"

#include <algorithm>

#include "cartree/missing.h"
#include "model/n_split_rule.h"
#include "model/o_split_rule.h"

namespace tree_800 {

namespace {

constexpr int kSlotBits = 127;

// The slot a kind names: its highest low bit, or -1 without one. A kind whose
// highest low bit is above the last slot names no slot.
int SlotOf(int kind) {
  int low = kind & kSlotBits;
  if (low == 0) return -1;
  int k = 0;
  while (low > 1) {
    low >>= 1;
    ++k;
  }
  // Kind 5 has low bits 101, so two shifts give slot 2; kind 16 would give 4, past the last slot,
  // and yields -1.
  return k < SplitRuleImp::kStatisticSlots ? k : -1;
}

}  // namespace

SplitRuleImp::SplitRuleImp(int variable)
    : fVariable(variable),
      fMajorityShare(-1.0),
      fMajorityChild(-1),
      fStatisticMask(0),
      fOrigin(FoundBySearch),
      fMissingChild(-1),
      fProvenBest(true) {
  std::fill(fStatistics, fStatistics + kStatisticSlots, SystemMissing());
}

SplitRuleImp::~SplitRuleImp() {}

void SplitRuleImp::SetStatistic(int kind, double value) {
  // With 257 stored, kind 513 shares only bit 1 and is ignored, while 257 again matches in full
  // and overwrites its value.
  int shared = kind & fStatisticMask;
  // A kind that only partly matches the mask would take a slot held by another.
  if (shared != 0 && shared != kind) return;
  fStatisticMask |= kind;
  int slot = SlotOf(kind);
  if (slot >= 0) fStatistics[slot] = value;
}

double SplitRuleImp::GetStatistic(int kind) const {
  double value;
  return GetStatistic(kind, value) ? value : SystemMissing();
}

bool SplitRuleImp::GetStatistic(int kind, double& value) const {
  if (!HasStatistic(kind)) return false;
  int slot = SlotOf(kind);
  // Kind 0 passes the mask test, as does a stored kind without a slot; both end here with value
  // left untouched.
  if (slot < 0) return false;
  value = fStatistics[slot];
  return true;
}

bool SplitRuleImp::HasStatistic(int kind) const {
  return (fStatisticMask & kind) == kind;
}

void SplitRuleImp::SetMajority(int child, double share) {
  fMajorityChild = child;
  fMajorityShare = share;
}

void SplitRuleImp::SetOrigin(int bits) {
  // Either source bit first clears both, so the newest source wins; other bits, such as
  // ChildrenRenumbered, survive.
  if ((bits & (FoundBySearch | GivenByHost)) != 0) fOrigin &= ~(FoundBySearch | GivenByHost);
  fOrigin |= bits;
}

void SplitRuleImp::SetMissingChild(bool separate) {
  // Count the partition's children alone, so that a second call (or a change
  // of mind) does not build on the missing child of the first.
  fMissingChild = -1;
  int children = GetChildCount();
  // For children 0 and 1 the missing child becomes 2 when separate, else 1; a rule without
  // children gives 0 or -1.
  fMissingChild = separate ? children : children - 1;
}

int SplitRuleImp::ChildCountWith(int largest) const {
  // A largest index of 1 with missing child 2 counts 3 children; when both are -1 the count is 0.
  return std::max<int>(largest, fMissingChild) + 1;
}

int SplitRuleImp::CompareCommon(const SplitRuleImp& other, bool samePartition) const {
  if (fVariable != other.fVariable) return 2;
  if (!samePartition || fMissingChild != other.fMissingChild) return 1;
  return 0;
}

// Must hold before RenumberCommon runs, since MapChild indexes the map without a bounds check. An
// index of -1 fits even an empty map.
bool SplitRuleImp::CommonFitsMap(const std::vector<int>& map) const {
  return ChildFitsMap(fMissingChild, map) && ChildFitsMap(fMajorityChild, map);
}

void SplitRuleImp::RenumberCommon(const std::vector<int>& map) {
  fMissingChild = MapChild(fMissingChild, map);
  fMajorityChild = MapChild(fMajorityChild, map);
  fOrigin |= ChildrenRenumbered;
}

bool SplitRuleImp::CommonFieldsEqual(const SplitRuleImp& other) const {
  for (int k = 0; k < kStatisticSlots; ++k) {
    if (!(fStatistics[k] == other.fStatistics[k])) return false;
  }
  return fVariable == other.fVariable && fMajorityShare == other.fMajorityShare &&
         fMajorityChild == other.fMajorityChild && fStatisticMask == other.fStatisticMask &&
         fOrigin == other.fOrigin && fMissingChild == other.fMissingChild &&
         fProvenBest == other.fProvenBest;
}

bool SplitRuleImp::operator==(const SplitRuleImp& other) const {
  if (!CommonFieldsEqual(other)) return false;
  const auto* ordered = dynamic_cast<const OSplitRule*>(this);
  const auto* otherOrdered = dynamic_cast<const OSplitRule*>(&other);
  // One ordered side is enough to enter here, so an ordered rule never equals a nominal one.
  if (ordered != nullptr || otherOrdered != nullptr) {
    return ordered != nullptr && otherOrdered != nullptr && ordered->SamePartition(*otherOrdered);
  }
  const auto* nominal = dynamic_cast<const NSplitRule*>(this);
  const auto* otherNominal = dynamic_cast<const NSplitRule*>(&other);
  return nominal != nullptr && otherNominal != nullptr && nominal->SamePartition(*otherNominal);
}

}  // namespace tree_800
