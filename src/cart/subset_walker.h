// Walks every nonempty subset of n positions in reflected Gray-code order, so
// that each step puts exactly one position in or takes it out: a nominal
// split search moves one category from one side to the other per grouping.
// Position 0 is the most significant; the walk visits 2^n - 1 patterns.
//
// For three categories a < b < c over positions {a, b} (c stays out), the
// subsets met are {b}, {a, b}, {a}.
#ifndef CARTREE_CART_SUBSET_WALKER_H
#define CARTREE_CART_SUBSET_WALKER_H

#include <vector>

namespace cart_800 {

class SubsetWalker {
 public:
  // n positions, all clear; n < 1 gives an empty walk.
  explicit SubsetWalker(int n);

  // The next step: +1 when it set a position, -1 when it cleared one, 0 when
  // the walk is over (the pattern then stays as it was).
  int Next() {
    const int position = fOdd ? fCount - 1 : fHighest - 1;
    if (position < 0) return 0;
    fOdd = !fOdd;
    fChanged = position;
    int& bit = fBits[static_cast<std::size_t>(position)];
    bit ^= 1;
    if (bit != 0) {
      if (position > fHighest) fHighest = position;
      return 1;
    }
    if (position == fHighest) fHighest = FindHighest();
    return -1;
  }

  // The position the last step flipped (-1 before the first).
  int Changed() const { return fChanged; }
  const std::vector<int>& Bits() const { return fBits; }
  int Size() const { return fCount; }

 private:
  // The highest position holding 1, -1 for none. Searching down from the top
  // costs two looks on average over a walk: in Gray-code order the trailing
  // run of clear positions is short.
  int FindHighest() const;

  std::vector<int> fBits;
  int fCount;
  int fChanged;
  int fHighest;  // highest position holding 1, -1 for none
  bool fOdd;     // the next call is an odd one
};

// Where pattern x stands against pattern y (n positions each) in the walk:
// +1 when x comes after y, -1 when before, 0 when they are equal.
int CompareGray(int n, const int* x, const int* y);

}  // namespace cart_800

#endif
