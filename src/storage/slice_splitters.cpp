#include "storage/slice_splitters.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "storage/external_sort.h"
#include "storage/observation.h"

namespace dqg_800 {

namespace {

bool ImageBelow(std::uint64_t aKey, std::uint32_t aTie, std::uint64_t bKey, std::uint32_t bTie) {
  return aKey < bKey || (aKey == bKey && aTie < bTie);
}

}  // namespace

bool SliceKeyBelow(const SliceKey& a, const SliceKey& b) {
  return ImageBelow(SortKeyImage(a.value), SortTieImage(a.id), SortKeyImage(b.value),
                    SortTieImage(b.id));
}

SliceSplitters::Image SliceSplitters::ImageOf(double value, std::int32_t id) {
  return Image{SortKeyImage(value), SortTieImage(id)};
}

SliceSplitters::SliceSplitters(std::vector<SliceKey> sample, int sliceCount)
    : fSliceCount(std::max(sliceCount, 1)) {
  if (fSliceCount == 1) return;
  // Sorted by images, with equal images ordered by the value's bits, so that
  // pairs that are equal in the slice order (-0 and +0, or two NaNs, of one
  // id) still sort alike whatever order the sample came in.
  std::vector<std::pair<Image, SliceKey>> sorted;
  sorted.reserve(sample.size());
  for (const SliceKey& k : sample) sorted.emplace_back(ImageOf(k.value, k.id), k);
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
    if (ImageBelow(a.first.key, a.first.tie, b.first.key, b.first.tie)) return true;
    if (ImageBelow(b.first.key, b.first.tie, a.first.key, a.first.tie)) return false;
    std::uint64_t x;
    std::uint64_t y;
    static_assert(sizeof x == sizeof a.second.value, "a double is 64 bits");
    std::memcpy(&x, &a.second.value, sizeof x);
    std::memcpy(&y, &b.second.value, sizeof y);
    return x < y;
  });
  const auto s = static_cast<std::int64_t>(sorted.size());
  for (std::int64_t k = 1; k < fSliceCount; ++k) {
    if (s == 0) {
      fImages.push_back(Image{std::numeric_limits<std::uint64_t>::max(),
                              std::numeric_limits<std::uint32_t>::max()});
      continue;
    }
    const auto& pick = sorted[static_cast<std::size_t>(k * s / fSliceCount)];
    fSplitters.push_back(pick.second);
    fImages.push_back(pick.first);
  }
}

int SliceSplitters::SliceOf(double value, std::int32_t id) const {
  const Image e = ImageOf(value, id);
  // The first splitter above the entry; its index is the count at or below.
  const auto above = std::upper_bound(
      fImages.begin(), fImages.end(), e,
      [](const Image& a, const Image& b) { return ImageBelow(a.key, a.tie, b.key, b.tie); });
  return static_cast<int>(above - fImages.begin());
}

int SliceSplitters::SliceOf(const Observation& entry) const {
  return SliceOf(entry.GetKey(), entry.GetID());
}

std::int64_t SliceSplitters::SampleSize(std::int64_t total, int sliceCount) {
  if (total <= 0) return 0;
  return std::min(total, kSamplePerSlice * std::max(sliceCount, 1));
}

bool SliceSplitters::InSample(std::int64_t id, std::int64_t total, std::int64_t sampleSize) {
  if (id < 0 || id >= total || sampleSize <= 0) return false;
  sampleSize = std::min(sampleSize, total);
  // The id where the count of sample records, id * sampleSize / total
  // rounded down, steps up: the last of its stretch of total / sampleSize
  // ids. Both products stay below 2^62, since sampleSize <= total < 2^31.
  return (id + 1) * sampleSize / total > id * sampleSize / total;
}

}  // namespace dqg_800
