// Gains tables. A table summarises the leaves of a tree, sorted by their
// response:
//   node by node  one row per leaf: count N(t), proportion p(t), in target
//                 mode the category count and count ratio N_k(t) / N_k, the
//                 response (target mode: p(k | t); otherwise the average
//                 profit sum_j p(j | t) profit_j, or the mean for regression),
//                 the index response(t) / response(root) and the average
//                 expense sum_j p(j | t) expense_j;
//   cumulative    running sums of the counts and proportions, running
//                 proportion-weighted means of the responses and expenses;
//   percentiles   rows at every step% of the sample's weight, interpolating
//                 inside the leaf the percentile ends in.
// p(j | t) uses the priors of set 1 for the learning sample and set 3 for the
// test sample. A cell that cannot be formed holds the system-missing value.
//
// With the test sample and without the test-only option, every row starts
// with two reference cells: the learning-sample response and count of its
// first leaf (node-by-node rows only).
#ifndef CARTREE_STATCORE_GAINS_IMP_H
#define CARTREE_STATCORE_GAINS_IMP_H

#include <cstdint>
#include <vector>

#include "cartree/gains.h"
#include "cartree/status.h"

namespace tree_800 {
class AlgSettings;
class Node;
}  // namespace tree_800

namespace statcom_800 {

class StatNodeImp;

class GainsImp : public tree_800::GainsIntf {
 public:
  enum { kColumnCount = 13 };
  // The columns, as the host numbers them.
  enum Column : int {
    kNodeCount = 0,
    kNodeShare = 1,
    kCategoryCount = 2,
    kCategoryShare = 3,
    kResponse = 4,
    kIndex = 5,
    kPercentile = 6,
    kPercentileCount = 7,
    kTargetCount = 8,
    kTargetShare = 9,
    kTargetResponse = 10,
    kProfit = 11,
    kExpense = 12,
    kReturn = 13
  };

  struct Row {
    // Leaves the row stands for, owned by the tree; no consecutive repeats.
    std::vector<const tree_800::Node*> fNodes;
    std::vector<double> fValues;
    void AddNode(const tree_800::Node* node);
  };

  // An empty table laid out as `spec` asks (a copy is kept).
  GainsImp(const tree_800::GainsSpec& spec, bool classification);
  ~GainsImp() override;

  int GetRowCount() const override;
  int GetNodeCount(int row) const override;
  const tree_800::Node* GetNode(int row, int i) const override;
  bool IsColumnPresent(int column) const override;
  double GetValue(int row, int column) const override;
  tree_800::GainsIntf* Clone() const override;

  const tree_800::GainsSpec& GetSpec() const { return fSpec; }
  // Position of column 0 .. 12 in a row's values; -1 when absent.
  int GetPosition(int column) const;
  // Number of reference cells in front of the columns (0 or 2).
  int GetReferenceCells() const;
  // A new row of missing cells, appended.
  Row& AddRow();
  std::vector<Row>& GetRows() { return fRows; }
  const std::vector<Row>& GetRows() const { return fRows; }

 private:
  tree_800::GainsSpec fSpec;
  std::vector<Row> fRows;
  std::int32_t fColumnPos[kColumnCount];
  std::int32_t fValueCount;
};

// The gains table of the tree under `root`, whose settings copy is
// `settings`, for `spec`; stores a copy in `out` unless the status is an
// error. Codes: 10001 without a tree, 10024 test sample without test-sample
// validation, 10030 test sample not yet passed through the tree, 10009 target
// category on a regression tree, 10004 target category outside the classes;
// warnings 10012 (test-only option on the learning sample, cleared) and
// 10010 (per-category values replaced by 1 for the target category and 0
// elsewhere).
VxTree_800::VxStatus ComputeGainsTable(const StatNodeImp* root,
                                       const tree_800::AlgSettings* settings,
                                       const tree_800::GainsSpec& spec, tree_800::Gains& out);

}  // namespace statcom_800

#endif
