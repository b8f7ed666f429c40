/*
 * Keeps the limits that stop tree growth as plain numbers, starting from built-in defaults.
 * Getters return the stored values unchanged. The setters for case counts and percentages drop a
 * value outside their range without telling the caller, so a rejected call leaves the previous
 * limit in force. Clone hands back an independent copy on the heap.
 */
#include "model/stop_rule_imp.h"

namespace tree_800 {

namespace {

// Written so that NaN fails too.
bool IsPercent(double x) {
  return x >= 0.0 && x <= 100.0;
}

}  // namespace

StopRuleImp::StopRuleImp()
    : fMinImpurityChange(0.0001),
      fMinParentCases(100),
      fMinParentPercent(0.0),
      fMinChildCases(50),
      fMinChildPercent(0.0),
      fMaxDepth(0) {}

StopRuleImp::~StopRuleImp() {}

StopRule* StopRuleImp::Clone() const {
  return new StopRuleImp(*this);
}

double StopRuleImp::GetMinImpurityChange() const {
  return fMinImpurityChange;
}

int StopRuleImp::GetMinParentCases() const {
  return fMinParentCases;
}

double StopRuleImp::GetMinParentPercent() const {
  return fMinParentPercent;
}

int StopRuleImp::GetMinChildCases() const {
  return fMinChildCases;
}

double StopRuleImp::GetMinChildPercent() const {
  return fMinChildPercent;
}

int StopRuleImp::GetMaxDepth() const {
  return fMaxDepth;
}

void StopRuleImp::SetMinImpurityChange(double change) {
  fMinImpurityChange = change;
}

// Zero is accepted; a negative count is ignored, so after SetMinParentCases(-5) on a new object
// the getter still returns 100.
void StopRuleImp::SetMinParentCases(int cases) {
  if (cases >= 0) fMinParentCases = cases;
}

void StopRuleImp::SetMinParentPercent(double percent) {
  if (IsPercent(percent)) fMinParentPercent = percent;
}

void StopRuleImp::SetMinChildCases(int cases) {
  if (cases >= 0) fMinChildCases = cases;
}

void StopRuleImp::SetMinChildPercent(double percent) {
  if (IsPercent(percent)) fMinChildPercent = percent;
}

// Stored without a range check, unlike the counts and percentages.
void StopRuleImp::SetMaxDepth(int depth) {
  fMaxDepth = depth;
}

}  // namespace tree_800
