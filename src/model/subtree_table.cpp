// The holder of a tree's subtree sequence: plain rows of figures, with the
// system-missing value wherever a sample has no estimate.
#include "cartree/missing.h"
#include "cartree/subtrees.h"

namespace tree_800 {

namespace {

// Guards each use of a sample number as an index into the per-sample arrays; both bounds are
// inclusive.
bool KnownSample(int sample) {
  return sample >= SubtreeTable::kLearningSample && sample <= SubtreeTable::kCrossValidation;
}

}  // namespace

// An index of -1 in fChosen or fChosenBy means that no subtree has been chosen.
SubtreeTable::SubtreeTable() : fHasRisk{false, false, false}, fChosen(-1), fChosenBy(-1) {}

SubtreeTable::SubtreeTable(const SubtreeTable& other) = default;

SubtreeTable& SubtreeTable::operator=(const SubtreeTable& other) = default;

SubtreeTable::~SubtreeTable() = default;

// Shared bounds check for the row getters and setters. The pointer goes into fRows, so it must not
// be kept across AddSubtree or Clear.
const SubtreeTable::Row* SubtreeTable::RowAt(int j) const {
  if (j < 0 || j >= static_cast<int>(fRows.size())) return nullptr;
  return &fRows[static_cast<std::size_t>(j)];
}

int SubtreeTable::GetSubtreeCount() const {
  return static_cast<int>(fRows.size());
}

double SubtreeTable::GetComplexity(int j) const {
  const Row* row = RowAt(j);
  return row == nullptr ? SystemMissing() : row->fComplexity;
}

int SubtreeTable::GetLeafCount(int j) const {
  const Row* row = RowAt(j);
  return row == nullptr ? 0 : row->fLeafCount;
}

// With two-way splits each split adds one leaf, so 5 leaves give 4 splits. A leaf count below 1
// gives 0 instead of a negative number.
int SubtreeTable::GetSplitCount(int j) const {
  const Row* row = RowAt(j);
  return row == nullptr || row->fLeafCount < 1 ? 0 : row->fLeafCount - 1;
}

double SubtreeTable::GetRisk(int sample, int j) const {
  const Row* row = RowAt(j);
  return row == nullptr || !KnownSample(sample) ? SystemMissing() : row->fRisk[sample];
}

double SubtreeTable::GetRiskSE(int sample, int j) const {
  const Row* row = RowAt(j);
  return row == nullptr || !KnownSample(sample) ? SystemMissing() : row->fRiskSE[sample];
}

// True once SetRisk has stored figures for this sample in at least one row; other rows may still
// hold the missing value.
bool SubtreeTable::HasRisk(int sample) const {
  return KnownSample(sample) && fHasRisk[sample];
}

int SubtreeTable::GetChosen() const {
  return fChosen;
}

int SubtreeTable::GetChosenBy() const {
  return fChosenBy;
}

void SubtreeTable::Clear() {
  fRows.clear();
  for (bool& has : fHasRisk) has = false;
  fChosen = -1;
  fChosenBy = -1;
}

// The new row's index is the count before the call. Its risks stay missing until SetRisk fills
// them, so rows must be added first.
void SubtreeTable::AddSubtree(double complexity, int leafCount) {
  const double missing = SystemMissing();
  fRows.push_back(
      {complexity, leafCount, {missing, missing, missing}, {missing, missing, missing}});
}

void SubtreeTable::SetRisk(int sample, int j, double risk, double se) {
  if (!KnownSample(sample) || RowAt(j) == nullptr) return;
  Row& row = fRows[static_cast<std::size_t>(j)];
  row.fRisk[sample] = risk;
  row.fRiskSE[sample] = se;
  fHasRisk[sample] = true;
}

// An index without a row clears the choice: with 3 rows, SetChosen(3, s) sets both fields to -1.
// The sample number itself is stored unchecked.
void SubtreeTable::SetChosen(int j, int sample) {
  fChosen = RowAt(j) == nullptr ? -1 : j;
  fChosenBy = fChosen < 0 ? -1 : sample;
}

}  // namespace tree_800
