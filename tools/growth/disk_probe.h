// Why a directory takes no more data, asked of the system the one sure way:
// the command and the Python module both ask it once a growth has failed on
// its temporary files, whose own errors the library does not hand out.
#ifndef CARTREE_TOOLS_DISK_PROBE_H
#define CARTREE_TOOLS_DISK_PROBE_H

#include <cstddef>
#include <string>

namespace cartree_growth {

// Writes `bytes` zeros to a new file in `directory`, syncs and removes it:
// the system's error number, or 0 when all of it went through.
int ProbeWrite(const std::string& directory, std::size_t bytes);

}  // namespace cartree_growth

#endif
