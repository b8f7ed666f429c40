// A tree built by hand for the validation tests: an algorithm whose growth
// makes a given shape of binary cuts on predictor 0 and routes the given
// training records through it, so that every node holds real summaries,
// class predictions and risks, and test records can be routed the same way.
#ifndef CARTREE_TESTS_STATCORE_HAND_TREE_H
#define CARTREE_TESTS_STATCORE_HAND_TREE_H

#include <memory>
#include <random>
#include <vector>

#include "cartree/alg_settings.h"
#include "cartree/factory.h"
#include "cartree/missing.h"
#include "cartree/records.h"
#include "cartree/status.h"
#include "cartree/stop_rule.h"
#include "model/cost_imp.h"
#include "model/o_split_rule.h"
#include "model/priors_imp.h"
#include "model/settings_queries.h"
#include "statcore/common_tree_algorithm.h"
#include "statcore/stat_node_imp.h"

namespace handtree {

using statcom_800::StatNodeImp;
using statcom_800::TreeContext;
using tree_800::Node;
using VxTree_800::VxStatus;

// One record: target, predictor 0, frequency weight.
struct Row {
  double y;
  double x;
  double w;
};

// A binary shape: an inner node cuts at `cut` (x <= cut goes left).
struct Shape {
  double cut = 0.0;
  std::unique_ptr<Shape> left;
  std::unique_ptr<Shape> right;
  // Only `left` is tested, so both children must be set together; Make dereferences `right` on any
  // node that has a `left`.
  bool IsLeaf() const { return !left; }
};

inline std::unique_ptr<Shape> Leaf() {
  return std::unique_ptr<Shape>(new Shape());
}
inline std::unique_ptr<Shape> Split(double cut, std::unique_ptr<Shape> l,
                                    std::unique_ptr<Shape> r) {
  std::unique_ptr<Shape> s(new Shape());
  s->cut = cut;
  s->left = std::move(l);
  s->right = std::move(r);
  return s;
}

// A random shape over the leaf cells lo .. hi-1 (cell i holds x = i); each
// range splits with probability `p` while it has two cells or more.
inline std::unique_ptr<Shape> RandomShape(int lo, int hi, double p, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  // A range of one cell becomes a leaf without drawing a random number. Because u is below 1, p =
  // 1 splits all the way down to single cells.
  if (hi - lo < 2 || u(rng) > p) return Leaf();
  // Drawing m from lo+1 to hi-1 leaves at least one cell on each side, so each recursion works on
  // a smaller range and must end.
  std::uniform_int_distribution<int> at(lo + 1, hi - 1);
  int m = at(rng);
  // The cut lies halfway between two cells, so no record sits exactly on it: with lo = 0, hi = 4
  // and m = 2 the cut is 1.5, cells 0 and 1 go left, 2 and 3 go right.
  return Split(m - 0.5, RandomShape(lo, m, p, rng), RandomShape(m, hi, p, rng));
}

// Node type whose Expand does nothing; splits come only from HandAlgorithm::Make. CreateChild
// returns a HandNode again, built from its parent, so that the whole tree keeps this behaviour.
class HandNode : public StatNodeImp {
 public:
  explicit HandNode(TreeContext* context) : StatNodeImp(context) {}
  explicit HandNode(const HandNode& parent) : StatNodeImp(parent) {}
  StatNodeImp* CreateChild() override { return new HandNode(*this); }
  int Expand(statcom_800::StopState&, tree_800::ProgressListener*, statcom_800::TreeProgressReport*,
             const tree_800::SplitRuleImp*) override {
    return 0;
  }
};

struct Options {
  int classes = 2;  // 0: regression
  int validation = 0;
  int priorsType = tree_800::EqualPriors;
  // Affects the settings only. Growth passes each row's w to the nodes whatever this flag says.
  bool withFrequencyWeight = false;
  // Cost cells (predicted, actual, value) set by the host.
  std::vector<std::vector<double>> costs;
  bool minimumRisk = false;
  double seMultiplier = 1.0;
};

// The algorithm: Grow() builds `shape` and routes `rows` through it.
class HandAlgorithm : public statcom_800::CommonTreeAlgorithm {
 public:
  HandAlgorithm(const Options& options, const Shape& shape, std::vector<Row> rows)
      : fOptions(options), fShape(shape), fRows(std::move(rows)) {
    std::unique_ptr<tree_800::CoreSettings> core(cart_800::AlgorithmFactory::CreateCoreSettings());
    core->GetTarget()->SetMeasurementLevel(options.classes > 0 ? 0 : 2);
    if (options.classes > 0) core->GetTarget()->SetCategoryCount(options.classes);
    core->AddPredictor()->SetMeasurementLevel(2);
    core->SetHasFrequencyWeight(options.withFrequencyWeight);
    tree_800::AlgSettings* settings = cart_800::AlgorithmFactory::CreateAlgSettings(*core);
    if (options.validation != 0) settings->GetValidationSpec()->SetMethod(options.validation);
    auto* cart = dynamic_cast<tree_800::CartSettings*>(settings);
    cart->GetPruningSpec()->SetMinimumRisk(options.minimumRisk);
    cart->GetPruningSpec()->SetSEMultiplier(options.seMultiplier);
    // For regression, priorsType and costs are ignored.
    if (options.classes > 0) {
      tree_800::Priors* priors = tree_800::PriorsOf(*settings);
      if (options.priorsType != priors->GetType()) priors->SetType(options.priorsType);
      tree_800::Cost* cost = tree_800::CostOf(*settings);
      for (const auto& c : options.costs) {
        cost->SetCost(static_cast<int>(c[0]), static_cast<int>(c[1]), c[2]);
      }
    }
    // The settings are handed over once fully configured; Priors() and GrowTree later reach the
    // same object through the context.
    fContext.SetSettings(settings);
  }

  void SetTestIterator(RecordIterator* test) { fpTest = test; }
  StatNodeImp* Root() const { return GetStatRoot(); }

  tree_800::PriorsImp* Priors() {
    return dynamic_cast<tree_800::PriorsImp*>(tree_800::PriorsOf(*fContext.GetSettings()));
  }

  // Splits a leaf of the grown tree at `cut` and routes the training rows
  // that reach it into the new children.
  void SplitLeaf(StatNodeImp* leaf, double cut) {
    // A local shape is enough here, because Make reads it only during the call and keeps no
    // reference to it.
    Shape one;
    one.cut = cut;
    one.left = Leaf();
    one.right = Leaf();
    Make(leaf, one);
    for (const Row& row : fRows) {
      double x = row.x;
      StatNodeImp* node = Root();
      // The walk must stop at `leaf` explicitly, since it already has children by now. Rows that
      // end in another leaf are skipped below.
      while (node != leaf && node->GetChildCount() > 0) {
        node = static_cast<StatNodeImp*>(node->GetChild(node->Route(&x)));
      }
      if (node != leaf) continue;
      auto* child = static_cast<StatNodeImp*>(leaf->GetChild(leaf->Route(&x)));
      // Only the child receives the case: the former leaf and its ancestors already counted this
      // row in GrowTree, and adding it there again would double their summaries.
      child->AddTrainingCase(row.y, row.w, 1.0);
    }
    Predict(leaf);
  }

  // The order matters: the shape is built before the rows are routed, because Route needs the
  // rules, and priors and costs are prepared from the finished root counts before any class is
  // predicted.
  int GrowTree() override {
    auto* root = new HandNode(&fContext);
    SetRoot(root);
    Make(root, fShape);
    for (const Row& row : fRows) {
      double x = row.x;
      StatNodeImp* node = root;
      for (;;) {
        // Every node on the path gets the case, not just the leaf. With a single cut at 1.5, a row
        // with x = 1 is added to the root and to child 0.
        node->AddTrainingCase(row.y, row.w, 1.0);
        if (node->GetChildCount() == 0) break;
        node = static_cast<StatNodeImp*>(node->GetChild(node->Route(&x)));
      }
    }
    if (fOptions.classes > 0) {
      const tree_800::ClsInfoImp* info = root->GetClsInfoImp(0);
      int k = fOptions.classes;
      std::vector<double> counts(static_cast<std::size_t>(k), 0.0);
      int present = 0;
      // Classes beyond those the node knows keep a count of zero. Counts of 4, 0 and 6 give k = 3
      // and present = 2.
      for (int j = 0; j < k && j < info->GetClassNumber(); ++j) {
        counts[j] = info->GetClassCount(j);
        present += counts[j] > 0.0 ? 1 : 0;
      }
      Priors()->Prepare(k, present, counts.data(), nullptr);
      dynamic_cast<tree_800::CostImp*>(tree_800::CostOf(*fContext.GetSettings()))->CheckSize(k);
      Predict(root);
    }
    return 0;
  }
  int GrowNodeWithRule(tree_800::SplitRuleImp*, Node*) override { return 0; }
  // Reports that nothing was split, so the tree keeps exactly the shape built by Make.
  int ExpandLeaves(Node*, bool) override { return VxTree_800::kNothingSplit; }
  statcom_800::CacheData* NewCacheData() override { return nullptr; }
  CommonTreeAlgorithm* NewAlgorithm() override { return nullptr; }
  VxStatus ComputeGains(const tree_800::GainsSpec&, tree_800::Gains&) const override {
    return VxStatus();
  }
  const VxTree_800::VxVersion* GetVersion() const override { return nullptr; }
  VxStatus CrossValidate() override { return VxStatus(); }

 private:
  // Turns the shape into rules and nodes from the top down. The children must be made before the
  // recursion can fetch them: child 0 takes the left shape, child 1 the right.
  void Make(StatNodeImp* node, const Shape& shape) {
    if (shape.IsLeaf()) return;
    auto* rule = new tree_800::OSplitRule(tree_800::SystemMissing(), 0);
    rule->SetCut(shape.cut);
    // Improvement and majority are the same constants for every cut; they are not computed from
    // the rows.
    rule->SetStatistic(tree_800::ImprovementStatistic, 0.1);
    rule->SetMajority(0, 0.5);
    node->AddSplit(rule, false);
    node->MakeChildren();
    Make(static_cast<StatNodeImp*>(node->GetChild(0)), *shape.left);
    Make(static_cast<StatNodeImp*>(node->GetChild(1)), *shape.right);
  }
  void Predict(StatNodeImp* node) {
    node->UpdateClassPrediction();
    for (int i = 0; i < node->GetChildCount(); ++i) {
      Predict(static_cast<StatNodeImp*>(node->GetChild(i)));
    }
  }

  Options fOptions;
  // Held by reference, so the caller's shape must still exist when GrowTree runs.
  const Shape& fShape;
  std::vector<Row> fRows;
};

// A multi-pass iterator over rows in the record layout of the hand tree.
class RowIterator : public VxTree_800::AMultiPassIterator<VxTree_800::TRecord<double>> {
 public:
  RowIterator(std::vector<Row> rows, bool withWeight)
      : fRows(std::move(rows)), fWithWeight(withWeight) {}
  int Next() override {
    // The cast to signed keeps the comparison right while the position is -1. With two rows, the
    // calls return 0, 0, then 1, and further calls keep returning 1; an empty list returns 1 at
    // once.
    if (fPosition + 1 >= static_cast<long>(fRows.size())) {
      fPosition = static_cast<long>(fRows.size());
      return 1;
    }
    ++fPosition;
    const Row& row = fRows[static_cast<std::size_t>(fPosition)];
    // The layout is target, predictor, then the weight only if requested.
    fRecord.Resize(fWithWeight ? 3 : 2);
    fRecord.fpData[0] = row.y;
    fRecord.fpData[1] = row.x;
    if (fWithWeight) fRecord.fpData[2] = row.w;
    return 0;
  }
  // The same record is reused, so the next successful Next() overwrites what this pointer shows.
  VxTree_800::TRecord<double>* Current() override { return &fRecord; }
  int Status() override { return 0; }
  bool Reset() override {
    ++resets;
    fPosition = -1;
    return true;
  }
  // Counts the calls of Reset(), so a test can check how often the rows were rewound.
  int resets = 0;

 private:
  std::vector<Row> fRows;
  bool fWithWeight;
  long fPosition = -1;
  VxTree_800::TRecord<double> fRecord;
};

// Appends the leaves depth first, from left to right; a root without children is itself the only
// leaf.
inline void Leaves(const Node* node, std::vector<const Node*>& out) {
  if (node->GetChildCount() == 0) {
    out.push_back(node);
    return;
  }
  for (int i = 0; i < node->GetChildCount(); ++i) Leaves(node->GetChild(i), out);
}

inline std::vector<int> LeafNumbers(const Node* root) {
  std::vector<const Node*> leaves;
  Leaves(root, leaves);
  std::vector<int> out;
  // The numbers follow the leaves' position from left to right and are not sorted.
  for (const Node* leaf : leaves) out.push_back(leaf->GetNodeNumber());
  return out;
}

}  // namespace handtree

#endif
