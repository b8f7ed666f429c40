#!/bin/bash
# Compares cartree's fit time with R's rpart on the same records: those of
# growth_bench (10 continuous and 2 nominal predictors, 3 classes, 5% of
# every predictor missing), grown to depth 5 with minimum parent and child
# cases 100 and 50, 5 surrogates, priors from the data, 4 competitors, no
# cross-validation and no complexity stop. Neither figure includes parsing:
# cartree's is growth_bench's `seconds` (Grow plus GrowBranch, the records
# made on the fly), with the default thread count and with one thread;
# rpart's is its fit alone, on the records growth_records writes as CSV.
# Each figure is the better of two runs. With --command, it also times the
# whole `cartree grow` command on that CSV file (parsing included) and shows
# both tools' root splits, to check that they grow from the same data.
#
# Needs a release build (cmake --preset release && cmake --build --preset
# release) and, for the peer, Debian's r-cran-rpart; without R it says so
# and times cartree alone.
#   bench/growth_peer.sh [--command] [RECORDS] [BUILD_DIR]
# RECORDS (default 1e6) must be a count growth_bench runs (1e5, 1e6, 1e7);
# BUILD_DIR defaults to build/release.
set -euo pipefail
shopt -s inherit_errexit
command=false
if [ "${1:-}" = --command ]; then
  command=true
  shift
fi
records=$(/usr/bin/python3 -c 'import sys; print(int(float(sys.argv[1])))' "${1:-1e6}")
build=${2:-build/release}
bench=$build/bench/growth_bench
for program in "$bench" "$build/bench/growth_records" "$build/bin/cartree"; do
  if [ ! -x "$program" ]; then
    echo "$program is missing: build the release preset first" >&2
    exit 1
  fi
done
if [ -z "$("$bench" --benchmark_list_tests --benchmark_filter="^Growth/$records/0/4000/5/")" ]; then
  echo "growth_bench has no case for $records records; it has:" >&2
  "$bench" --benchmark_list_tests | sed 's|^Growth/\([0-9]*\)/.*|\1|' | sort -un >&2
  exit 1
fi

# The seconds counter of growth_bench's case for a thread count, run in a
# process of its own (the benchmark's peak memory is the process's).
fit_seconds() {
  "$bench" --benchmark_filter="^Growth/$records/$1/4000/5/" --benchmark_format=json 2> /dev/null |
    /usr/bin/python3 -c 'import json, sys
runs = json.load(sys.stdin)["benchmarks"]
if not runs or "error_message" in runs[0]:
    sys.exit("growth_bench failed: %s" % (runs[0]["error_message"] if runs else "no run"))
print("%.3f" % runs[0]["seconds"])'
}
# The wall-clock seconds of a command, its output discarded.
elapsed() {
  /usr/bin/python3 -c 'import subprocess, sys, time
t = time.time()
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, check=True)
print("%.3f" % (time.time() - t))' "$@"
}
smaller() { /usr/bin/python3 -c 'import sys; print(min(map(float, sys.argv[1:])))' "$@"; }

dir=$(mktemp -d /tmp/cartree_growth_peer_XXXXXX)
trap 'rm -rf "$dir"' EXIT
echo "records: $records, cores: $(nproc)"
first=$(fit_seconds 0)
second=$(fit_seconds 0)
all=$(smaller "$first" "$second")
first=$(fit_seconds 1)
second=$(fit_seconds 1)
one=$(smaller "$first" "$second")
echo "cartree fit (growth_bench, parsing excluded): default threads ${all}s, one thread ${one}s"

have_r=true
if ! command -v Rscript > /dev/null || ! Rscript -e 'library(rpart)' > /dev/null 2>&1; then
  have_r=false
  echo "R with rpart is not installed (Debian: r-cran-rpart): no peer figure"
  $command || exit 0
fi
"$build/bench/growth_records" "$records" "$dir/data.csv"

if $command; then
  grow=("$build/bin/cartree" grow "$dir/data.csv" --target y --nominal "x11,x12" --priors data
    --max-depth 5 --min-parent 100 --min-child 50 --surrogates 5 --temp-dir "$dir")
  first=$(elapsed "${grow[@]}" -q)
  second=$(elapsed "${grow[@]}" -q)
  echo "cartree grow (the whole command, parsing included): default threads" \
    "$(smaller "$first" "$second")s"
  "${grow[@]}" -q -f json | /usr/bin/python3 -c 'import json, sys
t = json.load(sys.stdin)
s = t["tree"]["split"]
print("cartree root: %s (left), improvement %.6g, %d nodes"
      % (s["branches"][0]["condition"], s["improvement"], t["summary"]["nodes"]))'
fi
$have_r || exit 0

# The first line is the fit's figure; with --command, the root split follows.
peer=$(Rscript - "$dir/data.csv" "$command" "$records" <<'R'
library(rpart)
args <- commandArgs(TRUE)
# Told the columns and rows, R reads a large file faster and in less memory.
d <- read.csv(args[1], na.strings = "", quote = "", nrows = as.numeric(args[3]),
              colClasses = c("factor", rep("numeric", 10), "factor", "factor"))
control <- rpart.control(xval = 0, cp = -1, minsplit = 100, minbucket = 50, maxdepth = 5,
                         maxcompete = 4, maxsurrogate = 5)
fit <- NULL
run <- function() system.time(fit <<- rpart(y ~ ., data = d, method = "class", control = control))
cat(sprintf("%.3f\n", min(run()[["elapsed"]], run()[["elapsed"]])))
if (args[2] == "true") {
  s <- fit$splits[1, ]
  name <- rownames(fit$splits)[1]
  cut <- if (s[["ncat"]] > 1) {
    sprintf("in {%s}", paste(levels(d[[name]])[fit$csplit[s[["index"]], ] == 1], collapse = ", "))
  } else {
    sprintf("%s %.6g", if (s[["ncat"]] < 0) "<" else ">=", s[["index"]])
  }
  cat(sprintf("rpart root: %s %s (left), improvement %.6g, %d nodes\n", name, cut,
              s[["improve"]], nrow(fit$frame)))
}
R
)
if $command; then echo "${peer#*$'\n'}"; fi
peer=${peer%%$'\n'*}
echo "rpart fit (parsing excluded): ${peer}s"
/usr/bin/python3 -c 'import sys
a, o, p = map(float, sys.argv[1:])
print("cartree / rpart: default threads %.2f, one thread %.2f" % (a / p, o / p))' "$all" "$one" "$peer"
