/*
 * Keeps the options for a gains table and the revenue and expense per index, from which profit is
 * derived. Values are entered either as profits or as revenues and expenses: the first accepted
 * setter records its style in the lock bits, and setters of the other style are then ignored.
 * Copies take the options and values but start unlocked.
 */
#include <vector>

#include "cartree/gains.h"

namespace tree_800 {

namespace {
const std::uint8_t kProfitsSet = 0x1;
const std::uint8_t kRevenuesOrExpensesSet = 0x2;

double ValueAt(const std::vector<double>& values, int i) {
  return i >= 0 && static_cast<std::size_t>(i) < values.size() ? values[static_cast<std::size_t>(i)]
                                                               : 0.0;
}

void Store(std::vector<double>& values, int i, double x) {
  // Callers have already refused negative indexes, which would become huge here. Storing at index
  // 3 of an empty array makes four entries, the first three 0.
  const std::size_t at = static_cast<std::size_t>(i);
  if (values.size() <= at) values.resize(at + 1, 0.0);
  values[at] = x;
}
}  // namespace

struct GainsSpecImp {
  std::uint8_t fLocks = 0;
  bool fCumulative = false;
  bool fPercentiles = false;
  std::int32_t fTargetCategory = -1;
  std::int32_t fPercentileStep = 10;
  std::int32_t fDescending = 1;
  std::int32_t fSample = 0;
  std::int32_t fTestOnly = 0;
  std::vector<double> fExpense;
  std::vector<double> fRevenue;
};

GainsSpec::GainsSpec() : fpImp(new GainsSpecImp) {}

GainsSpec::GainsSpec(const GainsSpec& other) : fpImp(new GainsSpecImp(*other.fpImp)) {
  // The values stay, but the copy may be edited in either style until its first accepted setter.
  fpImp->fLocks = 0;
}

GainsSpec& GainsSpec::operator=(const GainsSpec& other) {
  if (this != &other) *fpImp = *other.fpImp;
  fpImp->fLocks = 0;
  return *this;
}

GainsSpec::~GainsSpec() {
  delete fpImp;
}

std::uint8_t GainsSpec::GetLocks() const {
  return fpImp->fLocks;
}
void GainsSpec::SetLocks(std::uint8_t locks) {
  fpImp->fLocks = locks;
}

bool GainsSpec::GetCumulative() const {
  return fpImp->fCumulative;
}
void GainsSpec::SetCumulative(bool cumulative) {
  fpImp->fCumulative = cumulative;
  // Cumulative and percentile modes exclude each other, so turning one on turns the other off.
  // Turning one off leaves the other as it was, so both can be off.
  if (cumulative) fpImp->fPercentiles = false;
}

bool GainsSpec::GetPercentiles() const {
  return fpImp->fPercentiles;
}
void GainsSpec::SetPercentiles(bool percentiles) {
  fpImp->fPercentiles = percentiles;
  if (percentiles) fpImp->fCumulative = false;
}

int GainsSpec::GetTargetCategory() const {
  return fpImp->fTargetCategory;
}
void GainsSpec::SetTargetCategory(int category) {
  fpImp->fTargetCategory = category;
}

int GainsSpec::GetPercentileStep() const {
  return fpImp->fPercentileStep;
}
// The percentile table divides by the step; a step below 1 would divide by
// zero or walk backwards, so it is refused and the previous step kept.
void GainsSpec::SetPercentileStep(int step) {
  if (step >= 1) fpImp->fPercentileStep = step;
}

int GainsSpec::GetDescending() const {
  return fpImp->fDescending;
}
void GainsSpec::SetDescending(int descending) {
  fpImp->fDescending = descending;
}

int GainsSpec::GetSample() const {
  return fpImp->fSample;
}
void GainsSpec::SetSample(int sample) {
  fpImp->fSample = sample;
}

int GainsSpec::GetTestOnly() const {
  return fpImp->fTestOnly;
}
void GainsSpec::SetTestOnly(int testOnly) {
  fpImp->fTestOnly = testOnly;
}

void GainsSpec::SetRevenue(int i, double revenue) {
  // A refused call changes nothing and gives no sign of it to the caller.
  if (i < 0 || (fpImp->fLocks & kProfitsSet)) return;
  Store(fpImp->fRevenue, i, revenue);
  fpImp->fLocks |= kRevenuesOrExpensesSet;
}

void GainsSpec::SetExpense(int i, double expense) {
  if (i < 0 || (fpImp->fLocks & kProfitsSet)) return;
  Store(fpImp->fExpense, i, expense);
  fpImp->fLocks |= kRevenuesOrExpensesSet;
}

void GainsSpec::SetProfit(int i, double profit) {
  if (i < 0 || (fpImp->fLocks & kRevenuesOrExpensesSet)) return;
  // The expense is zeroed because one may remain from before the locks were cleared, for example
  // in a copy. GetProfit then returns exactly the profit given.
  Store(fpImp->fExpense, i, 0.0);
  Store(fpImp->fRevenue, i, profit);
  fpImp->fLocks |= kProfitsSet;
}

double GainsSpec::GetRevenue(int i) const {
  return ValueAt(fpImp->fRevenue, i);
}
double GainsSpec::GetExpense(int i) const {
  return ValueAt(fpImp->fExpense, i);
}
// Revenue 12 and expense 5 give 7. An index never stored reads as 0 on either side, so a lone
// expense of 5 gives -5.
double GainsSpec::GetProfit(int i) const {
  return GetRevenue(i) - GetExpense(i);
}

int GainsSpec::GetValueCount() const {
  // The two arrays grow separately, so the longer one decides: revenues up to index 2 and an
  // expense at index 4 give 5.
  const std::size_t n = fpImp->fRevenue.size() > fpImp->fExpense.size() ? fpImp->fRevenue.size()
                                                                        : fpImp->fExpense.size();
  return static_cast<int>(n);
}

}  // namespace tree_800
