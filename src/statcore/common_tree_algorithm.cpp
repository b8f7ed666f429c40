/*
 * Carries a tree from its settings to the finished, editable model. Initialize builds the data
 * cache, Grow runs the subclass's GrowTree, and the later calls extend, cut, reorder or evaluate
 * the tree under fpRoot. Growth steps report plain integer codes, which pass through Answer before
 * a public method wraps them in a VxStatus. Editing calls first check that the node belongs to
 * this tree, then take null as the root. The flag word remembers a failed or interrupted Grow, so
 * that later ones are refused.
 */
#include "statcore/common_tree_algorithm.h"

#include <unistd.h>

#include <cerrno>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "cartree/alg_settings.h"
#include "cartree/core_settings.h"
#include "cartree/progress.h"
#include "cartree/split_rule.h"
#include "foundation/shared_codes.h"
#include "model/settings_queries.h"
#include "model/split_rule_imp.h"
#include "statcore/cache_data.h"
#include "statcore/compute_statistics.h"
#include "statcore/cross_validation.h"
#include "statcore/gains_imp.h"
#include "statcore/pruning.h"
#include "statcore/stat_node_imp.h"
#include "statcore/subtree_sequence.h"
#include "statcore/test_sample.h"

namespace statcom_800 {

using VxTree_800::VxStatus;

namespace {

using VxTree_800::kOriginHost;

// Grow keeps the tree for these codes alone. Any other code makes it delete the tree and mark the
// object as failed or interrupted, so a new code that is only a warning has to be added here.
bool KeepsTree(int code) {
  return code == VxTree_800::kSuccess || code == VxTree_800::kCategoriesAdapted ||
         code == VxTree_800::kPriorsNormalised || code == VxTree_800::kTooManyCategoriesInNode;
}

// The process's current directory, empty when it cannot be read.
std::string CurrentDirectory() {
  std::vector<char> buffer(4096);
  for (;;) {
    if (getcwd(buffer.data(), buffer.size()) != nullptr) return std::string(buffer.data());
    // ERANGE means the buffer was too small; any other error ends the search. The size doubles
    // from 4096, and since a buffer of exactly 1 MiB still passes this test, the last attempt uses
    // 2 MiB.
    if (errno != ERANGE || buffer.size() > (1u << 20)) return std::string();
    buffer.resize(buffer.size() * 2);
  }
}

// Searches depth first, a node before its children, and returns null when no node under the start
// has the number.
const tree_800::Node* FindByNumber(const tree_800::Node* node, int number) {
  if (node->GetNodeNumber() == number) return node;
  for (int i = 0; i < node->GetChildCount(); ++i) {
    const tree_800::Node* found = FindByNumber(node->GetChild(i), number);
    if (found != nullptr) return found;
  }
  return nullptr;
}

}  // namespace

CommonTreeAlgorithm::CommonTreeAlgorithm()
    : fpListener(nullptr),
      fpCache(nullptr),
      fpTrain(nullptr),
      fpTest(nullptr),
      fpRoot(nullptr),
      fCvRisk(0.0),
      fCvRiskSE(0.0),
      fFlags(0) {}

CommonTreeAlgorithm::~CommonTreeAlgorithm() {
  // The tree goes before the cache. DeleteTree makes the cache give up the training source, which
  // the root deletes; in the other order both would delete it. If no root was ever set, the cache
  // still owns the source and deletes it itself.
  DeleteTree();
  if (fpCache != nullptr) {
    fpCache->DeleteCVSource();
    delete fpCache;
    fpCache = nullptr;
  }
  // The environment copy, then the settings copy in the context, then the
  // report go with the members, in that order.
}

// Clearing fpRoot at the end makes a second call do nothing, as when the destructor runs after a
// failed Grow.
void CommonTreeAlgorithm::DeleteTree() {
  if (fpRoot == nullptr) return;
  // The root owns the training source by now.
  if (fpCache != nullptr) fpCache->ReleaseTrainSource();
  // Sources still being deleted have their files in the working directory,
  // which goes with the root.
  DrainReaper();
  delete fpRoot;
  fpRoot = nullptr;
}

void CommonTreeAlgorithm::DrainReaper() {
  if (fContext.GetReaper() != nullptr) fContext.GetReaper()->Drain();
}

tree_800::Node* CommonTreeAlgorithm::GetRoot() const {
  return fpRoot;
}

tree_800::Node* CommonTreeAlgorithm::GetNode(int number) const {
  if (fpRoot == nullptr) return nullptr;
  return const_cast<tree_800::Node*>(FindByNumber(fpRoot, number));
}

// Before a tree exists the settings decide; without settings either, the answer is false.
bool CommonTreeAlgorithm::IsClassification() const {
  if (fpRoot != nullptr) return fpRoot->IsClassification();
  const tree_800::AlgSettings* settings = fContext.GetSettings();
  return settings != nullptr && tree_800::IsClassificationTarget(*settings);
}

tree_800::AlgSettings* CommonTreeAlgorithm::GetSettings() const {
  const tree_800::AlgSettings* settings = fContext.GetSettings();
  // Each call makes a new clone and keeps no pointer to it, so releasing it is left to the caller.
  return settings == nullptr ? nullptr : settings->Clone();
}

const VxTree_800::EnvironmentSettings* CommonTreeAlgorithm::GetEnvironment() const {
  return &fEnvironment;
}

void CommonTreeAlgorithm::SetProgressListener(tree_800::ProgressListener* listener) {
  fpListener = listener;
}

void CommonTreeAlgorithm::SetInterruptPoller(tree_800::InterruptPoller* poller) {
  fStopState.SetPoller(poller);
}

void CommonTreeAlgorithm::RequestStop() {
  fStopState.Request(StopState::kHostRequest);
}

// Follows the parents up to the top and compares that with the root, so the cost is the node's
// depth. The node must still exist, since its parent links are read.
int CommonTreeAlgorithm::CheckNode(const tree_800::Node* node) const {
  if (node == nullptr) return fpRoot != nullptr ? VxTree_800::kSuccess : VxTree_800::kNoTree;
  const tree_800::Node* top = node;
  while (top->GetParent() != nullptr) top = top->GetParent();
  return (fpRoot != nullptr && top == fpRoot) ? VxTree_800::kSuccess : VxTree_800::kInvalidArgument;
}

VxStatus CommonTreeAlgorithm::Initialize(const tree_800::AlgSettings& settings,
                                         RecordIterator& train, RecordIterator* test,
                                         const VxTree_800::EnvironmentSettings* env) {
  // The stored training iterator doubles as the mark of an initialised object. It is set only
  // after the settings pass the check below, so a call refused for its settings can be repeated,
  // while one whose cache build failed cannot.
  if (fpTrain != nullptr) return VxStatus(VxTree_800::kAlreadyDone, true);
  const tree_800::CoreSettings* core = settings.GetCoreSettings();
  if (core == nullptr || core->GetPredictorCount() <= 0) {
    return VxStatus(VxTree_800::kInvalidArgument, false);
  }
  fpTrain = &train;
  fpTest = test;
  if (env != nullptr) fEnvironment = *env;
  // Host storages are not assumed to be thread-safe: with a provider the
  // tree grows on the calling thread alone.
  fContext.SetThreadCount(
      fEnvironment.GetStorageProvider() != nullptr ? 1 : fEnvironment.GetThreadCount());
  // The directory must be settled before Build, which passes the environment on to the data
  // sources. If the current directory cannot be read either, the setting stays as it was.
  const char* dir = fEnvironment.GetTempDirectory();
  if (dir == nullptr || dir[0] == '\0') {
    std::string cwd = CurrentDirectory();
    if (!cwd.empty()) fEnvironment.SetTempDirectory(cwd.c_str());
  }
  try {
    fpCache = NewCacheData();
    if (fpCache == nullptr) return VxStatus(VxTree_800::kCachingFailed, false);
    fpCache->Build(settings, fEnvironment);
  } catch (...) {
    // fpCache stays set when Build throws, so the destructor releases whatever was made by then.
    return VxStatus(VxTree_800::kCachingFailed, false);
  }
  return VxStatus();
}

VxStatus CommonTreeAlgorithm::Grow() {
  if (fpRoot != nullptr) return VxStatus(VxTree_800::kAlreadyDone, true);
  int outcome = fFlags & kGrowthOutcomeMask;
  if (outcome == kGrowthFailed) return VxStatus(VxTree_800::kGrowAfterFailure, false);
  if (outcome == kGrowthInterrupted) return VxStatus(VxTree_800::kGrowAfterInterrupt, false);
  // A stop found here leaves the outcome bits alone, so a later Grow is not refused on its
  // account. A stop inside GrowTree is final.
  if (fStopState.CheckAtStart() != 0) return VxStatus(VxTree_800::kInterrupted, true);
  int code = Answer(GrowTree());
  if (KeepsTree(code)) {
    if (fpListener != nullptr) {
      fReport.NodeDone();
      fpListener->OnProgress(&fReport);
    }
    return VxStatus(code, true);
  }
  DeleteTree();
  // Clearing the mask first leaves exactly one outcome bit, 0x4 or 0x8, and keeps the
  // cross-validation bit.
  fFlags = (fFlags & ~kGrowthOutcomeMask) |
           (code == VxTree_800::kInterrupted ? kGrowthInterrupted : kGrowthFailed);
  return VxStatus(code, false);
}

int CommonTreeAlgorithm::Answer(int code) {
  // Only kInterrupted is translated. A growth step that stops because of a failed write must
  // therefore return that code for the failure to be reported as one.
  if (code != VxTree_800::kInterrupted || !fStopState.WriteFailed()) return code;
  fStopState.Reset();
  return VxTree_800::kCachingFailed;
}

// Each pass lets ExpandLeaves split the open leaves under the node once. GrowLevel asks for a
// single pass, GrowBranch repeats until nothing splits. If two passes split and the third returns
// kNothingSplit, the answer is kSuccess; kNothingSplit itself comes back only when the first pass
// found nothing.
int CommonTreeAlgorithm::Expand(tree_800::Node* node, bool repeat) {
  int code = CheckNode(node);
  if (code != 0) return code;
  if (fStopState.CheckAtStart() != 0) return VxTree_800::kInterrupted;
  if (node == nullptr) node = fpRoot;
  bool anySplit = false;
  for (;;) {
    bool failed = false;
    try {
      code = Answer(ExpandLeaves(node, false));
    } catch (...) {
      // Caught here rather than further out, so that the drain below also runs after a failed
      // pass.
      code = VxTree_800::kCachingFailed;
      failed = true;
    }
    if (code == VxTree_800::kCachingFailed) failed = true;
    // The parents split in this sweep are gone before the next one makes
    // children in turn (the disk holds two levels at most, as serially), and
    // the call returns with the files a serial one leaves.
    DrainReaper();
    if (failed) break;
    // Any other code, such as an interrupt, ends the loop and is returned. Splits made by earlier
    // passes are not undone here.
    bool split = code == VxTree_800::kSuccess || code == VxTree_800::kTooManyCategoriesInNode;
    if (split) anySplit = true;
    if (!repeat) break;
    if (split) continue;
    // The last sweep found nothing more to split: the branch is complete.
    if (code == VxTree_800::kNothingSplit && anySplit) code = VxTree_800::kSuccess;
    break;
  }
  return code;
}

VxStatus CommonTreeAlgorithm::GrowBranch(tree_800::Node* node) {
  int code = Expand(node, true);
  return VxStatus(code, code == VxTree_800::kInterrupted || code == VxTree_800::kNothingSplit ||
                            code == VxTree_800::kTooManyCategoriesInNode);
}

VxStatus CommonTreeAlgorithm::GrowLevel(tree_800::Node* node) {
  int code = Expand(node, false);
  return VxStatus(code, code == VxTree_800::kInterrupted || code == VxTree_800::kNothingSplit ||
                            code == VxTree_800::kTooManyCategoriesInNode);
}

// The checks run from cheap to specific: node, stop request, leaf, rule. Until all have passed the
// tree is untouched, so a refused rule changes nothing.
VxStatus CommonTreeAlgorithm::SplitByRule(const tree_800::SplitRule& rule, tree_800::Node* node) {
  int code = CheckNode(node);
  if (code != 0) return VxStatus(code, false);
  if (fStopState.CheckAtStart() != 0) return VxStatus(VxTree_800::kInterrupted, false);
  StatNodeImp* target = node == nullptr ? fpRoot : static_cast<StatNodeImp*>(node);
  if (target->GetChildCount() > 0) return VxStatus(VxTree_800::kNodeHasChildren, false);
  const tree_800::SplitRuleImp* imp = rule.GetImp();
  code = imp == nullptr ? VxTree_800::kInvalidSplitRule : target->ValidateSplit(*imp);
  if (code == VxTree_800::kSuccess) {
    // The origin is set on a clone, which leaves the host's rule as it was. The clone dies at the
    // end of this block, so GrowNodeWithRule must not keep the pointer.
    std::unique_ptr<tree_800::SplitRuleImp> copy(imp->Clone());
    copy->SetOrigin(kOriginHost);
    code = Answer(GrowNodeWithRule(copy.get(), target));
    // No half-made split stays in the tree.
    if (code != VxTree_800::kSuccess && code != VxTree_800::kTooManyCategoriesInNode) {
      // The status of the collapse is dropped, so the caller gets the code of the growth step.
      // After kNothingSplit on a node that is still a leaf, this does nothing.
      CollapseNode(target);
    }
  }
  DrainReaper();
  return VxStatus(
      code, code == VxTree_800::kNothingSplit || code == VxTree_800::kTooManyCategoriesInNode);
}

// Collapsing a leaf succeeds without any work.
VxStatus CommonTreeAlgorithm::CollapseNode(tree_800::Node* node) {
  int code = CheckNode(node);
  if (code != 0) return VxStatus(code, false);
  StatNodeImp* target = node == nullptr ? fpRoot : static_cast<StatNodeImp*>(node);
  // A leaf whose data cannot be rebuilt keeps its subtree; that is a failure.
  if (target->GetChildCount() > 0 && !target->RemoveChildren(true)) {
    return VxStatus(VxTree_800::kCachingFailed, false);
  }
  return VxStatus();
}

// The range is half-open and must name every child of one parent exactly once, in the wanted
// order. All checks come before the parent is changed.
VxStatus CommonTreeAlgorithm::ReorderChildren(const NodeRange& children) {
  tree_800::Node* const* begin = children.first;
  tree_800::Node* const* end = children.second;
  if (begin == nullptr || end == nullptr || end - begin < 2) {
    return VxStatus(VxTree_800::kInvalidArgument, false);
  }
  std::size_t n = static_cast<std::size_t>(end - begin);
  for (std::size_t i = 0; i < n; ++i) {
    if (begin[i] == nullptr) return VxStatus(VxTree_800::kInvalidArgument, false);
  }
  // The first entry is skipped because the test below makes it share its parent with the others,
  // which are known to be in this tree. The range holds at least two entries, so one is always
  // checked.
  for (std::size_t i = 1; i < n; ++i) {
    int code = CheckNode(begin[i]);
    if (code != 0) return VxStatus(code, false);
  }
  tree_800::Node* parent = begin[0]->GetParent();
  if (parent == nullptr || static_cast<std::size_t>(parent->GetChildCount()) != n) {
    return VxStatus(VxTree_800::kNotChildrenOfOneParent, false);
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (begin[i]->GetParent() != parent) {
      return VxStatus(VxTree_800::kNotChildrenOfOneParent, false);
    }
  }
  std::vector<int> permutation(n, -1);
  // permutation[j] is the new position of the child now at j. For children A, B, C and the wanted
  // order C, A, B it becomes 1, 2, 0.
  for (std::size_t j = 0; j < n; ++j) {
    tree_800::Node* child = parent->GetChild(static_cast<int>(j));
    for (std::size_t k = 0; k < n; ++k) {
      if (begin[k] == child) {
        permutation[j] = static_cast<int>(k);
        break;
      }
    }
    // A repeated entry leaves some child without a place.
    if (permutation[j] < 0) return VxStatus(VxTree_800::kNotChildrenOfOneParent, false);
  }
  if (!static_cast<StatNodeImp*>(parent)->ReorderChildren(permutation)) {
    return VxStatus(VxTree_800::kNotChildrenOfOneParent, false);
  }
  return VxStatus();
}

VxStatus CommonTreeAlgorithm::ComputeStatistics(int sample, tree_800::TreeStatistics& out) const {
  // The two risks are the fields that CrossValidate passes on below; they are 0 until something
  // fills them.
  return VxStatus(ComputeTreeStatistics(*this, sample, fCvRisk, fCvRiskSE, out), false);
}

VxStatus CommonTreeAlgorithm::Prune() {
  return VxStatus(PruneTree(*this, -1), false);
}

VxStatus CommonTreeAlgorithm::ApplyTestSample(RecordIterator* test) {
  return VxStatus(ApplyTestSampleTo(*this, test), false);
}

VxStatus CommonTreeAlgorithm::ComputeGains(const tree_800::GainsSpec& spec,
                                           tree_800::Gains& out) const {
  return ComputeGainsTable(fpRoot, fContext.GetSettings(), spec, out);
}

VxStatus CommonTreeAlgorithm::CrossValidate() {
  return CrossValidateTree(*this, fCvRisk, fCvRiskSE, fFlags);
}

// Walks the tree breadth first, so numbers are taken level by level and left to right. If the root
// has children A and B, and A has two of its own, the order is root, A, B, then the two. A number
// noted before the call may afterwards lead GetNode to a different node.
void CommonTreeAlgorithm::RenumberNodes() {
  if (fpRoot == nullptr) return;
  // The counter must restart before the first node takes its number; otherwise numbering would go
  // on from the last one given out.
  fContext.fNextNodeNumber = 0;
  std::deque<tree_800::Node*> queue{fpRoot};
  while (!queue.empty()) {
    tree_800::Node* node = queue.front();
    queue.pop_front();
    static_cast<StatNodeImp*>(node)->TakeNodeNumber();
    for (int i = 0; i < node->GetChildCount(); ++i) queue.push_back(node->GetChild(i));
  }
}

}  // namespace statcom_800

namespace tree_800 {

bool GetLeftOutRecords(const TreeAlgorithm& algorithm, LeftOutRecords& out) {
  // Cleared first, so a false return never leaves old counts behind. False means either that the
  // algorithm is not built on this driver or that no Grow has read the training records yet.
  out = LeftOutRecords();
  const auto* common = dynamic_cast<const statcom_800::CommonTreeAlgorithm*>(&algorithm);
  if (common == nullptr || !common->HasReadRecords()) return false;
  out = common->GetLeftOut();
  return true;
}

}  // namespace tree_800
