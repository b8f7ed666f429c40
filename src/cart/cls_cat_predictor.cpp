// The tally and the pass of a nominal predictor of a classification tree.
// Its searches have files of their own: cls_cat_search.cpp (the walk over
// the groupings), cls_cat_exact_search.cpp and cls_cat_surrogate.cpp.
#include "cart/cls_cat_predictor.h"

#include <algorithm>
#include <vector>

#include "cart/class_count_table.h"
#include "cart/cls_engine.h"

namespace cart_800 {

ClsCatPredictor::~ClsCatPredictor() {}

void ClsCatPredictor::CopyFrom(const statcom_800::StatPredictor& prototype) {
  CatPredictor::CopyFrom(prototype);
  const auto* cls = dynamic_cast<const ClsCatPredictor*>(&prototype);
  // The copy shares the prototype's engine pointer, so SetEngine refuses to replace it; a
  // prototype of another kind leaves it null and SetEngine can still fill it.
  fpEngine = cls != nullptr ? cls->fpEngine : nullptr;
  fTable.clear();
  fSums.clear();
  fBlocks = fColumns = fRows = 0;
}

statcom_800::StatPredictor* ClsCatPredictor::Clone() const {
  auto* copy = new ClsCatPredictor();
  copy->CopyFrom(*this);
  return copy;
}

bool ClsCatPredictor::SetEngine(ClsEngine* engine) {
  if (fpEngine != nullptr) return false;
  fpEngine = engine;
  return true;
}

bool ClsCatPredictor::BeginPass(dqg_800::ViewTemplate* view, int role,
                                tree_800::SplitRuleImp* givenRule, bool primaryHasMissing) {
  if (!BeginCommon(view, role, givenRule)) return false;
  AllocatePresent();
  fTable.clear();
  fSums.clear();
  fCounts.clear();
  fRows = 0;
  fBlocks = BlocksForRole(primaryHasMissing);
  fColumns =
      fClassCount > 0 ? fClassCount : (fpCountTable != nullptr ? fpCountTable->ClassCount() : 0);
  if (fBlocks > 0 && fColumns > 0) {
    fSums.resize(fPresent.size() * static_cast<std::size_t>(fBlocks * fColumns));
  }
  return true;
}

bool ClsCatPredictor::Step(double x, double target, double weight, double count,
                           int primaryBranch) {
  const int c = CategoryOf(x);
  if (fBlocks == 0) {
    Mark(c);
    return true;
  }
  // The range is tested before the cast because converting an out-of-range double to int is
  // undefined; NaN fails the tests too and becomes -1, so the observation is dropped below.
  const int j =
      target >= 0.0 && target <= ClassCountTable::kMaxClassCode ? static_cast<int>(target) : -1;
  // The root tallies before the class count is known: the table grows.
  if (j >= fColumns && fBlocks > 0) GrowColumns(j + 1);
  const int block = BlockOf(primaryBranch, fBlocks);
  if (c < 0 || j < 0 || block < 0) return true;
  // Taken after GrowColumns, which changes fColumns. With 2 blocks and 3 columns a row is 6 wide,
  // so category 4, block 1, class 2 lands at 4 * 6 + 1 * 3 + 2 = 29 and needs 30 entries.
  const std::size_t row = static_cast<std::size_t>(fBlocks) * static_cast<std::size_t>(fColumns);
  const std::size_t need = (static_cast<std::size_t>(c) + 1) * row;
  // Doubling keeps repeated growth cheap, and the size stays a multiple of the row, which
  // GrowColumns relies on when it divides to get the row count.
  if (fSums.size() < need) fSums.resize(std::max(need, 2 * fSums.size()));
  fSums[static_cast<std::size_t>(c) * row + static_cast<std::size_t>(block * fColumns + j)].Add(
      weight);
  if (fBlocks == 1) AddCount(c, count);
  // One past the highest category tallied, so FinishTally skips the spare rows that doubling
  // leaves.
  fRows = std::max(fRows, c + 1);
  return true;
}

// Wider rows shift the offsets, so the sums move to a new table: with one block going from 2 to 3
// columns, category 1's class 0 moves from index 2 to index 3. `columns` must not be below
// fColumns, or the copied rows would overlap.
void ClsCatPredictor::GrowColumns(int columns) {
  const std::size_t oldRow = static_cast<std::size_t>(fBlocks) * static_cast<std::size_t>(fColumns);
  const std::size_t rows = oldRow == 0 ? fPresent.size() : fSums.size() / oldRow;
  std::vector<VxTree_800::ExactSum> table(rows * static_cast<std::size_t>(fBlocks * columns));
  for (std::size_t r = 0; r < rows && oldRow > 0; ++r) {
    for (int b = 0; b < fBlocks; ++b) {
      for (int j = 0; j < fColumns; ++j) {
        table[(r * fBlocks + b) * columns + j] = std::move(fSums[(r * fBlocks + b) * fColumns + j]);
      }
    }
  }
  fSums.swap(table);
  fColumns = columns;
}

void ClsCatPredictor::SettleTable() {
  fTable.resize(fSums.size());
  for (std::size_t i = 0; i < fSums.size(); ++i) fTable[i] = fSums[i].Read();
}

// Reads the exact sums rather than fTable, so it needs no SettleTable first; after EndPass fBlocks
// is 0 and the answer is 0.
double ClsCatPredictor::TableAt(int c, int block, int j) const {
  if (c < 0 || block < 0 || block >= fBlocks || j < 0 || j >= fColumns) return 0.0;
  const std::size_t at =
      (static_cast<std::size_t>(c) * static_cast<std::size_t>(fBlocks) + block) * fColumns + j;
  return at < fSums.size() ? fSums[at].Read() : 0.0;
}

int ClsCatPredictor::SweepClassCount() const {
  if (fpEngine == nullptr || fpCountTable == nullptr) return 0;
  // The smallest of the three keeps the class loops inside each array: counts of 3, 4 and 2 give
  // 2.
  const int k = std::min(std::min(fpEngine->ClassCount(), fpCountTable->ClassCount()), fColumns);
  return std::max(k, 0);
}

bool ClsCatPredictor::HasWeight(int c, int blocks) const {
  const double* row = Row(c, 0);
  const int width = blocks * fColumns;
  for (int i = 0; i < width; ++i) {
    if (row[i] > 0.0) return true;
  }
  return false;
}

// Must be called before EndPass, which empties the tally; the table is settled first because Row
// reads fTable, not the sums.
tree_800::SplitRuleImp* ClsCatPredictor::TakeResult(dqg_800::ViewTemplate* view) {
  if (view == nullptr || !IsBoundTo(view)) return nullptr;
  if (fBlocks == 0 || fColumns == 0 || SweepClassCount() == 0) return nullptr;
  SettleTable();
  if (HasRole(Bit::RoleSearch)) return Search();
  if (HasRole(Bit::RoleSurrogate)) return Surrogate();
  return nullptr;
}

void ClsCatPredictor::FinishTally() {
  SettleTable();
  if (fBlocks > 0 && fColumns > 0) {
    const std::size_t row = static_cast<std::size_t>(fBlocks) * static_cast<std::size_t>(fColumns);
    const std::size_t categories = static_cast<std::size_t>(fRows);
    std::vector<double> classes(static_cast<std::size_t>(fColumns), 0.0);
    // Presence is rebuilt from weight alone, so a category seen only with zero weight ends up
    // absent.
    fPresent.assign(std::max(categories, fPresent.size()), 0);
    for (std::size_t c = 0; c < categories; ++c) {
      for (std::size_t i = 0; i < row; ++i) {
        const double w = fTable[c * row + i];
        if (w > 0.0) {
          fPresent[c] = 1;
          // The remainder folds the blocks together: with 3 columns, entry 4 is class 1 of block
          // 1.
          classes[i % static_cast<std::size_t>(fColumns)] += w;
        }
      }
    }
    const auto withWeight =
        std::count_if(classes.begin(), classes.end(), [](double w) { return w > 0.0; });
    if (withWeight <= 1) fState |= Bit::SingleClass;
  }
  FlagPresent();
}

void ClsCatPredictor::EndPass(dqg_800::ViewTemplate* view) {
  if (view == nullptr || !IsBoundTo(view)) return;
  if (!TallyDone()) FinishTally();
  fTable.clear();
  fSums.clear();
  fBlocks = 0;
  fRows = 0;
  CatPredictor::EndPass(view);
}

}  // namespace cart_800
