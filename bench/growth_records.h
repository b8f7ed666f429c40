// The records of the whole-tree growth benchmark, shared by the benchmark and
// the program that writes them out for a peer tool: a class, 10 continuous
// and 2 nominal predictors, some of every predictor missing.
#ifndef CARTREE_BENCH_GROWTH_RECORDS_H
#define CARTREE_BENCH_GROWTH_RECORDS_H

#include <cstdint>

#include "bench_support.h"
#include "cartree/missing.h"

namespace cartree_bench {

// Values per record: the class, then x1..x12.
constexpr int kGrowthRecordWidth = 13;

// x1..x10 continuous, the class a band of an oblique function of x1..x3;
// x11 and x12 nominal with six codes, x11 following the class two times in
// three. Then 5% of every predictor is made missing.
inline void FillGrowthRecord(double* r, std::uint64_t& s) {
  FillObliqueBands(r, s, 0.0);
  const int cls = static_cast<int>(r[0]);
  r[11] = Uniform(s) < 0.67 ? 2.0 * cls + (Uniform(s) < 0.5 ? 1.0 : 0.0)
                            : static_cast<double>(static_cast<int>(Uniform(s) * 6.0));
  r[12] = static_cast<double>(static_cast<int>(Uniform(s) * 6.0));
  for (int v = 1; v <= 12; ++v) {
    if (Uniform(s) < 0.05) r[v] = tree_800::SystemMissing();
  }
}

}  // namespace cartree_bench

#endif
