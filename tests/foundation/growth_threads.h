// The threads a growth test asks for, whatever the machine: two. With more
// than one, the records load a block at a time with each view written by a
// task of its own, the leaves of a sweep split side by side and split nodes'
// files go on the reaper's thread; asked for here, those paths run on every
// machine (on one core the tasks take turns) and ThreadSanitizer sees them.
// The tests of many thread counts ask for theirs.
#ifndef CARTREE_TESTS_FOUNDATION_GROWTH_THREADS_H
#define CARTREE_TESTS_FOUNDATION_GROWTH_THREADS_H

namespace cartree_test {

constexpr int kGrowthThreads = 2;

}  // namespace cartree_test

#endif  // CARTREE_TESTS_FOUNDATION_GROWTH_THREADS_H
