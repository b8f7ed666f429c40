// A small tree built by hand from the library's own node and rule classes,
// for routing and importance checks with hand-computed answers.
//
// Root (number 10): x0 <= 5 left (x0's missing code is -99), else right;
// competitor x1 <= 1; surrogate x1 <= 2 reversed (values <= 2 go right);
// majority child right. Left (11): nominal x2, categories 0 and 2 left (13),
// 1 right (14); surrogate x0 <= 1; majority left. Right (12) is a leaf.
// Pre-order indexes: 0 root, 1 left, 2 left-left, 3 left-right, 4 right.
#ifndef CARTREE_TESTS_MODEL_HAND_SPLIT_TREE_H
#define CARTREE_TESTS_MODEL_HAND_SPLIT_TREE_H

#include <memory>

#include "cartree/missing.h"
#include "cartree/split_rule.h"
#include "model/n_split_rule.h"
#include "model/node_imp.h"
#include "model/o_split_rule.h"

namespace handsplit {

const double kOwnMissing = -99.0;

inline tree_800::OSplitRule* Cut(int variable, double cut,
                                 double missingCode = tree_800::SystemMissing()) {
  auto* rule = new tree_800::OSplitRule(missingCode, variable);
  rule->SetCut(cut);
  return rule;
}

inline std::unique_ptr<tree_800::NodeImp> HandTree() {
  std::unique_ptr<tree_800::NodeImp> root(new tree_800::NodeImp());
  auto* left = new tree_800::NodeImp();
  auto* right = new tree_800::NodeImp();
  auto* ll = new tree_800::NodeImp();
  auto* lr = new tree_800::NodeImp();
  tree_800::NodeImp* all[] = {root.get(), left, right, ll, lr};
  for (int i = 0; i < 5; ++i) all[i]->SetNodeNumber(10 + i);
  root->AddChild(left);
  root->AddChild(right);
  left->SetParent(root.get());
  right->SetParent(root.get());
  left->AddChild(ll);
  left->AddChild(lr);
  ll->SetParent(left);
  lr->SetParent(left);

  tree_800::OSplitRule* primary = Cut(0, 5.0, kOwnMissing);
  primary->SetMajority(1, 0.6);
  primary->SetStatistic(tree_800::ImprovementStatistic, 0.30);
  root->AppendSplit(primary);
  tree_800::OSplitRule* competitor = Cut(1, 1.0);
  competitor->SetStatistic(tree_800::ImprovementStatistic, 0.25);
  root->AppendSplit(competitor);
  tree_800::OSplitRule* surrogate = Cut(1, 2.0);
  surrogate->SwapChildren();
  surrogate->SetStatistic(tree_800::ImprovementStatistic, 0.20);
  surrogate->SetStatistic(tree_800::AssociationStatistic, 0.5);
  root->AppendSurrogate(surrogate);

  auto* nominal = new tree_800::NSplitRule(2, 3);
  nominal->AssignCategory(0, 0);
  nominal->AssignCategory(1, 1);
  nominal->AssignCategory(2, 0);
  nominal->SetMajority(0, 0.7);
  nominal->SetStatistic(tree_800::ImprovementStatistic, 0.10);
  left->AppendSplit(nominal);
  tree_800::OSplitRule* second = Cut(0, 1.0, kOwnMissing);
  second->SetStatistic(tree_800::ImprovementStatistic, 0.05);
  second->SetStatistic(tree_800::AssociationStatistic, 0.4);
  left->AppendSurrogate(second);
  return root;
}

}  // namespace handsplit

#endif
