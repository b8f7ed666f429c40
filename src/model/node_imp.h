// The tree model's node: the links to parent and children, the candidate
// splits (the applied one first, then its competitors), the surrogates of the
// applied split, the node number, the target summaries of both samples and
// the predictor domains the host can read. A node holds either
// classification or regression summaries, never both.
#ifndef CARTREE_MODEL_NODE_IMP_H
#define CARTREE_MODEL_NODE_IMP_H

#include <cstdint>
#include <vector>

#include "cartree/node.h"
#include "model/cls_info_imp.h"
#include "model/predictor_imp.h"
#include "model/reg_info_imp.h"

namespace tree_800 {

class SplitRuleImp;

class NodeImp : public Node {
 public:
  NodeImp();
  NodeImp(const NodeImp&) = delete;
  NodeImp& operator=(const NodeImp&) = delete;
  ~NodeImp() override;

  Node* GetParent() const override;
  int GetChildCount() const override;
  Node* GetChild(int i) const override;
  int GetSplitCount() const override;
  int GetMajorityChild() const override;
  SplitRule* GetSplit(int i) const override;
  int GetSurrogateCount() const override;
  SplitRule* GetSurrogate(int i) const override;
  int GetNodeNumber() const override;
  double GetPrediction() const override;
  double GetCount(int sample) const override;
  double GetRecordCount(int sample) const override;
  double GetProportion(int sample) const override;
  int GetPredictorCount() const override;
  bool GetPredictorRange(int i, double& low, double& high) const override;
  bool GetPredictorValueCount(int i, int& count) const override;
  bool GetPredictorValues(int i, double* out, int count) const override;
  bool GetPredictorHasMissing(int i, bool& out) const override;
  ClsInfo* GetClsInfo(int sample) const override;
  RegInfo* GetRegInfo(int sample) const override;

  // Deletes every child and every surrogate.
  virtual bool RemoveChildren(bool asLeaf);
  // Branch of a record whose predictor values are given in predictor-index
  // order: the applied split, then the surrogates in rank order, then the
  // majority child. -1 when the node has no child.
  virtual int Route(const double* predictorValues) const;
  virtual bool IsClassification() const;

  // Takes ownership of the summary of one sample. A classification summary
  // drops both regression summaries and the other way round.
  void SetClsInfo(int sample, ClsInfoImp* info);
  void SetRegInfo(int sample, RegInfoImp* info);
  ClsInfoImp* GetClsInfoImp(int sample) const { return sample == 0 ? fpClsInfo : fpTestClsInfo; }
  RegInfoImp* GetRegInfoImp(int sample) const { return sample == 0 ? fpRegInfo : fpTestRegInfo; }

  void SetNodeNumber(int number) { fNodeNumber = number; }
  void SetParent(Node* parent) { fpParent = parent; }
  // Appends a child the node then owns.
  void AddChild(Node* child) { fChildren.push_back(child); }

  // Appends a candidate split or a surrogate the node then owns.
  void AppendSplit(SplitRuleImp* rule) { fSplits.push_back(rule); }
  void AppendSurrogate(SplitRuleImp* rule) { fSurrogates.push_back(rule); }
  // The node's own rules, still owned by the node; null out of range.
  SplitRuleImp* GetSplitImp(int i) const;
  SplitRuleImp* GetSurrogateImp(int i) const;

  // The stored predictor domains behind the predictor queries.
  void AddPredictorInfo(const PredictorImp& info) { fPredictorInfo.push_back(info); }
  void ClearPredictorInfo() { fPredictorInfo.clear(); }

 protected:
  // The top of the tree this node hangs in.
  const NodeImp* FindRoot() const;
  void DeleteSurrogates();

  std::vector<Node*> fChildren;
  Node* fpParent;
  std::vector<SplitRuleImp*> fSplits;
  std::vector<SplitRuleImp*> fSurrogates;
  std::int32_t fNodeNumber;
  bool fIsClassification;
  RegInfoImp* fpRegInfo;
  RegInfoImp* fpTestRegInfo;
  ClsInfoImp* fpClsInfo;
  ClsInfoImp* fpTestClsInfo;
  std::vector<PredictorImp> fPredictorInfo;
};

}  // namespace tree_800

#endif
