#include "cart/branch_store.h"

#include <algorithm>

namespace cart_800 {

void BranchStore::Grow(std::size_t bytes) {
  // 0xFF: four ids without a branch.
  fBits.resize(std::max(bytes, fBits.size() * 2), 0xFF);
}

}  // namespace cart_800
