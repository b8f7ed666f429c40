// What every split rule carries: the split variable, up to four statistics of
// the split, the majority child and the child for missing values. The two
// concrete rules add the partition: OSplitRule cut points of an ordered
// variable, NSplitRule a table from category code to child.
//
// Statistics are stored by kind. A kind's low seven bits name its slot (1, 2,
// 4, 8 for slots 0 to 3) and its higher bits the statistic held there; a slot
// holds one kind, and the mask is the union of the kinds stored.
#ifndef CARTREE_MODEL_SPLIT_RULE_IMP_H
#define CARTREE_MODEL_SPLIT_RULE_IMP_H

#include <cstdint>
#include <vector>

#include "cartree/split_rule.h"
#include "cartree/value_sets.h"

namespace tree_800 {

class SplitRuleImp {
 public:
  static constexpr int kStatisticSlots = 4;

  explicit SplitRuleImp(int variable);
  virtual ~SplitRuleImp();

  // 1 + the largest child index the rule mentions, the missing child included.
  virtual int GetChildCount() const = 0;
  // A new value set of the values that go to `child`, or null; caller owns it.
  virtual ValueSet* GetValueSet(int child) const = 0;
  virtual SplitRuleImp* Clone() const = 0;
  // Same class and variable (and missing code), no partition, default fields.
  virtual SplitRuleImp* NewEmpty() const = 0;
  // Copies the missing child and the partition of a rule of the same class.
  virtual bool Assign(const SplitRuleImp& other) = 0;
  // The child for a value, or -1.
  virtual int Route(double value) const = 0;
  // 0 same partition, 1 same variable but a different partition or missing
  // child, 2 a different variable, 3 not comparable.
  virtual int Compare(const SplitRuleImp& other) const = 0;
  virtual bool IsOrdered() const = 0;
  // Replaces every child index c >= 0 by map[c] and marks the rule renumbered.
  // A map that does not cover every child changes nothing.
  virtual void Renumber(const std::vector<int>& map) = 0;
  // Adds one child that receives the values of `set`; false, with nothing
  // changed, when the set is of the wrong kind or does not fit the partition.
  virtual bool SetFromValueSet(const ValueSet& set) = 0;

  void SetStatistic(int kind, double value);
  // The system-missing value when no statistic of this kind is stored.
  double GetStatistic(int kind) const;
  bool GetStatistic(int kind, double& value) const;
  // Every bit of `kind` is in the mask.
  bool HasStatistic(int kind) const;
  int GetStatisticMask() const { return fStatisticMask; }
  void SetMajority(int child, double share);
  int GetMajorityChild() const { return fMajorityChild; }
  double GetMajorityShare() const { return fMajorityShare; }
  // Search-made (1) and host-given (2) exclude each other; other bits add up.
  void SetOrigin(int bits);
  // Any of `bits` set.
  bool HasOrigin(int bits) const { return (fOrigin & bits) != 0; }
  int GetOrigin() const { return fOrigin; }
  int GetMissingChild() const { return fMissingChild; }
  // Missing values get a child behind the partition's children when
  // `separate`, else they join the partition's last child.
  void SetMissingChild(bool separate);
  int GetVariable() const { return fVariable; }
  // False when the search that made the rule could not try every grouping
  // and took the best of the ones it tried; true otherwise (the default).
  bool IsProvenBest() const { return fProvenBest; }
  void SetProvenBest(bool proven) { fProvenBest = proven; }

  // Every field equal, the partition included; doubles compared exactly, so
  // a NaN makes two rules unequal.
  bool operator==(const SplitRuleImp& other) const;
  bool operator!=(const SplitRuleImp& other) const { return !(*this == other); }

 protected:
  SplitRuleImp(const SplitRuleImp& other) = default;
  SplitRuleImp& operator=(const SplitRuleImp& other) = default;

  // The larger of `largest` and the missing child, plus one.
  int ChildCountWith(int largest) const;
  // The result of Compare once the partitions are known to agree or not.
  int CompareCommon(const SplitRuleImp& other, bool samePartition) const;
  // True when `map` covers every child index the common fields hold.
  bool CommonFitsMap(const std::vector<int>& map) const;
  void RenumberCommon(const std::vector<int>& map);
  void SetMissingChildIndex(int child) { fMissingChild = child; }

 private:
  bool CommonFieldsEqual(const SplitRuleImp& other) const;

  std::int32_t fVariable;
  double fStatistics[kStatisticSlots];
  double fMajorityShare;
  std::int32_t fMajorityChild;
  std::int32_t fStatisticMask;
  std::int32_t fOrigin;
  std::int32_t fMissingChild;
  bool fProvenBest;
};

// c maps to map[c] when c >= 0; true when every such c lies inside the map.
inline bool ChildFitsMap(int child, const std::vector<int>& map) {
  return child < 0 || static_cast<std::size_t>(child) < map.size();
}

inline int MapChild(int child, const std::vector<int>& map) {
  return child < 0 ? child : map[static_cast<std::size_t>(child)];
}

}  // namespace tree_800

#endif
