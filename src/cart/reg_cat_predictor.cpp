/*
 * Runs one pass over a nominal predictor for a least-squares tree. BeginPass sizes a table of
 * target moments by category and block, Step adds each observation to it, and TakeResult turns it
 * into a split rule before EndPass clears it. A search scores groupings by improvement over the
 * root weight, while a surrogate scores how much of a given primary split a grouping reproduces.
 * Both either walk the groupings one category at a time or, with fExactSearch set, take a shortcut
 * through an ordering or a sum. The two routes share their scoring formulas and must stay in step.
 */
#include "cart/reg_cat_predictor.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "cart/category_orderings.h"
#include "cart/subset_walker.h"
#include "foundation/tolerances.h"
#include "model/n_split_rule.h"
#include "statcore/stat_reg_info_imp.h"
#include "storage/observation.h"

namespace cart_800 {

RegCatPredictor::~RegCatPredictor() {}

// Takes over the setup but not the running table, so the copy needs its own BeginPass. A prototype
// of another type leaves no root summary; RootWeight is then 0 and TakeResult yields no rule. The
// summary is shared, not owned.
void RegCatPredictor::CopyFrom(const statcom_800::StatPredictor& prototype) {
  CatPredictor::CopyFrom(prototype);
  const auto* reg = dynamic_cast<const RegCatPredictor*>(&prototype);
  fpRootSummary = reg != nullptr ? reg->fpRootSummary : nullptr;
  fCategoryMoments.clear();
  fBlocks = fRows = 0;
}

statcom_800::StatPredictor* RegCatPredictor::Clone() const {
  auto* copy = new RegCatPredictor();
  copy->CopyFrom(*this);
  return copy;
}

double RegCatPredictor::RootWeight() const {
  return fpRootSummary != nullptr ? fpRootSummary->GetWeightedCount() : 0.0;
}

bool RegCatPredictor::BeginPass(dqg_800::ViewTemplate* view, int role,
                                tree_800::SplitRuleImp* givenRule, bool primaryHasMissing) {
  if (!BeginCommon(view, role, givenRule)) return false;
  AllocatePresent();
  fCounts.clear();
  fRows = 0;
  fBlocks = BlocksForRole(primaryHasMissing);
  // Sized from the categories known so far. This is only a first guess, as Step enlarges the table
  // when a higher category turns up.
  fCategoryMoments.assign(fPresent.size() * static_cast<std::size_t>(fBlocks), Moments());
  return true;
}

bool RegCatPredictor::Step(double x, double target, double weight, double count,
                           int primaryBranch) {
  const int c = CategoryOf(x);
  // A pass without blocks gathers no moments and only marks which categories occur.
  if (fBlocks == 0) {
    Mark(c);
    return true;
  }
  const int block = BlockOf(primaryBranch, fBlocks);
  if (c < 0 || block < 0) return true;
  // Category-major index: with 3 blocks, category 2 in block 1 lands at 2 * 3 + 1 = 7.
  const std::size_t at = static_cast<std::size_t>(c) * static_cast<std::size_t>(fBlocks) +
                         static_cast<std::size_t>(block);
  if (at >= fCategoryMoments.size()) {
    const std::size_t need = (static_cast<std::size_t>(c) + 1) * static_cast<std::size_t>(fBlocks);
    // At least doubling keeps repeated growth cheap. With 3 blocks and 12 entries, category 5
    // needs 18 but the table grows to 24. Growth moves the entries, so pointers from Block do not
    // survive a Step.
    fCategoryMoments.resize(std::max(need, 2 * fCategoryMoments.size()));
  }
  fCategoryMoments[at].Add(target, weight, 1.0);
  if (fBlocks == 1) AddCount(c, count);
  // The table may be larger than what was filled, so fRows records one past the highest category
  // tallied and bounds CategoryMoments.
  fRows = std::max(fRows, c + 1);
  return true;
}

const Moments& RegCatPredictor::CategoryMoments(int c, int block) const {
  // Static, so the returned reference stays valid after the call.
  static const Moments kEmpty;
  if (c < 0 || c >= fRows || block < 0 || block >= fBlocks) return kEmpty;
  return Block(c)[block];
}

// Tests the first `blocks` blocks only. Unlike CategoryMoments it checks no range: c must lie in
// the table and blocks must not exceed fBlocks.
bool RegCatPredictor::HasWeight(int c, int blocks) const {
  const Moments* m = Block(c);
  for (int b = 0; b < blocks; ++b) {
    if (m[b].Weight() > 0.0) return true;
  }
  return false;
}

void RegCatPredictor::FinishTally() {
  fState |= Bit::TallyDone;
  if (HasRole(Bit::RoleSearch)) {
    std::vector<int> cats;
    ListCategories(1, cats);
    // Relies on the list being ascending, so that its last entry is the highest category.
    // Categories 1 and 4 give five flags, with only those two set.
    fPresent.assign(cats.empty() ? std::size_t{0} : static_cast<std::size_t>(cats.back()) + 1, 0);
    for (int c : cats) fPresent[static_cast<std::size_t>(c)] = 1;
  }
  FlagPresent();
}

tree_800::SplitRuleImp* RegCatPredictor::TakeResult(dqg_800::ViewTemplate* view) {
  if (view == nullptr || !IsBoundTo(view)) return nullptr;
  // Completed before the root weight is checked, so the tally is finished even when no rule can
  // come of it. The TallyDone test keeps EndPass from doing it again.
  if (!TallyDone()) FinishTally();
  if (!(RootWeight() > 0.0)) return nullptr;
  if (HasRole(Bit::RoleSearch)) return Search();
  if (HasRole(Bit::RoleSurrogate)) return Surrogate();
  return nullptr;
}

tree_800::SplitRuleImp* RegCatPredictor::Search() {
  std::vector<int> cats;
  ListCategories(1, cats);
  const int m = static_cast<int>(cats.size());
  // Too many categories and too few are flagged separately, though both end the search without a
  // rule.
  if (m > 1 && m > fMaxCategories) fState |= Bit::TooManyCategories;
  if (m <= 1) fState |= Bit::NoSplit;
  if (m <= 1 || m > fMaxCategories) return nullptr;

  const double scale = RootWeight();
  Moments total;
  for (int c : cats) total.Merge(Block(c)[0], true);
  const ChildMinimum minimum = SearchMinimum();
  if (fExactSearch) return SearchByMeans(cats, total, scale, minimum);
  return WalkAll(cats, total, scale, minimum);
}

tree_800::SplitRuleImp* RegCatPredictor::WalkAll(const std::vector<int>& cats, const Moments& total,
                                                 double scale, const ChildMinimum& minimum) const {
  const int m = static_cast<int>(cats.size());
  const std::vector<double> counts = CountsOf(cats);
  double totalCount = 0.0;
  for (double c : counts) totalCount += c;
  double leftCount = 0.0;
  Moments left;
  // The last category has no bit and stays right, so a grouping and its mirror image are not both
  // scored. Three categories A, B, C need two bits, leaving {A}, {B} and {A, B} as left sides.
  SubsetWalker walker(m - 1);
  std::vector<int> bestBits(static_cast<std::size_t>(m - 1), 0);
  double best = -1.0;
  int bestChild = -1;
  double bestShare = -1.0;
  const double totalWeight = total.Weight();
  const double totalMean = total.Mean();
  for (int s = walker.Next(); s != 0; s = walker.Next()) {
    const auto changed = static_cast<std::size_t>(walker.Changed());
    // The left side is carried from step to step, so moments and count must be updated even for a
    // grouping the minimum then rejects. Moving this below the `continue` would corrupt every
    // later score.
    left.Merge(Block(cats[changed])[0], s > 0);
    leftCount += s > 0 ? counts[changed] : -counts[changed];
    if (!minimum.Allows(leftCount, totalCount - leftCount)) continue;
    // Rounding can push a worthless split slightly below zero. The clamp keeps negative values
    // free to mean that no grouping was allowed, which is what best = -1 signals after the loop.
    const double e = std::max(0.0, total.Improvement(left, scale, totalWeight, totalMean));
    if (VxTree_800::StrictlyBeatsBest(e, best)) {
      best = e;
      std::copy(walker.Bits().begin(), walker.Bits().end(), bestBits.begin());
      total.Majority(left, bestChild, bestShare);
    }
  }
  if (best < 0.0) return nullptr;
  tree_800::NSplitRule* rule = MakeRule(cats, bestBits, false);
  rule->SetStatistic(tree_800::ImprovementStatistic, best);
  rule->SetMajority(bestChild, bestShare);
  return rule;
}

namespace {

// A grouping of the listed categories scored by the least-squares decrease.
class MomentScorer : public GroupingScorer {
 public:
  // Keeps references to the category list and the total, so both must outlive the scorer.
  MomentScorer(const std::vector<const Moments*>& categories, const Moments& total, double scale)
      : fCategories(categories), fTotal(total), fScale(scale) {}
  void Clear() override { fLeft = Moments(); }
  void MoveLeft(int i) override { fLeft.Merge(*fCategories[static_cast<std::size_t>(i)], true); }
  double Score() const override { return std::max(0.0, fTotal.Improvement(fLeft, fScale)); }
  void Majority(int& child, double& share) const override { fTotal.Majority(fLeft, child, share); }

 private:
  const std::vector<const Moments*>& fCategories;
  const Moments& fTotal;
  double fScale;
  Moments fLeft;
};

}  // namespace

tree_800::SplitRuleImp* RegCatPredictor::SearchByMeans(const std::vector<int>& cats,
                                                       const Moments& total, double scale,
                                                       const ChildMinimum& minimum) const {
  // Least squares: the best grouping is a cut of the categories ordered by
  // their means.
  std::vector<const Moments*> categories;
  // These point into the table, which stays put because nothing is added during the search.
  for (int c : cats) categories.push_back(&Block(c)[0]);
  auto keysOf = [&categories](int, std::vector<double>& keys) {
    for (std::size_t i = 0; i < categories.size(); ++i) keys[i] = categories[i]->Mean();
  };
  MomentScorer scorer(categories, total, scale);
  const std::vector<unsigned char> none(cats.size(), 0);
  const OrderingSearch search(none, TieRule::kMoreThanTolerance);
  GroupingResult found = search.Run(1, keysOf, scorer);
  bool proven = true;
  const std::vector<double> counts = CountsOf(cats);
  if (!GroupingAllowed(found.bits, counts, minimum)) {
    // The best grouping leaves a side too small, and the best of the others
    // need not be a cut of the ordering: walk them all while they fit the
    // budget, else take the best allowed cut, not proven best.
    if (std::ldexp(1.0, static_cast<int>(cats.size()) - 1) <= fGroupingBudget) {
      // Counted as a double, so many categories cannot overflow it: 10 categories make 2^9 = 512
      // to compare with the budget.
      return WalkAll(cats, total, scale, minimum);
    }
    proven = false;
    found = search.RunRestricted(1, keysOf, scorer, counts, minimum);
  }
  // A negative score means that not even a restricted cut met the minimum.
  if (found.score < 0.0) return nullptr;
  tree_800::NSplitRule* rule = MakeRule(cats, found.bits, false);
  rule->SetStatistic(tree_800::ImprovementStatistic, found.score);
  rule->SetMajority(found.majorityChild, found.majorityShare);
  rule->SetProvenBest(proven);
  return rule;
}

bool RegCatPredictor::BestSurrogatePattern(const std::vector<int>& cats, double total, double f,
                                           std::vector<int>& bits, double& association,
                                           bool& swapped) const {
  // The weight a grouping reproduces when it goes left is a sum over its
  // categories: the best groupings of either direction take every category
  // that adds to it, or every one that takes from it.
  const int n = static_cast<int>(cats.size()) - 1;
  // The agreement when all categories go right: just the weight the primary also sends right.
  double base = 0.0;
  for (int c : cats) base += Block(c)[1].Weight();
  std::vector<double> delta(static_cast<std::size_t>(n), 0.0);
  std::vector<double> negated(delta.size(), 0.0);
  for (int i = 0; i < n; ++i) {
    const Moments* e = Block(cats[static_cast<std::size_t>(i)]);
    // Moving a category left gains its primary-left weight and loses its primary-right weight.
    // Take A (6, 1), B (2, 5) and C (0, 4): base is 10 and the deltas are +5 for A and -3 for B,
    // so {A} left reproduces 15 of 18.
    delta[static_cast<std::size_t>(i)] = e[0].Weight() - e[1].Weight();
    negated[static_cast<std::size_t>(i)] = -delta[static_cast<std::size_t>(i)];
  }
  // Divided by 2n so that n deltas of this size together stay within half the tolerance. The
  // caller guarantees at least two categories, hence n >= 1.
  const double zero = VxTree_800::kTolerance / (2.0 * n);
  struct Candidate {
    std::vector<int> bits;
    double l = -1.0;
    bool swapped = false;
    bool scores = false;  // the walk would consider it
  };
  auto score = [&](std::vector<int> pattern) {
    Candidate c;
    double agree = base;
    for (int i = 0; i < n; ++i) {
      if (pattern[static_cast<std::size_t>(i)] != 0) agree += delta[static_cast<std::size_t>(i)];
    }
    // g is the share reproduced as it stands and 1 - g the share with the children swapped; hs and
    // hr are how much of the primary's error 1 - f each removes. With g = 15/18 and f = 10/18, hs
    // = 5/8 and hr = -7/8. The walk in Surrogate uses the same formulas, and a change to one must
    // be made in both.
    const double g = agree / total;
    const double hs = (g - f) / (1.0 - f);
    const double hr = (1.0 - g - f) / (1.0 - f);
    c.scores = hs > 0.0 || hr > 0.0;
    c.l = VxTree_800::BeatsBest(hr, hs) ? hr : hs;
    c.swapped = hr > hs;
    c.bits = std::move(pattern);
    return c;
  };
  // The first pattern maximizes the agreement, for use as it stands; the second minimizes it, for
  // use with the children swapped.
  Candidate a = score(BestSumPattern(delta, zero));
  Candidate b = score(BestSumPattern(negated, zero));
  // The walk meets them in its order and keeps the later only when it beats
  // the earlier by the tolerance.
  if (CompareGray(n, b.bits.data(), a.bits.data()) < 0) std::swap(a, b);
  association = -1.0;
  const Candidate* kept = nullptr;
  for (const Candidate* c : {&a, &b}) {
    if (c->scores && VxTree_800::BeatsBest(c->l, association)) {
      association = c->l;
      kept = c;
    }
  }
  // association is still -1 here, which the caller's tolerance test turns into no surrogate.
  if (kept == nullptr) return false;
  bits = kept->bits;
  swapped = kept->swapped;
  return true;
}

tree_800::SplitRuleImp* RegCatPredictor::Surrogate() {
  if (fBlocks < 2 || fGiven.rule == nullptr) return nullptr;
  std::vector<int> cats;
  // Only the primary's two branches count here. A category seen solely where the primary cannot
  // place observations gives no evidence of agreement and is not listed.
  ListCategories(2, cats);
  const int m = static_cast<int>(cats.size());
  if (m <= 1 || m > fMaxCategories) return nullptr;

  Moments total;
  double agree = 0.0;  // weight the grouping reproduces when it goes left
  for (int c : cats) {
    total.Merge(Block(c)[0], true);
    total.Merge(Block(c)[1], true);
    agree += Block(c)[1].Weight();
  }
  const double f = fGiven.majorityShare;
  // A primary split with (next to) no minority side leaves no error for a
  // surrogate to remove.
  if (!(total.Weight() > 0.0) || !(1.0 - f > VxTree_800::kTolerance)) return nullptr;

  std::vector<int> bestBits(static_cast<std::size_t>(m - 1), 0);
  double association = -1.0;
  bool swapped = false;
  if (fExactSearch) {
    BestSurrogatePattern(cats, total.Weight(), f, bestBits, association, swapped);
  }
  // With the exact search the pattern is already chosen, so the walker gets no bits to flip.
  SubsetWalker walker(fExactSearch ? 0 : m - 1);
  for (int s = walker.Next(); s != 0; s = walker.Next()) {
    const Moments* e = Block(cats[static_cast<std::size_t>(walker.Changed())]);
    // s carries the direction: entering the left side adds the category's difference, leaving it
    // takes the same amount back.
    agree += (e[0].Weight() - e[1].Weight()) * s;
    const double g = agree / total.Weight();
    const double hs = (g - f) / (1.0 - f);
    const double hr = (1.0 - g - f) / (1.0 - f);
    if (hs > 0.0 || hr > 0.0) {
      const double l = VxTree_800::BeatsBest(hr, hs) ? hr : hs;
      if (VxTree_800::BeatsBest(l, association)) {
        association = l;
        swapped = hr > hs;
        std::copy(walker.Bits().begin(), walker.Bits().end(), bestBits.begin());
      }
    }
  }
  if (association < VxTree_800::kTolerance) return nullptr;
  // Held by a smart pointer until the statistics are set, then released to the caller.
  std::unique_ptr<tree_800::NSplitRule> rule(MakeRule(cats, bestBits, swapped));
  rule->SetStatistic(tree_800::AssociationStatistic, association);

  // The surrogate scored as a split of its own, over every observation of
  // its categories, also those the primary split cannot place.
  Moments all;
  Moments left;
  for (int c : cats) {
    const Moments* blocks = Block(c);
    // Asked of the finished rule rather than read from bestBits, so that a swap of the children is
    // already accounted for.
    const bool toLeft = rule->GetCategoryChild(c) == 0;
    for (int b = 0; b < fBlocks; ++b) {
      if (!(blocks[b].Weight() > 0.0)) continue;
      all.Merge(blocks[b], true);
      if (toLeft) left.Merge(blocks[b], true);
    }
  }
  int child = -1;
  double share = 0.0;
  all.Majority(left, child, share);
  rule->SetStatistic(tree_800::ImprovementStatistic,
                     std::max(0.0, all.Improvement(left, RootWeight())));
  rule->SetMajority(child, share);
  return rule.release();
}

void RegCatPredictor::EndPass(dqg_800::ViewTemplate* view) {
  if (view == nullptr || !IsBoundTo(view)) return;
  // Must come before the table is cleared, since a search rebuilds the categories present from it.
  // It matters when no result was taken.
  if (!TallyDone()) FinishTally();
  fCategoryMoments.clear();
  fBlocks = 0;
  fRows = 0;
  CatPredictor::EndPass(view);
}

}  // namespace cart_800
