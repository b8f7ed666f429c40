#!/bin/bash
# The cartree command's wall time against the library's fit on the same
# records, as a ratio measured in one run: growth_bench's `seconds` (Grow
# plus GrowBranch, the records made in memory, default thread count) and
# `cartree grow` on the CSV file growth_records writes of those records
# (reading and parsing included), with the settings of growth_bench's case.
# Each figure is the better of two runs. Give further cartree programs to
# time them in the same run (an older build, say).
#   bench/command_growth.sh [RECORDS] [BUILD_DIR] [OTHER_CARTREE...]
# RECORDS (default 1e6) must be a count growth_bench runs; BUILD_DIR
# defaults to build/release; the CSV file goes to $CARTREE_BENCH_TMP (else
# /tmp), and so do the growth's temporary files.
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

fit_seconds() {
  "$bench" --benchmark_filter="^Growth/$records/0/4000/5/" --benchmark_format=json 2> /dev/null |
    /usr/bin/python3 -c 'import json, sys
runs = json.load(sys.stdin)["benchmarks"]
if not runs or "error_message" in runs[0]:
    sys.exit("growth_bench failed: %s" % (runs[0]["error_message"] if runs else "no run"))
print("%.3f" % runs[0]["seconds"])'
}
elapsed() {
  /usr/bin/python3 -c 'import subprocess, sys, time
t = time.time()
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, check=True)
print("%.3f" % (time.time() - t))' "$@"
}
smaller() { /usr/bin/python3 -c 'import sys; print(min(map(float, sys.argv[1:])))' "$@"; }

"$build/bench/growth_records" "$records" "$dir/data.csv"
echo "records: $records, cores: $(nproc), file: $(du -h "$dir/data.csv" | cut -f1)"
fit=$(smaller "$(fit_seconds)" "$(fit_seconds)")
echo "library fit (growth_bench, default threads): ${fit}s"
for cartree in "$build/bin/cartree" "$@"; do
  grow=("$cartree" grow "$dir/data.csv" --target y --nominal "x11,x12" --priors data
    --max-depth 5 --min-parent 100 --min-child 50 --surrogates 5 --temp-dir "$dir" -q)
  wall=$(smaller "$(elapsed "${grow[@]}")" "$(elapsed "${grow[@]}")")
  /usr/bin/python3 -c 'import sys
print("%s grow: %.3fs, %.2fx the fit" % (sys.argv[1], float(sys.argv[2]), float(sys.argv[2]) / float(sys.argv[3])))' \
    "$cartree" "$wall" "$fit"
done
