/*
 * Keeps the class priors as one base array and up to three optional arrays, with lookups falling
 * back to a lower set when the wanted one was never made. Prepare fits the base to the training
 * counts and can fill set 2 from weighted counts; AlterByCosts then multiplies the costs into what
 * it finds there, so it has to run after Prepare. SetTestPriors fills set 3 on its own. A real
 * change of type empties the base and drops the derived arrays, so these steps must be repeated
 * after it.
 */
#include "model/priors_imp.h"

#include <cmath>
#include <vector>

#include "cartree/status.h"
#include "foundation/tolerances.h"

namespace tree_800 {

namespace {

using VxTree_800::kTolerance;

// Each object owns its derived arrays alone, so a copy needs arrays of its own. Null stays null,
// which keeps "this set was never made" true in the copy.
std::unique_ptr<VxTree_800::DoubleArray> CopyOf(const std::unique_ptr<VxTree_800::DoubleArray>& p) {
  return p ? std::make_unique<VxTree_800::DoubleArray>(*p) : nullptr;
}

}  // namespace

PriorsImp::PriorsImp() : fAdjustByCost(false), fType(EqualPriors) {}

PriorsImp::PriorsImp(const PriorsImp& other)
    : Priors(),
      fBase(other.fBase),
      fAltered(CopyOf(other.fAltered)),
      fSearch(CopyOf(other.fSearch)),
      fTest(CopyOf(other.fTest)),
      fAdjustByCost(other.fAdjustByCost),
      fType(other.fType) {}

PriorsImp& PriorsImp::operator=(const PriorsImp& other) {
  if (this != &other) {
    fBase = other.fBase;
    fAltered = CopyOf(other.fAltered);
    fSearch = CopyOf(other.fSearch);
    fTest = CopyOf(other.fTest);
    fAdjustByCost = other.fAdjustByCost;
    fType = other.fType;
  }
  return *this;
}

PriorsImp::~PriorsImp() {}

Priors* PriorsImp::Clone() const {
  return new PriorsImp(*this);
}

int PriorsImp::GetType() const {
  return fType;
}

bool PriorsImp::GetAdjustByCost() const {
  return fAdjustByCost;
}

int PriorsImp::GetCount() const {
  return fBase.GetLength();
}

double PriorsImp::GetPrior(int j) const {
  return fBase.Get(j);
}

double PriorsImp::GetAlteredPrior(int j) const {
  return fAltered ? fAltered->Get(j) : fBase.Get(j);
}

void PriorsImp::SetAdjustByCost(bool adjust) {
  fAdjustByCost = adjust;
}

bool PriorsImp::SetType(int type) {
  // Asking for the type already in force also answers false, and leaves the base and the derived
  // sets untouched; only a real change clears them.
  if (type < EqualPriors || type > DataPriors || type == fType) return false;
  fType = type;
  fBase.SetLength(0);
  fAltered.reset();
  fSearch.reset();
  fTest.reset();
  return true;
}

bool PriorsImp::SetPrior(int j, double p) {
  // NaN needs its own test, because p < 0.0 is false for it.
  if (j < 0 || std::isnan(p) || p < 0.0) return false;
  if (!fBase.Set(j, p)) return false;
  // The type is assigned directly and not through SetType, which would empty the base and lose the
  // value just stored.
  fType = CustomPriors;
  return true;
}

VxTree_800::DoubleArray* PriorsImp::Derived(int set) const {
  switch (set) {
    case 1:
      return fAltered.get();
    case 2:
      return fSearch.get();
    case 3:
      return fTest.get();
    default:
      return nullptr;
  }
}

const double* PriorsImp::GetSet(int set) const {
  for (int s = set > 3 ? 3 : set; s >= 1; --s) {
    if (const VxTree_800::DoubleArray* d = Derived(s)) return d->Data();
  }
  return fBase.Data();
}

// Must walk down in the same order as GetSet, so that pointer and length describe the same array.
// With only set 1 made, asking for set 3 tries fTest, then fSearch, and both methods end at
// fAltered.
int PriorsImp::GetSetLength(int set) const {
  for (int s = set > 3 ? 3 : set; s >= 1; --s) {
    if (const VxTree_800::DoubleArray* d = Derived(s)) return d->GetLength();
  }
  return fBase.GetLength();
}

bool PriorsImp::HasSet(int set) const {
  return set == 0 || Derived(set) != nullptr;
}

bool PriorsImp::SetValue(int set, int j, double p) {
  if (set < 0 || set > 3 || j < 0 || std::isnan(p) || p < 0.0) return false;
  if (set == 0) return fBase.Set(j, p);
  std::unique_ptr<VxTree_800::DoubleArray>& slot =
      set == 1 ? fAltered : (set == 2 ? fSearch : fTest);
  if (!slot) slot = std::make_unique<VxTree_800::DoubleArray>();
  return slot->Set(j, p);
}

int PriorsImp::Prepare(int k, int presentCount, const double* counts,
                       const double* weightedCounts) {
  if (k < 0) k = 0;
  int result = 0;
  // Compared before SetLength below replaces the old length. An empty base is not reported as
  // changed, since it held no priors to adapt.
  if (GetCount() > 0 && GetCount() != k) result = VxTree_800::kCategoriesAdapted;
  fBase.SetLength(k);

  // The data decide which classes are present; the count given by the caller
  // must agree with them, and an inconsistent one must not unbalance the priors.
  auto present = [counts](int j) { return counts != nullptr && counts[j] > 0.0; };
  // m counts the classes that share the weight equally further down; with 2 of 3 present each gets
  // 1/2 and the absent one 0.
  int m = 0;
  for (int j = 0; j < k; ++j) m += present(j) ? 1 : 0;
  (void)presentCount;

  int code = 0;
  if (fType == CustomPriors) {
    // Absent classes lose their prior and s sums what is left. Priors 0.2, 0.3, 0.5 with the third
    // class absent give s = 0.5 and end as 0.4, 0.6, 0.
    double s = 0.0;
    for (int j = 0; j < k; ++j) {
      if (present(j)) {
        s += fBase[j];
      } else {
        fBase[j] = 0.0;
      }
    }
    if (s <= kTolerance) {
      // No usable custom weight is left, so the priors become equal. SetType empties the base,
      // which is why the length is set again before filling. With no class present m is 0, but 1.0
      // / m is then not evaluated.
      SetType(EqualPriors);
      fBase.SetLength(k);
      for (int j = 0; j < k; ++j) fBase[j] = present(j) ? 1.0 / m : 0.0;
      code = VxTree_800::kPriorsNormalised;
    } else if (std::fabs(s - 1.0) <= kTolerance) {
      return result;
    } else {
      for (int j = 0; j < k; ++j) {
        if (present(j)) fBase[j] /= s;
      }
      code = VxTree_800::kPriorsNormalised;
    }
  } else if (fType == DataPriors) {
    double total = 0.0;
    // If no class is present the total stays 0, yet the next loop divides only for present
    // classes, so there is no division by zero.
    for (int j = 0; j < k; ++j) total += present(j) ? counts[j] : 0.0;
    for (int j = 0; j < k; ++j) fBase[j] = present(j) ? counts[j] / total : 0.0;
    if (weightedCounts != nullptr) {
      double wTotal = 0.0;
      for (int j = 0; j < k; ++j) wTotal += weightedCounts[j] > 0.0 ? weightedCounts[j] : 0.0;
      // Set 2 gets its own total, because the weighted shares must sum to 1 separately from the
      // base.
      fSearch = std::make_unique<VxTree_800::DoubleArray>();
      fSearch->SetLength(k);
      for (int j = 0; j < k; ++j) {
        (*fSearch)[j] = weightedCounts[j] > 0.0 ? weightedCounts[j] / wTotal : 0.0;
      }
    }
    return result;
  } else {
    for (int j = 0; j < k; ++j) fBase[j] = present(j) ? 1.0 / m : 0.0;
    code = 0;
  }
  // When the class count changed and the priors were normalised as well, the caller is told only
  // about the count.
  return result != 0 ? result : code;
}

bool PriorsImp::Alter(int target, const VxTree_800::DoubleArray& source, const Cost& cost) {
  int n = source.GetLength();
  // A matrix smaller than the priors would answer -1 for the missing cells and
  // make negative priors.
  if (n <= 0 || cost.GetSize() < n) return false;
  std::vector<double> q(static_cast<std::size_t>(n), 0.0);
  double s = 0.0;
  for (int j = 0; j < n; ++j) {
    double column = 0.0;
    for (int i = 0; i < n; ++i) column += cost.GetCost(i, j);
    q[j] = source[j] * column;
    s += q[j];
  }
  // The negated test also refuses a NaN sum, and it comes before any set is replaced, so a failure
  // leaves the old sets in place.
  if (!(s > 0.0)) return false;
  std::unique_ptr<VxTree_800::DoubleArray>& slot = target == 1 ? fAltered : fSearch;
  // Set 2 follows the current priors; set 1 made earlier (for instance by the
  // tree these settings were copied from) stays in force.
  if (target != 2 && slot) return true;
  auto altered = std::make_unique<VxTree_800::DoubleArray>();
  altered->SetLength(n);
  for (int j = 0; j < n; ++j) (*altered)[j] = q[j] / s;
  slot = std::move(altered);
  return true;
}

bool PriorsImp::AlterByCosts(const Cost& cost) {
  if (!fAdjustByCost) return true;
  bool ok = Alter(1, fBase, cost);
  if (ok && fSearch) {
    // Alter replaces fSearch, so it is handed a copy as its source. The result is the source of
    // the next call, which means every call multiplies the costs into set 2 once more, while an
    // existing set 1 is kept.
    VxTree_800::DoubleArray source(*fSearch);
    ok = Alter(2, source, cost);
  }
  return ok;
}

bool PriorsImp::SetTestPriors(const double* testCounts, int n) {
  if (fType != DataPriors || fAdjustByCost || testCounts == nullptr || n <= 0) return false;
  double total = 0.0;
  for (int j = 0; j < n; ++j) total += testCounts[j];
  // Tested before anything is built, so an empty test sample leaves an earlier set 3 as it was and
  // avoids dividing by 0.
  if (!(total > 0.0)) return false;
  auto test = std::make_unique<VxTree_800::DoubleArray>();
  test->SetLength(n);
  for (int j = 0; j < n; ++j) (*test)[j] = testCounts[j] / total;
  fTest = std::move(test);
  return true;
}

}  // namespace tree_800
