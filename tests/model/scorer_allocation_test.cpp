// Scoring allocates nothing: the program's operator new counts the
// allocations a thread makes while it is armed, and a thousand Score calls on
// a hand-built tree, every kind of value among the records, make none.
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <new>

#include "cartree/scorer.h"
#include "model/hand_split_tree.h"

namespace {

thread_local bool tCounting = false;
thread_local long tAllocations = 0;

}  // namespace

void* operator new(std::size_t size) {
  if (tCounting) ++tAllocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

// Every form that a free() below may meet comes from malloc too: the standard
// library's temporary buffers (stable_sort) use the nothrow form, and a
// sanitizer's own nothrow form would not pair with free.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (tCounting) ++tAllocations;
  return std::malloc(size == 0 ? 1 : size);
}

void* operator new[](std::size_t size) {
  return operator new(size);
}

void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}

// The replacement pairs new with malloc and delete with free, which gcc's
// check for mismatched pairs cannot see once the operators are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept {
  std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}

void operator delete[](void* p) noexcept {
  std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

TEST(TreeScorer, ScoringAllocatesNothing) {
  std::unique_ptr<tree_800::NodeImp> root = handsplit::HandTree();
  tree_800::TreeModel model;
  ASSERT_TRUE(tree_800::TreeModel::FromRoot(*root, 3, model).IsOK());
  const tree_800::TreeScorer scorer(model);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double records[][3] = {{4.0, 9.0, 1.0}, {6.0, 0.0, 0.0},
                               {nan, 0.0, 0.0}, {handsplit::kOwnMissing, 3.0, 2.0},
                               {0.5, 9.0, 1.5}, {handsplit::kOwnMissing, 9.0, -1.0}};
  long leaves = 0;
  tAllocations = 0;
  tCounting = true;
  for (int i = 0; i < 1000; ++i) leaves += scorer.Score(records[i % 6], 3, false).leaf;
  tCounting = false;
  EXPECT_EQ(tAllocations, 0);
  EXPECT_GT(leaves, 0);
  // The counter does count: a scorer copy shares its tables, a new model does not.
  tCounting = true;
  tree_800::TreeModel copy = model;
  tCounting = false;
  EXPECT_GT(tAllocations, 0);
}

}  // namespace
