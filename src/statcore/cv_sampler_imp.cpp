#include "statcore/cv_sampler_imp.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace statcom_800 {

namespace {

// Whole numbers of units up to here are exact in a double.
constexpr double kExactUnits = 9007199254740992.0;

// a * b for 64-bit a and b, as high and low words.
void Multiply(std::uint64_t a, std::uint64_t b, std::uint64_t& high, std::uint64_t& low) {
  const std::uint64_t a0 = a & 0xffffffffu, a1 = a >> 32;
  const std::uint64_t b0 = b & 0xffffffffu, b1 = b >> 32;
  const std::uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  const std::uint64_t middle = (p00 >> 32) + (p01 & 0xffffffffu) + (p10 & 0xffffffffu);
  low = (middle << 32) | (p00 & 0xffffffffu);
  high = p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32);
}

// floor(units * through / left + u) for whole numbers through <= left below
// 2^53 and u in [0, 1), in integers: with units * through = q * left + r,
// the mark is q, plus 1 when r / left + u reaches 1.
double SystematicMark(double units, double through, double left, double u) {
  const std::uint64_t d = static_cast<std::uint64_t>(left);
  std::uint64_t high = 0, low = 0;
  Multiply(static_cast<std::uint64_t>(units), static_cast<std::uint64_t>(through), high, low);
  // Long division of the 128-bit product by d (< 2^63, so r << 1 fits);
  // the quotient is at most units.
  std::uint64_t q = 0, r = 0;
  for (int bit = 127; bit >= 0; --bit) {
    const std::uint64_t next = bit >= 64 ? (high >> (bit - 64)) & 1u : (low >> bit) & 1u;
    r = (r << 1) | next;
    q <<= 1;
    if (r >= d) {
      r -= d;
      q |= 1u;
    }
  }
  const double mark = static_cast<double>(q);
  return static_cast<double>(r) >= (1.0 - u) * left ? mark + 1.0 : mark;
}

}  // namespace

CVSamplerImp::CVSamplerImp(double total, int recordCount, std::int64_t seed, int folds,
                           int heldOutFold, bool keep, bool weighted)
    : fTotal(total),
      fRandom(seed),
      fRecordCount(recordCount > 0 ? recordCount : 0),
      fFolds(folds > 0 ? folds : 1),
      fHeldOutFold(heldOutFold) {
  if (keep) {
    if (weighted) {
      fKeptWeights.assign(static_cast<std::size_t>(fRecordCount), 0.0);
    } else {
      fKeptCounts.assign(static_cast<std::size_t>(fRecordCount), 0);
    }
  }
  fQuota = InitialQuotas(fTotal, fFolds);
}

CVSamplerImp::CVSamplerImp(const State& state, std::int64_t seed, int heldOutFold)
    : fTotal(0.0),
      fRandom(seed),
      fRecordCount(0),
      fFolds(state.quota.empty() ? 1 : static_cast<std::int32_t>(state.quota.size())),
      fHeldOutFold(heldOutFold),
      fQuota(state.quota),
      fUnitsDrawn(state.unitsDrawn),
      fDraws(state.draws) {
  if (fQuota.empty()) fQuota.assign(1, 0.0);
  for (double q : fQuota) fTotal += q;
  fRandom.Skip(fDraws);
}

std::vector<double> CVSamplerImp::InitialQuotas(double total, int folds) {
  if (folds < 1) folds = 1;
  const double q = std::floor(total / folds);
  const double r = total - folds * q;
  std::vector<double> quota(static_cast<std::size_t>(folds));
  for (int f = 0; f < folds; ++f) quota[static_cast<std::size_t>(f)] = r > f ? q + 1.0 : q;
  return quota;
}

double CVSamplerImp::UnitsOf(double weight) {
  return weight > 0.0 && std::isfinite(weight) ? std::ceil(weight) : 0.0;
}

CVSamplerImp::State CVSamplerImp::GetState() const {
  State state;
  state.draws = fDraws;
  state.unitsDrawn = fUnitsDrawn;
  state.quota = fQuota;
  return state;
}

CVSamplerImp::~CVSamplerImp() {}

double CVSamplerImp::Assign(double weight, int position, int part) {
  const double count = Draw(UnitsOf(weight), nullptr);
  if (position >= 0 && position < fRecordCount) {
    const std::size_t at = static_cast<std::size_t>(position);
    if (!fKeptWeights.empty()) fKeptWeights[at] = count;
    if (!fKeptCounts.empty())
      fKeptCounts[at] = static_cast<std::uint8_t>(count > 255.0 ? 255 : count);
  }
  return part == 0 ? count : weight - count;
}

double CVSamplerImp::Deal(double weight, double* shares) {
  return Draw(UnitsOf(weight), shares);
}

int CVSamplerImp::DealUnit() {
  // One unit is always drawn by itself.
  fUnitsDrawn = std::min(fUnitsDrawn + 1.0, kUnitDrawBudget);
  return DrawUnit();
}

double CVSamplerImp::Draw(double units, double* shares) {
  if (DrawsEachUnit(units, fUnitsDrawn)) {
    fUnitsDrawn = std::min(fUnitsDrawn + units, kUnitDrawBudget);
    return DrawEachUnit(units, shares);
  }
  return DrawInBulk(units, shares);
}

double CVSamplerImp::Uniform() {
  ++fDraws;
  double u = fRandom.NextUniform();
  if (u < 0.0) u = 0.0;
  if (u >= 1.0) u = u - std::floor(u);
  return u;
}

int CVSamplerImp::DrawFold() {
  const int f = static_cast<int>(fFolds * Uniform());
  return f >= fFolds ? fFolds - 1 : f;
}

int CVSamplerImp::DrawUnit() {
  int f = DrawFold();
  // More units than quotas (weights that outgrow the total the sampler was
  // made with) would search forever; the drawn fold then takes the unit.
  const int drawn = f;
  int tried = 0;
  while (fQuota[static_cast<std::size_t>(f)] <= 0.0 && tried < fFolds) {
    f = f + 1 == fFolds ? 0 : f + 1;
    ++tried;
  }
  if (tried == fFolds) f = drawn;
  fQuota[static_cast<std::size_t>(f)] -= 1.0;
  return f;
}

double CVSamplerImp::DrawEachUnit(double units, double* shares) {
  double count = 0.0;
  for (double c = 0.0; c < units; c += 1.0) {
    const int f = DrawUnit();
    if (shares != nullptr) shares[f] += 1.0;
    if (f != fHeldOutFold) count += 1.0;
  }
  return count;
}

double CVSamplerImp::DrawInBulk(double units, double* shares) {
  const std::size_t v = static_cast<std::size_t>(fFolds);
  std::vector<double> share(v, 0.0);
  double left = 0.0;
  for (std::size_t f = 0; f < v; ++f) left += std::max(fQuota[f], 0.0);
  if (units >= left) {
    // Every quota is filled; the units beyond them are spread evenly, the
    // first (units beyond) mod v folds from a drawn one on taking one more.
    const double extra = units - left;
    const double each = std::floor(extra / fFolds);
    double rest = extra - each * fFolds;
    std::size_t f = static_cast<std::size_t>(DrawFold());
    for (std::size_t k = 0; k < v; ++k) share[k] = std::max(fQuota[k], 0.0) + each;
    for (std::size_t k = 0; k < v && rest >= 1.0; ++k, rest -= 1.0, f = f + 1 == v ? 0 : f + 1) {
      share[f] += 1.0;
    }
  } else {
    // Systematic rounding of the parts units * quota / left: with C_f the
    // part of folds 0 to f together and u one draw, fold f takes
    // floor(C_f + u) - floor(C_(f-1) + u), so the shares sum to the units and
    // each is the floor or the ceiling of its part, never above its quota.
    // The marks are exact while the quotas are (below 2^53); beyond, a share
    // that rounding lifts above its quota passes the surplus on to the
    // first folds with quota left.
    const double u = Uniform();
    const bool exact = left <= kExactUnits;
    double through = 0.0;
    double below = 0.0;
    double surplus = 0.0;
    for (std::size_t f = 0; f < v; ++f) {
      const double quota = std::max(fQuota[f], 0.0);
      through += quota;
      double mark = units;
      if (f + 1 < v) {
        mark = exact ? SystematicMark(units, through, left, u)
                     : std::floor(units * through / left + u);
        mark = std::min(std::max(mark, below), units);
      }
      share[f] = mark - below;
      below = mark;
      if (share[f] > quota) {
        surplus += share[f] - quota;
        share[f] = quota;
      }
    }
    for (std::size_t f = 0; surplus > 0.0 && f < v; ++f) {
      const double room = std::min(std::max(fQuota[f], 0.0) - share[f], surplus);
      if (room > 0.0) {
        share[f] += room;
        surplus -= room;
      }
    }
  }
  double count = 0.0;
  for (std::size_t f = 0; f < v; ++f) {
    fQuota[f] -= share[f];
    if (static_cast<int>(f) != fHeldOutFold) count += share[f];
    if (shares != nullptr) shares[f] += share[f];
  }
  return count;
}

double CVSamplerImp::Recall(double weight, int position, int part) {
  double count = 0.0;
  if (position >= 0 && position < fRecordCount) {
    const std::size_t at = static_cast<std::size_t>(position);
    if (!fKeptWeights.empty()) count = fKeptWeights[at];
    if (!fKeptCounts.empty()) count = fKeptCounts[at];
  }
  // Without a stored count, part 1 yields the full weight.
  return part == 0 ? count : weight - count;
}

double CVSamplerImp::GetQuota(int f) const {
  return f >= 0 && f < fFolds ? fQuota[static_cast<std::size_t>(f)] : 0.0;
}

}  // namespace statcom_800
