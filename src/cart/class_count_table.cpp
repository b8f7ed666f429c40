/*
 * Accumulates class totals over the learning sample, one raw record at a time. Setup fixes the
 * columns and empties the tables, AddRecord then adds each record's weight to its class, to its
 * valid predictors and to every pair of them, and GrowClasses widens the rows when a higher class
 * code turns up. All tables share one stride, so they have to be laid out anew together. The
 * getters choose between weighted and unweighted tables, so callers need not know whether case
 * weights exist.
 */
#include "cart/class_count_table.h"

#include <algorithm>
#include <cmath>

#include "cartree/core_settings.h"
#include "cartree/missing.h"
#include "cartree/variable_settings.h"

namespace cart_800 {

namespace {

// Re-lays a table of `rows` rows from stride `from` to stride `to`.
void Restride(std::vector<double>& table, std::int64_t rows, std::int64_t from, std::int64_t to) {
  std::vector<double> grown(static_cast<std::size_t>(rows * to), 0.0);
  // On the first growth there are no old cells, and the result is simply a table of zeros.
  const bool filled = from > 0 && static_cast<std::int64_t>(table.size()) >= rows * from;
  for (std::int64_t r = 0; filled && r < rows; ++r) {
    std::copy(table.begin() + r * from, table.begin() + r * from + from, grown.begin() + r * to);
  }
  table.swap(grown);
}

}  // namespace

ClassCountTable::ClassCountTable()
    : fPredictorCount(0), fMaxClass(-1), fFrequencyColumn(-1), fCaseWeightColumn(-1), fStride(0) {}

void ClassCountTable::Setup(tree_800::CoreSettings& core) {
  const int n = std::max(core.GetPredictorCount(), 0);
  std::vector<double> codes(static_cast<std::size_t>(n));
  for (int v = 0; v < n; ++v) {
    const tree_800::VariableSettings* predictor = core.GetPredictor(v);
    codes[static_cast<std::size_t>(v)] =
        predictor != nullptr ? predictor->GetMissingValue() : tree_800::SystemMissing();
  }
  Setup(n, core.HasFrequencyWeight(), core.HasCaseWeight(), codes.data());
}

void ClassCountTable::Setup(int predictorCount, bool hasFrequencyWeight, bool hasCaseWeight,
                            const double* missingCodes) {
  fPredictorCount = std::max(predictorCount, 0);
  fFrequencyColumn = hasFrequencyWeight ? fPredictorCount + 1 : -1;
  // The case weight follows the frequency weight if there is one: with three predictors it is
  // column 5 with both weights and column 4 alone.
  fCaseWeightColumn = hasCaseWeight ? fPredictorCount + (hasFrequencyWeight ? 2 : 1) : -1;
  fMissingCodes.assign(static_cast<std::size_t>(fPredictorCount), 0.0);
  if (missingCodes != nullptr) {
    std::copy(missingCodes, missingCodes + fPredictorCount, fMissingCodes.begin());
  }
  fMaxClass = -1;
  fStride = 0;
  fClassCounts.clear();
  fClassWeights.clear();
  fValidCounts.clear();
  fValidWeights.clear();
  fPairWeights.clear();
  fValid.assign(static_cast<std::size_t>(fPredictorCount), 0);
}

std::int64_t ClassCountTable::PairRow(int u, int v, int n) {
  const std::int64_t a = u;
  // Rows before u's block plus the offset within it. For n = 4 the pair (1,2) gives 2 + 4 * 1 / 2
  // - 1 = 3, right after (0,1), (0,2) and (0,3). The product is even for every u, so the halving
  // is exact.
  return v + (2 * static_cast<std::int64_t>(n) - a - 3) * a / 2 - 1;
}

void ClassCountTable::GrowClasses(int classCode) {
  fMaxClass = classCode;
  // Cells beyond the highest class are already zero, so a class that fits the stride needs no
  // work.
  if (classCode < fStride) return;
  // Starts at four cells and at least doubles: class 4 arriving at stride 4 gives 8. The member
  // fStride must change last, since the calls below still need the old layout.
  const std::int64_t stride = std::max<std::int64_t>({4, 2 * fStride, classCode + 1});
  const std::int64_t n = fPredictorCount;
  const bool weighted = fCaseWeightColumn >= 0;
  fClassCounts.resize(static_cast<std::size_t>(stride), 0.0);
  if (weighted) fClassWeights.resize(static_cast<std::size_t>(stride), 0.0);
  Restride(fValidCounts, n, fStride, stride);
  if (weighted) Restride(fValidWeights, n, fStride, stride);
  Restride(fPairWeights, n * (n - 1) / 2, fStride, stride);
  fStride = stride;
}

bool ClassCountTable::AddRecord(const double* record) {
  const double code = record[0];
  // Tested before the conversion, which is undefined for such values.
  if (!(code >= 0.0 && code < kMaxClassCode + 1.0)) return false;
  const int a = static_cast<int>(code);
  if (a > fMaxClass) GrowClasses(a);
  const double b = fFrequencyColumn >= 0 ? record[fFrequencyColumn] : 1.0;
  const double c = fCaseWeightColumn >= 0 ? record[fCaseWeightColumn] : 1.0;
  const double bc = b * c;
  const bool weighted = fCaseWeightColumn >= 0;
  fClassCounts[static_cast<std::size_t>(a)] += b;
  if (weighted) fClassWeights[static_cast<std::size_t>(a)] += bc;

  int valid = 0;
  for (int v = fPredictorCount - 1; v >= 0; --v) {
    if (record[v + 1] == fMissingCodes[static_cast<std::size_t>(v)]) continue;
    Row(fValidCounts, v)[a] += b;
    if (weighted) Row(fValidWeights, v)[a] += bc;
    fValid[static_cast<std::size_t>(valid++)] = v;
  }
  // fValid holds the valid predictors in descending order.
  for (int x = valid - 1; x > 0; --x) {
    const int u = fValid[static_cast<std::size_t>(x)];
    // For a fixed u the row rises by one with v, so the formula is needed once per u. With n = 4
    // and u = 1 the base is 3 - 2 = 1, and v = 3 lands on row 4. Taking u from a later position
    // than v in the descending list ensures u < v, as PairRow requires.
    const std::int64_t base = PairRow(u, u + 1, fPredictorCount) - (u + 1);
    for (int y = x - 1; y >= 0; --y) {
      // Without case weights c is 1 and bc equals the frequency weight, so one pair table serves
      // both cases.
      Row(fPairWeights, base + fValid[static_cast<std::size_t>(y)])[a] += bc;
    }
  }
  return true;
}

int ClassCountTable::ClassesPresent() const {
  int present = 0;
  for (int j = 0; j < ClassCount(); ++j) {
    if (fClassCounts[static_cast<std::size_t>(j)] > 0.0) ++present;
  }
  return present;
}

const double* ClassCountTable::ClassTotals() const {
  return fCaseWeightColumn >= 0 ? fClassWeights.data() : fClassCounts.data();
}

const double* ClassCountTable::ValidTotals(int v) const {
  // A zero stride means no record has been counted and there are no rows to point into.
  if (v < 0 || v >= fPredictorCount || fStride == 0) return nullptr;
  return Row(fCaseWeightColumn >= 0 ? fValidWeights : fValidCounts, v);
}

const double* ClassCountTable::PairTotals(int u, int v) const {
  if (u < 0 || v < 0 || u >= fPredictorCount || v >= fPredictorCount || fStride == 0) {
    return nullptr;
  }
  if (u == v) return ValidTotals(u);
  // Rows exist for ascending pairs, and the order of the arguments carries no meaning here.
  if (u > v) std::swap(u, v);
  return Row(fPairWeights, PairRow(u, v, fPredictorCount));
}

}  // namespace cart_800
