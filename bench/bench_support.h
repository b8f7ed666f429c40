// Shared pieces of the benchmarks: a clock, a cheap reproducible random
// stream, a host iterator over records made on demand, a temporary directory
// of the benchmark's own and a node count.
#ifndef CARTREE_BENCH_BENCH_SUPPORT_H
#define CARTREE_BENCH_BENCH_SUPPORT_H

#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "cartree/alg_settings.h"
#include "cartree/core_settings.h"
#include "cartree/factory.h"
#include "cartree/missing.h"
#include "cartree/node.h"
#include "cartree/progress.h"
#include "cartree/records.h"

namespace cartree_bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// xorshift64*: cheap and reproducible.
inline std::uint64_t NextRandom(std::uint64_t& s) {
  s ^= s >> 12;
  s ^= s << 25;
  s ^= s >> 27;
  return s * 0x2545F4914F6CDD1Dull;
}

// Uniform on [0, 1) from the top 53 bits.
inline double Uniform(std::uint64_t& s) {
  return static_cast<double>(NextRandom(s) >> 11) * (1.0 / 9007199254740992.0);
}

constexpr std::uint64_t kSeed = 0x9E3779B97F4A7C15ull;

// A classification record of 11 values: x1..x10 uniform on [0, 1); the class
// is the band of an oblique linear function of x1..x3 with 10% label noise: a
// staircase that axis-parallel cuts approximate ever finer, so a tree keeps
// finding useful splits down to its depth limit. With missingX1 > 0, that
// share of x1 is made missing (drawn after the class, so the records without
// missing values are the same).
inline void FillObliqueBands(double* r, std::uint64_t& s, double missingX1) {
  for (int v = 1; v <= 10; ++v) r[v] = Uniform(s);
  const double z = 1.5 * r[1] + r[2] + 0.5 * r[3];
  int cls = z < 1.0 ? 0 : (z < 2.0 ? 1 : 2);
  if (Uniform(s) < 0.1) cls = static_cast<int>(Uniform(s) * 3.0);
  if (missingX1 > 0.0 && Uniform(s) < missingX1) r[1] = tree_800::SystemMissing();
  r[0] = cls;
}

// Settings for the oblique-band records: a classification tree of 10
// continuous predictors with the depth limit 10 and minimum parent and child
// cases 20 and 10, so that it has many nodes; validated by `method`.
inline std::unique_ptr<tree_800::AlgSettings> ObliqueBandSettings(int method) {
  std::unique_ptr<tree_800::CoreSettings> core(cart_800::AlgorithmFactory::CreateCoreSettings());
  core->GetTarget()->SetMeasurementLevel(tree_800::Nominal);
  for (int i = 0; i < 10; ++i) core->AddPredictor()->SetMeasurementLevel(tree_800::Continuous);
  std::unique_ptr<tree_800::AlgSettings> settings(
      cart_800::AlgorithmFactory::CreateAlgSettings(*core));
  settings->GetValidationSpec()->SetMethod(method);
  settings->GetStopRule()->SetMaxDepth(10);
  settings->GetStopRule()->SetMinParentCases(20);
  settings->GetStopRule()->SetMinChildCases(10);
  return settings;
}

// n records of `width` values, each filled on demand by fill(record, state)
// from the random state; Reset starts the same sequence again, so the
// records can serve as a test sample too.
template <typename Fill>
class GeneratedRecords : public VxTree_800::AMultiPassIterator<VxTree_800::TRecord<double>> {
 public:
  GeneratedRecords(long n, int width, Fill fill, std::uint64_t seed = kSeed)
      : fCount(n), fSeed(seed), fFill(std::move(fill)) {
    fRecord.Resize(width);
    Reset();
  }
  int Next() override {
    if (fLeft-- <= 0) return 1;
    fFill(fRecord.fpData, fState);
    return 0;
  }
  VxTree_800::TRecord<double>* Current() override { return &fRecord; }
  int Status() override { return 0; }
  bool Reset() override {
    fLeft = fCount;
    fState = fSeed;
    return true;
  }

 private:
  long fCount;
  long fLeft = 0;
  std::uint64_t fSeed;
  std::uint64_t fState = 0;
  Fill fFill;
  VxTree_800::TRecord<double> fRecord;
};

template <typename Fill>
GeneratedRecords<Fill> MakeRecords(long n, int width, Fill fill, std::uint64_t seed = kSeed) {
  return GeneratedRecords<Fill>(n, width, std::move(fill), seed);
}

// A fresh directory for a benchmark's temporary files, under
// $CARTREE_BENCH_TMP (default /tmp; a tmpfs such as /dev/shm shows how much
// of a growth is the disk's file system), removed with everything in it at
// the end.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& name) {
    const char* base = std::getenv("CARTREE_BENCH_TMP");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/" + name + "_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    fPath = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(fPath, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& Path() const { return fPath; }

 private:
  std::string fPath;
};

// Watches the size of a directory's files when a growth reports progress,
// at most once per `interval`: walking the directory costs system calls per
// file, and scanning on every report took a twentieth of a growth's time.
class DiskWatcher : public tree_800::ProgressListener {
 public:
  explicit DiskWatcher(const std::string& dir,
                       std::chrono::milliseconds interval = std::chrono::milliseconds(20))
      : fDir(dir), fInterval(interval) {}
  void OnProgress(VxTree_800::ProgressReport*) override {
    const auto now = std::chrono::steady_clock::now();
    if (fScanned && now - fLast < fInterval) return;
    fScanned = true;
    fLast = now;
    std::uintmax_t bytes = 0;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(fDir, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (it->is_regular_file(ec)) bytes += it->file_size(ec);
    }
    if (bytes > fPeak) fPeak = bytes;
  }
  std::uintmax_t Peak() const { return fPeak; }

 private:
  std::string fDir;
  std::chrono::milliseconds fInterval;
  std::chrono::steady_clock::time_point fLast;
  bool fScanned = false;
  std::uintmax_t fPeak = 0;
};

inline int CountNodes(const tree_800::Node& node) {
  int n = 1;
  for (int i = 0; i < node.GetChildCount(); ++i) n += CountNodes(*node.GetChild(i));
  return n;
}

}  // namespace cartree_bench

#endif
