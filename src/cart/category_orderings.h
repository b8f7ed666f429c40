// The searches that find the best grouping of a nominal predictor's
// categories without walking every grouping.
//
// For a split score that is convex in the class probabilities (or the target
// sums) sent left, and a two-dimensional space of them (two classes, or a
// target's weight and sum), the best grouping is one of the L - 1 prefixes of
// the categories sorted by the share of one class, or by the mean of the
// target (Fisher 1958; Breiman et al. 1984, Theorems 4.5 and 9.4). Twoing is
// the best two-superclass Gini score, so the same holds for each grouping of
// the classes into two superclasses. An OrderingSearch scans the prefixes of
// any number of such orderings and returns the grouping the exhaustive walk
// would keep: the best score, and among the groupings the walk would take as
// equal to it, the one it meets first. Categories that carry no probability
// (all their weight in classes of prior 0) change no score; they are placed
// where the walk would first have them.
//
// The surrogate searches score a grouping by a sum over its categories, so
// the best grouping takes every category that adds agreement (BestSumPattern).
#ifndef CARTREE_CART_CATEGORY_ORDERINGS_H
#define CARTREE_CART_CATEGORY_ORDERINGS_H

#include <functional>
#include <vector>

#include "cart/child_minimum.h"

namespace cart_800 {

// A position of a pattern that FirstInWalk may set either way.
constexpr int kFreePosition = -1;

// Sets every free position of `bits` (kFreePosition) to 0 or 1 so that the
// pattern comes as early in the SubsetWalker's walk as its fixed positions
// allow.
void FirstInWalk(std::vector<int>& bits);

// The two sides of a grouping of the listed categories, built one category
// at a time.
class GroupingScorer {
 public:
  virtual ~GroupingScorer();
  // Every category on the right.
  virtual void Clear() = 0;
  // Listed category i joins the left side.
  virtual void MoveLeft(int i) = 0;
  virtual double Score() const = 0;
  // The heavier side (0 left, 1 right) and its share of the node.
  virtual void Majority(int& child, double& share) const = 0;
};

// How the exhaustive walk keeps its best: a later grouping replaces it when
// it scores at least the tolerance more (the classification search), or
// more than that (the regression search).
enum class TieRule { kAtLeastTolerance, kMoreThanTolerance };

// The grouping found: one bit per listed category but the last (1: left), as
// SubsetWalker::Bits() has them, its score and majority.
struct GroupingResult {
  std::vector<int> bits;
  double score = -1.0;
  int majorityChild = -1;
  double majorityShare = -1.0;
};

class OrderingSearch {
 public:
  // free[i]: listed category i moves no score. Orderings leave such
  // categories out.
  OrderingSearch(std::vector<unsigned char> free, TieRule rule);

  // Scans the prefixes of `orderings` orderings, ordering t sorting the
  // categories that are not free by the keys keysOf(t, keys) fills in (one
  // per listed category; equal keys by listing position), and the walk's
  // first grouping; the best of them as the walk would keep it.
  GroupingResult Run(int orderings, const std::function<void(int, std::vector<double>&)>& keysOf,
                     GroupingScorer& scorer) const;
  // The same orderings' prefixes, scanned for the best that leaves neither
  // side too small by `minimum`, counts[i] being listed category i's count;
  // free categories stay on the right. Not proven best: a size limit breaks
  // the ordering's argument. No grouping (score -1) when none is allowed.
  GroupingResult RunRestricted(int orderings,
                               const std::function<void(int, std::vector<double>&)>& keysOf,
                               GroupingScorer& scorer, const std::vector<double>& counts,
                               const ChildMinimum& minimum) const;

 private:
  // The categories that are not free, by ascending key, then position.
  void Sort(const std::vector<double>& keys, std::vector<int>& order) const;
  // The walk's pattern of a grouping given by its sides (inLeft over every
  // listed category), free categories placed where the walk meets them first.
  std::vector<int> Pattern(const std::vector<unsigned char>& inLeft) const;
  bool Ties(double score, double best) const;

  std::vector<unsigned char> fFree;
  TieRule fRule;
  int fCount;
};

// Whether the grouping `bits` (as GroupingResult has them) of the listed
// categories with these counts leaves neither side too small.
bool GroupingAllowed(const std::vector<int>& bits, const std::vector<double>& counts,
                     const ChildMinimum& minimum);

// The pattern over delta.size() positions, not all clear, whose sum of
// delta over the set positions is largest, and the first the walk meets
// among those the walk would take as equal. A position whose delta is within
// `zero` of 0 counts as adding nothing.
std::vector<int> BestSumPattern(const std::vector<double>& delta, double zero);

// The keys of an ordering by the share of the superclass `inSuper` (one flag
// per class) in each category's class probabilities (m rows of k); free
// categories get 0.
void SuperclassKeys(const std::vector<double>& probs, int k,
                    const std::vector<unsigned char>& inSuper, std::vector<double>& keys);

// The keys of the ordering along the first principal component of the
// categories' class distributions (each row of probs divided by its total),
// weighted by their probabilities (Coppersmith, Hong and Hosking 1999).
void PrincipalKeys(const std::vector<double>& probs, int k, std::vector<double>& keys);

}  // namespace cart_800

#endif
