// The fold sampler: v folds with quotas that share the learning sample's
// total weight as evenly as possible (the first total mod v folds take one
// unit more). Each unit draws a fold uniformly; a fold whose quota is spent
// passes the unit on to the next fold with quota left, wrapping around.
// Samplers built with the same arguments make the same draws.
//
// A unit-by-unit draw costs a random number per unit, and a frequency weight
// may run to 1e15 units. So a record of more than kFewUnits units is drawn
// one by one only while the sampler's draws stay within kUnitDrawBudget;
// beyond, it hands its units out at once, in proportion to the quotas left
// (systematic rounding with one draw, so every fold takes the floor or the
// ceiling of its part), and the quotas stay exact. A learning sample of at
// most kUnitDrawBudget units, or of records of at most kFewUnits units each,
// is sampled unit by unit throughout.
#ifndef CARTREE_STATCORE_CV_SAMPLER_IMP_H
#define CARTREE_STATCORE_CV_SAMPLER_IMP_H

#include <cstdint>
#include <vector>

#include "statcore/cv_sampler.h"
#include "statcore/random_generator.h"

namespace statcom_800 {

class CVSamplerImp : public CVSampler {
 public:
  // total: the learning sample's weight; recordCount: its records; folds:
  // v (at least 1); heldOutFold: the fold left out; keep: remember each
  // record's training units for Recall, as doubles when weighted, else as
  // bytes (a record without a frequency weight has one unit).
  CVSamplerImp(double total, int recordCount, std::int64_t seed, int folds, int heldOutFold,
               bool keep, bool weighted);
  CVSamplerImp(const CVSamplerImp&) = delete;
  CVSamplerImp& operator=(const CVSamplerImp&) = delete;
  ~CVSamplerImp() override;

  // Units drawn one by one at most, over the life of a sampler, but for
  // records of few units, which are always drawn one by one.
  static constexpr double kUnitDrawBudget = 16777216.0;
  static constexpr double kFewUnits = 64.0;

  double Assign(double weight, int position, int part) override;
  double Recall(double weight, int position, int part) override;

  // Weight units still to be handed to fold f; 0 outside the folds.
  double GetQuota(int f) const;
  int GetFolds() const { return fFolds; }

 private:
  // One uniform draw in [0, 1), and as a fold index.
  double Uniform();
  int DrawFold();
  // Hand `units` to the folds one at a time, or all at once; the units that
  // fall outside the held-out fold.
  double DrawEachUnit(double units);
  double DrawInBulk(double units);

  double fTotal;
  RandomGenerator fRandom;
  std::int32_t fRecordCount;
  std::int32_t fFolds;
  std::int32_t fHeldOutFold;
  std::vector<double> fKeptWeights;
  std::vector<std::uint8_t> fKeptCounts;
  std::vector<double> fQuota;
  double fUnitsDrawn = 0.0;
};

}  // namespace statcom_800

#endif
