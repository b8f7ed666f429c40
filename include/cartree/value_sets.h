// Value sets: the predictor values that one branch of a split accepts. An
// ordered value set is an interval of an ordered predictor, a nominal value
// set a set of category codes. A host reads them from split rules and builds
// them itself to impose a split of its own. Ordered values are compared with
// the absolute tolerance 1e-12.
#ifndef CARTREE_VALUE_SETS_H
#define CARTREE_VALUE_SETS_H

#include <cstdint>

#include "cartree/array.h"
#include "cartree/export.h"

namespace tree_800 {

class OValueSetImp;
class NValueSetIter;

class CARTREE_INTERFACE ValueSet {
 public:
  virtual ~ValueSet() {}
  virtual bool Contains(double x) const = 0;
  virtual bool IsNominal() const = 0;
};

// An interval. Each side either has a bound, which may be excluded from the
// set, or is unbounded whatever its stored value. A new set is the whole line.
class CARTREE_API OValueSet : public ValueSet {
 public:
  OValueSet();
  OValueSet(const OValueSet& other);
  OValueSet& operator=(const OValueSet& other);
  ~OValueSet() override;

  // NaN lies outside every set that has a bound.
  bool Contains(double x) const override;
  bool IsNominal() const override;
  // Orders by lower bound; a set without one comes first.
  virtual bool operator<(const OValueSet& other) const;
  // Equal lower bounds: both absent, or the stored values exactly equal.
  virtual bool operator==(const OValueSet& other) const;
  virtual double GetLower() const;
  virtual double GetUpper() const;
  virtual bool IsLowerExcluded() const;
  virtual bool IsUpperExcluded() const;
  virtual bool HasLower() const;
  virtual bool HasUpper() const;
  // True when both bounds are present and no value lies between them.
  virtual bool IsEmpty() const;
  // Stores the value and makes the bound present.
  virtual void SetLower(double value);
  virtual void SetUpper(double value);
  virtual void SetLowerExcluded(bool excluded);
  virtual void SetUpperExcluded(bool excluded);
  // Removing a bound copies the other side's value into it.
  virtual void SetHasLower(bool has);
  virtual void SetHasUpper(bool has);
  // Makes the set hold no value.
  virtual void SetEmpty();

 private:
  OValueSetImp* fpImp;
};

// A set of category codes, kept in insertion order without duplicates.
class CARTREE_API NValueSet : public ValueSet {
 public:
  NValueSet();
  NValueSet(const NValueSet& other);
  NValueSet& operator=(const NValueSet& other);
  ~NValueSet() override;

  // True for an integral value that fits a 32-bit int and is in the set.
  bool Contains(double x) const override;
  bool IsNominal() const override;
  // A new iterator owned by the caller; the set must outlive it and stay
  // unchanged while it is in use.
  virtual NValueSetIter* CreateIterator() const;
  virtual int GetSize() const;
  // False when the code is already present.
  virtual bool Add(int code);

 private:
  VxTree_800::ArrayRW<std::int32_t>* fpCodes;
};

// Walks the codes of one nominal value set: Next() before the first value.
class CARTREE_INTERFACE NValueSetIter {
 public:
  virtual ~NValueSetIter() {}
  // The code under the cursor; -1 before the first Next().
  virtual int GetValue() const = 0;
  // Moves to the next code; false once the codes are used up, and from then on.
  virtual bool Next() = 0;
};

}  // namespace tree_800

#endif
