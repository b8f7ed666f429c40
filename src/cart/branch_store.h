// The branch the routing pass gave each observation id, two bits per id, so
// that the look-ups of a sorted view, whose ids come in random order, stay
// within the caches. Branches 0 to 2 are kept; 3 means none.
#ifndef CARTREE_CART_BRANCH_STORE_H
#define CARTREE_CART_BRANCH_STORE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cart_800 {

class BranchStore {
 public:
  static constexpr int kNoBranch = 3;

  // Keeps branch b (0 to 2) for id; other branches and negative ids are
  // ignored. The store grows by doubling, new ids reading as none.
  void Store(std::int32_t id, int b) {
    if (id < 0 || b < 0 || b >= kNoBranch) return;
    const auto u = static_cast<std::size_t>(id);
    if (u / 4 >= fBits.size()) Grow(u / 4 + 1);
    const unsigned shift = 2 * (u % 4);
    fBits[u / 4] = static_cast<std::uint8_t>((fBits[u / 4] & ~(3u << shift)) |
                                             (static_cast<unsigned>(b) << shift));
  }

  // The branch kept for id, -1 for none.
  int Get(std::int32_t id) const {
    const auto u = static_cast<std::size_t>(id);
    if (id < 0 || u / 4 >= fBits.size()) return -1;
    const int b = (fBits[u / 4] >> (2 * (u % 4))) & 3;
    return b == kNoBranch ? -1 : b;
  }

  // Asks the caches for id's entry, a few records ahead of its Get: the ids
  // of a sorted view come in random order.
  void Prefetch(std::int32_t id) const {
    const auto u = static_cast<std::size_t>(id);
    if (id >= 0 && u / 4 < fBits.size()) __builtin_prefetch(fBits.data() + u / 4);
  }

  // Forgets every branch and gives the memory back.
  void Release() { std::vector<std::uint8_t>().swap(fBits); }

 private:
  // Room for at least `bytes` bytes, at least doubling.
  void Grow(std::size_t bytes);

  std::vector<std::uint8_t> fBits;
};

}  // namespace cart_800

#endif
