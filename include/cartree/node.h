// One vertex of a grown tree as the host reads it: its links, its candidate
// splits and surrogates, its target summaries and what it learnt about each
// predictor. Nodes belong to the tree-algorithm object; the host never deletes
// them, but it owns every SplitRule that GetSplit and GetSurrogate hand out.
#ifndef CARTREE_NODE_H
#define CARTREE_NODE_H

#include "cartree/export.h"

namespace tree_800 {

class ClsInfo;
class RegInfo;
class SplitRule;

// Every operation that takes `sample` reads the learning sample for 0 and the
// test sample for any other value.
class CARTREE_INTERFACE Node {
 public:
  // Deletes the whole subtree.
  virtual ~Node() {}
  // Null for the root.
  virtual Node* GetParent() const = 0;
  virtual int GetChildCount() const = 0;
  // Null when i is out of range.
  virtual Node* GetChild(int i) const = 0;
  // The applied split plus its competitors.
  virtual int GetSplitCount() const = 0;
  // The child that takes records neither the applied split nor a surrogate can
  // route; -1 without a split.
  virtual int GetMajorityChild() const = 0;
  // A new copy of candidate split i (0 is the applied one), owned by the
  // caller; null when i is out of range.
  virtual SplitRule* GetSplit(int i) const = 0;
  virtual int GetSurrogateCount() const = 0;
  // As GetSplit, for surrogate i.
  virtual SplitRule* GetSurrogate(int i) const = 0;
  virtual int GetNodeNumber() const = 0;
  // The predicted class (as a double) or the predicted value.
  virtual double GetPrediction() const = 0;
  // Sum of frequency weights; 0 without a summary for the sample.
  virtual double GetCount(int sample) const = 0;
  // Number of records, unweighted; 0 without a summary.
  virtual double GetRecordCount(int sample) const = 0;
  // Classification: the node probability p(t). Regression: the node's count
  // over the root's.
  virtual double GetProportion(int sample) const = 0;
  virtual int GetPredictorCount() const = 0;
  // What the node knows of predictor i; false when it has no answer.
  virtual bool GetPredictorRange(int i, double& low, double& high) const = 0;
  virtual bool GetPredictorValueCount(int i, int& count) const = 0;
  virtual bool GetPredictorValues(int i, double* out, int count) const = 0;
  virtual bool GetPredictorHasMissing(int i, bool& out) const = 0;
  // The summaries, owned by the node; null when the node has none.
  virtual ClsInfo* GetClsInfo(int sample) const = 0;
  virtual RegInfo* GetRegInfo(int sample) const = 0;
};

}  // namespace tree_800

#endif
