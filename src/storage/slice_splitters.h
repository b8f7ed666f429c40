// The cut of one sorted view into slices, one per worker of a growth spread
// over several machines. Every entry of the view (value, id, target,
// weights) belongs to exactly one slice; slice s holds a range of the order
// by (value, id), and the slices follow one another in that order, so that
// their concatenation in slice order is the whole view sorted by (value, id).
//
// The order is the external sort's order of keys (SortKeyImage: the missing
// code, the most negative double, first; -0 equal to +0; NaN last) with ties
// broken by id (SortTieImage), the order of a sort told the id as its tie
// column. A heavy value, or the block of missing values, may therefore be
// spread over several slices.
//
// The splitters come from a small sample of (value, id) pairs gathered from
// every worker. Every worker computes them from the same gathered sample, in
// whatever order it arrived, and so gets the same splitters: the slices
// depend on the sample, never on which worker computes them. The sample
// changes only how evenly the entries spread, never what is grown.
#ifndef CARTREE_STORAGE_SLICE_SPLITTERS_H
#define CARTREE_STORAGE_SLICE_SPLITTERS_H

#include <cstdint>
#include <vector>

namespace dqg_800 {

class Observation;

// One entry's place in the slice order.
struct SliceKey {
  double value = 0.0;
  std::int32_t id = 0;
};

// Whether a comes before b in the slice order.
bool SliceKeyBelow(const SliceKey& a, const SliceKey& b);

class SliceSplitters {
 public:
  // Sample pairs per slice that a growth gathers for each predictor.
  static constexpr std::int64_t kSamplePerSlice = 32;

  // The splitters of sliceCount slices (at least 1; less is taken as 1) from
  // the gathered sample of one predictor, in any order. Splitter k (k = 1 ..
  // sliceCount - 1) is the pair at rank floor(k S / sliceCount) of the S
  // sample pairs in slice order, so that each slice holds about S /
  // sliceCount of them. Equal splitters make empty slices; without a sample
  // every entry falls into slice 0.
  SliceSplitters(std::vector<SliceKey> sample, int sliceCount);

  int GetSliceCount() const { return fSliceCount; }
  // The sliceCount - 1 splitters in slice order; empty without a sample.
  // Slice s holds the entries from splitter s (at or above it; none below it
  // for s = 0) up to, not including, splitter s + 1.
  const std::vector<SliceKey>& GetSplitters() const { return fSplitters; }

  // The slice of an entry: the number of splitters at or below it.
  int SliceOf(double value, std::int32_t id) const;
  // The same for an observation of a sorted template: its sort key and id.
  int SliceOf(const Observation& entry) const;

  // The sample pairs a growth over `total` records gathers per predictor
  // for sliceCount slices: kSamplePerSlice per slice, at most every record.
  static std::int64_t SampleSize(std::int64_t total, int sliceCount);
  // Whether the record with global id `id` (0 <= id < total) is one of the
  // sample's records: sampleSize ids spread evenly over 0 .. total - 1, so
  // that each worker draws in proportion to its records without knowing the
  // others'. Every predictor samples the same records.
  static bool InSample(std::int64_t id, std::int64_t total, std::int64_t sampleSize);

 private:
  struct Image {
    std::uint64_t key;
    std::uint32_t tie;
  };
  static Image ImageOf(double value, std::int32_t id);

  int fSliceCount;
  std::vector<SliceKey> fSplitters;
  // The splitters' images, for SliceOf; without a sample, one image above
  // every entry per splitter.
  std::vector<Image> fImages;
};

}  // namespace dqg_800

#endif
