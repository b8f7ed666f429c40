// What the listing tells about a grown tree beyond the library's node
// summaries: where the learning records with a split's variable missing
// went, which leaves stayed leaves only because their best split would have
// made a child below the minimum child size, and the variable importance.
#ifndef CARTREE_TOOLS_TREE_FACTS_H
#define CARTREE_TOOLS_TREE_FACTS_H

#include <cstddef>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "cartree/node.h"
#include "cartree/records.h"
#include "cartree/scorer.h"

namespace cartree_cli {

// At one split: the learning records that reached the node with the primary
// split's variable missing, and how many of them each child got (by the
// surrogates or the majority child).
struct MissingAtSplit {
  std::size_t records = 0;
  std::vector<std::size_t> toChild;  // by child position
  std::vector<int> childNumbers;     // the children's node numbers
};

// Passes the learning records through the tree once more and counts them,
// by node number (splits with at least one such record only). The records
// hold the target in column 0.
std::map<int, MissingAtSplit> CountMissingAtSplits(
    const tree_800::TreeModel& model,
    VxTree_800::AMultiPassIterator<VxTree_800::TRecord<double>>& records);

// Leaves that hold a split the search found and whose growth nothing but the
// child-size rule can have stopped: the node is big enough to split, above
// the maximum depth, and the split's improvement passes the minimum; the
// library then undid the split because a child fell below the minimum child
// cases or percentage. `settings` is the echo of the growth settings. Ask
// before pruning: a pruned node keeps its split too.
std::vector<const tree_800::Node*> LeavesStoppedByChildSize(const tree_800::Node& root,
                                                            const nlohmann::ordered_json& settings);

// The node numbers of those of `nodes` that are still leaves of the tree
// below `root` (after pruning), in pre-order. The nodes of `nodes` that
// pruning deleted are only compared, never read.
std::vector<int> NumbersOfLeaves(const tree_800::Node& root,
                                 const std::vector<const tree_800::Node*>& nodes);

}  // namespace cartree_cli

#endif
