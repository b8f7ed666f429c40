// A hand-built tree behind the library's node interface, for the writers'
// tests: nodes hold their rules, counts and class summaries as given.
#ifndef CARTREE_TESTS_TOOLS_FAKE_TREE_H
#define CARTREE_TESTS_TOOLS_FAKE_TREE_H

#include <memory>
#include <vector>

#include "cartree/node.h"
#include "cartree/split_rule.h"
#include "cartree/summaries.h"

namespace cartree_cli {

// Class summary over a fixed vector of counts. The predicted class is given by the test, not
// worked out from the counts, so the two need not agree.
class FakeClsInfo : public tree_800::ClsInfo {
 public:
  FakeClsInfo(std::vector<double> counts, int predicted)
      : fCounts(std::move(counts)), fPredicted(predicted) {}
  int GetPredictedClass() const override { return fPredicted; }
  double GetClassCount(int j) const override {
    // A class index out of range counts as 0, which makes its share 0 as well.
    return j >= 0 && j < GetClassNumber() ? fCounts[static_cast<std::size_t>(j)] : 0;
  }
  double GetClassShare(int j) const override {
    double sum = 0;
    for (double c : fCounts) sum += c;
    // Counts of 30 and 10 give shares of 0.75 and 0.25; with no counts, or all zero, the share is
    // 0 instead of a division by zero.
    return sum > 0 ? GetClassCount(j) / sum : 0;
  }
  // Equal counts of the classes at the root make the probabilities the shares.
  double GetClassProbability(int j) const override { return GetClassShare(j); }
  int GetClassNumber() const override { return static_cast<int>(fCounts.size()); }

 private:
  std::vector<double> fCounts;
  int fPredicted;
};

// Node of a tree that a test builds from the root down with Split. A node owns its children, while
// fParent is a plain pointer back, so the root must outlive any use of the nodes below it.
class FakeNode : public tree_800::Node {
 public:
  FakeNode(int number, std::vector<double> counts, int predicted)
      : fNumber(number), fInfo(counts, predicted), fPredicted(predicted) {
    for (double c : counts) fCount += c;
  }
  // Takes the children; `split` sends records to them.
  void Split(const tree_800::SplitRule& split, std::unique_ptr<FakeNode> left,
             std::unique_ptr<FakeNode> right) {
    // The node's own split belongs at index 0, with competitors after it in the same list, so call
    // Split before AddCompetitor.
    fSplits.emplace_back(split);
    // The parent has to be set before the moves below, which leave both pointers empty.
    left->fParent = this;
    right->fParent = this;
    fChildren.push_back(std::move(left));
    fChildren.push_back(std::move(right));
  }
  void AddCompetitor(const tree_800::SplitRule& rule) { fSplits.emplace_back(rule); }
  void AddSurrogate(const tree_800::SplitRule& rule) { fSurrogates.emplace_back(rule); }
  // Gives the fake type, so that a test can go on splitting below. Unlike GetChild it does not
  // check the index.
  FakeNode* Child(int i) { return fChildren[static_cast<std::size_t>(i)].get(); }

  tree_800::Node* GetParent() const override { return fParent; }
  int GetChildCount() const override { return static_cast<int>(fChildren.size()); }
  tree_800::Node* GetChild(int i) const override {
    return i >= 0 && i < GetChildCount() ? fChildren[static_cast<std::size_t>(i)].get() : nullptr;
  }
  int GetSplitCount() const override { return static_cast<int>(fSplits.size()); }
  // The right child whatever the counts are, or -1 for a leaf.
  int GetMajorityChild() const override { return fChildren.empty() ? -1 : 1; }
  // Each call makes a new copy that the node does not keep, so the caller has to delete it.
  // GetSurrogate works the same way.
  tree_800::SplitRule* GetSplit(int i) const override {
    return i >= 0 && i < GetSplitCount()
               ? new tree_800::SplitRule(fSplits[static_cast<std::size_t>(i)])
               : nullptr;
  }
  int GetSurrogateCount() const override { return static_cast<int>(fSurrogates.size()); }
  tree_800::SplitRule* GetSurrogate(int i) const override {
    return i >= 0 && i < GetSurrogateCount()
               ? new tree_800::SplitRule(fSurrogates[static_cast<std::size_t>(i)])
               : nullptr;
  }
  int GetNodeNumber() const override { return fNumber; }
  double GetPrediction() const override { return fPredicted; }
  // Only sample 0 holds data; the others count 0.
  double GetCount(int sample) const override { return sample == 0 ? fCount : 0; }
  double GetRecordCount(int sample) const override { return sample == 0 ? fCount : 0; }
  // The divisor is fixed and not taken from the root: a node of 10 records gives 0.25, and a root
  // gives 1 only if its counts add up to 40.
  double GetProportion(int sample) const override { return sample == 0 ? fCount / 40.0 : 0; }
  int GetPredictorCount() const override { return 2; }
  // This and the next three queries return false and leave their output arguments unset, so a
  // caller must check the result first.
  bool GetPredictorRange(int, double&, double&) const override { return false; }
  bool GetPredictorValueCount(int, int&) const override { return false; }
  bool GetPredictorValues(int, double*, int) const override { return false; }
  bool GetPredictorHasMissing(int, bool&) const override { return false; }
  // Points into the node itself, so it must not be deleted, unlike the rules from GetSplit. The
  // cast is needed because a const method hands out a non-const pointer.
  tree_800::ClsInfo* GetClsInfo(int sample) const override {
    return sample == 0 ? const_cast<FakeClsInfo*>(&fInfo) : nullptr;
  }
  tree_800::RegInfo* GetRegInfo(int) const override { return nullptr; }

 private:
  int fNumber;
  FakeClsInfo fInfo;
  int fPredicted;
  double fCount = 0;
  FakeNode* fParent = nullptr;
  std::vector<std::unique_ptr<FakeNode>> fChildren;
  std::vector<tree_800::SplitRule> fSplits;
  std::vector<tree_800::SplitRule> fSurrogates;
};

}  // namespace cartree_cli

#endif
