/*
 * Holds a gains table as rows of numbers and checks a request before filling one.
 * ComputeGainsTable adjusts its own copy of the spec, builds an empty GainsImp from it and passes
 * the table to one of three row builders, which append rows and write cells at the positions laid
 * out by the constructor. Cells are stored unscaled; GetValue applies percentages and rounding and
 * works out the two columns that have no cell. The spec must be settled before the table is built,
 * since the layout follows from it.
 */
#include "statcore/gains_imp.h"

#include <cmath>

#include "cartree/alg_settings.h"
#include "cartree/missing.h"
#include "cartree/node.h"
#include "cartree/stop_rule.h"
#include "foundation/shared_codes.h"
#include "statcore/gains_rows.h"
#include "statcore/stat_node_imp.h"
#include "statcore/test_sample.h"

namespace statcom_800 {

namespace {

using gains::At;
using gains::IsMissing;
using tree_800::GainsSpec;
using tree_800::Node;
using VxTree_800::kTestSample;

}  // namespace

// The comparison covers just the last node, so a builder may add the leaf it stands on repeatedly
// without listing it twice.
void GainsImp::Row::AddNode(const Node* node) {
  if (fNodes.empty() || fNodes.back() != node) fNodes.push_back(node);
}

// Positions follow the reference cells. A node-by-node table in target mode with two reference
// cells has the response at 2, index at 3, count at 4, share at 5, category count at 6 and
// category share at 7, so a row holds 8 values.
GainsImp::GainsImp(const GainsSpec& spec, bool classification) : fSpec(spec), fValueCount(0) {
  for (int c = 0; c < kColumnCount; ++c) fColumnPos[c] = -1;
  const int L = GetReferenceCells();
  const bool target = classification && fSpec.GetTargetCategory() >= 0;
  fColumnPos[kResponse] = L;
  // Two column numbers share the response cell, so a builder that writes kResponse also fills the
  // target response or the profit.
  fColumnPos[target ? kTargetResponse : kProfit] = L;
  fColumnPos[kIndex] = L + 1;
  int next;
  if (fSpec.GetPercentiles()) {
    fColumnPos[kPercentileCount] = L + 2;
    next = L + 3;
  } else {
    fColumnPos[kNodeCount] = L + 2;
    fColumnPos[kNodeShare] = L + 3;
    next = L + 4;
  }
  if (target) {
    fColumnPos[kCategoryCount] = fColumnPos[kTargetCount] = next++;
    fColumnPos[kCategoryShare] = fColumnPos[kTargetShare] = next++;
  } else if (classification) {
    fColumnPos[kExpense] = next++;
  }
  fValueCount = next;
}

GainsImp::~GainsImp() {}

int GainsImp::GetReferenceCells() const {
  return fSpec.GetSample() == 1 && fSpec.GetTestOnly() == 0 ? 2 : 0;
}

int GainsImp::GetPosition(int column) const {
  return column >= 0 && column < kColumnCount ? fColumnPos[column] : -1;
}

GainsImp::Row& GainsImp::AddRow() {
  fRows.emplace_back();
  fRows.back().fValues.assign(static_cast<std::size_t>(fValueCount), tree_800::SystemMissing());
  return fRows.back();
}

int GainsImp::GetRowCount() const {
  return static_cast<int>(fRows.size());
}

int GainsImp::GetNodeCount(int row) const {
  if (row < 0 || row >= GetRowCount()) return 0;
  return static_cast<int>(fRows[static_cast<std::size_t>(row)].fNodes.size());
}

const Node* GainsImp::GetNode(int row, int i) const {
  if (i < 0 || i >= GetNodeCount(row)) return nullptr;
  return fRows[static_cast<std::size_t>(row)].fNodes[static_cast<std::size_t>(i)];
}

// kPercentile and kReturn have no cell. kReturn also lies one past the end of fColumnPos, so it
// must be handled before any lookup by position.
bool GainsImp::IsColumnPresent(int column) const {
  if (column == kPercentile) return fSpec.GetPercentiles();
  if (column == kReturn) return fColumnPos[kExpense] >= 0;
  return GetPosition(column) >= 0;
}

double GainsImp::GetValue(int row, int column) const {
  const double missing = tree_800::SystemMissing();
  if (row < 0 || row >= GetRowCount() || !IsColumnPresent(column)) return missing;
  const Row& r = fRows[static_cast<std::size_t>(row)];
  // The percentile follows from the row number: with a step of 10, row 2 stands for 30.
  if (column == kPercentile) return static_cast<double>(fSpec.GetPercentileStep()) * (row + 1);
  if (column == kReturn) {
    const double profit = At(r, fColumnPos[kProfit]);
    const double expense = At(r, fColumnPos[kExpense]);
    if (IsMissing(profit) || IsMissing(expense) || expense == 0.0) return missing;
    return 100.0 * profit / expense;
  }
  const double x = At(r, fColumnPos[column]);
  if (column == kCategoryCount || column == kTargetCount) return std::floor(x);
  if (IsMissing(x)) return x;
  // In target mode the response is a probability and is shown as a percentage; otherwise it is an
  // average profit or a mean and keeps its own unit.
  const bool target = fColumnPos[kTargetResponse] >= 0;
  switch (column) {
    case kNodeShare:
    case kCategoryShare:
    case kIndex:
    case kTargetShare:
    case kTargetResponse:
      return 100.0 * x;
    case kResponse:
      return target ? 100.0 * x : x;
    default:
      return x;
  }
}

// The copied rows point to the same nodes, so a clone depends on the tree staying alive just as
// the original does.
tree_800::GainsIntf* GainsImp::Clone() const {
  return new GainsImp(*this);
}

VxTree_800::VxStatus ComputeGainsTable(const StatNodeImp* root,
                                       const tree_800::AlgSettings* settings, const GainsSpec& spec,
                                       tree_800::Gains& out) {
  if (root == nullptr || settings == nullptr)
    return VxTree_800::VxStatus(VxTree_800::kNoTree, false);
  GainsSpec copy(spec);
  // One code is returned, so the warning about replaced values takes the place of an earlier one
  // about the test-only option.
  int warning = 0;
  // Nodes read the test sample for any sample other than 0.
  if (copy.GetSample() != 0) copy.SetSample(1);
  if (copy.GetSample() == 1) {
    const tree_800::ValidationSpec* validation = settings->GetValidationSpec();
    if (validation == nullptr || validation->GetMethod() != kTestSample) {
      return VxTree_800::VxStatus(VxTree_800::kGainsNotTestSample, false);
    }
    if (!TestSummariesFinal(*root))
      return VxTree_800::VxStatus(VxTree_800::kTestSampleUnusable, false);
  } else if (copy.GetTestOnly() == 1) {
    warning = VxTree_800::kGainsTestOptionCleared;
    copy.SetTestOnly(0);
  }
  const int sample = copy.GetSample();
  if (copy.GetTargetCategory() >= 0) {
    if (!root->IsClassification())
      return VxTree_800::VxStatus(VxTree_800::kGainsCategoryOnRegression, false);
    const tree_800::ClsInfo* rootInfo = root->GetClsInfo(sample);
    const int classes = rootInfo == nullptr ? 0 : rootInfo->GetClassNumber();
    if (copy.GetTargetCategory() >= classes) {
      return VxTree_800::VxStatus(VxTree_800::kInvalidArgument, false);
    }
    // Target category 1 of three classes needs profits 0, 1, 0. Categories that already have their
    // value are left untouched and raise no warning.
    for (int i = 0; i < classes; ++i) {
      const double e = i == copy.GetTargetCategory() ? 1.0 : 0.0;
      if (copy.GetProfit(i) != e) {
        warning = VxTree_800::kGainsValuesReplaced;
        copy.SetRevenue(i, e);
        copy.SetExpense(i, 0.0);
      }
    }
  }
  // A category of 0 or more has been rejected for regression by now, so this merely brings other
  // negative values to -1.
  if (!root->IsClassification()) copy.SetTargetCategory(-1);
  GainsImp table(copy, root->IsClassification());
  // Percentiles take precedence when the cumulative flag is set as well.
  if (copy.GetPercentiles()) {
    gains::BuildPercentileRows(table, root, *settings, copy, sample);
  } else if (copy.GetCumulative()) {
    gains::BuildCumulativeRows(table, root, *settings, copy, sample);
  } else {
    gains::BuildNodeRows(table, root, *settings, copy, sample);
  }
  out.Set(table);
  return VxTree_800::VxStatus(warning, true);
}

}  // namespace statcom_800
