// Unique temporary names: <dir>/<prefix><pid><thread id><counter>[.<ext>],
// the three numbers in lower-case hexadecimal. The counter is seeded from the
// processor clock; a name that exists already on disk is never returned.
#ifndef CARTREE_FOUNDATION_UNIQUE_NAME_H
#define CARTREE_FOUNDATION_UNIQUE_NAME_H

#include <cstdint>
#include <string>

namespace VxTree_800 {

// Longest name MakeUniqueName makes; a longer one is refused (empty result)
// rather than cut, since a cut name would point somewhere else.
constexpr std::size_t kMaxUniqueNameLength = 1024;

// dir, prefix and extension may be null or empty (absent). A slash is put
// between dir and the rest unless dir ends with one. Returns an empty name
// when the directory part does not exist or is not a directory, when the
// name would be too long, or when no free name is found.
std::string MakeUniqueName(const char* dir, const char* prefix, const char* extension);

// The search behind MakeUniqueName, from a given counter: base is the
// directory and prefix already joined. Advances counter past the name
// returned (or past the names tried when none is).
std::string FindFreeName(const std::string& base, const char* extension, std::int32_t& counter);

}  // namespace VxTree_800

#endif
