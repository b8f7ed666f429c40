/*
 * Supplies the walk's starting state, the downward search for the highest set position, and a
 * ranking of two patterns that needs no walk.
 */
#include "cart/subset_walker.h"

#include <algorithm>

namespace cart_800 {

SubsetWalker::SubsetWalker(int n)
    : fBits(static_cast<std::size_t>(std::max(n, 0)), 0),
      fCount(std::max(n, 0)),
      fChanged(-1),
      fHighest(-1),
      fOdd(true) {}

int SubsetWalker::FindHighest() const {
  for (int i = fCount - 1; i >= 0; --i) {
    if (fBits[static_cast<std::size_t>(i)] != 0) return i;
  }
  return -1;
}

int CompareGray(int n, const int* x, const int* y) {
  int sense = 1;
  for (int i = 0; i < n; ++i) {
    const bool a = x[i] != 0;
    const bool b = y[i] != 0;
    if (a && b) {
      // A shared 1 reverses the order of what follows: 11 against 10 gives -1, as {a, b} is met
      // before {a}.
      sense = -sense;
    } else if (a != b) {
      return a ? sense : -sense;
    }
  }
  return 0;
}

}  // namespace cart_800
