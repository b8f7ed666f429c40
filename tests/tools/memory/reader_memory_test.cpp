// The heap the command's reading takes for a field near the length limit,
// counted by replacing the global operator new: a program of its own, so that
// no other test runs under the counting allocator.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "dataset.h"
#include "record_coder.h"
#include "record_iterator.h"

namespace {

std::atomic<std::size_t> gLive{0};
std::atomic<std::size_t> gPeak{0};

void* Counted(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  const std::size_t live = gLive += malloc_usable_size(p);
  std::size_t peak = gPeak.load();
  while (live > peak && !gPeak.compare_exchange_weak(peak, live)) {
  }
  return p;
}

void Uncounted(void* p) {
  if (p == nullptr) return;
  gLive -= malloc_usable_size(p);
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) {
  return Counted(size);
}
void* operator new[](std::size_t size) {
  return Counted(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Counted(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Counted(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept {
  Uncounted(p);
}
void operator delete[](void* p) noexcept {
  Uncounted(p);
}
void operator delete(void* p, std::size_t) noexcept {
  Uncounted(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  Uncounted(p);
}

namespace cartree_cli {
namespace {

// The most heap held at once while `work` runs, beyond what was held before,
// and what it still holds when done in `kept`.
template <typename Work>
std::size_t PeakDuring(Work work, std::size_t* kept = nullptr) {
  const std::size_t before = gLive.load();
  gPeak = before;
  work();
  if (kept != nullptr) *kept = gLive.load() - before;
  return gPeak.load() - before;
}

constexpr std::size_t kLimit = std::size_t{4} << 20;

// The parse in blocks holds a few blocks per thread besides the fields; with
// one thread and small blocks what is left is the cost of the fields, and a
// line longer than a block is read as the serial reader reads it.
DataOptions SmallBlocks() {
  setenv("CARTREE_CSV_BLOCK_BYTES", "16384", 1);
  DataOptions options;
  options.threads = 1;
  return options;
}
// Room for what is not the field: the columns, the maps of the labels, the
// stream's and the reader's small buffers.
constexpr std::size_t kSlack = 256 << 10;

// A nominal column whose second label is as long as the limit allows, less
// the blanks around it, which are no part of it.
std::string BigLabelFile() {
  const std::string label(kLimit - 4, 'z');
  return "x,y\nsmall,a\n  " + label + "  ,b\nsmall,a\n" + label + ",b\n";
}

TEST(ReaderMemory, AFieldAtTheLimitCostsAtMostTwiceTheLimit) {
  DataOptions options = SmallBlocks();
  options.target = "y";
  options.maxFieldBytes = kLimit;
  const std::string text = BigLabelFile();

  // The first pass keeps the long label once; the reading itself holds at
  // most twice the limit besides: while a field grows to the limit it holds
  // its old buffer and its new one for a moment, which for a limit that is a
  // power of two are half the limit and the limit. A copy of the field would
  // add another limit.
  std::istringstream first(text);
  std::unique_ptr<Dataset> data;
  std::size_t kept = 0;
  const std::size_t read =
      PeakDuring([&] { data.reset(new Dataset(Dataset::Read(first, "d.csv", options))); }, &kept);
  const std::vector<std::string>& labels = data->Predictors().at(0).labels;
  ASSERT_EQ(labels.size(), 2u);
  EXPECT_TRUE(labels[0] == "small");
  EXPECT_TRUE(labels[1] == std::string(kLimit - 4, 'z'));
  EXPECT_LE(read, labels[1].size() + kLimit + kLimit / 2 + kSlack);
  EXPECT_LE(kept, labels[1].size() + kSlack);

  // The passes that feed the library read the records' file: no field at
  // all, only a small buffer of records.
  DatasetIterator it(*data, "d.csv");
  std::vector<double> codes;
  const std::size_t passes = PeakDuring([&] {
    for (int pass = 0; pass < 2; ++pass) {
      while (it.Next() == 0) codes.push_back(it.Current()->fpData[1]);
      EXPECT_TRUE(it.Reset());
    }
  });
  EXPECT_EQ(it.Error(), "");
  EXPECT_EQ(codes, (std::vector<double>{0, 1, 0, 1, 0, 1, 0, 1}));
  EXPECT_LE(passes, kSlack);

  // A second file: its long label one the first file has, then one it lacks.
  const std::string other =
      "y,x\na," + std::string(kLimit - 4, 'z') + "\nb," + std::string(kLimit, 'q') + "\na,small\n";
  std::istringstream test(other);
  std::unique_ptr<Dataset> like;
  const std::size_t readLike = PeakDuring(
      [&] { like.reset(new Dataset(Dataset::ReadLike(test, "t.csv", *data, options))); });
  EXPECT_EQ(like->UnknownLabels(), (std::vector<std::pair<std::string, std::size_t>>{{"x", 1}}));
  EXPECT_LE(readLike, kLimit + kLimit / 2 + kSlack);
}

TEST(ReaderMemory, AFieldPastTheLimitIsRefusedBeforeItGrowsFurther) {
  DataOptions options = SmallBlocks();
  options.target = "y";
  options.maxFieldBytes = kLimit;
  const std::string text = "x,y\n1,a\n" + std::string(4 * kLimit, '7') + ",b\n";
  std::istringstream in(text);
  const std::size_t peak = PeakDuring([&] {
    try {
      Dataset::Read(in, "d.csv", options);
      ADD_FAILURE() << "no error";
    } catch (const DataError& e) {
      EXPECT_EQ(std::string(e.what()), "d.csv:3:1: a field longer than " + std::to_string(kLimit) +
                                           " bytes (give --max-field-bytes to read longer fields)");
    }
  });
  EXPECT_LE(peak, kLimit + kLimit / 2 + kSlack);
}

}  // namespace
}  // namespace cartree_cli
