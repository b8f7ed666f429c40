// The snapshot of a grown tree for scoring, and its soundness check. The
// snapshot copies the library's own split rules: the applied split, then the
// surrogates in rank order, with the majority child of the applied split. An
// interval of an ordered rule without a child of its own routes to the right
// child, as OSplitRule::Route does, so the copy says so explicitly.
#include <cmath>
#include <memory>
#include <sstream>
#include <vector>

#include "cartree/alg_settings.h"
#include "cartree/core_settings.h"
#include "cartree/missing.h"
#include "cartree/node.h"
#include "cartree/scorer.h"
#include "cartree/split_rule.h"
#include "cartree/summaries.h"
#include "cartree/tree_algorithm.h"
#include "cartree/variable_settings.h"
#include "model/n_split_rule.h"
#include "model/o_split_rule.h"

namespace tree_800 {

namespace {

// Missing codes of the predictors, or empty when the settings are unknown.
typedef std::vector<double> MissingCodes;

// Fills out from the rule behind the handle; false for an empty handle or a rule of neither
// concrete class. Cuts are appended, so out must be a fresh ScoringRule, and after a failure it
// may be partly filled and should be dropped.
bool CopyRule(const SplitRule& handle, const MissingCodes& codes, ScoringRule& out) {
  const SplitRuleImp* imp = handle.GetImp();
  if (imp == nullptr) return false;
  out.variable = imp->GetVariable();
  out.missingChild = imp->GetMissingChild();
  double value = 0;
  // GetStatistic writes value only on success, so a statistic that is not stored leaves the field
  // of out at its initial value.
  if (imp->GetStatistic(ImprovementStatistic, value)) out.improvement = value;
  if (imp->GetStatistic(AssociationStatistic, value)) out.association = value;
  out.provenBest = imp->IsProvenBest();
  if (const auto* ordered = dynamic_cast<const OSplitRule*>(imp)) {
    out.nominal = false;
    out.missingCode = ordered->GetMissingCode();
    out.rightChild = ordered->GetRightChild();
    for (int i = 0; i < ordered->GetCutCount(); ++i) {
      const OSplitRule::Cut& cut = ordered->GetCut(i);
      out.cuts.push_back(cut.fBound);
      // With right child 1, a cut whose child is -1 is stored as 1. If the right child is itself
      // -1, the -1 stays.
      out.cutChildren.push_back(cut.fChild != -1 ? cut.fChild : out.rightChild);
    }
    return true;
  }
  if (const auto* nominal = dynamic_cast<const NSplitRule*>(imp)) {
    out.nominal = true;
    // The code for a nominal rule is looked up by predictor index in the settings' list. A
    // variable outside the list, as with the empty list from FromRoot, falls back to the
    // system-missing value.
    const bool known = out.variable >= 0 && static_cast<std::size_t>(out.variable) < codes.size();
    out.missingCode = known ? codes[static_cast<std::size_t>(out.variable)] : SystemMissing();
    out.categoryChild.resize(static_cast<std::size_t>(nominal->GetCategoryCount()));
    for (int c = 0; c < nominal->GetCategoryCount(); ++c) {
      out.categoryChild[static_cast<std::size_t>(c)] = nominal->GetCategoryChild(c);
    }
    return true;
  }
  return false;
}

// Appends the node and then its subtree in depth-first order, so a parent has a lower index than
// its descendants, as Check demands. A root whose first child has two leaves gives root 0, first
// child 1, leaves 2 and 3, second child 4, and the root's children are {1, 4}.
void CopyNode(const Node& node, int parent, int classCount, const MissingCodes& codes,
              TreeModel& model) {
  const int self = static_cast<int>(model.nodes.size());
  model.nodes.emplace_back();
  {
    // This reference holds only until the next node is appended, so the block ends before the
    // recursion below.
    ScoringNode& n = model.nodes.back();
    n.number = node.GetNodeNumber();
    n.parent = parent;
    n.prediction = node.GetPrediction();
    n.count = node.GetCount(0);
    n.recordCount = node.GetRecordCount(0);
    // Without class information the probabilities stay empty, which Check requires of a regression
    // model. The length comes from the root's class count, not from this node.
    if (const ClsInfo* info = node.GetClsInfo(0)) {
      n.probabilities.resize(static_cast<std::size_t>(classCount));
      for (int j = 0; j < classCount; ++j) {
        n.probabilities[static_cast<std::size_t>(j)] = info->GetClassProbability(j);
      }
    }
    if (node.GetChildCount() > 0) {
      n.majorityChild = node.GetMajorityChild();
      // The rule is held in a unique_ptr because the pointer from GetSplit is freed here; the
      // surrogates below are treated alike. The applied split is pushed first because the scorer
      // tries rules in stored order and stops at the first that gives a child.
      std::unique_ptr<SplitRule> primary(node.GetSplit(0));
      ScoringRule rule;
      if (primary != nullptr && CopyRule(*primary, codes, rule)) n.rules.push_back(rule);
      for (int i = 0; i < node.GetSurrogateCount(); ++i) {
        std::unique_ptr<SplitRule> surrogate(node.GetSurrogate(i));
        ScoringRule copy;
        if (surrogate != nullptr && CopyRule(*surrogate, codes, copy)) n.rules.push_back(copy);
      }
    }
  }
  for (int i = 0; i < node.GetChildCount(); ++i) {
    const Node* child = node.GetChild(i);
    if (child == nullptr) continue;
    // The vector may have moved: the parent is found by index, not reference.
    model.nodes[static_cast<std::size_t>(self)].children.push_back(
        static_cast<int>(model.nodes.size()));
    // The call starts by appending the child, which therefore gets the index just recorded.
    // Nothing may be appended to the nodes between the two steps.
    CopyNode(*child, self, classCount, codes, model);
  }
}

// Builds the model in a local variable and moves it to out at the end, so an exception on the way
// leaves out as it was. Class information at the root decides whether the model is a
// classification and how many classes it has.
VxTree_800::VxStatus Snapshot(const Node& root, int predictorCount, const MissingCodes& codes,
                              TreeModel& out) {
  TreeModel model;
  model.predictorCount = predictorCount;
  const ClsInfo* rootInfo = root.GetClsInfo(0);
  model.classification = rootInfo != nullptr;
  model.classCount = rootInfo != nullptr ? rootInfo->GetClassNumber() : 0;
  CopyNode(root, -1, model.classCount, codes, model);
  out = std::move(model);
  return VxTree_800::VxStatus();
}

// Where a node's message starts: its index and its node number.
std::string At(const TreeModel& model, std::size_t i) {
  std::ostringstream s;
  s << "node " << i << " (number " << model.nodes[i].number << ")";
  return s.str();
}

// -1 passes because it means "no child". With 2 children, -1, 0 and 1 are accepted and 2 is not.
bool ChildInRange(int child, std::size_t children) {
  return child >= -1 && child < static_cast<int>(children);
}

// Returns the first problem found in rule r of node i, or an empty string. The caller must pass
// valid indices. Child numbers in a rule are positions in the node's child list, not node indices.
std::string CheckRule(const TreeModel& model, std::size_t i, std::size_t r) {
  const ScoringNode& node = model.nodes[i];
  const ScoringRule& rule = node.rules[r];
  const std::size_t children = node.children.size();
  std::ostringstream s;
  s << At(model, i) << ": rule " << r << " ";
  if (rule.variable < 0 || rule.variable >= model.predictorCount) {
    s << "uses variable " << rule.variable << " outside 0.." << model.predictorCount - 1;
    return s.str();
  }
  if (!ChildInRange(rule.missingChild, children)) {
    s << "sends missing values to child " << rule.missingChild << " of " << children;
    return s.str();
  }
  if (rule.nominal) {
    for (std::size_t c = 0; c < rule.categoryChild.size(); ++c) {
      if (!ChildInRange(rule.categoryChild[c], children)) {
        s << "sends category " << c << " to child " << rule.categoryChild[c] << " of " << children;
        return s.str();
      }
    }
    return std::string();
  }
  // Compared before the loop below, which reads cutChildren at each cut's index.
  if (rule.cuts.size() != rule.cutChildren.size()) {
    s << "has " << rule.cuts.size() << " cuts but " << rule.cutChildren.size() << " cut children";
    return s.str();
  }
  if (!ChildInRange(rule.rightChild, children)) {
    s << "sends the last interval to child " << rule.rightChild << " of " << children;
    return s.str();
  }
  for (std::size_t c = 0; c < rule.cuts.size(); ++c) {
    // NaN is tested by itself because the first cut has no predecessor to be compared with. Equal
    // neighbours fail too: cuts 2, 5, 5 are reported at cut 2.
    if (std::isnan(rule.cuts[c]) || (c > 0 && !(rule.cuts[c - 1] < rule.cuts[c]))) {
      s << "has cuts that are not ascending numbers (cut " << c << ")";
      return s.str();
    }
    if (!ChildInRange(rule.cutChildren[c], children)) {
      s << "sends cut " << c << " to child " << rule.cutChildren[c] << " of " << children;
      return s.str();
    }
  }
  return std::string();
}

}  // namespace

// Needs a grown tree with core settings; otherwise out is reset to an empty model and the status
// is kNoTree. The result is not checked here, so a caller that wants a sound model runs Check
// itself, as the scorer does.
VxTree_800::VxStatus TreeModel::FromTree(const TreeAlgorithm& tree, TreeModel& out) {
  const Node* root = tree.GetRoot();
  std::unique_ptr<AlgSettings> settings(tree.GetSettings());
  const CoreSettings* core = settings != nullptr ? settings->GetCoreSettings() : nullptr;
  if (root == nullptr || core == nullptr) {
    out = TreeModel();
    return VxTree_800::VxStatus(VxTree_800::kNoTree, false);
  }
  MissingCodes codes;
  for (int i = 0; i < core->GetPredictorCount(); ++i) {
    const VariableSettings* p = core->GetPredictor(i);
    // A missing predictor still gets an entry, which keeps each code at its predictor's index for
    // the lookup in CopyRule.
    codes.push_back(p != nullptr ? p->GetMissingValue() : SystemMissing());
  }
  VxTree_800::VxStatus status = Snapshot(*root, core->GetPredictorCount(), codes, out);
  // The tree's own answer replaces the one derived from the root's class information. The class
  // count still comes from the root, and Check reports the model if the two disagree.
  out.classification = tree.IsClassification();
  return status;
}

// No settings are at hand, so nominal rules get the system-missing value as their code, while
// ordered rules bring their own.
VxTree_800::VxStatus TreeModel::FromRoot(const Node& root, int predictorCount, TreeModel& out) {
  return Snapshot(root, predictorCount, MissingCodes(), out);
}

// Returns the first problem as text, or an empty string for a sound model. The scorer indexes
// nodes, rules and children without bounds checks and relies on these conditions.
std::string TreeModel::Check() const {
  std::ostringstream s;
  if (nodes.empty()) return "the model has no nodes";
  if (predictorCount < 0) {
    s << "the predictor count " << predictorCount << " is negative";
    return s.str();
  }
  if (classification ? classCount < 1 : classCount != 0) {
    s << "a " << (classification ? "classification" : "regression") << " model with " << classCount
      << " classes";
    return s.str();
  }
  if (nodes[0].parent != -1) {
    s << "the root has a parent (" << nodes[0].parent << ")";
    return s.str();
  }
  // Each node but the root is listed by exactly one parent, which comes before
  // it: that rules out cycles and nodes shared by two subtrees.
  std::vector<int> listedBy(nodes.size(), -1);
  // One pass is enough: a child must have a higher index than its parent, so all possible parents
  // of node i have been scanned before i is reached.
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const ScoringNode& node = nodes[i];
    for (int child : node.children) {
      // Node 3 may not list 0 to 3, so a path through children only moves to higher indices and
      // must end. This also keeps the root from being listed as a child.
      if (child <= static_cast<int>(i) || child >= static_cast<int>(nodes.size())) {
        s << At(*this, i) << ": child index " << child
          << (child >= 0 && child <= static_cast<int>(i) ? " does not come after its parent"
                                                         : " is out of range")
          << " (" << nodes.size() << " nodes)";
        return s.str();
      }
      std::size_t c = static_cast<std::size_t>(child);
      // Catches a child listed twice by the same node as well; the message then names that node
      // twice.
      if (listedBy[c] != -1) {
        s << At(*this, c) << " is the child of both node " << listedBy[c] << " and node " << i;
        return s.str();
      }
      listedBy[c] = static_cast<int>(i);
      if (nodes[c].parent != static_cast<int>(i)) {
        s << At(*this, c) << " names node " << nodes[c].parent << " as its parent, but node " << i
          << " lists it as a child";
        return s.str();
      }
    }
    // listedBy[i] is final by now, as later nodes cannot list a lower index. The root is exempt.
    if (i > 0 && listedBy[i] == -1) {
      s << At(*this, i) << " is no child of any node";
      return s.str();
    }
    // The scorer hands out a pointer to a node's probabilities with the model's class count, so a
    // shorter list would let readers run past its end.
    if (classification && node.probabilities.size() != static_cast<std::size_t>(classCount)) {
      s << At(*this, i) << ": " << node.probabilities.size() << " class probabilities for "
        << classCount << " classes";
      return s.str();
    }
    if (!classification && !node.probabilities.empty()) {
      s << At(*this, i) << ": class probabilities in a regression model";
      return s.str();
    }
    // Scoring stops at a node without children before it looks at rules or the majority child, so
    // neither is checked for a leaf.
    if (node.children.empty()) continue;
    if (node.rules.empty()) {
      s << At(*this, i) << ": " << node.children.size() << " children but no split rule";
      return s.str();
    }
    // -1 is accepted here: when no rule places a record either, scoring stops at this node and
    // marks the result as stopped early.
    if (!ChildInRange(node.majorityChild, node.children.size())) {
      s << At(*this, i) << ": majority child " << node.majorityChild << " of "
        << node.children.size();
      return s.str();
    }
    for (std::size_t r = 0; r < node.rules.size(); ++r) {
      std::string problem = CheckRule(*this, i, r);
      if (!problem.empty()) return problem;
    }
  }
  return std::string();
}

}  // namespace tree_800
