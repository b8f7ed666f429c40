// The per-tree working directory: a new directory "dqd..." (a unique name)
// made with permissions 0700 inside the temporary directory, so that the
// predictable file names inside it cannot be raced or redirected by another
// user of a shared directory such as /tmp.
#ifndef CARTREE_FOUNDATION_WORKING_DIRECTORY_H
#define CARTREE_FOUNDATION_WORKING_DIRECTORY_H

#include <string>

#include "cartree/environment.h"

namespace VxTree_800 {

// Makes the directory in base, or in the current directory when base is
// absent or is not a usable directory, and returns its name (relative when
// base was dropped). Returns an empty name when no directory can be made.
std::string MakeWorkingDirectory(const char* base);

// Removes a working directory once it is empty; true when it was removed.
// A directory that still holds files is left alone.
bool RemoveWorkingDirectory(const std::string& name);

// A tree's temporary directory: when the environment names none, the
// process's current directory (left empty when that cannot be obtained).
void ResolveTempDirectory(EnvironmentSettings& env);

}  // namespace VxTree_800

#endif
