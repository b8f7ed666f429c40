// Pictures of the tree through Graphviz's dot, run as a separate program.
#ifndef CARTREE_TOOLS_GRAPHVIZ_H
#define CARTREE_TOOLS_GRAPHVIZ_H

#include <string>

namespace cartree_cli {

// Whether dot is on PATH, asked before a long growth.
bool GraphvizFound();

// Feeds the graph `dot` to dot, which writes an SVG picture to the open
// descriptor `out` (that of the output `file`, named in messages); false and
// `error` set when dot cannot be run or fails.
bool DrawSvg(const std::string& dot, int out, const std::string& file, std::string& error);

}  // namespace cartree_cli

#endif
