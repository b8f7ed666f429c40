// Gains tables: the leaves of a tree summarised row by row (node by node,
// cumulated, or at fixed percentiles of the sample), sorted by response. The
// host describes the table in a GainsSpec and reads it from a Gains holder.
//
// Columns: 0 node count, 1 node percentage, 2 target-category count,
// 3 target-category percentage, 4 response, 5 index, 6 percentile,
// 7 percentile count, 8-10 the target-category cells again (count, percentage,
// response), 11 average profit, 12 average expense, 13 return on investment.
#ifndef CARTREE_GAINS_H
#define CARTREE_GAINS_H

#include <cstdint>

#include "cartree/export.h"

namespace tree_800 {

class Node;
struct GainsSpecImp;

// A value: copies are deep. Profits are given either directly (SetProfit) or
// as revenues and expenses (SetRevenue, SetExpense); whichever way is used
// first locks out the other until the gains request is copied, since a copy
// starts unlocked.
class CARTREE_API GainsSpec {
 public:
  GainsSpec();
  GainsSpec(const GainsSpec& other);
  GainsSpec& operator=(const GainsSpec& other);
  ~GainsSpec();

  // Bit 0: profits were set directly; bit 1: revenues or expenses were set.
  std::uint8_t GetLocks() const;
  void SetLocks(std::uint8_t locks);

  // A cumulative table; setting it clears the percentile flag.
  bool GetCumulative() const;
  void SetCumulative(bool cumulative);
  // A table at fixed percentiles; setting it clears the cumulative flag.
  bool GetPercentiles() const;
  void SetPercentiles(bool percentiles);
  // The target category whose counts the table shows, or -1 for none.
  int GetTargetCategory() const;
  void SetTargetCategory(int category);
  // Percentile step in percent, 1 or more (other values are ignored).
  int GetPercentileStep() const;
  void SetPercentileStep(int step);
  // 1: rows by decreasing response; 0: the reverse order.
  int GetDescending() const;
  void SetDescending(int descending);
  // 0 learning sample, 1 test sample.
  int GetSample() const;
  void SetSample(int sample);
  // With the test sample: 1 leaves out the learning-sample reference columns.
  int GetTestOnly() const;
  void SetTestOnly(int testOnly);

  // Per-category money. Setting category i grows the array to i + 1 (new
  // entries 0); a negative i is ignored. Reading an absent entry gives 0.
  void SetRevenue(int i, double revenue);
  void SetExpense(int i, double expense);
  // Revenue x and expense 0 for category i.
  void SetProfit(int i, double profit);
  double GetRevenue(int i) const;
  double GetExpense(int i) const;
  // Revenue less expense.
  double GetProfit(int i) const;
  // Number of categories with values: the longer of the two arrays.
  int GetValueCount() const;

 private:
  GainsSpecImp* fpImp;
};

class CARTREE_INTERFACE GainsIntf {
 public:
  virtual ~GainsIntf() {}
  virtual int GetRowCount() const = 0;
  // Number of leaves row stands for; 0 out of range.
  virtual int GetNodeCount(int row) const = 0;
  // Leaf i of row, owned by the tree; null out of range.
  virtual const Node* GetNode(int row, int i) const = 0;
  virtual bool IsColumnPresent(int column) const = 0;
  // The system-missing value out of range or for an absent column.
  virtual double GetValue(int row, int column) const = 0;
  // A deep copy owned by the caller.
  virtual GainsIntf* Clone() const = 0;
};

// What ComputeGains fills. The host owns it; it owns a copy of the table
// stored in it, whose node pointers stay valid while the tree is unchanged.
class CARTREE_API Gains {
 public:
  Gains();
  Gains(const Gains& other);
  Gains& operator=(const Gains& other);
  virtual ~Gains();
  // 0 without a table.
  virtual int GetRowCount() const;
  // False without a table.
  virtual bool IsColumnPresent(int column) const;
  virtual int GetNodeCount(int row) const;
  virtual const Node* GetNode(int row, int i) const;
  // The system-missing value without a table.
  virtual double GetValue(int row, int column) const;

  // Replaces the held table with a copy of this one.
  void Set(const GainsIntf& table);
  bool HasTable() const { return fpTable != nullptr; }

 private:
  GainsIntf* fpTable;
};

}  // namespace tree_800

#endif
