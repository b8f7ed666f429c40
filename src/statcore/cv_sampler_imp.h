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
//
// Draws come from the generator one per unit drawn one by one and one per
// record handed out at once, so the sampler between two records stands at
// a State (draws, units drawn one by one, quotas) from which another sampler
// goes on alike: partitions of the records that sit apart resume it
// (partition_folds.h).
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
  // Where a sampler stands between two records.
  struct State {
    std::uint64_t draws = 0;
    // Units drawn one by one, at most kUnitDrawBudget.
    double unitsDrawn = 0.0;
    // Weight units still to be handed to each fold: v numbers.
    std::vector<double> quota;
  };
  // A sampler that goes on from `state`, with as many folds as it has
  // quotas (one with none left without any), keeping no assignments.
  CVSamplerImp(const State& state, std::int64_t seed, int heldOutFold);
  CVSamplerImp(const CVSamplerImp&) = delete;
  CVSamplerImp& operator=(const CVSamplerImp&) = delete;
  ~CVSamplerImp() override;

  // Units drawn one by one at most, over the life of a sampler, but for
  // records of few units, which are always drawn one by one.
  static constexpr double kUnitDrawBudget = 16777216.0;
  static constexpr double kFewUnits = 64.0;

  double Assign(double weight, int position, int part) override;
  double Recall(double weight, int position, int part) override;

  // Assign's draws for a record of `weight`, adding the units each fold
  // takes to shares[0 .. v-1] (when not null); the units outside the
  // held-out fold.
  double Deal(double weight, double* shares);
  // Assign's draws for a record of one unit; its fold.
  int DealUnit();

  State GetState() const;
  // The quotas a sampler of `total` starts with.
  static std::vector<double> InitialQuotas(double total, int folds);
  // A record's units: one per started whole of its weight.
  static double UnitsOf(double weight);
  // Whether a record of `units` is drawn one by one after `unitsDrawn` units
  // were (else at once, with one draw).
  static bool DrawsEachUnit(double units, double unitsDrawn) {
    return units <= kFewUnits || units <= kUnitDrawBudget - unitsDrawn;
  }

  // Weight units still to be handed to fold f; 0 outside the folds.
  double GetQuota(int f) const;
  int GetFolds() const { return fFolds; }

 private:
  // One uniform draw in [0, 1), and as a fold index.
  double Uniform();
  int DrawFold();
  // Hand `units` to the folds one at a time, or all at once, adding to
  // shares when not null; the units that fall outside the held-out fold.
  double Draw(double units, double* shares);
  double DrawEachUnit(double units, double* shares);
  double DrawInBulk(double units, double* shares);
  // One unit to a fold with quota left; the fold.
  int DrawUnit();

  double fTotal;
  RandomGenerator fRandom;
  std::int32_t fRecordCount;
  std::int32_t fFolds;
  std::int32_t fHeldOutFold;
  std::vector<double> fKeptWeights;
  std::vector<std::uint8_t> fKeptCounts;
  std::vector<double> fQuota;
  double fUnitsDrawn = 0.0;
  std::uint64_t fDraws = 0;
};

}  // namespace statcom_800

#endif
