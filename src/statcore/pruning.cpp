/*
 * Prunes a grown tree by cost complexity and estimates the standard errors of subtree risks. The
 * work is done on entries kept beside the nodes; the tree itself changes only through fCollapse,
 * called by RemoveUselessSplits and CollapseUpTo. MarkUselessSplits, when wanted, comes before
 * BuildEntries; then BuildSequence records the collapses from the full tree to the root alone, a
 * selection picks an index in that sequence, and CollapseUpTo carries it out. The fPrunedAt steps
 * in fEntries link these stages: they tell which nodes are leaves of subtree j.
 */
#include "statcore/pruning.h"

#include <algorithm>
#include <cmath>

#include "cartree/alg_settings.h"
#include "cartree/missing.h"
#include "cartree/priors.h"
#include "cartree/status.h"
#include "cartree/stop_rule.h"
#include "model/cost_imp.h"
#include "model/priors_imp.h"
#include "model/settings_queries.h"
#include "statcore/common_tree_algorithm.h"
#include "statcore/stat_node_imp.h"

namespace statcom_800 {

using tree_800::Node;

namespace {

// Stands for "no link here". A collapsed node carries it as fMinAlpha, so the minimum taken in
// Combine passes over it.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// A node counts as a leaf of subtree j when it has no children, when its
// split was marked useless, or when it was collapsed at a step 1 .. j.
void CollectLeaves(const Node* node, const PruningEntries* entries, int j,
                   std::vector<const StatNodeImp*>& out) {
  bool leaf = node->GetChildCount() == 0;
  if (!leaf && entries != nullptr) {
    auto it = entries->find(node);
    if (it != entries->end()) {
      const std::int32_t at = it->second.fPrunedAt;
      // With j = 2, a node collapsed at step 3 is still split and the walk goes on below it, where
      // a node collapsed at step 1 is a leaf. Step 0, a useless split, is a leaf for every j.
      leaf = at == 0 || (j > 0 && at >= 1 && at <= j);
    }
  }
  if (leaf) {
    out.push_back(static_cast<const StatNodeImp*>(node));
    return;
  }
  for (int i = 0; i < node->GetChildCount(); ++i) CollectLeaves(node->GetChild(i), entries, j, out);
}

double FinishSE(double v) {
  // The negated tests also catch NaN: it becomes 0, as does a variance that rounding left slightly
  // negative, while an infinite one gives the system missing value.
  if (!(v > 0.0)) v = 0.0;
  if (!(v < std::numeric_limits<double>::max())) return tree_800::SystemMissing();
  return std::sqrt(v);
}

// Adds up, for each actual class i, the leaves' weight times cost (a) and weight times squared
// cost (b), then turns these sums into a variance of the risk. The leaf's one prediction is used
// whichever sample is asked for.
double ClassificationSE(const StatNodeImp& root, const std::vector<const StatNodeImp*>& leaves,
                        int sample) {
  const TreeContext* context = root.GetContext();
  const tree_800::AlgSettings* settings = context == nullptr ? nullptr : context->GetSettings();
  if (settings == nullptr) return tree_800::SystemMissing();
  const auto* priors = dynamic_cast<const tree_800::PriorsImp*>(tree_800::PriorsOf(*settings));
  const auto* costs = dynamic_cast<const tree_800::CostImp*>(tree_800::CostOf(*settings));
  const tree_800::ClsInfoImp* rootInfo = root.GetClsInfoImp(sample);
  if (priors == nullptr || costs == nullptr || rootInfo == nullptr) {
    return tree_800::SystemMissing();
  }
  // Without weight in the sample there is no estimate to speak of.
  if (!(rootInfo->GetTotal() > 0.0)) return tree_800::SystemMissing();
  // The learning sample's class number is preferred, so classes absent from another sample's
  // summary still get a slot; count() then reads them as 0.
  const int k = root.GetClsInfoImp(0) != nullptr ? root.GetClsInfoImp(0)->GetClassNumber()
                                                 : rootInfo->GetClassNumber();
  // Counts are read through the arrays' own lengths: a summary may hold fewer classes.
  auto count = [](const tree_800::ClsInfoImp* info, int i) {
    return (info != nullptr && i < info->GetClassNumber()) ? info->GetClassCount(i) : 0.0;
  };
  const tree_800::CostMatrix& cost = costs->GetMatrix(1);
  std::vector<double> a(static_cast<std::size_t>(k), 0.0);
  std::vector<double> b(static_cast<std::size_t>(k), 0.0);
  for (const StatNodeImp* leaf : leaves) {
    const tree_800::ClsInfoImp* info = leaf->GetClsInfoImp(sample);
    int predicted = static_cast<int>(leaf->GetPrediction());
    for (int i = 0; i < k; ++i) {
      double n = count(info, i);
      double c = cost.CellOrUnit(predicted, i);
      a[i] += n * c;
      b[i] += n * c * c;
    }
  }
  const int set = sample == 0 ? 0 : 3;
  const double* pi = priors->GetSet(set);
  const int piCount = priors->GetSetLength(set);
  auto prior = [pi, piCount](int i) { return (pi != nullptr && i < piCount) ? pi[i] : 0.0; };
  double v = 0.0;
  if (priors->GetType() != tree_800::DataPriors || priors->GetAdjustByCost()) {
    for (int i = 0; i < k; ++i) {
      double ni = count(rootInfo, i);
      // A class without weight adds nothing, and skipping it avoids a division by zero.
      if (!(ni > 0.0)) continue;
      double w = prior(i) / ni;
      // Each class is a stratum with its own variance. With prior 0.5, ni = 10 and two cases
      // misclassified at cost 1, a = b = 2, w = 0.05 and the class adds 0.0025 * (2 - 0.4) =
      // 0.004.
      v += w * w * (b[i] - a[i] * a[i] / ni);
    }
  } else {
    double total = rootInfo->GetTotal();
    double s = 0.0;
    double t = 0.0;
    for (int i = 0; i < k; ++i) {
      double ni = count(rootInfo, i);
      if (ni > 0.0) s += prior(i) * a[i] / ni;
      t += b[i];
    }
    // Here the sample is one whole: mean squared cost less the squared risk, over the total. Two
    // classes of 10 cases with priors 0.5 and a = b = 2 give s = 0.2, t = 4 and v = (0.2 - 0.04) /
    // 20 = 0.008.
    v = (t / total - s * s) / total;
  }
  return FinishSE(v);
}

// Weights each leaf's squared error and fourth moment by its share of the sample; leaves without
// weight are left out. One leaf with n = total = 10, squared error 2 and fourth moment 9 gives r =
// 2, f = 0.9 and a variance of 0.9 - 0.4 = 0.5.
double RegressionSE(const StatNodeImp& root, const std::vector<const StatNodeImp*>& leaves,
                    int sample) {
  const tree_800::RegInfoImp* rootInfo = root.GetRegInfoImp(sample);
  double total = rootInfo == nullptr ? 0.0 : rootInfo->GetCount();
  // Without weight in the sample there is no estimate to speak of.
  if (!(total > 0.0)) return tree_800::SystemMissing();
  double r = 0.0;
  double f = 0.0;
  for (const StatNodeImp* leaf : leaves) {
    const tree_800::RegInfoImp* info = leaf->GetRegInfoImp(sample);
    if (info == nullptr) continue;
    double n = info->GetCount();
    if (!(n > 0.0)) continue;
    r += info->GetSquaredError() * n / total;
    f += info->GetFourthMoment() * n / (total * total);
  }
  return FinishSE(f - r * r / total);
}

}  // namespace

// The rise in risk per leaf given up by collapsing the node. Node risk 0.40, subtree risk 0.28 and
// 4 leaves give 0.12 / 3 = 0.04. A gain below zero counts as 0, and a single leaf has no link,
// which also keeps the divisor above zero.
double LinkStrength(const PruningEntry& entry) {
  if (entry.fLeafCount <= 1) return kInfinity;
  return std::max(0.0, (entry.fNodeRisk - entry.fSubtreeRisk) / (entry.fLeafCount - 1));
}

void SubtreeLeaves(const Node& root, const PruningEntries* entries, int j,
                   std::vector<const StatNodeImp*>& out) {
  CollectLeaves(&root, entries, j, out);
}

double LeavesRiskSE(const StatNodeImp& root, const std::vector<const StatNodeImp*>& leaves,
                    int sample) {
  return root.IsClassification() ? ClassificationSE(root, leaves, sample)
                                 : RegressionSE(root, leaves, sample);
}

double SubtreeRiskSE(const StatNodeImp& root, const PruningEntries* entries, int sample, int j) {
  std::vector<const StatNodeImp*> leaves;
  CollectLeaves(&root, entries, j, leaves);
  return LeavesRiskSE(root, leaves, sample);
}

CostComplexityPruner::CostComplexityPruner(StatNodeImp* root, Collapse collapse)
    : fpRoot(root), fCollapse(std::move(collapse)) {}

// A lookup that never inserts. Nodes below a marked split get no entry from Build and read as the
// default one.
const PruningEntry& CostComplexityPruner::EntryOf(const Node* node) const {
  static const PruningEntry kDefault;
  auto it = fEntries.find(node);
  return it == fEntries.end() ? kDefault : it->second;
}

// Works bottom-up and returns the node's risk when it is, or now counts as, a leaf, and -1 when
// its split stays. A parent can therefore be useless only if everything below it went first. A
// failed collapse also returns -1; only code tells the two apart, so it is tested before the
// value.
double CostComplexityPruner::Value(Node* node, int sample, int& code) {
  double r = static_cast<StatNodeImp*>(node)->GetRisk(sample);
  if (node->GetChildCount() == 0) return r;
  bool allUseless = true;
  double sum = 0.0;
  // Every child is visited, so that useless splits deeper down go too.
  for (int i = 0; i < node->GetChildCount(); ++i) {
    double v = Value(node->GetChild(i), sample, code);
    if (code != 0) return -1.0;
    if (v < 0.0) allUseless = false;
    sum += v;
  }
  // Children with risks 0.10 and 0.15 under a node of risk 0.25 gain nothing, so the split goes;
  // the tolerance keeps rounding from saving it.
  if (allUseless && sum + VxTree_800::kTolerance >= r) {
    if (fMarkOnly) {
      fMarked.insert(node);
      return r;
    }
    code = fCollapse(node);
    return code == 0 ? r : -1.0;
  }
  return -1.0;
}

int CostComplexityPruner::RemoveUselessSplits(int sample) {
  if (fpRoot == nullptr) return 0;
  int code = 0;
  Value(fpRoot, sample, code);
  return code;
}

void CostComplexityPruner::MarkUselessSplits(int sample) {
  fMarked.clear();
  if (fpRoot == nullptr) return;
  // In this mode Value leaves the tree alone and gathers the nodes in fMarked, which the next
  // Build treats as leaves of step 0.
  fMarkOnly = true;
  int code = 0;
  Value(fpRoot, sample, code);
  fMarkOnly = false;
}

// Recomputes a node from its children's entries, which must be up to date. fNodeRisk and fPrunedAt
// are left as they are.
void CostComplexityPruner::Combine(const Node* node) {
  PruningEntry& entry = fEntries[node];
  entry.fLeafCount = 0;
  entry.fSubtreeRisk = 0.0;
  double minAlpha = kInfinity;
  for (int i = 0; i < node->GetChildCount(); ++i) {
    const PruningEntry& child = EntryOf(node->GetChild(i));
    entry.fLeafCount += child.fLeafCount;
    entry.fSubtreeRisk += child.fSubtreeRisk;
    minAlpha = std::min(minAlpha, child.fMinAlpha);
  }
  entry.fMinAlpha = std::min(minAlpha, LinkStrength(entry));
}

void CostComplexityPruner::Build(const Node* node, int sample) {
  PruningEntry& entry = fEntries[node];
  entry = PruningEntry();
  entry.fNodeRisk = static_cast<const StatNodeImp*>(node)->GetRisk(sample);
  const bool marked = fMarked.count(node) != 0;
  // A marked node ends the descent, so its subtree adds neither leaves nor link strengths to the
  // nodes above.
  if (node->GetChildCount() == 0 || marked) {
    entry.fSubtreeRisk = entry.fNodeRisk;
    if (marked) entry.fPrunedAt = 0;
    return;
  }
  for (int i = 0; i < node->GetChildCount(); ++i) Build(node->GetChild(i), sample);
  Combine(node);
}

void CostComplexityPruner::BuildEntries(int sample) {
  fEntries.clear();
  if (fpRoot != nullptr) Build(fpRoot, sample);
}

void CostComplexityPruner::CollapseInEntries(const Node* node, int step) {
  PruningEntry& entry = fEntries[node];
  entry.fSubtreeRisk = entry.fNodeRisk;
  entry.fMinAlpha = kInfinity;
  entry.fLeafCount = 1;
  entry.fPrunedAt = step;
  // The ancestors are redone from the bottom up, since each one reads the entry just renewed below
  // it.
  for (const Node* up = node->GetParent(); up != nullptr; up = up->GetParent()) Combine(up);
}

const Node* CostComplexityPruner::FindWeakestLink() const {
  const Node* node = fpRoot;
  double a = LinkStrength(EntryOf(node));
  // Stays fixed during the walk. Combine passes minima up unchanged, without arithmetic, so the
  // exact comparison with b below finds the child they came from; if no earlier child matches, the
  // last one is taken.
  const double b = EntryOf(node).fMinAlpha;
  // Follow the subtree that holds the smallest link strength; the left one
  // wins a tie, and a node whose own strength is (near) zero or (near) the
  // smallest is the weakest link itself.
  while (a > VxTree_800::kTolerance && a - b > std::max(a, b) * VxTree_800::kTolerance) {
    const Node* next = node->GetChild(node->GetChildCount() - 1);
    for (int i = 0; i + 1 < node->GetChildCount(); ++i) {
      if (EntryOf(node->GetChild(i)).fMinAlpha == b) {
        next = node->GetChild(i);
        break;
      }
    }
    // Collapsing a leaf would change nothing and the sequence would never
    // end; when rounding leads the walk to one, its parent is the link.
    if (next->GetChildCount() == 0 || EntryOf(next).fLeafCount <= 1) break;
    node = next;
    a = LinkStrength(EntryOf(node));
  }
  return node;
}

// Expects fresh entries from BuildEntries. Element j of fSequence and fComplexities describes
// subtree j, and fPrunedNodes[j - 1] is the node whose collapse led to it, so fPrunedNodes is one
// shorter. The loop runs at least once: a root alone yields two elements.
void CostComplexityPruner::BuildSequence() {
  fSequence.clear();
  fComplexities.clear();
  fPrunedNodes.clear();
  if (fpRoot == nullptr) return;
  int k = 0;
  fComplexities.push_back(0.0);
  do {
    fSequence.push_back(EntryOf(fpRoot));
    const Node* weakest = FindWeakestLink();
    fPrunedNodes.push_back(const_cast<Node*>(weakest));
    // A root alone has no link; its second element keeps the first's value.
    const double g = LinkStrength(EntryOf(weakest));
    fComplexities.push_back(g == kInfinity ? fComplexities.back() : g);
    ++k;
    CollapseInEntries(weakest, k);
  } while (EntryOf(fpRoot).fLeafCount != 1);
  fSequence.push_back(EntryOf(fpRoot));
}

// Takes the last subtree of the opening run whose risk does not exceed the first one's, then,
// unless the minimum is wanted, the smallest subtree within the threshold. Risks 0.20, 0.20, 0.22,
// 0.25 with a standard error of 0.03 and multiplier 1 give t = 1, threshold 0.23 and index 2.
int CostComplexityPruner::SelectByLearningSample(bool minimumRisk, double multiplier) {
  if (fSequence.empty()) return 0;
  const double v = fSequence.front().fSubtreeRisk;
  std::size_t i = 1;
  while (i < fSequence.size() && !(fSequence[i].fSubtreeRisk > v)) ++i;
  int t = static_cast<int>(i) - 1;
  if (!minimumRisk) {
    double threshold = multiplier * SubtreeRiskSE(*fpRoot, &fEntries, 0, t) + v;
    for (int j = static_cast<int>(fSequence.size()) - 1; j > t; --j) {
      if (fSequence[static_cast<std::size_t>(j)].fSubtreeRisk <= threshold) {
        t = j;
        break;
      }
    }
  }
  return t;
}

int CostComplexityPruner::SelectByTestSample(bool minimumRisk, double multiplier) {
  // The replay must come before StandardError, which reads the fPrunedAt steps it leaves in
  // fEntries.
  const std::vector<double> risks = ReplayRisks(1);
  std::vector<double> errors;
  if (!minimumRisk) {
    errors.resize(risks.size());
    for (std::size_t j = 0; j < risks.size(); ++j)
      errors[j] = StandardError(1, static_cast<int>(j));
  }
  return ChooseByRisks(risks, errors, minimumRisk, multiplier);
}

// Applies the recorded collapses, in their order, to entries rebuilt for this sample, and returns
// one risk more than there are collapses. The entries afterwards hold this sample's risks but the
// same steps, so CollapseUpTo still works on them.
std::vector<double> CostComplexityPruner::ReplayRisks(int sample) {
  BuildEntries(sample);
  std::vector<double> risks{EntryOf(fpRoot).fSubtreeRisk};
  int step = 0;
  for (const Node* node : fPrunedNodes) {
    CollapseInEntries(node, ++step);
    risks.push_back(EntryOf(fpRoot).fSubtreeRisk);
  }
  return risks;
}

double CostComplexityPruner::StandardError(int sample, int j) const {
  return fpRoot == nullptr ? tree_800::SystemMissing()
                           : SubtreeRiskSE(*fpRoot, &fEntries, sample, j);
}

// Risks 0.30, 0.26, 0.26, 0.28, 0.35 have their minimum at index 2; with an error of 0.03 there
// and multiplier 1 the threshold is 0.29 and index 3 is chosen. Without an error for the best
// index the minimum stands.
int CostComplexityPruner::ChooseByRisks(const std::vector<double>& risks,
                                        const std::vector<double>& errors, bool minimumRisk,
                                        double multiplier) {
  if (risks.empty()) return 0;
  int best = 0;
  double m = risks.front();
  for (std::size_t j = 1; j < risks.size(); ++j) {
    // A tie goes to the later, smaller subtree.
    if (risks[j] <= m) {
      m = risks[j];
      best = static_cast<int>(j);
    }
  }
  if (!minimumRisk && static_cast<std::size_t>(best) < errors.size()) {
    const double threshold = multiplier * errors[static_cast<std::size_t>(best)] + m;
    for (int j = static_cast<int>(risks.size()) - 1; j > best; --j) {
      if (risks[static_cast<std::size_t>(j)] <= threshold) {
        best = j;
        break;
      }
    }
  }
  return best;
}

// Lists in pre-order the split nodes collapsed by step t. The above stack holds the positions in
// out of the marked ancestors, and each node keeps a copy of it.
void CostComplexityPruner::CollectMarked(Node* node, int t, std::vector<std::size_t>& above,
                                         std::vector<MarkedNodeRef>& out) const {
  const PruningEntry& entry = EntryOf(node);
  const bool marked = entry.fPrunedAt >= 0 && entry.fPrunedAt <= t && node->GetChildCount() > 0;
  if (marked) {
    out.push_back({entry.fPrunedAt, node, above});
    above.push_back(out.size() - 1);
  }
  for (int i = 0; i < node->GetChildCount(); ++i) CollectMarked(node->GetChild(i), t, above, out);
  if (marked) above.pop_back();
}

// The collapses follow the sequence step by step (nodes below a node that
// became leaves at earlier steps first), so that a collapse that fails at
// step k leaves the tree T_k-1 of the sequence, never a mixture of subtrees.
// A node whose ancestor went already went with it.
int CostComplexityPruner::CollapseUpTo(int t) {
  if (fpRoot == nullptr) return 0;
  std::vector<MarkedNodeRef> marked;
  std::vector<std::size_t> above;
  CollectMarked(fpRoot, t, above, marked);
  std::vector<std::size_t> order(marked.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Within a step, pre-order: the topmost node of the step takes the others
  // of that step below it in one collapse.
  std::sort(order.begin(), order.end(), [&marked](std::size_t a, std::size_t b) {
    if (marked[a].step != marked[b].step) return marked[a].step < marked[b].step;
    return a < b;
  });
  // Set only after a successful collapse; nodes are skipped by this flag, so one whose subtree has
  // already gone is not handed to fCollapse.
  std::vector<bool> gone(marked.size(), false);
  for (std::size_t i : order) {
    bool removed = false;
    for (std::size_t a : marked[i].above) removed = removed || gone[a];
    if (removed) continue;
    const int code = fCollapse(marked[i].node);
    if (code != 0) return code;
    gone[i] = true;
  }
  return 0;
}

}  // namespace statcom_800
