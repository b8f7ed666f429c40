/*
 * Accumulates exact class totals record by record and hands them out as doubles for single
 * predictors and for pairs. Setup comes first, then the AddRecord calls, then the readers. Until
 * some predictor has a missing value, pair totals are just the class totals; from then on records
 * go into a log, and past a size limit that log is replayed into a triangular pair table.
 * Predictors get a rank at their first missing value, and pair data are laid out by rank. Readers
 * convert the sums lazily under one mutex, and work out rows from the log under another.
 */
#include "cart/class_count_table.h"

#include <algorithm>
#include <cmath>

#include "cartree/core_settings.h"
#include "cartree/missing.h"
#include "cartree/variable_settings.h"

namespace cart_800 {

namespace {

using VxTree_800::ExactSum;

// Re-lays a table of `rows` rows from stride `from` to stride `to`.
void Restride(std::vector<ExactSum>& table, std::int64_t rows, std::int64_t from, std::int64_t to) {
  std::vector<ExactSum> grown(static_cast<std::size_t>(rows * to));
  // A table that is still empty, or had stride 0, has no cells to move and becomes all zeros.
  // Otherwise each row moves whole: from stride 4 to 8, row 2 goes from cell 8 to cell 16, and its
  // new cells stay zero.
  const bool filled = from > 0 && static_cast<std::int64_t>(table.size()) >= rows * from;
  for (std::int64_t r = 0; filled && r < rows; ++r) {
    std::copy(table.begin() + r * from, table.begin() + r * from + from, grown.begin() + r * to);
  }
  table.swap(grown);
}

// Swapping with an empty temporary gives the memory back, whereas clear() would keep the capacity.
template <typename T>
void Free(std::vector<T>& v) {
  std::vector<T>().swap(v);
}

// The doubles of a table of exact sums.
void ReadInto(const std::vector<ExactSum>& sums, std::vector<double>& out) {
  out.resize(sums.size());
  for (std::size_t i = 0; i < sums.size(); ++i) out[i] = sums[i].Read();
}

// The doubles of the primaries' rows worked out from the log that stay held
// (64 MB): beyond them the least recently used row is given up.
constexpr std::int64_t kPrimaryCells = std::int64_t{8} << 20;
// The least the log may take before the pairs are counted in a table.
constexpr std::int64_t kLogFloor = std::int64_t{1} << 20;

}  // namespace

ClassCountTable::ClassCountTable()
    : fPredictorCount(0),
      fMaxClass(-1),
      fFrequencyColumn(-1),
      fCaseWeightColumn(-1),
      fSettled(true),
      fStride(0),
      fLogging(false),
      fLogLimit(0),
      fCountingPairs(false),
      fUses(0) {}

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
  // The weight columns follow the predictors. With 3 predictors and both weights they are elements
  // 4 and 5; with a case weight alone it is element 4. A column of -1 means the weight is taken as
  // 1.
  fFrequencyColumn = hasFrequencyWeight ? fPredictorCount + 1 : -1;
  fCaseWeightColumn = hasCaseWeight ? fPredictorCount + (hasFrequencyWeight ? 2 : 1) : -1;
  const auto n = static_cast<std::size_t>(fPredictorCount);
  fMissingCodes.assign(n, 0.0);
  // Without codes, 0.0 remains the missing code of each predictor.
  if (missingCodes != nullptr) {
    std::copy(missingCodes, missingCodes + fPredictorCount, fMissingCodes.begin());
  }
  fMaxClass = -1;
  fStride = 0;
  fClassCountSums.clear();
  fClassWeightSums.clear();
  Free(fValidCountSums);
  Free(fValidWeightSums);
  {
    std::lock_guard<std::mutex> lock(fSettleMutex);
    fClassCounts.clear();
    fClassWeights.clear();
    Free(fValidCounts);
    Free(fValidWeights);
    fSettled.store(true, std::memory_order_release);
  }
  fRank.assign(n, -1);
  Free(fRanked);
  fStart.clear();
  fLogging = false;
  Free(fLogClass);
  Free(fLogWeight);
  Free(fLogMissingCount);
  Free(fLogMissing);
  fCountingPairs = false;
  Free(fPairRows);
  {
    std::lock_guard<std::mutex> lock(fMutex);
    Free(fPrimaries);
    fUses = 0;
  }
  fMissingNow.clear();
  fMark.assign(n, 0);
  fValidRanks.clear();
}

// The caller passes a code above fMaxClass, since it is stored without a comparison.
void ClassCountTable::GrowClasses(int classCode) {
  fMaxClass = classCode;
  // The rows already have zeroed room for this class, so only the class count changes.
  if (classCode < fStride) return;
  // Doubling keeps re-laying rare while codes rise one by one. The first record with class 0 gives
  // stride 4, class 4 then gives 8, and a jump to class 20 gives 21.
  const std::int64_t stride = std::max<std::int64_t>({4, 2 * fStride, classCode + 1});
  const std::int64_t n = fPredictorCount;
  const bool weighted = fCaseWeightColumn >= 0;
  fClassCountSums.resize(static_cast<std::size_t>(stride));
  if (weighted) fClassWeightSums.resize(static_cast<std::size_t>(stride));
  Restride(fValidCountSums, n, fStride, stride);
  if (weighted) Restride(fValidWeightSums, n, fStride, stride);
  // The doubles read earlier are laid out with the old stride, so they must be read again before a
  // row is addressed with the new one.
  fSettled.store(false, std::memory_order_release);
  // The row of rank r holds r blocks, one for each lower rank, so its block count is r itself.
  for (std::size_t r = 0; r < fPairRows.size(); ++r) {
    Restride(fPairRows[r], static_cast<std::int64_t>(r), fStride, stride);
  }
  fStride = stride;
  // Rows held from the log have the old stride too.
  std::lock_guard<std::mutex> lock(fMutex);
  fPrimaries.clear();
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

  // The missing predictors first: a predictor's first missing value starts
  // its pair totals at what they were before this record.
  fMissingNow.clear();
  // Collected from the last predictor to the first; the ranking loop below runs backwards over the
  // list, so predictors first missing in the same record get ranks in ascending predictor order.
  for (int v = fPredictorCount - 1; v >= 0; --v) {
    if (record[v + 1] == fMissingCodes[static_cast<std::size_t>(v)]) fMissingNow.push_back(v);
  }
  if (!fMissingNow.empty()) {
    if (fRanked.empty()) {
      // Every record so far was valid on every predictor: each pair total
      // so far is the class total.
      const std::vector<ExactSum>& totals =
          fCaseWeightColumn >= 0 ? fClassWeightSums : fClassCountSums;
      fStart.assign(totals.begin(), totals.begin() + ClassCount());
      fLogging = true;
    }
    for (auto it = fMissingNow.rbegin(); it != fMissingNow.rend(); ++it) {
      const std::int32_t v = *it;
      // A predictor keeps the rank of its first missing value, because the log and the pair rows
      // depend on it.
      if (fRank[static_cast<std::size_t>(v)] >= 0) continue;
      const auto r = static_cast<std::int32_t>(fRanked.size());
      fRank[static_cast<std::size_t>(v)] = r;
      fRanked.push_back(v);
      if (fCountingPairs) {
        // Valid on every record so far: against another predictor, the
        // valid totals of that one.
        std::vector<ExactSum> row(static_cast<std::size_t>(r * fStride));
        for (std::int32_t q = 0; q < r; ++q) {
          const ExactSum* valid = Row(fCaseWeightColumn >= 0 ? fValidWeightSums : fValidCountSums,
                                      fRanked[static_cast<std::size_t>(q)]);
          std::copy(valid, valid + fStride, row.begin() + q * fStride);
        }
        fPairRows.push_back(std::move(row));
      }
    }
  }

  // The class and valid sums are raised only after the starting values above were copied;
  // otherwise this record would be counted twice or counted for a pair it is not valid on.
  fClassCountSums[static_cast<std::size_t>(a)].Add(b);
  if (weighted) fClassWeightSums[static_cast<std::size_t>(a)].Add(bc);
  for (int v = fPredictorCount - 1; v >= 0; --v) {
    if (record[v + 1] == fMissingCodes[static_cast<std::size_t>(v)]) continue;
    Row(fValidCountSums, v)[a].Add(b);
    if (weighted) Row(fValidWeightSums, v)[a].Add(bc);
  }
  fSettled.store(false, std::memory_order_release);

  // A record that has just switched logging on is itself logged here.
  if (fLogging) {
    fLogClass.push_back(static_cast<std::uint16_t>(a));
    if (fFrequencyColumn >= 0 || fCaseWeightColumn >= 0) fLogWeight.push_back(bc);
    fLogMissingCount.push_back(static_cast<std::uint32_t>(fMissingNow.size()));
    fLogMissing.insert(fLogMissing.end(), fMissingNow.begin(), fMissingNow.end());
    // The replay includes the record just logged, so it must not also pass through CountPairs
    // below.
    if (LogBytes() > LogLimit()) StartCountingPairs();
  } else if (fCountingPairs) {
    ValidRanks(fMissingNow.data(), fMissingNow.size(), fMark, fValidRanks);
    CountPairs(fValidRanks, a, bc);
  }
  return true;
}

// Marks the missing predictors, walks the ranks in order, then unmarks the same entries, so
// clearing costs only the number missing. The ranks come out ascending, which CountPairs and the
// binary search in PrimaryRow rely on.
void ClassCountTable::ValidRanks(const std::int32_t* missing, std::size_t count,
                                 std::vector<std::uint8_t>& mark,
                                 std::vector<std::int32_t>& ranks) const {
  for (std::size_t i = 0; i < count; ++i) mark[static_cast<std::size_t>(missing[i])] = 1;
  ranks.clear();
  for (std::size_t r = 0; r < fRanked.size(); ++r) {
    if (mark[static_cast<std::size_t>(fRanked[r])] == 0)
      ranks.push_back(static_cast<std::int32_t>(r));
  }
  for (std::size_t i = 0; i < count; ++i) mark[static_cast<std::size_t>(missing[i])] = 0;
}

// Since ranks ascend, ranks[j] is below ranks[i] and its block exists in that row. With ranks 0,
// 2, 3, stride 4 and class 1, the weight goes to cell 1 of row 2 and to cells 1 and 9 of row 3.
// Fewer than two ranks add nothing.
void ClassCountTable::CountPairs(const std::vector<std::int32_t>& ranks, int classCode,
                                 double weight) {
  for (std::size_t i = 1; i < ranks.size(); ++i) {
    ExactSum* row = fPairRows[static_cast<std::size_t>(ranks[i])].data() + classCode;
    for (std::size_t j = 0; j < i; ++j) row[ranks[j] * fStride].Add(weight);
  }
}

void ClassCountTable::StartCountingPairs() {
  const std::size_t m = fRanked.size();
  fPairRows.assign(m, std::vector<ExactSum>());
  for (std::size_t r = 0; r < m; ++r) {
    std::vector<ExactSum>& row = fPairRows[r];
    row.assign(r * static_cast<std::size_t>(fStride), ExactSum());
    for (std::size_t q = 0; q < r; ++q) {
      // fStart may be shorter than the stride when classes appeared later; those cells rightly
      // stay zero, as no earlier record had such a class.
      std::copy(fStart.begin(), fStart.end(),
                row.begin() + static_cast<std::ptrdiff_t>(q) * fStride);
    }
  }
  std::size_t at = 0;
  for (std::size_t i = 0; i < fLogClass.size(); ++i) {
    const std::size_t count = fLogMissingCount[i];
    ValidRanks(fLogMissing.data() + at, count, fMark, fValidRanks);
    at += count;
    CountPairs(fValidRanks, fLogClass[i], fLogWeight.empty() ? 1.0 : fLogWeight[i]);
  }
  fLogging = false;
  Free(fLogClass);
  Free(fLogWeight);
  Free(fLogMissingCount);
  Free(fLogMissing);
  fCountingPairs = true;
  // From here on PairTotals reads the table, so the rows worked out from the log are dropped.
  std::lock_guard<std::mutex> lock(fMutex);
  fPrimaries.clear();
}

// The reference points into fPrimaries and holds only until that vector changes, so the caller
// must keep fMutex until it has copied what it needs.
const std::vector<double>& ClassCountTable::PrimaryRow(std::int32_t r) const {
  for (PrimaryEntry& entry : fPrimaries) {
    if (entry.rank != r) continue;
    entry.used = ++fUses;
    return entry.cells;
  }
  const std::size_t m = fRanked.size();
  const auto stride = static_cast<std::size_t>(fStride);
  std::vector<ExactSum> sums(m * stride);
  for (std::size_t q = 0; q < m; ++q) {
    std::copy(fStart.begin(), fStart.end(), sums.begin() + static_cast<std::ptrdiff_t>(q * stride));
  }
  std::vector<std::uint8_t> mark(static_cast<std::size_t>(fPredictorCount), 0);
  std::vector<std::int32_t> ranks;
  std::size_t at = 0;
  for (std::size_t i = 0; i < fLogClass.size(); ++i) {
    const std::size_t count = fLogMissingCount[i];
    ValidRanks(fLogMissing.data() + at, count, mark, ranks);
    at += count;
    // A record missing the primary predictor is valid on none of its pairs.
    if (!std::binary_search(ranks.begin(), ranks.end(), r)) continue;
    ExactSum* column = sums.data() + fLogClass[i];
    const double weight = fLogWeight.empty() ? 1.0 : fLogWeight[i];
    for (const std::int32_t q : ranks) column[static_cast<std::size_t>(q) * stride].Add(weight);
  }
  std::vector<double> cells;
  ReadInto(sums, cells);
  std::int64_t held = static_cast<std::int64_t>(cells.size());
  for (const PrimaryEntry& entry : fPrimaries)
    held += static_cast<std::int64_t>(entry.cells.size());
  // Makes room before the new row is added. A row larger than the whole budget is still kept,
  // after all others have been given up.
  while (held > kPrimaryCells && !fPrimaries.empty()) {
    auto oldest = std::min_element(
        fPrimaries.begin(), fPrimaries.end(),
        [](const PrimaryEntry& x, const PrimaryEntry& y) { return x.used < y.used; });
    held -= static_cast<std::int64_t>(oldest->cells.size());
    fPrimaries.erase(oldest);
  }
  fPrimaries.push_back(PrimaryEntry{r, ++fUses, std::move(cells)});
  return fPrimaries.back().cells;
}

std::int64_t ClassCountTable::LogLimit() const {
  if (fLogLimit > 0) return fLogLimit;
  // The table of every pair: a log of that size would save nothing.
  const std::int64_t n = fPredictorCount;
  // With 100 predictors and stride 4 this is 4950 x 4 x 8 = 158400 bytes, so the floor of 1048576
  // applies; with 1000 predictors it is 15984000 and the table size decides.
  const std::int64_t table = n * (n - 1) / 2 * std::max<std::int64_t>(fStride, 4) *
                             static_cast<std::int64_t>(sizeof(double));
  return std::max(table, kLogFloor);
}

// A weighted record with two missing predictors takes 2 + 8 + 4 + 2 x 4 = 22 bytes, and 14 without
// weights. Reserved capacity is not counted.
std::int64_t ClassCountTable::LogBytes() const {
  return static_cast<std::int64_t>(
      fLogClass.size() * sizeof(std::uint16_t) + fLogWeight.size() * sizeof(double) +
      fLogMissingCount.size() * sizeof(std::uint32_t) + fLogMissing.size() * sizeof(std::int32_t));
}

std::int64_t ClassCountTable::PairCells() const {
  std::int64_t cells = 0;
  for (const std::vector<ExactSum>& row : fPairRows) cells += static_cast<std::int64_t>(row.size());
  std::lock_guard<std::mutex> lock(fMutex);
  for (const PrimaryEntry& entry : fPrimaries)
    cells += static_cast<std::int64_t>(entry.cells.size());
  return cells;
}

// The acquire load pairs with the release store at the end, so a thread that sees the flag set
// also sees the finished doubles and needs no lock.
void ClassCountTable::Settle() const {
  if (fSettled.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(fSettleMutex);
  // Another thread may have done the reading while this one waited for the lock.
  if (fSettled.load(std::memory_order_relaxed)) return;
  ReadInto(fClassCountSums, fClassCounts);
  ReadInto(fClassWeightSums, fClassWeights);
  ReadInto(fValidCountSums, fValidCounts);
  ReadInto(fValidWeightSums, fValidWeights);
  fSettled.store(true, std::memory_order_release);
}

const double* ClassCountTable::ClassCounts() const {
  Settle();
  return fClassCounts.data();
}

// Can be less than ClassCount(): with only codes 0 and 2 seen, both with positive counts, the
// class count is 3 and this returns 2.
int ClassCountTable::ClassesPresent() const {
  Settle();
  int present = 0;
  for (int j = 0; j < ClassCount(); ++j) {
    if (fClassCounts[static_cast<std::size_t>(j)] > 0.0) ++present;
  }
  return present;
}

const double* ClassCountTable::ClassTotals() const {
  Settle();
  return fCaseWeightColumn >= 0 ? fClassWeights.data() : fClassCounts.data();
}

const double* ClassCountTable::ValidRow(int v) const {
  Settle();
  return Row(fCaseWeightColumn >= 0 ? fValidWeights : fValidCounts, v);
}

const double* ClassCountTable::ValidTotals(int v) const {
  // The stride is 0 until a first record is counted, and there are no rows before that.
  if (v < 0 || v >= fPredictorCount || fStride == 0) return nullptr;
  return ValidRow(v);
}

bool ClassCountTable::HasPairTotals(int u, int v) const {
  return u >= 0 && v >= 0 && u < fPredictorCount && v < fPredictorCount && fStride > 0;
}

bool ClassCountTable::PairTotals(int u, int v, std::vector<double>& out) const {
  out.clear();
  if (!HasPairTotals(u, v)) return false;
  const auto k = static_cast<std::size_t>(ClassCount());
  const std::int32_t ru = fRank[static_cast<std::size_t>(u)];
  const std::int32_t rv = fRank[static_cast<std::size_t>(v)];
  if (u == v || ru < 0 || rv < 0) {
    // A predictor that is never missing leaves the pair the records valid
    // on the other.
    const double* valid = ValidRow(u == v || rv < 0 ? u : v);
    out.assign(valid, valid + k);
    return true;
  }
  // Each pair is stored once, in the row of its higher rank. For ranks 1 and 3 with stride 4 the
  // totals start at cell 4 of row 3.
  if (fCountingPairs) {
    const ExactSum* cells =
        fPairRows[static_cast<std::size_t>(std::max(ru, rv))].data() + std::min(ru, rv) * fStride;
    out.resize(k);
    for (std::size_t j = 0; j < k; ++j) out[j] = cells[j].Read();
    return true;
  }
  // Held until the cells are copied out, because another thread's request could evict the row.
  // Asking for many u against one v reuses the row of v, while swapping the arguments would replay
  // the log for each new v.
  std::lock_guard<std::mutex> lock(fMutex);
  const double* cells = PrimaryRow(rv).data() + ru * fStride;
  out.assign(cells, cells + k);
  return true;
}

}  // namespace cart_800
