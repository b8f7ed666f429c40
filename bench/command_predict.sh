#!/bin/bash
# `cartree predict` on the growth benchmark's records (growth_records writes
# them, bench/command_growth.sh grows on them): the wall time of the scoring
# with every core as a ratio against one thread in the same run, and both
# against `cat FILE > /dev/null` as a floor (the file read from the page
# cache, as the scoring reads it). The model is grown once from the same
# file with command_growth.sh's settings; the timed predictions go to
# /dev/null, and once more to files, which must hold the same bytes. Each figure is the
# better of two runs.
#   bench/command_predict.sh [RECORDS] [BUILD_DIR]
# RECORDS defaults to 1e6, BUILD_DIR to build/release; the files go to
# $CARTREE_BENCH_TMP (else /tmp).
set -euo pipefail
shopt -s inherit_errexit
records=$(/usr/bin/python3 -c 'import sys; print(int(float(sys.argv[1])))' "${1:-1e6}")
build=${2:-build/release}
cartree=$build/bin/cartree
for program in "$build/bench/growth_records" "$cartree"; do
  if [ ! -x "$program" ]; then
    echo "$program is missing: build the release preset first" >&2
    exit 1
  fi
done
dir=$(mktemp -d "${CARTREE_BENCH_TMP:-/tmp}/cartree_command_predict_XXXXXX")
trap 'rm -rf "$dir"' EXIT

elapsed() {
  /usr/bin/python3 -c 'import subprocess, sys, time
t = time.time()
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, check=True)
print("%.3f" % (time.time() - t))' "$@"
}
smaller() { /usr/bin/python3 -c 'import sys; print(min(map(float, sys.argv[1:])))' "$@"; }
ratio() { /usr/bin/python3 -c 'import sys; print("%.2f" % (float(sys.argv[1]) / float(sys.argv[2])))' "$@"; }

"$build/bench/growth_records" "$records" "$dir/data.csv"
"$cartree" grow "$dir/data.csv" --target y --nominal "x11,x12" --priors data --max-depth 5 \
  --min-parent 100 --min-child 50 --surrogates 5 --temp-dir "$dir" -q --save "$dir/model.json" \
  -o /dev/null
cores=$(nproc)
echo "records: $records, cores: $cores, file: $(du -h "$dir/data.csv" | cut -f1)"
cat "$dir/data.csv" > /dev/null  # into the page cache
floor=$(smaller "$(elapsed cat "$dir/data.csv")" "$(elapsed cat "$dir/data.csv")")
predict=("$cartree" predict "$dir/model.json" "$dir/data.csv" -q)
one=$(smaller "$(elapsed "${predict[@]}" --threads 1)" "$(elapsed "${predict[@]}" --threads 1)")
all=$(smaller "$(elapsed "${predict[@]}" --threads 0)" "$(elapsed "${predict[@]}" --threads 0)")
"${predict[@]}" --threads 1 -o "$dir/one.csv"
"${predict[@]}" --threads 0 -o "$dir/all.csv"
if ! cmp -s "$dir/one.csv" "$dir/all.csv"; then
  echo "predict wrote other bytes on $cores threads than on one" >&2
  exit 1
fi
echo "cat > /dev/null: ${floor}s"
echo "predict, 1 thread: ${one}s ($(ratio "$one" "$floor")x cat)"
echo "predict, $cores threads: ${all}s ($(ratio "$all" "$one")x one thread, $(ratio "$all" "$floor")x cat)"
echo "output: $(du -h "$dir/all.csv" | cut -f1), the same bytes on 1 and $cores threads"
