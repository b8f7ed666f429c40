/*
 * Keeps one tree node together with what it owns: its subtree, its candidate splits and
 * surrogates, and the target summaries of two samples. Route() picks a record's branch from the
 * first split, then the surrogates, then the majority child. fIsClassification decides which pair
 * of summaries the prediction and count queries read; SetClsInfo() and SetRegInfo() switch it.
 * Sample 0 means the first summary of a pair, any other number the second. The parent link is not
 * owned.
 */
#include "model/node_imp.h"

#include "cartree/missing.h"
#include "cartree/split_rule.h"
#include "model/split_rule_imp.h"

namespace tree_800 {

namespace {

bool InRange(int i, std::size_t n) {
  return i >= 0 && static_cast<std::size_t>(i) < n;
}

}  // namespace

NodeImp::NodeImp()
    : fpParent(nullptr),
      fNodeNumber(0),
      fIsClassification(true),
      fpRegInfo(nullptr),
      fpTestRegInfo(nullptr),
      fpClsInfo(nullptr),
      fpTestClsInfo(nullptr) {}

// Deleting a child runs its own destructor, so the whole subtree goes with the node. A child or
// rule must therefore come from new and hang in one node only.
NodeImp::~NodeImp() {
  for (Node* child : fChildren) delete child;
  fChildren.clear();
  DeleteSurrogates();
  for (SplitRuleImp* rule : fSplits) delete rule;
  fSplits.clear();
  delete fpRegInfo;
  delete fpTestRegInfo;
  delete fpClsInfo;
  delete fpTestClsInfo;
}

Node* NodeImp::GetParent() const {
  return fpParent;
}

int NodeImp::GetChildCount() const {
  return static_cast<int>(fChildren.size());
}

Node* NodeImp::GetChild(int i) const {
  return InRange(i, fChildren.size()) ? fChildren[i] : nullptr;
}

int NodeImp::GetSplitCount() const {
  return static_cast<int>(fSplits.size());
}

int NodeImp::GetMajorityChild() const {
  return fSplits.empty() ? -1 : fSplits.front()->GetMajorityChild();
}

// Each call allocates a new SplitRule from the node's rule, and the node keeps no pointer to it;
// GetSplitImp() gives the rule without an allocation.
SplitRule* NodeImp::GetSplit(int i) const {
  SplitRuleImp* rule = GetSplitImp(i);
  return rule == nullptr ? nullptr : new SplitRule(rule);
}

int NodeImp::GetSurrogateCount() const {
  return static_cast<int>(fSurrogates.size());
}

SplitRule* NodeImp::GetSurrogate(int i) const {
  SplitRuleImp* rule = GetSurrogateImp(i);
  return rule == nullptr ? nullptr : new SplitRule(rule);
}

int NodeImp::GetNodeNumber() const {
  return fNodeNumber;
}

// Both kinds of node read the sample 0 summary and give the system-missing value until one is set.
double NodeImp::GetPrediction() const {
  if (fIsClassification) {
    return fpClsInfo == nullptr ? SystemMissing()
                                : static_cast<double>(fpClsInfo->GetPredictedClass());
  }
  return fpRegInfo == nullptr ? SystemMissing() : fpRegInfo->GetPrediction();
}

double NodeImp::GetCount(int sample) const {
  if (fIsClassification) {
    const ClsInfoImp* info = GetClsInfoImp(sample);
    return info == nullptr ? 0.0 : info->GetTotal();
  }
  const RegInfoImp* info = GetRegInfoImp(sample);
  return info == nullptr ? 0.0 : info->GetCount();
}

double NodeImp::GetRecordCount(int sample) const {
  if (fIsClassification) {
    const ClsInfoImp* info = GetClsInfoImp(sample);
    return info == nullptr ? 0.0 : info->GetRecordCount();
  }
  const RegInfoImp* info = GetRegInfoImp(sample);
  return info == nullptr ? 0.0 : info->GetRecordCount();
}

double NodeImp::GetProportion(int sample) const {
  if (fIsClassification) {
    const ClsInfoImp* info = GetClsInfoImp(sample);
    return info == nullptr ? 0.0 : info->GetNodeProbability();
  }
  // Regression divides by the root's count for the same sample, so 25 of 100 gives 0.25; the test
  // on rootCount prevents a division by zero.
  double rootCount = FindRoot()->GetCount(sample);
  return rootCount > 0.0 ? GetCount(sample) / rootCount : rootCount;
}

int NodeImp::GetPredictorCount() const {
  return static_cast<int>(fPredictorInfo.size());
}

bool NodeImp::GetPredictorRange(int i, double& low, double& high) const {
  if (!InRange(i, fPredictorInfo.size())) return false;
  return fPredictorInfo[i].GetRange(low, high);
}

bool NodeImp::GetPredictorValueCount(int i, int& count) const {
  if (!InRange(i, fPredictorInfo.size())) return false;
  return fPredictorInfo[i].GetValueCount(count);
}

bool NodeImp::GetPredictorValues(int i, double* out, int count) const {
  if (!InRange(i, fPredictorInfo.size())) return false;
  return fPredictorInfo[i].GetValues(out, count);
}

bool NodeImp::GetPredictorHasMissing(int i, bool& out) const {
  if (!InRange(i, fPredictorInfo.size())) return false;
  out = fPredictorInfo[i].HasMissing();
  return true;
}

ClsInfo* NodeImp::GetClsInfo(int sample) const {
  return GetClsInfoImp(sample);
}

RegInfo* NodeImp::GetRegInfo(int sample) const {
  return GetRegInfoImp(sample);
}

// The candidate splits stay in fSplits, which is why Route() tests fChildren as well before it
// follows a split.
bool NodeImp::RemoveChildren(bool /*asLeaf*/) {
  for (Node* child : fChildren) delete child;
  fChildren.clear();
  DeleteSurrogates();
  return true;
}

// The array must reach up to the variable index of each rule consulted, since there is no bounds
// check. A negative branch means the rule could not place the record: if the primary and the first
// surrogate give -1 and the second surrogate gives 1, the result is 1.
int NodeImp::Route(const double* predictorValues) const {
  if (fChildren.empty() || fSplits.empty()) return -1;
  const SplitRuleImp* primary = fSplits.front();
  int branch = primary->Route(predictorValues[primary->GetVariable()]);
  if (branch >= 0) return branch;
  for (const SplitRuleImp* surrogate : fSurrogates) {
    branch = surrogate->Route(predictorValues[surrogate->GetVariable()]);
    if (branch >= 0) return branch;
  }
  return primary->GetMajorityChild();
}

bool NodeImp::IsClassification() const {
  return fIsClassification;
}

// The pointer comparison lets a caller hand in the summary already held without having it freed.
// Even a null info makes this a classification node and deletes both regression summaries, so
// pointers obtained from GetRegInfo() are dead afterwards.
void NodeImp::SetClsInfo(int sample, ClsInfoImp* info) {
  ClsInfoImp*& slot = sample == 0 ? fpClsInfo : fpTestClsInfo;
  if (slot != info) delete slot;
  slot = info;
  delete fpRegInfo;
  delete fpTestRegInfo;
  fpRegInfo = nullptr;
  fpTestRegInfo = nullptr;
  fIsClassification = true;
}

void NodeImp::SetRegInfo(int sample, RegInfoImp* info) {
  RegInfoImp*& slot = sample == 0 ? fpRegInfo : fpTestRegInfo;
  if (slot != info) delete slot;
  slot = info;
  delete fpClsInfo;
  delete fpTestClsInfo;
  fpClsInfo = nullptr;
  fpTestClsInfo = nullptr;
  fIsClassification = false;
}

SplitRuleImp* NodeImp::GetSplitImp(int i) const {
  return InRange(i, fSplits.size()) ? fSplits[i] : nullptr;
}

SplitRuleImp* NodeImp::GetSurrogateImp(int i) const {
  return InRange(i, fSurrogates.size()) ? fSurrogates[i] : nullptr;
}

// The cast takes for granted that the topmost node is a NodeImp, although SetParent() accepts any
// Node.
const NodeImp* NodeImp::FindRoot() const {
  const Node* node = this;
  while (node->GetParent() != nullptr) node = node->GetParent();
  return static_cast<const NodeImp*>(node);
}

void NodeImp::DeleteSurrogates() {
  for (SplitRuleImp* rule : fSurrogates) delete rule;
  fSurrogates.clear();
}

}  // namespace tree_800
