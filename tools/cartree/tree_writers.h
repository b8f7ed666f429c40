// The three views of a grown tree: an indented listing for people, a JSON
// document with everything in it for programs, and a Graphviz graph.
#ifndef CARTREE_TOOLS_TREE_WRITERS_H
#define CARTREE_TOOLS_TREE_WRITERS_H

#include <nlohmann/json.hpp>
#include <ostream>

#include "cartree/node.h"
#include "tree_report.h"

namespace cartree_cli {

void WriteText(std::ostream& out, const tree_800::Node& root, const TreeReport& report);

nlohmann::ordered_json TreeJson(const tree_800::Node& root, const TreeReport& report);

void WriteDot(std::ostream& out, const tree_800::Node& root, const TreeReport& report);

}  // namespace cartree_cli

#endif
