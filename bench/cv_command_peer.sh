#!/bin/bash
# Times `cartree grow --validate cv:10` against R's rpart with xval = 10 on
# the same generated file (10 continuous predictors, 3 oblique classes with
# 10% label noise), each also without cross-validation, so that both tools'
# cross-validation reads as a multiple of their own growth. Needs a release
# build and, for the peer, Debian's r-cran-rpart.
#   bench/cv_command_peer.sh [RECORDS] [CARTREE]
set -euo pipefail
records=${1:-200000}
cartree=${2:-build/release/bin/cartree}
dir=$(mktemp -d /tmp/cartree_cv_peer_XXXXXX)
trap 'rm -rf "$dir"' EXIT
/usr/bin/python3 - "$records" "$dir/data.csv" <<'PY'
import random, sys
n, path = int(sys.argv[1]), sys.argv[2]
random.seed(5)
with open(path, "w") as f:
    f.write(",".join(["y"] + ["x%d" % i for i in range(1, 11)]) + "\n")
    for _ in range(n):
        x = [random.random() for _ in range(10)]
        z = 1.5 * x[0] + x[1] + 0.5 * x[2]
        c = 0 if z < 1 else (1 if z < 2 else 2)
        if random.random() < 0.1:
            c = int(random.random() * 3)
        f.write("c%d," % c + ",".join("%.5f" % v for v in x) + "\n")
PY
seconds() {
  /usr/bin/python3 -c 'import subprocess, sys, time
t = time.time()
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, check=True)
print("%.2f" % (time.time() - t))' "$@"
}
echo "records: $records, cores: $(nproc)"
grow=$(seconds "$cartree" grow "$dir/data.csv" --target y -q)
cv=$(seconds "$cartree" grow "$dir/data.csv" --target y -q --validate cv:10)
echo "cartree: growth ${grow}s, with cv:10 ${cv}s"
if command -v Rscript > /dev/null && Rscript -e 'library(rpart)' > /dev/null 2>&1; then
  Rscript - "$dir/data.csv" <<'R'
library(rpart)
d <- read.csv(commandArgs(TRUE)[1])
d$y <- factor(d$y)
control <- function(xval) rpart.control(xval = xval, maxdepth = 5, minsplit = 100,
                                        minbucket = 50, cp = 0.0001, maxsurrogate = 5,
                                        maxcompete = 5)
grow <- system.time(rpart(y ~ ., data = d, method = "class", control = control(0)))[["elapsed"]]
cv <- system.time(rpart(y ~ ., data = d, method = "class", control = control(10)))[["elapsed"]]
cat(sprintf("rpart: growth %.2fs, with xval = 10 %.2fs\n", grow, cv))
R
fi
