// The external sort against an in-memory baseline on files of N records of
// five doubles (40 bytes), with the default merge width and sort memory.
// Each sort runs in a child process, so that the peak resident memory
// reported is that sort's alone; the child reports its own wall time.
//
//   sort_bench [--benchmark_filter=...]   (TMPDIR chooses where files go)
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "cartree/environment.h"
#include "storage/sort_job.h"

namespace {

// Compares two ways of sorting the same file by one column. The parent writes a master file of
// random records per size and forks a child for each sort; the child sends a small result struct
// back through a pipe, and the parent collects its memory use when it exits. Report turns both
// into counters. All files live in one scratch directory, made on first use and removed at the end
// of main.
constexpr int kColumns = 5;
constexpr int kRecordLength = kColumns * 8;
constexpr int kKeyColumn = 2;

// Written and read as raw bytes, so its size must stay equal to kRecordLength, 5 * 8 = 40.
struct Record {
  double v[kColumns];
};

// An empty TMPDIR counts as unset. mkdtemp overwrites the X's in place, hence the writable,
// null-terminated copy of the pattern.
std::string BenchDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/cartree_bench_XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) std::abort();
  return buf.data();
}

// The master input of n records, made once per n.
std::string MasterFile(const std::string& dir, std::int64_t n) {
  const std::string path = dir + "/master" + std::to_string(n);
  if (std::filesystem::exists(path)) return path;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  // Seeding with n makes the data of a given size the same in every run.
  std::mt19937_64 rng(static_cast<unsigned long long>(n));
  std::uniform_real_distribution<double> value(-1e6, 1e6);
  std::vector<Record> block(65536);
  for (std::int64_t done = 0; done < n;) {
    // The last block may be short: 100000 records are written as 65536 and then 34464.
    const std::int64_t m =
        std::min<std::int64_t>(n - done, static_cast<std::int64_t>(block.size()));
    for (std::int64_t i = 0; i < m; ++i) {
      for (int c = 0; c < kColumns; ++c) block[i].v[c] = value(rng);
      // Column 0 becomes the record's position in the file, while the key column keeps its random
      // value.
      block[i].v[0] = static_cast<double>(done + i);
    }
    std::fwrite(block.data(), kRecordLength, static_cast<std::size_t>(m), f);
    done += m;
  }
  std::fclose(f);
  return path;
}

// Crosses the pipe as raw bytes, so it must hold plain values only, no pointers or strings. The
// in-memory sort leaves runs and phases at 0.
struct ChildResult {
  double seconds = 0;
  int runs = 0;
  int phases = 0;
  int ok = 0;
};

// Runs work() in a child; returns its result and peak resident set in KiB.
template <typename Work>
ChildResult RunInChild(Work work, long& maxRssKiB) {
  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ChildResult r = work();
    if (::write(fds[1], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) _exit(1);
    // _exit skips static destructors and the flushing of stdio buffers, both of which the child
    // inherited from the parent and must not run a second time.
    _exit(0);
  }
  ::close(fds[1]);
  ChildResult r;
  // A child that dies before writing gives end of file here, and the short read is marked as a
  // failure. This relies on the parent having closed its own write end; otherwise the read would
  // wait forever.
  if (::read(fds[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) r.ok = 0;
  ::close(fds[0]);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  maxRssKiB = usage.ru_maxrss;
  return r;
}

// The first call comes in the parent, before any fork, so the children inherit the same path
// instead of each making a directory.
const std::string& Dir() {
  static const std::string dir = BenchDir();
  return dir;
}

void Report(benchmark::State& state, const ChildResult& r, long rss, std::int64_t n) {
  if (!r.ok) state.SkipWithError("sort failed");
  // The child's own time is used, which keeps forking, copying the input and waiting out of the
  // figure.
  state.SetIterationTime(r.seconds);
  state.counters["records_per_s"] = benchmark::Counter(static_cast<double>(n) / r.seconds);
  state.counters["peak_rss_MiB"] = static_cast<double>(rss) / 1024.0;
  state.counters["runs"] = r.runs;
  state.counters["merge_phases"] = r.phases;
}

void BM_ExternalSort(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  const std::string master = MasterFile(Dir(), n);
  const std::string input = Dir() + "/input";
  for (auto _ : state) {
    // The job works on a copy, so the master stays as written for later runs. Overwriting is
    // needed because the previous input is left in place.
    std::filesystem::copy_file(master, input, std::filesystem::copy_options::overwrite_existing);
    long rss = 0;
    ChildResult r = RunInChild(
        [&] {
          ChildResult c;
          VxTree_800::EnvironmentSettings env;  // merge width 5, 4096000 bytes
          SortJob job;
          job.fInputName = input;
          job.fOutputName = input + "out";
          job.fTempDir = Dir();
          job.fRecordLength = kRecordLength;
          job.fKeyColumn = kKeyColumn;
          job.fWays = env.GetMergeWidth();
          job.fMemory = env.GetSortMemory();
          job.fIOSetting = env.GetIOSetting();
          job.fpEnvironment = &env;
          const auto t0 = std::chrono::steady_clock::now();
          // An exception becomes ok = 0, so the child still reaches the pipe write and reports the
          // failure.
          try {
            job.Run();
            c.ok = 1;
          } catch (...) {
            c.ok = 0;
          }
          c.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
          c.runs = job.GetRunCount();
          c.phases = job.GetMergePhaseCount();
          return c;
        },
        rss);
    Report(state, r, rss, n);
    std::filesystem::remove(input + "out");
  }
}

// Reads the whole file, std::sort-s it by the same key, writes it out.
void BM_InMemorySort(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  const std::string master = MasterFile(Dir(), n);
  const std::string output = Dir() + "/memout";
  for (auto _ : state) {
    long rss = 0;
    ChildResult r = RunInChild(
        [&] {
          ChildResult c;
          const auto t0 = std::chrono::steady_clock::now();
          // Allocation, reading and writing all fall inside the timed span, as the external sort
          // also goes from file to file.
          std::vector<Record> records(static_cast<std::size_t>(n));
          std::FILE* in = std::fopen(master.c_str(), "rb");
          const std::size_t got = std::fread(records.data(), kRecordLength, records.size(), in);
          std::fclose(in);
          std::sort(records.begin(), records.end(), [](const Record& a, const Record& b) {
            return a.v[kKeyColumn] < b.v[kKeyColumn];
          });
          std::FILE* out = std::fopen(output.c_str(), "wb");
          const std::size_t put = std::fwrite(records.data(), kRecordLength, records.size(), out);
          // fclose stands first so that it runs even after a short read or write; its result also
          // reveals data that could not be flushed.
          c.ok = std::fclose(out) == 0 && got == records.size() && put == records.size();
          c.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
          return c;
        },
        rss);
    Report(state, r, rss, n);
    std::filesystem::remove(output);
  }
}

BENCHMARK(BM_InMemorySort)
    ->Arg(100000)
    ->Arg(1000000)
    ->Arg(10000000)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
// The sizes run from 4,000,000 bytes, just under the default sort memory, to 400,000,000 bytes,
// almost a hundred times as much.
BENCHMARK(BM_ExternalSort)
    ->Arg(100000)
    ->Arg(1000000)
    ->Arg(10000000)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

// Written out because the scratch directory has to be removed after the benchmarks have run. The
// error_code form of remove_all keeps a failed cleanup from throwing.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(Dir(), ec);
  return 0;
}
