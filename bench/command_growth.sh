#!/bin/bash
# The cartree command's wall time against the library's fit on the same
# records, as a ratio measured in one run: growth_bench's `seconds` (Grow
# plus GrowBranch, the records made in memory, default thread count) and
# `cartree grow` on the CSV file growth_records writes of those records
# (reading and parsing included), with the settings of growth_bench's case.
# Both run with no memory budget (temporary files only) and with the
# command's default budget (the library then gets the same share of the
# memory available). Each figure is the better of two runs; for each, the
# peak resident memory and the bytes that reached the disk (the kernel's
# count: temporary files removed before their pages were written back cost
# none). Give further cartree programs to time them in the same run (an
# older build, say).
#   bench/command_growth.sh [RECORDS] [BUILD_DIR] [OTHER_CARTREE...]
# RECORDS (default 1e6) must be a count growth_bench's GrowthBudget runs;
# BUILD_DIR defaults to build/release; the CSV file goes to
# $CARTREE_BENCH_TMP (else /tmp), and so do the growth's temporary files.
set -euo pipefail
shopt -s inherit_errexit
records=$(/usr/bin/python3 -c 'import sys; print(int(float(sys.argv[1])))' "${1:-1e6}")
build=${2:-build/release}
shift $(( $# < 2 ? $# : 2 ))
bench=$build/bench/growth_bench
for program in "$bench" "$build/bench/growth_records" "$build/bin/cartree"; do
  if [ ! -x "$program" ]; then
    echo "$program is missing: build the release preset first" >&2
    exit 1
  fi
done
dir=$(mktemp -d "${CARTREE_BENCH_TMP:-/tmp}/cartree_command_growth_XXXXXX")
trap 'rm -rf "$dir"' EXIT

# The library's fit with budget $1 (0: none, -1: the default): "seconds
# peak_MB disk_GB".
fit() {
  "$bench" --benchmark_filter="^GrowthBudget/$records/0/4000/5/$1/" --benchmark_format=json \
      2> /dev/null |
    /usr/bin/python3 -c 'import json, sys
runs = json.load(sys.stdin)["benchmarks"]
if not runs or "error_message" in runs[0]:
    sys.exit("growth_bench failed: %s" % (runs[0]["error_message"] if runs else "no run"))
r = runs[0]
print("%.3f %.0f %.3f" % (r["seconds"], r["peak_rss_MB"], r["disk_GB"]))'
}
# A program's "seconds peak_MB disk_GB", from /usr/bin/time and the
# kernel's I/O count of the child.
run() {
  /usr/bin/python3 -c 'import os, resource, subprocess, sys, time
t = time.time()
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, check=True)
wall = time.time() - t
usage = resource.getrusage(resource.RUSAGE_CHILDREN)
# ru_oublock counts blocks of 512 bytes written to storage.
print("%.3f %.0f %.3f" % (wall, usage.ru_maxrss / 1024.0, usage.ru_oublock * 512 / 1e9))' "$@"
}
best() {
  /usr/bin/python3 -c 'import sys
runs = [list(map(float, r.split())) for r in sys.argv[1:]]
print(" ".join("%g" % v for v in min(runs)))' "$@"
}
describe() {
  read -r seconds peak disk <<< "$2"
  echo "$1: ${seconds}s, peak ${peak} MB, ${disk} GB to disk$3"
}
ratio() { /usr/bin/python3 -c 'import sys; print("%.2f" % (float(sys.argv[1]) / float(sys.argv[2])))' "$@"; }

"$build/bench/growth_records" "$records" "$dir/data.csv"
echo "records: $records, cores: $(nproc), file: $(du -h "$dir/data.csv" | cut -f1)," \
  "load: $(cut -d' ' -f1-3 /proc/loadavg)"
for budget in 0 -1; do
  if [ "$budget" = 0 ]; then name="budget 0"; option=(--memory-budget 0); else name="default budget"; option=(); fi
  fitted=$(best "$(fit "$budget")" "$(fit "$budget")")
  describe "library fit, $name" "$fitted" ""
  for cartree in "$build/bin/cartree" "$@"; do
    grow=("$cartree" grow "$dir/data.csv" --target y --nominal "x11,x12" --priors data
      --max-depth 5 --min-parent 100 --min-child 50 --surrogates 5 --temp-dir "$dir" -q
      "${option[@]}")
    grown=$(best "$(run "${grow[@]}")" "$(run "${grow[@]}")")
    describe "$cartree grow, $name" "$grown" ", $(ratio "${grown%% *}" "${fitted%% *}")x the fit"
  done
done
